// The convert command of texmill, driven through the built program: single files between
// the six formats, how the output format and name are chosen, failures, the written
// files' safety, the level count of BLP1 output, and batch runs over a tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Bmp.hpp"
#include "Codec/Picture/Gif.hpp"
#include "Codec/Picture/Jpeg.hpp"
#include "Codec/Picture/Png.hpp"
#include "Codec/Picture/Tiff.hpp"
#include "texmill_harness.hpp"

namespace {

using namespace TexmillTest;
namespace Picture = Codec::Picture;
using Bytes = std::vector<std::uint8_t>;

// Drives the convert command of the built program in temporary directories and judges it from
// outside, by exit status, by both streams and by the files on disk. Inputs come from the
// library's own encoders applied to a generated picture, or from hand-made headers where a
// degenerate file is needed. Outputs are recognised by their leading bytes, so a wrong choice of
// format cannot hide behind a file name. The single-file tests each set up their own directory,
// while the batch tests share a fixture that converts a directory named tree into one named out.
// Snapshots of the file names before and after a run show whether anything was added or left
// behind.
enum class Format { Blp, Png, Jpeg, Tiff, Gif, Bmp };
constexpr Format allFormats[] = {Format::Blp, Format::Png, Format::Jpeg, Format::Tiff, Format::Gif, Format::Bmp};

// The enumerator's value is the index, so this table has to keep the order of Format. A new
// enumerator in the middle without its extension here would shift all the later ones.
std::string extensionOf(Format format) {
    static const char* const extensions[] = {".blp", ".png", ".jpeg", ".tiff", ".gif", ".bmp"};
    return extensions[static_cast<int>(format)];
}

// Four flat quadrants: few colours, so every format keeps the picture recognisable.
Picture::DynamicImage picture(int width = 8, int height = 4) {
    // The halves are integer divisions. At 8 x 4 red drops from 200 to 20 at x = 4 and green from
    // 180 to 40 at y = 2. A side of 1 has a half of 0, so a 1 x 8 picture has only two colours,
    // both with red 20.
    return Picture::generateImage<Picture::PixelRGB8>(width, height, [&](int x, int y) {
        return Picture::PixelRGB8{static_cast<std::uint8_t>(x < width / 2 ? 200 : 20),
                                  static_cast<std::uint8_t>(y < height / 2 ? 180 : 40), 90};
    });
}

// Where the encoder returns a result that can hold an error, value() throws on it, so a fixture
// that cannot be made ends the test instead of feeding texmill bad input.
Bytes encoded(Format format, const Picture::DynamicImage& image) {
    switch (format) {
        case Format::Blp: return Picture::Blp::encodeBlpJpeg(90, 1, image);
        case Format::Png: return Picture::encodePng(image).value();
        case Format::Jpeg: return Picture::encodeJpegAtQuality(90, image);
        case Format::Tiff: return Picture::encodeTiff(image);
        case Format::Gif: return Picture::encodeGif(image).value();
        case Format::Bmp: return Picture::encodeBmp(image);
    }
    // Each enumerator returns above; only a value outside the enum gets here.
    return {};
}

// The format a file's first bytes announce.
std::optional<Format> formatOfBytes(const Bytes& bytes) {
    // The size is compared first so that a file shorter than the magic is not read past its end.
    // The magic's characters are converted to unsigned bytes because char may be signed, and 0x89
    // or 0xFF would then be negative and never equal a byte.
    const auto startsWith = [&](std::string_view magic) {
        return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin(),
                                                          [](char m, std::uint8_t b) { return std::uint8_t(m) == b; });
    };
    if (startsWith("BLP1")) return Format::Blp;
    if (startsWith("\x89PNG")) return Format::Png;
    if (startsWith("\xFF\xD8\xFF")) return Format::Jpeg;
    // The two byte orders of TIFF. Both magics contain a zero byte, so the length is given: built
    // from the bare literal, the view would end at the zero, and the second magic would shrink to
    // "MM".
    if (startsWith(std::string_view("II*\0", 4)) || startsWith(std::string_view("MM\0*", 4))) return Format::Tiff;
    if (startsWith("GIF8")) return Format::Gif;
    if (startsWith("BM")) return Format::Bmp;
    return std::nullopt;
}

