// The Windows implementation of FileIO.hpp, on the wide-character Win32 calls: files are
// always binary, and paths are UTF-8 whatever the ANSI code page.
#include "Codec/Picture/FileIO.hpp"
#include "Codec/Picture/FileIO.windows.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Codec/Picture/FileIO.platform.hpp"
#include "Codec/Picture/LiveTemporaries.hpp"

namespace Codec::Picture {

namespace Windows {

// The first call measures and the second fills a string of exactly that size. Passing an explicit
// length keeps a terminator out of the count. Empty text returns early because the system call
// rejects a length of 0.
std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) return {};
    if (utf8.size() > INT_MAX) throw std::length_error("widen: text too long");
    const int length = static_cast<int>(utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), n);
    return wide;
}

// The reverse of widen, with the same measure-then-fill pair of calls and the same early return
// for empty text.
std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    if (utf16.size() > INT_MAX) throw std::length_error("narrow: text too long");
    const int length = static_cast<int>(utf16.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, text.data(), n, nullptr, nullptr);
    return text;
}

namespace {

struct ErrnoOf {
    DWORD error;
    int errnoValue;
};

// Several system codes share one errno value, so a missing file, a missing directory and a bad
// drive all read as ENOENT. Codes not listed fall back to systemMessage.
constexpr ErrnoOf errnoTable[] = {
    {ERROR_FILE_NOT_FOUND, ENOENT},      {ERROR_PATH_NOT_FOUND, ENOENT},     {ERROR_INVALID_NAME, ENOENT},
    {ERROR_INVALID_DRIVE, ENOENT},       {ERROR_BAD_PATHNAME, ENOENT},       {ERROR_BAD_NETPATH, ENOENT},
    {ERROR_BAD_NET_NAME, ENOENT},        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
    {ERROR_ACCESS_DENIED, EACCES},       {ERROR_SHARING_VIOLATION, EACCES},  {ERROR_LOCK_VIOLATION, EACCES},
    {ERROR_WRITE_PROTECT, EROFS},        {ERROR_FILE_EXISTS, EEXIST},        {ERROR_ALREADY_EXISTS, EEXIST},
    {ERROR_DIRECTORY, ENOTDIR},          {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},   {ERROR_NOT_SAME_DEVICE, EXDEV},
    {ERROR_DISK_FULL, ENOSPC},           {ERROR_HANDLE_DISK_FULL, ENOSPC},   {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
    {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},   {ERROR_OUTOFMEMORY, ENOMEM},
};

std::string systemMessage(DWORD error) {
    // FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its address
    // here, which is why the pointer's own address is passed with a cast. The text is copied into
    // a string before LocalFree releases it.
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
        MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n == 0 ? std::string{} : narrow(std::wstring_view(buffer, n));
    ::LocalFree(buffer);
    // The system's texts end in ".\r\n", unlike the C library's.
    const auto end = text.find_last_not_of(" .\r\n");
    // When nothing but trimmed characters is left, or no message was found, the text becomes empty
    // and the error number is reported instead.
    text.resize(end == std::string::npos ? 0 : end + 1);
    return text.empty() ? "system error " + std::to_string(error) : text;
}

}  // namespace

// Tries the table first, so common failures carry the C library's wording, as they do on POSIX.
std::string describeError(DWORD error) {
    for (const ErrnoOf& entry : errnoTable) {
        if (entry.error == error) return std::strerror(entry.errnoValue);
    }
    return systemMessage(error);
}

// The code is passed in by value so that GetLastError is read at the failing call, before the
// string work here can overwrite it.
void fail(const std::string& path, const char* operation, DWORD error) {
    throw IoError(path + ": " + operation + ": " + describeError(error));
}

// For failures this code detects itself, such as a path that is a directory, where there is no
// system error code to translate.
void failErrno(const std::string& path, const char* operation, int error) {
    throw IoError(path + ": " + operation + ": " + std::strerror(error));
}

}  // namespace Windows

namespace {

using Windows::fail;
using Windows::failErrno;
using Windows::Handle;

bool isDirectory(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so it must be ruled out first; otherwise a path
    // that does not exist would pass as a directory.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The path up to its last separator or drive prefix, where the temporary goes:
// "a\b.png" -> "a\", "C:b.png" -> "C:", "b.png" -> "".
std::string directoryPrefix(const std::string& path) {
    // Both separators count, since Windows accepts either, and the separator found is kept so the
    // file name can be appended directly.
    const auto separator = path.find_last_of("/\\");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    const bool drive = path.size() >= 2 && path[1] == ':';
    return drive ? path.substr(0, 2) : std::string{};
}

// Six characters that make a new name most of the time; a clash only costs another try.
std::string randomSuffix(std::uint64_t attempt) {
    // Shared by all calls in the process and atomic, so threads asking at the same tick still mix
    // in different values; the process id does the same between processes.
    static std::atomic<std::uint64_t> counter = 0;
    LARGE_INTEGER ticks{};
    ::QueryPerformanceCounter(&ticks);
    std::uint64_t x = static_cast<std::uint64_t>(ticks.QuadPart) ^ (std::uint64_t{::GetCurrentProcessId()} << 32) ^
                      (++counter * 0x9E3779B97F4A7C15u) ^ attempt;
    // These steps spread a change in any input bit over the whole number, so that neighbouring
    // counter values do not give similar suffixes.
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
    x ^= x >> 31;
    constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string suffix;
    // Takes six base-62 digits, lowest first. The alphabet has 26 + 26 + 10 = 62 characters, so
    // the index stops at 61 and never reaches the terminator.
    for (int i = 0; i < 6; ++i, x /= 62) suffix += alphabet[x % 62];
    return suffix;
}

void writeAll(HANDLE handle, std::span<const std::uint8_t> bytes, const std::string& path) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) fail(path, "write", ::GetLastError());
        bytes = bytes.subspan(written);
    }
}

