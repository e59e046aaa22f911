// The POSIX implementation of Platform.hpp.
#include "texmill/Platform.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "Codec/Picture/FileIO.hpp"

namespace Texmill {

namespace {

// Takes the error number as an argument, so the caller's errno is read before the message is
// built, as string allocation could change it.
[[noreturn]] void fail(const std::string& path, const char* operation, int error) {
    throw Codec::Picture::IoError(path + ": " + operation + ": " + std::strerror(error));
}

// Follows links, so a link whose target is gone gives nullopt, just like a path that doesn't
// exist.
std::optional<struct stat> statOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

constexpr int interrupts[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void onInterrupt(int signal) {
    Codec::Picture::removeLiveTemporaries();
    // The handler's own signal is blocked until it returns, and then ends the process.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

void removeTemporariesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    // One interrupt at a time: a second one waits until the first has cleaned up.
    sigemptyset(&action.sa_mask);
    for (const int signal : interrupts) sigaddset(&action.sa_mask, signal);
    for (const int signal : interrupts) {
        struct sigaction previous {};
        // Passing a null action only queries the current disposition. An ignored signal, such as
        // SIGHUP under nohup, is skipped, as installing the handler would make it end the process
        // again.
        if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

std::string programName(const std::string& invokedAs) {
    const auto slash = invokedAs.find_last_of('/');
    // "/usr/bin/texmill" has its last slash at index 8, so the name starts at 9: "texmill".
    return slash == std::string::npos ? invokedAs : invokedAs.substr(slash + 1);
}

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

std::string_view pathSeparators() { return "/"; }

bool isExistingDirectory(const std::string& path) {
    const auto st = statOf(path);
    return st && S_ISDIR(st->st_mode);
}

bool isExistingFile(const std::string& path) {
    const auto st = statOf(path);
    // Devices, pipes and sockets count as files too.
    return st && !S_ISDIR(st->st_mode);
}

std::vector<std::string> listDirectory(const std::string& path) {
    // Closes the stream on every way out, including when fail throws below.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.c_str()), ::closedir);
    if (!dir) fail(path, "opendir", errno);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It is cleared on every pass because storing a name may set it.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) fail(path, "readdir", errno);
            return names;
        }
        names.emplace_back(entry->d_name);
    }
}

std::optional<DirectoryId> directoryId(const std::string& path) {
    const auto st = statOf(path);
    if (!st) return std::nullopt;
    return DirectoryId{static_cast<std::uint64_t>(st->st_dev), static_cast<std::uint64_t>(st->st_ino)};
}

void createDirectory(const std::string& path) {
    // EEXIST also comes back when a file has the name, so it is accepted only if the path reaches
    // a directory. That covers a directory created after createDirectories looked.
    if (::mkdir(path.c_str(), 0777) != 0 && !(errno == EEXIST && isExistingDirectory(path))) {
        fail(path, "mkdir", errno);
    }
}

}  // namespace Texmill