// Brings the six decoders to one result type, so that a caller can handle an image or an error
// text without knowing the format.
std::expected<Picture::DynamicImage, std::string> decoded(Format format, const Bytes& bytes) {
    switch (format) {
        case Format::Blp: return Picture::Blp::decodeBlp(Picture::ByteString::copyOf(bytes));
        case Format::Png: return Picture::decodePng(bytes);
        case Format::Jpeg: return Picture::decodeJpeg(bytes);
        case Format::Tiff: return Picture::decodeTiff(bytes);
        case Format::Gif: return Picture::decodeGif(bytes);
        case Format::Bmp: return Picture::decodeBmp(bytes);
    }
    return std::unexpected("no format");
}

// value() throws when the file does not decode, so a broken BLP1 file fails the test rather than
// counting as zero levels.
std::size_t levelsOf(const Bytes& blp) {
    return Picture::Blp::decodeBlpMipmaps(Picture::ByteString::copyOf(blp)).value().size();
}

// A JPEG-compressed BLP1 header whose level table is empty, followed by an empty JPEG header.
Bytes blpWithoutLevels() {
    Bytes bytes = {'B', 'L', 'P', '1'};
    // Keeps the four magic bytes and fills the rest with zeros. That leaves the compression field
    // at offset 4 at zero, which means JPEG, and the level table empty. The file therefore parses,
    // and texmill fails only afterwards, with "No data in BLP".
    bytes.resize(160, 0);
    bytes[20] = 2;  // picture type JPEGType
    bytes[24] = 5;
    return bytes;
}

// A 24-bit BMP of 0 x 1 pixels, 54 bytes of headers: the reader takes it.
Bytes emptyBmp() {
    Bytes bytes(54, 0);
    // BMP fields are little-endian and these values fit in their lowest byte, so setting one byte
    // each is enough. The width at offset 18 is left at zero, which makes the picture empty.
    bytes[0] = 'B', bytes[1] = 'M', bytes[2] = 54, bytes[10] = 54;  // size, pixel offset
    bytes[14] = 40, bytes[22] = 1, bytes[26] = 1, bytes[28] = 24;   // header size, height, planes, bits
    return bytes;
}

// ---------------------------------------------------------------------------------------
// Single files.

TEST(TexmillConvertFile, ConvertsBetweenAllSixFormats) {
    const TempDir dir;
    // Six inputs times six outputs makes 36 runs, among them each format converted to itself.
    for (const Format from : allFormats) {
        const std::string input = "in" + extensionOf(from);
        writeFile(dir / input, encoded(from, picture()));
        for (const Format to : allFormats) {
            // The last extension is the one that selects the output format, as in from-in.png.gif.
            // Keeping the input's name inside makes each output distinct, so no run can be judged
            // by another's file.
            const std::string output = "from-" + input + extensionOf(to);
            SCOPED_TRACE(input + " -> " + output);
            const Result result = runTexmill(dir.path(), {"convert", input, output});
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.out, input + ": Success\n");
            // Only a BLP1 load writes the structure rendering.
            EXPECT_EQ(result.err.empty(), from != Format::Blp) << result.err;
            const Bytes bytes = readFile(dir / output);
            EXPECT_EQ(formatOfBytes(bytes), to);
            const auto image = decoded(to, bytes);
            // Stops the test before the image is dereferenced below. Only the size is compared
            // after that, not the pixels.
            ASSERT_TRUE(image.has_value()) << image.error();
            EXPECT_EQ(Picture::dynamicWidth(*image), 8);
            EXPECT_EQ(Picture::dynamicHeight(*image), 4);
        }
    }
}

