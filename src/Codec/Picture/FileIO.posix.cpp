// The POSIX implementation of FileIO.hpp.
#include "Codec/Picture/FileIO.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <utility>

#include "Codec/Picture/FileIO.platform.hpp"
#include "Codec/Picture/LiveTemporaries.hpp"

namespace Codec::Picture {

namespace {

// The error code is a parameter so that errno is read at the call, before building the message can
// change it.
[[noreturn]] void fail(const std::string& path, const char* operation, int error) {
    throw IoError(path + ": " + operation + ": " + std::strerror(error));
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

void writeAll(int fd, std::span<const std::uint8_t> bytes, const std::string& path) {
    while (!bytes.empty()) {
        // write may accept only part of the bytes: if it takes 6 of 10, the next turn offers the
        // remaining 4. An interrupted call is repeated with the same bytes.
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, "write", errno);
        }
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
}

// The path up to its last "/", where a temporary beside the file goes: "a/b.png" -> "a/",
// "b.png" -> "".
std::string directoryPrefix(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

// ---------------------------------------------------------------------------------------
// Where a write goes.

std::string linkTarget(const std::string& path, const std::string& link, off_t size) {
    std::string target(static_cast<std::size_t>(size > 0 ? size : 255) + 1, '\0');
    for (;;) {
        const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
        if (n < 0) fail(path, "readlink", errno);
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

// What the path finally names once the links of its last component are followed, however
// many, whether or not that exists. A relative target is relative to its link's directory.
std::string finalFile(const std::string& path) {
    std::string file = path;
    for (int hops = 0; hops < 40; ++hops) {  // the kernel's own limit
        struct stat st {};
        if (::lstat(file.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return file;
        const std::string target = linkTarget(path, file, st.st_size);
        file = target.starts_with('/') ? target : directoryPrefix(file) + target;
    }
    fail(path, "open", ELOOP);
}

mode_t newFileMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// A temporary beside `file`, renamed over it by finish() with the given permission bits;
// recorded for removal on a signal, and removed unless finished.
class ReplacingOutput final : public Platform::Output {
public:
    ReplacingOutput(const std::string& path, std::string file, mode_t mode)
        : path_(path), file_(std::move(file)), mode_(mode), name_(directoryPrefix(file_) + ".orvane-XXXXXX"),
          fd_(::mkstemp(name_.data())) {
        if (fd_.get() < 0) fail(path_, "open", errno);
        record_.emplace(name_);
        if (record_->tooLate()) {
            remove();
            fail(path_, "open", EINTR);
        }
    }
    ~ReplacingOutput() override { remove(); }

    void write(std::span<const std::uint8_t> bytes) override { writeAll(fd_.get(), bytes, path_); }

    void finish() override {
        ::fchmod(fd_.get(), mode_);
        if (::close(fd_.release()) != 0) fail(path_, "close", errno);
        if (::rename(name_.c_str(), file_.c_str()) != 0) fail(path_, "rename", errno);
        name_.clear();
    }

private:
    void remove() noexcept {
        if (fd_.get() >= 0) ::close(fd_.release());
        if (!name_.empty()) ::unlink(name_.c_str());
        name_.clear();
    }

    std::string path_;
    std::string file_;
    mode_t mode_;
    std::string name_;  // empty when there is nothing to remove
    FileDescriptor fd_;
    // Declared last so that it forgets the name only after the destructor removed the file.
    std::optional<LiveTemporary> record_;
};

// The destination itself, written in place.
class InPlaceOutput final : public Platform::Output {
public:
    InPlaceOutput(const std::string& path, FileDescriptor fd) : path_(path), fd_(std::move(fd)) {}

    void write(std::span<const std::uint8_t> bytes) override { writeAll(fd_.get(), bytes, path_); }

    void finish() override {
        if (::close(fd_.release()) != 0) fail(path_, "close", errno);
    }

private:
    std::string path_;
    FileDescriptor fd_;
};

}  // namespace

// The one place that decides how a write goes, before any work:
// - Links are followed, so the file they name gets the output and the links stay.
// - Opening the file for writing, without truncating it, answers the rest as the kernel
//   would answer the write itself (root may write a 0444 file, others may not; a directory,
//   a read-only file system, a socket refuse): a refusal is the write's error, and "" is
//   refused as open("") refuses it.
// - A missing file, or a regular one, is written through a temporary renamed over it, so
//   that a failure leaves it as it was; a regular one keeps its permission bits.
// - Anything else (a device, a FIFO) is written through that descriptor in place: renaming
//   over it would destroy it, and a FIFO's reader waits on the FIFO itself.
std::unique_ptr<Platform::Output> Platform::openOutput(const std::string& path) {
    if (path.empty()) fail(path, "open", ENOENT);
    std::string file = finalFile(path);
    FileDescriptor fd(::open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::make_unique<ReplacingOutput>(path, std::move(file), newFileMode());
        fail(path, "open", errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(path, "stat", errno);
    if (S_ISREG(st.st_mode)) return std::make_unique<ReplacingOutput>(path, std::move(file), st.st_mode & 07777);
    return std::make_unique<InPlaceOutput>(path, std::move(fd));
}

ByteString readWholeFile(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(path, "open", errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(path, "stat", errno);
    // Opening a directory read-only succeeds on POSIX, so it is turned away here.
    if (S_ISDIR(st.st_mode)) fail(path, "read", EISDIR);
    std::vector<std::uint8_t> bytes;
    // The size only saves reallocations. The loop below reads until read returns 0, so pipes and
    // files that change size also work.
    if (S_ISREG(st.st_mode) && st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t chunk[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(path, "read", errno);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    return ByteString::fromVector(std::move(bytes));
}

void removeLiveTemporaries() noexcept {
    emptyLiveTemporaries([](const char* name) noexcept { ::unlink(name); });
}

}  // namespace Codec::Picture