// ---------------------------------------------------------------------------------------
// Where a write goes: the rules of FileIO.posix.cpp, where Windows has the same things.

// The file an open handle reaches, links followed; the path itself when the system cannot
// tell.
std::string finalFile(HANDLE handle, const std::string& path) {
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return path;
        if (n < name.size()) return Windows::narrow(std::wstring_view(name.data(), n));
        name.resize(n);  // the size asked for, its terminating null included
    }
}

// A new file beside `file`, renamed over it by finish(); recorded for removal on a console
// event. It is closed, then deleted, unless finished: Windows cannot delete a file that is
// still open, unless it was opened to share deletion, as this one is for the handler of
// the console event.
class ReplacingOutput final : public Platform::Output {
public:
    ReplacingOutput(const std::string& path, std::string file) : path_(path), file_(std::move(file)) {
        const std::string prefix = directoryPrefix(file_) + ".orvane-";
        for (std::uint64_t attempt = 0;; ++attempt) {
            const std::string name = prefix + randomSuffix(attempt);
            handle_.reset(::CreateFileW(Windows::widen(name).c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
            if (handle_) {
                name_ = Windows::widen(name);
                record_.emplace(name);
                break;
            }
            const DWORD error = ::GetLastError();
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) || attempt == 100) {
                fail(path_, "open", error);
            }
        }
        if (record_->tooLate()) {
            remove();
            failErrno(path_, "open", EINTR);
        }
    }
    ~ReplacingOutput() override { remove(); }

    void write(std::span<const std::uint8_t> bytes) override { writeAll(handle_.get(), bytes, path_); }

    void finish() override {
        if (!handle_.close()) fail(path_, "close", ::GetLastError());
        if (!::MoveFileExW(name_.c_str(), Windows::widen(file_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
            fail(path_, "rename", ::GetLastError());
        }
        name_.clear();
    }

private:
    void remove() noexcept {
        handle_.close();
        if (!name_.empty()) ::DeleteFileW(name_.c_str());
        name_.clear();
    }

    std::string path_;
    std::string file_;
    std::wstring name_;  // empty when there is nothing to delete
    Handle handle_;
    // Declared last so that it forgets the name only after the destructor deleted the file.
    std::optional<LiveTemporary> record_;
};

// The destination itself, written in place.
class InPlaceOutput final : public Platform::Output {
public:
    InPlaceOutput(const std::string& path, Handle handle) : path_(path), handle_(std::move(handle)) {}

    void write(std::span<const std::uint8_t> bytes) override { writeAll(handle_.get(), bytes, path_); }

    void finish() override {
        if (!handle_.close()) fail(path_, "close", ::GetLastError());
    }

private:
    std::string path_;
    Handle handle_;
};

}  // namespace

// The one place that decides how a write goes, before any work:
// - Opening the path for writing, without truncating it, answers as the write itself would
//   be answered: a read-only attribute, or another program holding the file, refuses; the
//   refusal is the write's error. "" and a directory are refused as opening them is.
// - A missing file, or a disk file, is written through a temporary renamed over the file
//   that the path finally reaches, so that a failure leaves it as it was and a link stays.
// - Anything else (NUL, CON, a pipe) is written through that handle in place: no rename
//   can replace a device.
std::unique_ptr<Platform::Output> Platform::openOutput(const std::string& path) {
    if (path.empty()) failErrno(path, "open", ENOENT);
    const std::wstring name = Windows::widen(path);
    if (isDirectory(name)) failErrno(path, "open", EISDIR);
    Handle handle(::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return std::make_unique<ReplacingOutput>(path, path);
        fail(path, "open", error);
    }
    if (::GetFileType(handle.get()) != FILE_TYPE_DISK) return std::make_unique<InPlaceOutput>(path, std::move(handle));
    // Windows refuses such an open itself; wine, run as root, does not.
    BY_HANDLE_FILE_INFORMATION information{};
    if (::GetFileInformationByHandle(handle.get(), &information) &&
        (information.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        fail(path, "open", ERROR_ACCESS_DENIED);
    }
    return std::make_unique<ReplacingOutput>(path, finalFile(handle.get(), path));
}

ByteString readWholeFile(const std::string& path) {
    const std::wstring name = Windows::widen(path);
    // Checked before opening because CreateFileW refuses a directory with an access error, which
    // would hide the real reason.
    if (isDirectory(name)) failErrno(path, "read", EISDIR);
    // The share flags let other programs keep reading, writing, renaming or deleting the file
    // while it is open here.
    Handle file(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) fail(path, "open", ::GetLastError());
    std::vector<std::uint8_t> bytes;
    LARGE_INTEGER size{};
    // The size is only a hint for reserve, so a failed query is ignored. The max_size test keeps a
    // huge value from being cut by the cast or making reserve throw.
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
        static_cast<std::uint64_t>(size.QuadPart) <= bytes.max_size()) {
        bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    std::uint8_t chunk[1 << 16];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) fail(path, "read", ::GetLastError());
        // A successful read of 0 bytes marks the end of the file, so the length comes from the
        // reads and not from the size queried earlier.
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return ByteString::fromVector(std::move(bytes));
}

void removeLiveTemporaries() noexcept {
    // Console events are handled on a thread of their own, which may convert and call
    // anything; the names are UTF-8 and as long as Linux's longest.
    emptyLiveTemporaries([](const char* name) noexcept {
        wchar_t wide[4096];
        if (::MultiByteToWideChar(CP_UTF8, 0, name, -1, wide, 4096) > 0) ::DeleteFileW(wide);
    });
}

}  // namespace Codec::Picture