TEST(TexmillConvertFile, OutputFormatFromOptionThenNameThenPng) {
    struct Row {
        std::vector<std::string> args;
        std::string output;
        Format written;
    };
    // The -f option wins over the name, so x.png receives JPEG data. Without it the extension
    // decides, ignoring case, as B.BLP shows. A name without an extension gives PNG, and so does
    // out.tif, because .tif is not among the recognised extensions. The last row needs -i, since
    // picture.data says nothing about its input format.
    const Row rows[] = {
        {{"in.png", "B.BLP"}, "B.BLP", Format::Blp},
        {{"in.png", "out"}, "out", Format::Png},
        {{"in.png", "out.tif"}, "out.tif", Format::Png},
        {{"in.png", "x.png", "-f", "jpeg"}, "x.png", Format::Jpeg},
        {{"in.png", "y.gif", "--format=BMP"}, "y.gif", Format::Bmp},
        {{"IN.PNG", "z.tiff"}, "z.tiff", Format::Tiff},
        {{"picture.data", "w.jpg", "-i", "png"}, "w.jpg", Format::Jpeg},
    };
    const TempDir dir;
    const Bytes png = encoded(Format::Png, picture());
    writeFile(dir / "in.png", png);
    // On a file system that ignores case this is in.png again. The content is the same, so the
    // rows hold either way.
    writeFile(dir / "IN.PNG", png);
    writeFile(dir / "picture.data", png);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result result = runTexmill(dir.path(), args);
        EXPECT_EQ(result.status, 0) << result.err;
        // Each row must list its input path first, because the expected message is built from that
        // argument.
        EXPECT_EQ(result.out, row.args.front() + ": Success\n");
        EXPECT_EQ(formatOfBytes(readFile(dir / row.output)), row.written);
    }
}

TEST(TexmillConvertFile, FailuresNameTheirCauseAndWriteNothing) {
    // Exactly is for messages known in full, StartsWith for those whose tail is a reason the table
    // does not pin down, and EndsWith for a load that prints the structure rendering before it
    // fails.
    enum class Match { Exactly, StartsWith, EndsWith };
    struct Row {
        std::vector<std::string> args;
        Match match;
        std::string err;
    };
    // The empty.blp row can be exact because parsing stops at the version tag, before there is a
    // structure to print, whereas nolevels.blp parses and prints one first. The w0.bmp row loads
    // and is refused only by the writer, so its message lacks the "user error" wrapping.
    const Row rows[] = {
        {{"notes.txt", "o.png"}, Match::Exactly, "texmill: user error (Cannot infer format from filename notes.txt)\n"},
        {{"readme", "o.png"}, Match::Exactly, "texmill: user error (Cannot infer format from filename readme)\n"},
        {{"in.blp", "o.png", "-i", "png"}, Match::StartsWith,
         "texmill: user error (Failed to load file in.blp as Png, error: "},
        {{"in.png", "o.png", "-i", "gif"}, Match::StartsWith,
         "texmill: user error (Failed to load file in.png as Gif, error: "},
        {{"empty.blp", "o.png"}, Match::Exactly,
         "texmill: user error (Failed to load file empty.blp, parse error: BLP1 version tag: not enough input)\n"},
        {{"nolevels.blp", "o.png"}, Match::EndsWith,
         "\ntexmill: user error (Failed to load file nolevels.blp, parse error: No data in BLP)\n"},
        {{"missing.png", "o.png"}, Match::Exactly, "texmill: user error (Given path is not exists!)\n"},
        {{"in.png", "nodir/o.png"}, Match::StartsWith, "texmill: nodir/o.png: "},
        {{"in.png", "adir"}, Match::StartsWith, "texmill: adir: "},
        {{"w0.bmp", "o.bmp"}, Match::Exactly, "texmill: Cannot write an empty image of 0x1 pixels as BMP\n"},
    };
    const TempDir dir;
    writeFile(dir / "in.png", encoded(Format::Png, picture()));
    writeFile(dir / "in.blp", encoded(Format::Blp, picture()));
    // This file and readme hold a valid PNG, so the only thing that can stop them is the name.
    writeFile(dir / "notes.txt", encoded(Format::Png, picture()));
    writeFile(dir / "readme", encoded(Format::Png, picture()));
    writeFile(dir / "empty.blp", "");
    writeFile(dir / "nolevels.blp", blpWithoutLevels());
    writeFile(dir / "w0.bmp", emptyBmp());
    fs::create_directory(dir / "adir");
    // Has to follow the last fixture. It is compared after every row, so a stray output fails the
    // row that made it.
    const auto before = treeOf(dir.path());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.front() + " " + row.args[1]);
        std::vector<std::string> args = {"convert"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Result result = runTexmill(dir.path(), args);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        switch (row.match) {
            case Match::Exactly: EXPECT_EQ(result.err, row.err); break;
            case Match::StartsWith: EXPECT_TRUE(result.err.starts_with(row.err)) << result.err; break;
            case Match::EndsWith: EXPECT_TRUE(result.err.ends_with(row.err)) << result.err; break;
        }
        EXPECT_EQ(treeOf(dir.path()), before);
    }
}

