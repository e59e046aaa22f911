// The stats command of texmill, driven through the built program: counting per kind,
// the report's order, the samples' names and contents, and where a run stops.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "texmill_harness.hpp"

namespace {

using namespace TexmillTest;
using Bytes = std::vector<std::uint8_t>;

// Emits the low byte first, so 0x01020304 becomes 04 03 02 01; the cast keeps only the lowest
// eight bits of each shifted value.
void putDword(Bytes& bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A BLP1 file without levels: the header fields that make the kind, an empty level
// table, and an empty JPEG header or a palette. `width` only tells samples apart.
Bytes blpFile(std::uint32_t compression, std::uint32_t flags, std::uint32_t pictureType, std::uint32_t subType,
              std::uint32_t width = 1) {
    // The four tag bytes put the first field at offset 4, and everything after relies on that.
    Bytes bytes = {'B', 'L', 'P', '1'};
    // The list order is the header order: compression at 4, flags at 8, width at 12, a height of 1
    // at 16, picture type at 20 and subtype at 24. The fields end at byte 28.
    for (const std::uint32_t field : {compression, flags, width, std::uint32_t{1}, pictureType, subType}) {
        putDword(bytes, field);
    }
    // Bytes 28 to 155 are the level table, 16 offsets and 16 sizes of four bytes each, all zero.
    bytes.resize(156, 0);
    // Compression 0 gets four more zero bytes, a JPEG header length of 0; any other value gets
    // 1024 bytes, a palette of 256 four-byte entries.
    bytes.resize(compression == 0 ? 160 : 156 + 1024, 0);
    return bytes;
}

// The expected kind texts join compression, flags, picture type and subtype with hyphens. The
// tests use them both in report lines and in sample names, so a change of wording shows in both.
const std::string jpegPlain = "BlpCompressionJPEG-[]-JPEGType-5";
const std::string jpegAlpha = "BlpCompressionJPEG-[BlpFlagAlphaChannel]-JPEGType-5";
const std::string jpegAlphaMixed = "BlpCompressionJPEG-[BlpFlagAlphaChannel]-UncompressedWithoutAlpha-5";
const std::string palettized = "BlpCompressionUncompressed-[]-UncompressedWithoutAlpha-5";
const std::string palettizedZero = "BlpCompressionUncompressed-[]-UncompressedWithoutAlpha-0";
const std::string palettizedAlpha = "BlpCompressionUncompressed-[BlpFlagAlphaChannel]-UncompressedWithAlpha-5";

TEST(TexmillStats, CountsKindsAndSavesTheFirstFileOfEach) {
    const TempDir dir;
    const auto put = [&](const std::string& path, const Bytes& bytes) { writeFile(dir / path, bytes); };
    // Widths 64 here and 32 below make two files of one kind differ in their bytes, so the content
    // check tells which one was copied.
    put("tree/jpeg.blp", blpFile(0, 0, 2, 5, 64));
    put("tree/sub/jpeg.blp", blpFile(0, 0, 2, 5, 32));  // same kind, met later
    put("tree/alpha.blp", blpFile(0, 8, 2, 5));
    // All bits set includes the alpha bit, 8, while 0xFFFFFFF7 in the next file is all bits but
    // that one. Both expected kinds show that the other flag bits leave no trace.
    put("tree/sub/mixed.blp", blpFile(0, 0xFFFFFFFF, 5, 5));
    put("tree/sub/deep/pal.blp", blpFile(1, 0xFFFFFFF7, 5, 5));
    put("tree/three.blp", blpFile(1, 8, 3, 5));
    put("tree/sub/four.blp", blpFile(1, 8, 4, 5));  // code 4 counts as 3
    // Nothing stands before the extension, so the sample's name is expected to begin with the
    // hyphen.
    put("tree/.blp", blpFile(1, 0, 5, 0));
    // Subtype 7 occurs nowhere else, so counting this file would add a seventh kind to the report.
    put("tree/upper.BLP", blpFile(0, 0, 2, 7));
    writeFile(dir / "tree/notes.txt", "not a texture");
    // An earlier sample in the way is replaced.
    writeFile(dir / ("out/three-" + palettizedAlpha + ".blp"), "old");

    const Result result = runTexmill(dir.path(), {"stats", "tree", "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "") << "stats parses only, so no structure rendering";

    const auto lines = linesOf(result.out);
    // Eight sampling lines and six kinds. It is an assertion because the ranges below start at
    // begin() + 8, which shorter output would not have.
    ASSERT_EQ(lines.size(), 14u) << result.out;
    // A set, because the order of the walk is not pinned here, except that a directory's own files
    // must come before those of its subdirectories for the right samples to be kept.
    const std::set<std::string> sampled(lines.begin(), lines.begin() + 8);
    EXPECT_EQ(sampled, (std::set<std::string>{"Sampling tree/jpeg.blp", "Sampling tree/sub/jpeg.blp",
                                              "Sampling tree/alpha.blp", "Sampling tree/sub/mixed.blp",
                                              "Sampling tree/sub/deep/pal.blp", "Sampling tree/three.blp",
                                              "Sampling tree/sub/four.blp", "Sampling tree/.blp"}));
    // Ordered by kind hash read from its lowest hexadecimal digit up, whatever the walk.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
              (std::vector<std::string>{jpegAlphaMixed + ": 1 images", palettized + ": 1 images",
                                        jpegPlain + ": 2 images", jpegAlpha + ": 1 images",
                                        palettizedZero + ": 1 images", palettizedAlpha + ": 2 images"}));

    // Each pair gives a sample's name, made of the source's stem, a hyphen and the kind, and the
    // file whose bytes it must repeat.
    const std::vector<std::pair<std::string, std::string>> samples = {
        {"jpeg-" + jpegPlain + ".blp", "tree/jpeg.blp"},
        {"alpha-" + jpegAlpha + ".blp", "tree/alpha.blp"},
        {"mixed-" + jpegAlphaMixed + ".blp", "tree/sub/mixed.blp"},
        {"pal-" + palettized + ".blp", "tree/sub/deep/pal.blp"},
        {"three-" + palettizedAlpha + ".blp", "tree/three.blp"},
        {"-" + palettizedZero + ".blp", "tree/.blp"},
    };
    std::set<std::string> names;
    for (const auto& [name, source] : samples) {
        names.insert(name);
        EXPECT_EQ(readFile(dir / "out" / name), readFile(dir / source)) << name;
    }
    // Comparing the whole tree also rules out a sample for the second file of a kind.
    EXPECT_EQ(treeOf(dir / "out"), names);
}

TEST(TexmillStats, RunEndsAtTheFirstFailure) {
    struct Row {
        const char* what;
        std::vector<std::pair<std::string, Bytes>> files;
        std::string outputPath;
        std::string out;
        std::string errStart;
    };
    // In the first row parsing fails before the output directory is made. In the second the parse
    // succeeds and creating the directory fails, and since no report line is expected, the report
    // must come after that step.
    const Row rows[] = {
        {"file that does not parse", {{"tree/x.blp", {}}}, "out", "Sampling tree/x.blp\n",
         "texmill: user error (tree/x.blp: BLP1 version tag: not enough input)\n"},
        {"output path is a file", {{"tree/a.blp", blpFile(0, 0, 2, 5)}, {"taken", {}}}, "taken",
         "Sampling tree/a.blp\n", "texmill: taken: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const TempDir dir;
        for (const auto& [path, bytes] : row.files) writeFile(dir / path, bytes);
        const Result result = runTexmill(dir.path(), {"stats", "tree", row.outputPath});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, row.out);
        // Only the start is compared, as the second row's text goes on after the path with a
        // reason that the table leaves open.
        EXPECT_TRUE(result.err.starts_with(row.errStart)) << result.err;
        EXPECT_FALSE(fs::is_directory(dir / row.outputPath));
    }
}

TEST(TexmillStats, TreeWithoutBlpFilesStillCreatesTheOutput) {
    const TempDir dir;
    writeFile(dir / "tree/a.png", "png");
    writeFile(dir / "tree/b.BLP", blpFile(0, 0, 2, 5));
    // Neither "out" nor "out/samples" exists yet, so both levels have to be created.
    const Result result = runTexmill(dir.path(), {"stats", "tree", "out/samples"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::is_directory(dir / "out/samples"));
    EXPECT_TRUE(treeOf(dir / "out/samples").empty());
}

// The copies are made after the walk, so a run does not count its own samples; the next
// run does.
TEST(TexmillStats, SamplesInsideTheTreeCountFromTheNextRun) {
    const TempDir dir;
    writeFile(dir / "tree/a.blp", blpFile(0, 0, 2, 5));
    const Result first = runTexmill(dir.path(), {"stats", "tree", "tree/samples"});
    EXPECT_EQ(first.out, "Sampling tree/a.blp\n" + jpegPlain + ": 1 images\n");
    const Result second = runTexmill(dir.path(), {"stats", "tree", "tree/samples"});
    EXPECT_EQ(second.status, 0) << second.err;
    // The last line is the report of the only kind; the sampling lines before it are left
    // unchecked as their order depends on the walk.
    EXPECT_EQ(linesOf(second.out).back(), jpegPlain + ": 2 images");
    // Still one file: the second run meets tree/a.blp first and writes the same name again. Had it
    // met the sample first, a longer name starting with "a-" and the kind would appear.
    EXPECT_EQ(treeOf(dir / "tree/samples"), (std::set<std::string>{"a-" + jpegPlain + ".blp"}));
}

}  // namespace
