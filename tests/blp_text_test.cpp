/*
 * Pins down the two text forms of the BLP structures, using values built by hand and no files. The
 * showt family writes one field per line and gives byte strings and palettes as lengths, while the
 * show family writes a single line with the contents, byte strings escaped. The variants of a
 * form, which take a target string, a precedence or a list, are held to the same element text, so
 * a change to one must be carried through its relatives.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Codec/Picture/Blp/Internal/Data.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp::Internal;

// The rendering tests show just the length of these byte strings; the vector constructor sets the
// bytes to zero.
ByteString zeros(std::size_t n) { return ByteString::fromVector(std::vector<std::uint8_t>(n)); }
ByteString bytes(std::vector<std::uint8_t> b) { return ByteString::fromVector(std::move(b)); }

// Puts a line feed between parts and none at the end, like the rendering itself. A first part that
// is empty would lose the line feed behind it, because out is still empty then.
std::string lines(const std::vector<std::string>& parts) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "\n") + part;
    return out;
}

BlpStruct jpegStruct(BlpExt ext) {
    return {BlpCompression::BlpCompressionJPEG, {}, 8, 4, BlpPictureType::JPEGType, 0, std::move(ext)};
}

const BlpStruct jpegExample = jpegStruct(BlpJpeg{zeros(624), {zeros(1204), zeros(1108), zeros(1090), zeros(1085)}});

// Level sizes follow a 4x2 picture halved to 2x1 and 1x1: 8, 2 and 1 bytes, for indices and alpha
// alike.
const BlpStruct alphaExample{BlpCompression::BlpCompressionUncompressed,
                             {BlpFlag::BlpFlagAlphaChannel},
                             4,
                             2,
                             BlpPictureType::UncompressedWithAlpha,
                             5,
                             BlpUncompressed1{std::vector<PixelRGBA8>(256),
                                              {{zeros(8), zeros(8)}, {zeros(2), zeros(2)}, {zeros(1), zeros(1)}}}};

// ---------------------------------------------------------------------------------------
// Structure rendering.

TEST(BlpRendering, WorkedExamples) {
    // The space after "BlpJpeg {" belongs to the format, and the nested record closes with its own
    // "}" line in front of the outer one.
    const std::string jpeg = lines({
        "BlpStruct {",
        "  blpCompression = BlpCompressionJPEG",
        ", blpFlags = []",
        ", blpWidth = 8",
        ", blpHeight = 4",
        ", blpPictureType = JPEGType",
        ", blpPictureSubType = 0",
        ", blpExt = BlpJpeg { ",
        "  blpJpegHeader = <bslength 624>",
        ", blpJpegData = [<bslength 1204>, <bslength 1108>, <bslength 1090>, <bslength 1085>]",
        "}",
        "}",
    });
    const std::string alpha = lines({
        "BlpStruct {",
        "  blpCompression = BlpCompressionUncompressed",
        ", blpFlags = [BlpFlagAlphaChannel]",
        ", blpWidth = 4",
        ", blpHeight = 2",
        ", blpPictureType = UncompressedWithAlpha",
        ", blpPictureSubType = 5",
        ", blpExt = BlpUncompressed1 { ",
        "  blpU1Palette = <veclength 256>",
        ", blpU1MipMaps = [(<bslength 8>, <bslength 8>), (<bslength 2>, <bslength 2>), (<bslength 1>, <bslength 1>)]",
        "}",
        "}",
    });
    EXPECT_EQ(showt(jpegExample), jpeg);
    // Checks the expected text itself: 281 characters in 12 lines plus 11 line feeds. A space lost
    // from the literal and the renderer alike would still show.
    EXPECT_EQ(jpeg.size(), 292u);
    EXPECT_EQ(showt(alphaExample), alpha);
    EXPECT_EQ(alpha.size(), 364u);
}

TEST(BlpRendering, Payloads) {
    struct Row {
        BlpExt ext;
        std::string expected;
    };
    // A palette is reported with its real entry count, such as 0, 3 or 300, not a fixed 256.
    const std::vector<Row> rows = {
        {BlpJpeg{zeros(0), {}}, "BlpJpeg { \n  blpJpegHeader = <bslength 0>\n, blpJpegData = []\n}"},
        {BlpJpeg{zeros(3), {zeros(9)}},
         "BlpJpeg { \n  blpJpegHeader = <bslength 3>\n, blpJpegData = [<bslength 9>]\n}"},
        {BlpUncompressed1{{}, {}}, "BlpUncompressed1 { \n  blpU1Palette = <veclength 0>\n, blpU1MipMaps = []\n}"},
        {BlpUncompressed1{std::vector<PixelRGBA8>(3), {{zeros(4), zeros(5)}}},
         "BlpUncompressed1 { \n  blpU1Palette = <veclength 3>\n, blpU1MipMaps = [(<bslength 4>, <bslength 5>)]\n}"},
        {BlpUncompressed2{std::vector<PixelRGBA8>(300), {}},
         "BlpUncompressed2 { \n  blpU2Palette = <veclength 300>\n, blpU2MipMaps = []\n}"},
        {BlpUncompressed2{std::vector<PixelRGBA8>(256), {zeros(16), zeros(4)}},
         "BlpUncompressed2 { \n  blpU2Palette = <veclength 256>\n, blpU2MipMaps = [<bslength 16>, <bslength 4>]\n}"},
    };
    for (const Row& row : rows) EXPECT_EQ(showt(row.ext), row.expected);
}

TEST(BlpRendering, FieldsAtTheirLimits) {
    BlpStruct s = jpegStruct(BlpJpeg{});
    s.blpFlags = {BlpFlag::BlpFlagAlphaChannel, BlpFlag::BlpFlagAlphaChannel};
    s.blpWidth = 4294967295u;
    s.blpHeight = 0;
    s.blpPictureSubType = 4294967295u;
    const std::string text = showt(s);
    // The line feeds on both sides make the search match the complete line. A flag listed twice is
    // printed twice, parted by a comma without a space, unlike the level lists.
    EXPECT_NE(text.find("\n, blpFlags = [BlpFlagAlphaChannel,BlpFlagAlphaChannel]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n, blpWidth = 4294967295\n, blpHeight = 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n, blpPictureSubType = 4294967295\n"), std::string::npos) << text;
    // Twelve lines: the opening, six plain fields, the blpExt line, two payload fields and two
    // closing braces. No line feed follows the last brace.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
    EXPECT_TRUE(text.ends_with("\n}\n}"));
}

TEST(BlpRendering, AllFormsAgree) {
    std::string built = "before:";
    // showb appends and leaves what the string already holds.
    showb(built, alphaExample);
    EXPECT_EQ(built, "before:" + showt(alphaExample));

    std::string precedence;
    // Precedence 11 adds no parentheses in this form, whereas showsPrec does so for records.
    showbPrec(precedence, 11, jpegExample);
    EXPECT_EQ(precedence, showt(jpegExample));
    EXPECT_EQ(showtPrec(11, jpegExample.blpExt), showt(jpegExample.blpExt));
    EXPECT_EQ(showtPrec(11, BlpPictureType::UncompressedWithoutAlpha), "UncompressedWithoutAlpha");

    const std::string list = showtList(std::vector<BlpStruct>{jpegExample, alphaExample});
    std::string expected = "[";
    expected += showt(jpegExample) + "," + showt(alphaExample) + "]";
    EXPECT_EQ(list, expected);
    std::string builtList;
    showbList(builtList, std::vector<BlpStruct>{jpegExample, alphaExample});
    EXPECT_EQ(builtList, list);

    EXPECT_EQ(showtList(std::vector<BlpCompression>{}), "[]");
    EXPECT_EQ(showtList(std::vector{BlpCompression::BlpCompressionJPEG, BlpCompression::BlpCompressionUncompressed}),
              "[BlpCompressionJPEG,BlpCompressionUncompressed]");
    EXPECT_EQ(showt(BlpFlag::BlpFlagAlphaChannel), "BlpFlagAlphaChannel");
}

// ---------------------------------------------------------------------------------------
// Display form.

const BlpStruct displayExample{BlpCompression::BlpCompressionJPEG, {}, 64, 32, BlpPictureType::UncompressedWithoutAlpha,
                               5, BlpJpeg{zeros(0), {}}};

TEST(BlpDisplay, Records) {
    const std::string shown =
        "BlpStruct {blpCompression = BlpCompressionJPEG, blpFlags = [], blpWidth = 64, blpHeight = 32, "
        "blpPictureType = UncompressedWithoutAlpha, blpPictureSubType = 5, "
        "blpExt = BlpJpeg {blpJpegHeader = \"\", blpJpegData = []}}";
    EXPECT_EQ(show(displayExample), shown);
    // The last argument is text to put behind the value. Parentheses appear at precedence 11, not
    // at 10, and enclose the record but not that text. The payload inside the record stands
    // without them, as in "blpExt = BlpJpeg {".
    EXPECT_EQ(showsPrec(10, displayExample, "!"), shown + "!");
    EXPECT_EQ(showsPrec(11, displayExample, "!"), "(" + shown + ")!");
    EXPECT_EQ(showsPrec(11, displayExample.blpExt, ""), "(BlpJpeg {blpJpegHeader = \"\", blpJpegData = []})");
    EXPECT_EQ(showList(std::vector<BlpStruct>{displayExample, displayExample}, ""), "[" + shown + "," + shown + "]");

    BlpStruct largest = displayExample;
    largest.blpPictureSubType = 4294967295u;
    largest.blpFlags = {BlpFlag::BlpFlagAlphaChannel};
    EXPECT_NE(show(largest).find("blpFlags = [BlpFlagAlphaChannel], "), std::string::npos);
    EXPECT_NE(show(largest).find("blpPictureSubType = 4294967295, "), std::string::npos);
}

TEST(BlpDisplay, Payloads) {
    const std::vector<PixelRGBA8> two = {{1, 2, 3, 4}, {5, 6, 7, 8}};
    // Lists in this form have a comma and no space between elements, while record fields have a
    // comma and a space.
    EXPECT_EQ(show(BlpExt{BlpUncompressed2{two, {bytes({'a'}), bytes({})}}}),
              "BlpUncompressed2 {blpU2Palette = [PixelRGBA8 1 2 3 4,PixelRGBA8 5 6 7 8], blpU2MipMaps = [\"a\",\"\"]}");
    EXPECT_EQ(show(BlpExt{BlpUncompressed1{{}, {{bytes({'a', 'b'}), bytes({'c'})}, {bytes({}), bytes({})}}}}),
              "BlpUncompressed1 {blpU1Palette = [], blpU1MipMaps = [(\"ab\",\"c\"),(\"\",\"\")]}");
    EXPECT_EQ(show(BlpExt{BlpJpeg{bytes({'h'}), {bytes({'x'}), bytes({'y', 'z'})}}}),
              "BlpJpeg {blpJpegHeader = \"h\", blpJpegData = [\"x\",\"yz\"]}");
}

TEST(BlpDisplay, Enumerations) {
    EXPECT_EQ(show(BlpCompression::BlpCompressionUncompressed), "BlpCompressionUncompressed");
    // A bare name takes no parentheses, even at precedence 11.
    EXPECT_EQ(showsPrec(11, BlpPictureType::UncompressedWithAlpha, " 5"), "UncompressedWithAlpha 5");
    EXPECT_EQ(show(BlpPictureType::JPEGType), "JPEGType");
    EXPECT_EQ(showList(std::vector<BlpFlag>{}, ""), "[]");
    EXPECT_EQ(show(std::vector<BlpFlag>{BlpFlag::BlpFlagAlphaChannel}), "[BlpFlagAlphaChannel]");
    EXPECT_EQ(showList(std::vector<BlpFlag>(2, BlpFlag::BlpFlagAlphaChannel), "_x"),
              "[BlpFlagAlphaChannel,BlpFlagAlphaChannel]_x");
}

// Printable characters stay as they are apart from the quote and backslash; control bytes become
// names or short escapes, and bytes from 128 on become decimal numbers, as in Haskell string
// literals.
TEST(BlpDisplay, EscapesBytes) {
    struct Row {
        std::vector<std::uint8_t> bytes;
        std::string escaped;
    };
    // The \& mark ends an escape that the next character would otherwise extend: 200 then '1'
    // would read as \2001, and 14 then 'H' as \SOH, which is byte 1. No mark is needed in \SOI or
    // \DEL1.
    const std::vector<Row> rows = {
        {{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00}, R"(\255\216\255\224\NUL\DLEJFIF\NUL)"},
        {{200, '1'}, R"(\200\&1)"},
        {{'1', 200, 200, '9', 128}, R"(1\200\200\&9\128)"},
        {{200}, R"(\200)"},
        {{14, 'H'}, R"(\SO\&H)"},
        {{14, 'I'}, R"(\SOI)"},
        {{14, 14, 'H', 14}, R"(\SO\SO\&H\SO)"},
        {{'"', '\\', ' ', '~'}, R"(\"\\ ~)"},
        {{7, 8, 9, 10, 11, 12, 13}, R"(\a\b\t\n\v\f\r)"},
        {{0, 1, 2, 3, 4, 5, 6}, R"(\NUL\SOH\STX\ETX\EOT\ENQ\ACK)"},
        {{15, 16, 17, 18, 19, 20, 21, 22, 23}, R"(\SI\DLE\DC1\DC2\DC3\DC4\NAK\SYN\ETB)"},
        {{24, 25, 26, 27, 28, 29, 30, 31, 127}, R"(\CAN\EM\SUB\ESC\FS\GS\RS\US\DEL)"},
        {{127, '1', 13, '1'}, R"(\DEL1\r1)"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(show(BlpExt{BlpJpeg{bytes(row.bytes), {}}}),
                  "BlpJpeg {blpJpegHeader = \"" + row.escaped + "\", blpJpegData = []}");
    }
}

}  // namespace