// Memory running out while a BLP1 file is encoded, also inside libjpeg, is reported as
// for any other allocation failure, and no file is left. The limit holds texmill and the
// 48 MiB picture it reads (the TIFF writer needs little more), not the BLP1 encoding.
TEST(TexmillConvertFile, RunningOutOfMemoryWhileEncodingSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
#endif
    Start limited;
    // 150 MiB, widened to 64 bits before the shift. The picture takes 4096 * 4096 * 3 = 50,331,648
    // bytes, which is the 48 MiB mentioned above.
    limited.addressSpace = std::uint64_t{150} << 20;
    const TempDir dir;
    // Encoded in the test process, which the limit does not touch; it applies to the runs that are
    // started with it.
    writeFile(dir / "big.png", encoded(Format::Png, picture(4096, 4096)));
    // Shows that loading the picture fits within the limit. If this run failed, the failures below
    // would say nothing about the BLP1 encoding, hence the ASSERT.
    const Result control = runTexmill(dir.path(), {"convert", "big.png", "big.tiff"}, limited);
    ASSERT_EQ(control.status, 0) << control.err;
    for (const char* blpFormat : {"jpg", "uncompressed2"}) {
        SCOPED_TRACE(blpFormat);
        const Result result = runTexmill(dir.path(), {"convert", "big.png", "big.blp", "-b", blpFormat}, limited);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "texmill: not enough memory\n");
        EXPECT_FALSE(fs::exists(dir / "big.blp"));
    }
}

