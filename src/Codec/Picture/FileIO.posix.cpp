// The POSIX implementation of FileIO.hpp.
#include "Codec/Picture/FileIO.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace Codec::Picture {

namespace {

// The error code is a parameter so that errno is read at the call, before building the message can
// change it.
[[noreturn]] void fail(const std::string& path, const char* operation, int error) {
    throw IoError(path + ": " + operation + ": " + std::strerror(error));
}

// Owns one descriptor and closes it on scope exit; a negative value means there is nothing to
// close. Copying is deleted because two owners would close the same number twice.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Leaves -1 behind, so the destructor will not close a descriptor the caller has taken over.
    int release() { return std::exchange(fd_, -1); }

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

// Gives "." for "b.bmp", "/" for "/b.bmp" and "a" for "a/b.bmp". The temporary must share the
// destination's directory because rename cannot cross file systems.
std::string directoryOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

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

void writeFileAtomically(const std::string& path, const std::function<void(const ByteSink&)>& produce) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail(path, "open", EISDIR);

    std::string temporary = directoryOf(path) + "/.orvane-XXXXXX";
    // mkstemp replaces the X characters in place, so temporary then holds the real name used by
    // rename and unlink. It creates the file with owner-only access, hence the fchmod later.
    FileDescriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0) fail(path, "open", errno);
    try {
        produce([&](std::span<const std::uint8_t> chunk) { writeAll(fd.get(), chunk, path); });
        // Keep the permissions of a file being replaced; new files get the usual 0666 & ~umask.
        mode_t mode = 0;
        if (::stat(path.c_str(), &st) == 0) {
            mode = st.st_mode & 07777;
        } else {
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        ::fchmod(fd.get(), mode);
        // Closing comes before the rename so that a write error reported only at close still
        // leaves the old destination in place. release keeps the destructor from closing again.
        if (::close(fd.release()) != 0) fail(path, "close", errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0) fail(path, "rename", errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        // Rethrows the same exception, so callers see what produce threw; the descriptor, if still
        // held, is closed as fd goes out of scope.
        throw;
    }
}

}  // namespace Codec::Picture
