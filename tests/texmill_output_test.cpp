// Where texmill's output goes, driven through the built program: every kind of destination
// (a file, a link, a device, a pipe, one we may not write), standard streams that cannot be
// written, and a run stopped by a signal while it writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Png.hpp"
#include "texmill_harness.hpp"

namespace {

using namespace TexmillTest;
namespace Picture = Codec::Picture;
using Bytes = std::vector<std::uint8_t>;

constexpr uid_t nobody = 65534;

bool isRoot() { return ::geteuid() == 0; }

// Flat quadrants: small as a PNG, so that it fits a pipe's buffer whole.
Picture::DynamicImage picture(int width, int height) {
    return Picture::generateImage<Picture::PixelRGB8>(width, height, [&](int x, int y) {
        return Picture::PixelRGB8{static_cast<std::uint8_t>(x < width / 2 ? 200 : 20),
                                  static_cast<std::uint8_t>(y < height / 2 ? 180 : 40), 90};
    });
}

struct stat statusOf(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("cannot lstat " + path.string());
    return st;
}

mode_t permissionsOf(const fs::path& path) { return statusOf(path).st_mode & 07777; }

void makeDevice(const fs::path& path, unsigned major, unsigned minor) {
    if (::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(major, minor)) != 0) {
        throw std::runtime_error("cannot mknod " + path.string());
    }
}

void expectDevice(const fs::path& path, unsigned major, unsigned minor) {
    const struct stat st = statusOf(path);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << path << " is no longer a device";
    EXPECT_EQ(st.st_rdev, ::makedev(major, minor));
}

void expectNoTemporary(const fs::path& dir) {
    for (const std::string& name : treeOf(dir)) EXPECT_EQ(name.find(".orvane-"), std::string::npos) << name;
}

// ---------------------------------------------------------------------------------------
// Destinations: what `convert in.png OUTPUT` does to each kind of thing OUTPUT names.

struct Scene {
    fs::path dir;
    Bytes png;            // what the conversion writes: in.png's own bytes, encoded again
    int fifoReader = -1;  // the reading end of a FIFO, when the row made one
};

struct Destination {
    const char* name;
    std::string output;
    bool needsRoot;     // for mknod
    bool asOtherUser;   // as nobody when the test runs as root, whom a mode does not stop
    std::function<void(Scene&)> make;
    int status;
    std::string err;
    std::function<void(const Scene&)> check;
};