// An existing destination keeps its content when the encoder refuses the image (before
// anything is opened) and when the encoding fails while the output is being written; a
// success replaces it whole. No temporary file is left either way.
TEST(TexmillConvertFile, DestinationReplacedOnlyByCompleteOutput) {
    const TempDir dir;
    // Wider than GIF and JPEG allow.
    writeFile(dir / "wide.png", encoded(Format::Png, picture(70000, 1)));
    writeFile(dir / "in.png", encoded(Format::Png, picture()));
    // The three bytes are not a picture in any format, so a destination that was touched cannot be
    // mistaken for one that was kept.
    for (const std::string name : {"keep.gif", "keep.jpeg", "keep.png"}) writeFile(dir / name, "old");
    const auto before = treeOf(dir.path());

    // GIF holds a width in 16 bits, at most 65535, so 70000 does not fit. This refusal is reported
    // as a user error that names the input file.
    const Result refused = runTexmill(dir.path(), {"convert", "wide.png", "keep.gif"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(refused.err.starts_with("texmill: user error (wide.png: ")) << refused.err;

    const Result failedWhileWriting = runTexmill(dir.path(), {"convert", "wide.png", "keep.jpeg"});
    EXPECT_EQ(failedWhileWriting.status, 1);
    EXPECT_TRUE(failedWhileWriting.err.starts_with("texmill: ")) << failedWhileWriting.err;
    // Tells the two failures apart: an error raised during the encoding is reported without the
    // "user error" wrapping that a refusal gets.
    EXPECT_EQ(failedWhileWriting.err.find("user error"), std::string::npos) << failedWhileWriting.err;
    EXPECT_EQ(failedWhileWriting.out, "");

    EXPECT_EQ(readText(dir / "keep.gif"), "old");
    EXPECT_EQ(readText(dir / "keep.jpeg"), "old");
    // The snapshot holds names, not contents. It reveals a leftover temporary file, while the two
    // reads above cover the contents.
    EXPECT_EQ(treeOf(dir.path()), before);

    ASSERT_EQ(runTexmill(dir.path(), {"convert", "in.png", "keep.png"}).status, 0);
    // Byte equality holds as long as texmill writes PNG with the same encoder and settings as
    // encoded(), since in.png came from there.
    EXPECT_EQ(readFile(dir / "keep.png"), readFile(dir / "in.png"));
    EXPECT_EQ(treeOf(dir.path()), before);
}

// A BLP1 output always holds the full-size level, also when the image is smaller than the
// minimum mipmap size or has a side of 1.
TEST(TexmillConvertFile, BlpOutputHoldsAtLeastOneLevel) {
    struct Row {
        int width, height;
        std::vector<std::string> options;
        std::size_t levels;
    };
    // The counts fit a side that halves from level to level: 8, 4 and 2 make three levels by
    // default, and with a minimum of 2 only 8 and 4 remain. With a minimum of 64 not even the full
    // size qualifies, yet it is still written.
    const Row rows[] = {
        {1, 8, {}, 1},
        {8, 1, {"-b", "uncompressed2"}, 1},
        {8, 8, {"--min-mipmap-size", "64"}, 1},
        {8, 8, {"--min-mipmap-size", "64", "-b", "uncompressed1"}, 1},
        {8, 8, {}, 3},
        {8, 8, {"--min-mipmap-size", "2"}, 2},
    };
    const TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height) + " " +
                     std::to_string(row.options.size()));
        writeFile(dir / "in.png", encoded(Format::Png, picture(row.width, row.height)));
        std::vector<std::string> args = {"convert", "in.png", "out.blp"};
        args.insert(args.end(), row.options.begin(), row.options.end());
        // The ASSERT matters because out.blp from the previous row is still there, and after a
        // failed run its levels would be counted instead.
        ASSERT_EQ(runTexmill(dir.path(), args).status, 0);
        EXPECT_EQ(levelsOf(readFile(dir / "out.blp")), row.levels);
    }
}

TEST(TexmillConvertFile, BothUncompressedFormatsWriteTheSamePalettizedFile) {
    const TempDir dir;
    writeFile(dir / "in.png", encoded(Format::Png, picture()));
    ASSERT_EQ(runTexmill(dir.path(), {"convert", "in.png", "a.blp", "-b", "uncompressedWithAlpha"}).status, 0);
    ASSERT_EQ(runTexmill(dir.path(), {"convert", "in.png", "b.blp", "-b", "uncompressedWithoutAlpha"}).status, 0);
    const Bytes a = readFile(dir / "a.blp");
    EXPECT_EQ(a, readFile(dir / "b.blp"));
    // Guards the index below, since a file that is too short would be read past its end.
    ASSERT_GE(a.size(), 8u);
    EXPECT_EQ(a[4], 1) << "compression field: palettized";
}

// ---------------------------------------------------------------------------------------
// Batch runs.

class TexmillConvertBatch : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one starts with a directory of
    // its own.
    TempDir dir;
    const Bytes blp = encoded(Format::Blp, picture());

    // The paths are relative to the temporary directory, so the messages contain "tree/..." and
    // can be compared without knowing that directory's name.
    Result convert(std::vector<std::string> options) {
        std::vector<std::string> args = {"convert", "tree", "out"};
        args.insert(args.end(), options.begin(), options.end());
        return runTexmill(dir.path(), args);
    }
    // A missing output directory counts as no outputs, so a test can compare the set whether or
    // not the run created it.
    std::set<std::string> outputs() const {
        return fs::exists(dir / "out") ? treeOf(dir / "out") : std::set<std::string>{};
    }
};

