// The Windows implementation of Platform.hpp, on the wide-character Win32 calls.
#include "texmill/Platform.hpp"

#include "Codec/Picture/FileIO.windows.hpp"

#include <shellapi.h>

#include <cerrno>
#include <memory>

#include "Codec/Picture/FileIO.hpp"
#include "texmill/File.hpp"

namespace Texmill {

namespace {

using Codec::Picture::Windows::fail;
using Codec::Picture::Windows::failErrno;
using Codec::Picture::Windows::Handle;
using Codec::Picture::Windows::narrow;
using Codec::Picture::Windows::widen;

// What the path reaches, links followed; empty when it cannot be opened.
std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(const std::string& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened.
    const Handle file(::CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    // No error code leaves here: a missing path and one that can't be opened look the same to the
    // callers.
    if (!file || !::GetFileInformationByHandle(file.get(), &information)) return std::nullopt;
    return information;
}

bool isDirectory(const BY_HANDLE_FILE_INFORMATION& information) {
    return (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A directory search of FindFirstFileW.
struct Search {
    HANDLE handle;
    // Takes ownership of the handle. Copying is deleted because two copies would close the same
    // search twice.
    explicit Search(HANDLE h) : handle(h) {}
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    ~Search() {
        // A failed FindFirstFileW leaves INVALID_HANDLE_VALUE here, which was never an open search
        // and must not be closed.
        if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
    }
};

// Changes ASCII letters only, whatever the locale, so the bytes of multi-byte UTF-8 characters
// pass through untouched.
char lowered(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    // Without this test the subtraction below would wrap around for a text shorter than the
    // suffix.
    if (text.size() < suffix.size()) return false;
    const std::string_view end = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        if (lowered(end[i]) != lowered(suffix[i])) return false;
    }
    return true;
}

// Windows calls this on a separate thread, so the main thread may still be in the middle of a
// write.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        Codec::Picture::removeLiveTemporaries();
    }
    // Not handled: the next handler, the system's, ends the process as it would have.
    return FALSE;
}

}  // namespace

// A Ctrl-C that the program was started to ignore reaches no handler, so it stays ignored.
void removeTemporariesOnInterrupt() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

std::string programName(const std::string& invokedAs) {
    constexpr std::string_view suffix = ".exe";
    std::string name(lastComponent(invokedAs));
    // "Texmill.EXE" has 11 characters and is cut to 7, "Texmill". The strict comparison keeps a
    // program named just ".exe" from ending up with an empty name.
    if (name.size() > suffix.size() && endsWithIgnoringCase(name, suffix)) name.resize(name.size() - suffix.size());
    return name;
}

std::vector<std::string> programArguments(int argc, char** argv) {
    int count = 0;
    // CommandLineToArgvW returns the pointers and strings as one block, so a single LocalFree
    // releases everything, also when a conversion throws.
    const std::unique_ptr<wchar_t*, decltype(&::LocalFree)> wide(::CommandLineToArgvW(::GetCommandLineW(), &count),
                                                                 ::LocalFree);
    // If the wide command line can't be split, the narrow arguments still serve.
    if (!wide) return {argv, argv + argc};
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(narrow(wide.get()[i]));
    return arguments;
}

std::string_view pathSeparators() { return "/\\"; }

bool isExistingDirectory(const std::string& path) {
    const auto information = informationOf(path);
    return information && isDirectory(*information);
}

bool isExistingFile(const std::string& path) {
    const auto information = informationOf(path);
    return information && !isDirectory(*information);
}

std::vector<std::string> listDirectory(const std::string& path) {
    if (path.empty()) failErrno(path, "opendir", ENOENT);
    // "C:" alone is the current directory of drive C, so it takes no separator.
    const bool separated = pathSeparators().find(path.back()) != std::string_view::npos ||
                           (path.size() == 2 && path[1] == ':');
    const std::wstring pattern = widen(separated ? path + "*" : path + "/*");
    WIN32_FIND_DATAW entry{};
    // This call already fills in the first entry, which is why the loop below stores a name before
    // asking for the next one.
    const Search search{::FindFirstFileW(pattern.c_str(), &entry)};
    if (search.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Only an empty drive root has no entry at all, not even ".".
        if (error == ERROR_FILE_NOT_FOUND) return {};
        fail(path, "opendir", error);
    }
    std::vector<std::string> names;
    do {
        names.push_back(narrow(entry.cFileName));
    } while (::FindNextFileW(search.handle, &entry));
    // FindNextFileW returns zero at the end as well as on failure. The error is read right after
    // the loop, before another call can replace it.
    if (const DWORD error = ::GetLastError(); error != ERROR_NO_MORE_FILES) fail(path, "readdir", error);
    return names;
}

std::optional<DirectoryId> directoryId(const std::string& path) {
    const auto information = informationOf(path);
    if (!information) return std::nullopt;
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    // High 1 and low 2 give 4294967298.
    return DirectoryId{information->dwVolumeSerialNumber,
                       (std::uint64_t{information->nFileIndexHigh} << 32) | information->nFileIndexLow};
}

void createDirectory(const std::string& path) {
    if (::CreateDirectoryW(widen(path).c_str(), nullptr)) return;
    // Saved at once, because isExistingDirectory makes Win32 calls of its own that can overwrite
    // the last error.
    const DWORD error = ::GetLastError();
    // A file of that name reports the same error, so only a real directory counts as success.
    if (error == ERROR_ALREADY_EXISTS && isExistingDirectory(path)) return;
    fail(path, "mkdir", error);
}

}  // namespace Texmill