const Destination destinations[] = {
    {"MissingFile", "new.png", false, false, [](Scene&) {}, 0, "",
     [](const Scene& s) {
         EXPECT_EQ(readFile(s.dir / "new.png"), s.png);
         const mode_t mask = ::umask(0);
         ::umask(mask);
         EXPECT_EQ(permissionsOf(s.dir / "new.png"), 0666 & ~mask);
     }},
    {"RegularFileKeepsItsPermissions", "old.png", false, false,
     [](Scene& s) {
         writeFile(s.dir / "old.png", "old");
         fs::permissions(s.dir / "old.png", static_cast<fs::perms>(0604));
     },
     0, "",
     [](const Scene& s) {
         EXPECT_EQ(readFile(s.dir / "old.png"), s.png);
         EXPECT_EQ(permissionsOf(s.dir / "old.png"), 0604u);
     }},
    // Each link's target is relative to its own directory; the file at the end is written.
    {"LinkChainToAFile", "link.png", false, false,
     [](Scene& s) {
         writeFile(s.dir / "sub/target.png", "old");
         fs::permissions(s.dir / "sub/target.png", static_cast<fs::perms>(0640));
         fs::create_symlink("target.png", s.dir / "sub/hop.png");
         fs::create_symlink("sub/hop.png", s.dir / "link.png");
     },
     0, "",
     [](const Scene& s) {
         EXPECT_EQ(fs::read_symlink(s.dir / "link.png"), "sub/hop.png");
         EXPECT_EQ(fs::read_symlink(s.dir / "sub/hop.png"), "target.png");
         EXPECT_EQ(readFile(s.dir / "sub/target.png"), s.png);
         EXPECT_EQ(permissionsOf(s.dir / "sub/target.png"), 0640u);
     }},
    {"DanglingLink", "dangling.png", false, false,
     [](Scene& s) {
         fs::create_directory(s.dir / "sub");
         fs::create_symlink("sub/missing.png", s.dir / "dangling.png");
     },
     0, "",
     [](const Scene& s) {
         EXPECT_EQ(fs::read_symlink(s.dir / "dangling.png"), "sub/missing.png");
         EXPECT_EQ(readFile(s.dir / "sub/missing.png"), s.png);
     }},
    {"NullDevice", "null", true, false, [](Scene& s) { makeDevice(s.dir / "null", 1, 3); }, 0, "",
     [](const Scene& s) { expectDevice(s.dir / "null", 1, 3); }},
    // A device takes what it can: the failure is its write's, and it stays a device.
    {"FullDevice", "full", true, false, [](Scene& s) { makeDevice(s.dir / "full", 1, 7); }, 1,
     "texmill: full: write: No space left on device\n", [](const Scene& s) { expectDevice(s.dir / "full", 1, 7); }},
    // The reader is open before texmill starts, and the output fits the pipe's buffer, so
    // neither side waits; the bytes are read once texmill has ended.
    {"FifoWithAReader", "pipe", false, false,
     [](Scene& s) {
         if (::mkfifo((s.dir / "pipe").c_str(), 0666) != 0) throw std::runtime_error("mkfifo failed");
         s.fifoReader = ::open((s.dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         if (s.fifoReader < 0) throw std::runtime_error("cannot open the FIFO");
     },
     0, "",
     [](const Scene& s) {
         EXPECT_TRUE(S_ISFIFO(statusOf(s.dir / "pipe").st_mode));
         Bytes received;
         std::uint8_t chunk[4096];
         for (ssize_t n; (n = ::read(s.fifoReader, chunk, sizeof chunk)) > 0;) received.insert(received.end(), chunk, chunk + n);
         EXPECT_EQ(received, s.png);
     }},
    // The directory is the runner's to write, so only the file's own mode refuses.
    {"ReadOnlyFileNotOurs", "ro.png", false, true,
     [](Scene& s) {
         writeFile(s.dir / "ro.png", "old");
         fs::permissions(s.dir / "ro.png", static_cast<fs::perms>(0444));
         fs::permissions(s.dir, static_cast<fs::perms>(0777));
     },
     1, "texmill: ro.png: open: Permission denied\n",
     [](const Scene& s) {
         EXPECT_EQ(readText(s.dir / "ro.png"), "old");
         EXPECT_EQ(permissionsOf(s.dir / "ro.png"), 0444u);
     }},
    {"EmptyPath", "", false, false, [](Scene&) {}, 1, "texmill: : open: No such file or directory\n", [](const Scene&) {}},
};

void PrintTo(const Destination& row, std::ostream* out) { *out << row.name; }

class TexmillDestination : public ::testing::TestWithParam<Destination> {};

TEST_P(TexmillDestination, WrittenAsItsKindWants) {
    const Destination& row = GetParam();
    if (row.needsRoot && !isRoot()) GTEST_SKIP() << "mknod needs root";
    const TempDir dir;
    Scene scene{dir.path(), Picture::encodePng(picture(8, 4)).value()};
    writeFile(dir / "in.png", scene.png);
    fs::permissions(dir / "in.png", static_cast<fs::perms>(0644));
    row.make(scene);
    const auto before = treeOf(dir.path());

    Start start;
    if (row.asOtherUser && isRoot()) start.user = nobody;
    const Result result = runTexmill(dir.path(), {"convert", "in.png", row.output}, start);
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.out, row.status == 0 ? "in.png: Success\n" : "");
    EXPECT_EQ(result.err, row.err);
    row.check(scene);
    if (scene.fifoReader >= 0) ::close(scene.fifoReader);
    expectNoTemporary(dir.path());
    std::set<std::string> after = treeOf(dir.path());
    for (const char* made : {"new.png", "sub/missing.png"}) after.erase(made);
    EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TexmillDestination, ::testing::ValuesIn(destinations),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------
// Standard streams that cannot be written: a device of our own that is always full.

TEST(TexmillStandardStreams, AFailedWriteEndsWithStatusOne) {
    if (!isRoot()) GTEST_SKIP() << "mknod needs root";
    enum class Full { Output, Error };
    struct Row {
        std::vector<std::string> args;
        Full full;
        std::string out;  // standard output, when it is not the full one
        std::string err;  // standard error, when it is not the full one
        const char* made;
    };
    const std::string outputFailed = "texmill: standard output: write: No space left on device\n";
    const Row rows[] = {
        {{"--version"}, Full::Output, "", outputFailed, nullptr},
        {{"--help"}, Full::Output, "", outputFailed, nullptr},
        {{"convert", "-h"}, Full::Output, "", outputFailed, nullptr},
        {{"convert", "in.png", "out.png"}, Full::Output, "", outputFailed, "out.png"},
        {{"stats", "tree", "samples"}, Full::Output, "", outputFailed, "samples"},
        // A BLP1 load writes the structure rendering on standard error.
        {{"convert", "tree/a.blp", "fromblp.png"}, Full::Error, "tree/a.blp: Success\n", "", "fromblp.png"},
    };
    const TempDir dir;
    makeDevice(dir / "full", 1, 7);
    writeFile(dir / "in.png", Picture::encodePng(picture(8, 4)).value());
    writeFile(dir / "tree/a.blp", Picture::Blp::encodeBlpJpeg(90, 1, picture(8, 4)));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front() + (row.args.size() > 1 ? " " + row.args[1] : ""));
        Start start;
        (row.full == Full::Output ? start.standardOutput : start.standardError) = dir / "full";
        const Result result = runTexmill(dir.path(), row.args, start);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
        if (row.made) {
            EXPECT_TRUE(fs::exists(dir / row.made)) << row.made;
        }
        expectDevice(dir / "full", 1, 7);
    }
}