TEST_F(TexmillConvertBatch, ConvertsBlpFilesFlatIntoOutputDirectory) {
    writeFile(dir / "tree/a.blp", blp);
    writeFile(dir / "tree/b.png", encoded(Format::Png, picture()));
    writeFile(dir / "tree/A.BLP", blp);
    writeFile(dir / "tree/x.tif", encoded(Format::Tiff, picture()));
    writeFile(dir / "tree/sub/c.blp", blp);
    writeFile(dir / "tree/sub/.../d.y.blp", blp);

    const Result result = convert({});
    EXPECT_EQ(result.status, 0) << result.err;
    // A directory's files come before its subdirectories.
    EXPECT_EQ(result.out, "tree/a.blp: Success\ntree/sub/c.blp: Success\ntree/sub/.../d.y.blp: Success\n");
    EXPECT_EQ(outputs(), (std::set<std::string>{"a.png", "c.png", "d.y.png"}));
    for (const std::string& name : outputs()) EXPECT_EQ(formatOfBytes(readFile(dir / "out" / name)), Format::Png);
}

TEST_F(TexmillConvertBatch, ToBlpTakesFilesOfAllSixFormats) {
    const std::vector<std::string> inputs = {"a.blp", "b.png", "c.jpg", "d.tiff", "e.gif", "f.bmp", "g.jfif"};
    for (const std::string& name : inputs) {
        // The extension table knows only .jpeg, so .jpg and .jfif need this branch. Any other name
        // that matches no entry would make find_if return the end, which must not be dereferenced.
        const Format format = name.ends_with(".jpg") || name.ends_with(".jfif")
                                  ? Format::Jpeg
                                  : *std::find_if(std::begin(allFormats), std::end(allFormats),
                                                  [&](Format f) { return name.ends_with(extensionOf(f)); });
        writeFile(dir / "tree" / name, encoded(format, picture()));
    }
    writeFile(dir / "tree/x.tif", encoded(Format::Tiff, picture()));
    writeFile(dir / "tree/y.PNG", encoded(Format::Png, picture()));
    writeFile(dir / "tree/sub/h.blp", blp);

    const Result result = convert({"-f", "blp"});
    EXPECT_EQ(result.status, 0) << result.err;
    auto lines = linesOf(result.out);
    // Seven files in the root and one in sub make eight lines. The ASSERT also ensures that back()
    // and pop_back() have a line to work on.
    ASSERT_EQ(lines.size(), inputs.size() + 1);
    EXPECT_EQ(lines.back(), "tree/sub/h.blp: Success");
    lines.pop_back();
    std::set<std::string> expectedLines;
    for (const std::string& name : inputs) expectedLines.insert("tree/" + name + ": Success");
    // The order of files within one directory is left open, so the root's lines are compared as a
    // set; only the subdirectory's file has a fixed place, at the end.
    EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expectedLines);
    EXPECT_EQ(outputs(),
              (std::set<std::string>{"a.blp", "b.blp", "c.blp", "d.blp", "e.blp", "f.blp", "g.blp", "h.blp"}));
    for (const std::string& name : outputs()) EXPECT_EQ(formatOfBytes(readFile(dir / "out" / name)), Format::Blp);
}

