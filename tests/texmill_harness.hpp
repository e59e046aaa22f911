// Running the built texmill as a process, and the small file helpers its tests share.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace TexmillTest {

namespace fs = std::filesystem;

// A fresh directory, removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "texmill-test-XXXXXX").string();
        // mkdtemp writes the chosen name over the X characters in place, so it needs a writable
        // buffer, and the path can be stored only afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // A copy would own the same directory, and whichever object died first would remove it under
    // the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        // The overload with an error code does not report failures by throwing, which would end
        // the program from within a destructor. Symbolic links are removed themselves and not
        // followed.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Creates missing parent directories, so a test can write "tree/sub/c.blp" without any setup. An
// existing file is replaced.
inline void writeFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline void writeFile(const fs::path& path, const std::string& text) {
    // The span has the byte type of the overload above, so this calls that one and not itself.
    writeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Stream buffer iterators read raw bytes and skip no whitespace. An empty file gives an empty
    // vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string readText(const fs::path& path) {
    const auto bytes = readFile(path);
    return {bytes.begin(), bytes.end()};
}

// The names in a directory, recursively, relative to it ("sub/a.png"); a link by its own
// name.
inline std::set<std::string> treeOf(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        names.insert(entry.path().lexically_relative(root).generic_string());
    }
    return names;
}

inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" gives two entries. A missing one goes
    // unnoticed, so tests that care about it compare the whole text.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Result {
    int status;  // the exit status, -1 when a signal ended the process
    std::string out;
    std::string err;
    int signal = 0;  // the signal that ended the process, if one did
};

// How texmill is started beyond its arguments.
struct Start {
    // A standard stream sent to this file instead of being captured (its text stays empty).
    std::optional<fs::path> standardOutput;
    std::optional<fs::path> standardError;
    // Runs as this user and group, when the test may switch to them (as root).
    std::optional<uid_t> user;
    // At most this many bytes of address space.
    std::optional<std::uint64_t> addressSpace;
};

// texmill running in `directory` with argv[0] its full path, both output streams captured;
// wait() collects it. Signals that the test's own runner ignores are not ignored in it.
class Running {
public:
    Running(const fs::path& directory, const std::vector<std::string>& arguments, const Start& start = {})
        : outPath_(capture_ / "stdout"), errPath_(capture_ / "stderr") {
        std::vector<std::string> argv{TEXMILL_PATH};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        const fs::path out = start.standardOutput.value_or(outPath_);
        const fs::path err = start.standardError.value_or(errPath_);

        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0) ::_exit(127);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal, SIG_DFL);
            if (start.user && (::setgroups(0, nullptr) != 0 || ::setgid(*start.user) != 0 || ::setuid(*start.user) != 0)) {
                ::_exit(127);
            }
            if (::chdir(directory.c_str()) != 0) ::_exit(127);
            if (start.addressSpace) {
                rlimit limit{};
                ::getrlimit(RLIMIT_AS, &limit);
                limit.rlim_cur = *start.addressSpace;
                if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
            }
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }

    Result wait() {
        int status = 0;
        if (::waitpid(std::exchange(pid_, 0), &status, 0) < 0) throw std::runtime_error("waitpid failed");
        const auto captured = [](const fs::path& path) { return fs::exists(path) ? readText(path) : ""; };
        return Result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, captured(outPath_), captured(errPath_),
                      WIFSIGNALED(status) ? WTERMSIG(status) : 0};
    }

private:
    const TempDir capture_;
    const fs::path outPath_, errPath_;
    pid_t pid_ = 0;
};

inline Result runTexmill(const fs::path& directory, const std::vector<std::string>& arguments,
                         const Start& start = {}) {
    return Running(directory, arguments, start).wait();
}

}  // namespace TexmillTest