// ---------------------------------------------------------------------------------------
// Stopped while writing: the temporary goes, and the process ends by the signal.

class TexmillInterrupted : public ::testing::TestWithParam<int> {};

// The run the signal stopped, or nothing when texmill finished before the signal reached it.
std::optional<Result> interruptedRun(const TempDir& dir, int signal) {
    const int events = ::inotify_init1(IN_CLOEXEC);
    if (events < 0) throw std::runtime_error("inotify_init1 failed");
    if (::inotify_add_watch(events, dir.path().c_str(), IN_CREATE) < 0) throw std::runtime_error("inotify failed");
    Running texmill(dir.path(), {"convert", "big.png", "out.blp"});
    bool temporaryMade = false;
    alignas(inotify_event) char buffer[4096];
    while (!temporaryMade) {
        pollfd ready{events, POLLIN, 0};
        if (::poll(&ready, 1, 60000) != 1) throw std::runtime_error("no temporary appeared");
        const ssize_t n = ::read(events, buffer, sizeof buffer);
        if (n <= 0) throw std::runtime_error("inotify read failed");
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && std::string(event->name).starts_with(".orvane-")) temporaryMade = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    ::close(events);
    if (::kill(texmill.pid(), signal) != 0) throw std::runtime_error("kill failed");
    Result result = texmill.wait();
    if (result.signal == 0 && result.status == 0) return std::nullopt;
    return result;
}

TEST_P(TexmillInterrupted, RemovesItsTemporaryAndEndsByTheSignal) {
    const int signal = GetParam();
    const TempDir dir;
    // Large enough that encoding it takes a while after the temporary is made; a loaded
    // machine may still let it finish first, and then the run is tried again.
    writeFile(dir / "big.png", Picture::encodePng(picture(2048, 2048)).value());
    std::optional<Result> result;
    for (int attempt = 0; attempt < 5 && !result; ++attempt) {
        result = interruptedRun(dir, signal);
        if (!result) fs::remove(dir / "out.blp");
    }
    ASSERT_TRUE(result.has_value()) << "texmill always finished before the signal";
    EXPECT_EQ(result->signal, signal) << result->err;
    EXPECT_EQ(treeOf(dir.path()), std::set<std::string>{"big.png"});
}

INSTANTIATE_TEST_SUITE_P(Signals, TexmillInterrupted, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& info) { return std::string(::sigabbrev_np(info.param)); });

}  // namespace