TEST_F(TexmillConvertBatch, ShallowStaysInTheRootAndStructureSwitchChangesNothing) {
    writeFile(dir / "tree/a.blp", blp);
    writeFile(dir / "tree/sub/c.blp", blp);
    struct Row {
        std::vector<std::string> options;
        std::set<std::string> outputs;
    };
    const Row rows[] = {
        {{}, {"a.png", "c.png"}},
        {{"-p"}, {"a.png", "c.png"}},
        {{"--notPreserveStructure"}, {"a.png", "c.png"}},
        {{"-s"}, {"a.png"}},
        {{"--shallow", "-p"}, {"a.png"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.options.empty() ? "no switch" : row.options.front());
        // Clears the previous row's files. Otherwise c.png would still be there when the shallow
        // rows expect a.png alone.
        fs::remove_all(dir / "out");
        const Result result = convert(row.options);
        EXPECT_EQ(result.status, 0) << result.err;
        // One success line per output: a file converted twice would add a line here without
        // changing the set of names.
        EXPECT_EQ(linesOf(result.out).size(), row.outputs.size());
        EXPECT_EQ(outputs(), row.outputs);
    }
}

// The root is joined with a slash even if it already ends in one, hence the double slash in the
// message. The output path is two levels deep and neither exists beforehand, so both must be
// created; the set lists deeper itself because the listing includes directories.
TEST_F(TexmillConvertBatch, PathsAreBuiltFromTheRootAsGiven) {
    writeFile(dir / "tree/a.blp", blp);
    const Result result = runTexmill(dir.path(), {"convert", "tree/", "out/deeper"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "tree//a.blp: Success\n");
    EXPECT_EQ(outputs(), (std::set<std::string>{"deeper", "deeper/a.png"}));
}

TEST_F(TexmillConvertBatch, StopsAtTheFirstFailingFile) {
    writeFile(dir / "tree/a.blp", blp);
    writeFile(dir / "tree/sub/bad.blp", "");
    writeFile(dir / "tree/sub/deeper/z.blp", blp);
    const Result result = convert({});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "tree/a.blp: Success\n");
    // Only the end is compared, because loading a.blp has already put its structure rendering on
    // stderr.
    EXPECT_TRUE(result.err.ends_with("\ntexmill: user error (Failed to load file tree/sub/bad.blp, parse error: "
                                     "BLP1 version tag: not enough input)\n"))
        << result.err;
    EXPECT_EQ(outputs(), (std::set<std::string>{"a.png"}));
}

TEST_F(TexmillConvertBatch, OutputDirectoryMadeOnlyOnceAFileLoaded) {
    writeFile(dir / "tree/b.png", encoded(Format::Png, picture()));
    // The tree holds only a PNG, which the default selection skips. Having nothing to do is a
    // success that prints nothing.
    const Result nothingSelected = convert({});
    EXPECT_EQ(nothingSelected.status, 0);
    EXPECT_EQ(nothingSelected.out, "");
    EXPECT_EQ(nothingSelected.err, "");
    EXPECT_FALSE(fs::exists(dir / "out"));

    writeFile(dir / "tree/a.blp", blp);
    // The option changes how a picked file is read, not its name, so a.blp goes to the PNG reader
    // and fails. As that reader prints no rendering, the message is at the very start of stderr.
    const Result firstFails = convert({"-i", "png"});
    EXPECT_EQ(firstFails.status, 1);
    EXPECT_TRUE(firstFails.err.starts_with("texmill: user error (Failed to load file tree/a.blp as Png, error: "))
        << firstFails.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

TEST_F(TexmillConvertBatch, FollowsDirectoryLinksButLeavesCycles) {
    writeFile(dir / "tree/a.blp", blp);
    writeFile(dir / "tree/sub/c.blp", blp);
    writeFile(dir / "other/e.blp", blp);
    // A link's target is relative to the directory holding the link, so this one leads from
    // tree/sub back to tree and closes a cycle.
    fs::create_directory_symlink("..", dir / "tree/sub/up");
    // Seen from tree, this is the directory other next to it, which can be reached only through
    // the link.
    fs::create_directory_symlink("../other", dir / "tree/side");
    const Result result = convert({});
    EXPECT_EQ(result.status, 0) << result.err;
    auto lines = linesOf(result.out);
    // Going round the cycle would convert a.blp or c.blp again and add lines, and ignoring links
    // would lose e.blp.
    ASSERT_EQ(lines.size(), 3u) << result.out;
    EXPECT_EQ(lines.front(), "tree/a.blp: Success");
    // The order of sub and side is left open, so these two lines are compared as a set, after the
    // root's own file.
    EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()),
              (std::set<std::string>{"tree/sub/c.blp: Success", "tree/side/e.blp: Success"}));
    EXPECT_EQ(outputs(), (std::set<std::string>{"a.png", "c.png", "e.png"}));
}

}  // namespace
