/*
 * Tests a BMP reader and writer in four ways: decoding stored files, decoding byte sequences built
 * by hand, encoding and decoding again, and decoding damaged input. Expected pixels come from
 * formulas over x and y, with y counted from the top whatever the row order in the file. Decoding
 * hands back a result that is either an image or an error text, so tests assert it before they
 * dereference it, while the encoder reports a refusal by throwing. Hand-made files come from a
 * small byte builder, and most damaged ones are made by patching or cutting the bytes of a valid
 * file at fixed header offsets.
 */
#include "Codec/Picture/Bmp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Codec/Picture/ColorConvert.hpp"
#include "test_support.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::TestSupport;

const std::string dataDir = dataPath("bmp/");

Bytes fixture(const std::string& name) { return fileBytes(dataDir + name); }

// The pixel formulas of tests/data/bmp/generate.sh.
PixelRGBA8 paletteStripes(int x, int y) { return opaque(paletteStripe(x, y)); }
// At the 20 by 18 size used here red peaks at 19 * 13 = 247 and green at 17 * 14 = 238, so neither
// wraps; blue does, as 19 * 17 * 3 = 969 becomes 201. The casts are needed because braces refuse
// to narrow an int to a byte.
PixelRGBA8 gradient(int x, int y) {
    return {std::uint8_t(x * 13 % 256), std::uint8_t(y * 14 % 256), std::uint8_t(x * y * 3 % 256), 255};
}
PixelRGBA8 gradientWithAlpha(int x, int y) {
    PixelRGBA8 p = gradient(x, y);
    // Alpha wraps too: at x = 19, y = 17 the sum is 228 + 85 = 313, stored as 57.
    p.a = std::uint8_t((x * 12 + y * 5) % 256);
    return p;
}
// White where x + 2y is divisible by 3, so the pattern shifts from row to row: row 0 is white at x
// = 0, 3, 6 and row 1 at x = 1, 4, 7. A flipped row order or a shifted bit therefore shows up.
PixelRGBA8 bilevel(int x, int y) {
    const std::uint8_t v = (x + 2 * y) % 3 == 0 ? 255 : 0;
    return {v, v, v, 255};
}
// rle4.bmp: palette entry i is (16 i, 255 - 16 i, 8 i); indices top to bottom.
PixelRGBA8 rle4Pixel(int x, int y) {
    static const int rows[4][7] = {
        {1, 2, 3, 4, 5, 6, 6}, {0, 0, 0, 10, 11, 10, 11}, {0, 0, 0, 0, 0, 0, 0}, {1, 2, 1, 2, 3, 4, 5}};
    // The table has 4 rows of 7, so x and y must stay inside the 7 by 4 image. Index 11, the
    // largest used, gives (176, 79, 88), and no channel overflows a byte for any 4-bit index.
    const int i = rows[y][x];
    return {std::uint8_t(16 * i), std::uint8_t(255 - 16 * i), std::uint8_t(8 * i), 255};
}

// ---------------------------------------------------------------------------------------
// Files written by other programs.

using FixtureCase = TestSupport::FixtureCase<PixelRGBA8>;

class BmpFixture : public testing::TestWithParam<FixtureCase> {};

// Goes through the path-based reader, whereas the hand-made cases below pass bytes to decodeBmp.
TEST_P(BmpFixture, DecodesToTheExpectedPixels) { expectDecoded(readBmp(dataDir + GetParam().file), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, BmpFixture,
                         testing::Values(FixtureCase{"rle8.bmp", "ImageRGB8", 20, 18, paletteStripes, 0},
                                         FixtureCase{"rle4.bmp", "ImageRGB8", 7, 4, rle4Pixel, 0},
                                         // 4-bit indices and three-byte palette entries.
                                         FixtureCase{"core_header.bmp", "ImageRGB8", 20, 18, paletteStripes, 0},
                                         FixtureCase{"bilevel.bmp", "ImageRGB8", 20, 18, bilevel, 0},
                                         // Five or six bits per channel, cut by the writer and widened back.
                                         FixtureCase{"rgb565.bmp", "ImageRGB8", 20, 18, gradient, 8},
                                         FixtureCase{"rgba32_v5.bmp", "ImageRGBA8", 20, 18, gradientWithAlpha, 0}),
                         [](const auto& info) { return testName(info.param.file); });

TEST(BmpRead, MissingFileNamesThePath) {
    EXPECT_TRUE(failsWith(readBmp(dataDir + "absent.bmp"), "absent.bmp"));
}

// ---------------------------------------------------------------------------------------
// Hand-made files: a little-endian builder for the layouts the fixtures do not cover.

struct Builder {
    Bytes bytes;
    Builder& u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    // The cast keeps the low byte, which goes first, and the shift supplies the high one. Byte
    // order thus does not depend on the machine; u32 does the same with 16-bit halves, so
    // 0x00FF0000 is stored as 00 00 FF 00.
    Builder& u16(std::uint16_t v) { return u8(std::uint8_t(v)).u8(std::uint8_t(v >> 8)); }
    Builder& u32(std::uint32_t v) { return u16(std::uint16_t(v)).u16(std::uint16_t(v >> 16)); }
    Builder& raw(const Bytes& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
};

// A BMP with a 40-byte header; `extra` (masks, palette) goes between header and pixels.
Bytes infoBmp(std::int32_t width, std::int32_t height, std::uint16_t bits, std::uint32_t compression,
              const Bytes& extra, const Bytes& pixels, std::uint32_t colorsUsed = 0) {
    // 14 bytes of file header, 40 of info header, then the extra block: a two-entry palette of 8
    // bytes puts the pixels at 62.
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(extra.size());
    Builder b;
    b.u8('B').u8('M').u32(offset + static_cast<std::uint32_t>(pixels.size())).u32(0).u32(offset);
    // A negative height marks rows stored top to bottom. The cast keeps its two's complement bits,
    // so -2 is written as 0xFFFFFFFE.
    b.u32(40).u32(static_cast<std::uint32_t>(width)).u32(static_cast<std::uint32_t>(height)).u16(1).u16(bits);
    // A colorsUsed of 0 means the full palette for the bit depth, 256 entries at 8 bits, so tests
    // with a shorter palette pass its real length.
    b.u32(compression).u32(static_cast<std::uint32_t>(pixels.size())).u32(2835).u32(2835).u32(colorsUsed).u32(0);
    return b.raw(extra).raw(pixels).bytes;
}

// Compression 0 carries no masks, so the reader must assume five bits per channel with red on top:
// bytes 00 7C form 0x7C00, pure red. The height of -2 makes the first stored row the top one. Two
// pixels fill four bytes, so the rows need no padding.
TEST(BmpRead, TopDownSixteenBitsDefaultTo555) {
    const Bytes rgb555 = infoBmp(2, -2, 16, 0, {},
                                 {0x00, 0x7C, 0xE0, 0x03,    // red, green
                                  0x1F, 0x00, 0xFF, 0x7F});  // blue, white
    const auto image = decodeBmp(rgb555);
    ASSERT_TRUE(image) << image.error();
    expectRgbaPixels(*image, 0, [](int x, int y) {
        const PixelRGBA8 p[2][2] = {{{255, 0, 0, 255}, {0, 255, 0, 255}}, {{0, 0, 255, 255}, {255, 255, 255, 255}}};
        return p[y][x];
    });
}

// The masks start at file offset 54 in every case. With a 40-byte header they follow it, and with
// a larger one they are fields inside it, so the same bytes serve both layouts.
TEST(BmpRead, FindsTheMasksInOrAfterEveryHeaderSize) {
    struct Case {
        std::uint32_t headerSize, compression, masks;
        bool alpha;  // an alpha mask is read
    };
    const Case cases[] = {
        {40, 3, 3, false}, {40, 6, 4, true}, {52, 3, 3, false}, {56, 3, 4, true}, {108, 3, 4, true}, {124, 3, 4, true},
    };
    for (const Case& c : cases) {
        // One 32-bit pixel; the masks take R from the low byte, so a reader that ignores
        // them swaps red and blue.
        const std::uint32_t offset = 14 + std::max(c.headerSize, 40 + 4 * c.masks);
        Builder b;
        b.u8('B').u8('M').u32(offset + 4).u32(0).u32(offset);
        b.u32(c.headerSize).u32(1).u32(1).u16(1).u16(32).u32(c.compression).u32(4).u32(0).u32(0).u32(0).u32(0);
        for (std::uint32_t mask : {0x000000FFu, 0x0000FF00u, 0x00FF0000u, 0xFF000000u}) b.u32(mask);
        // By now 70 bytes are written: 54 of headers and four masks. Resizing to 66 drops the
        // alpha mask for the three-mask cases, and for the 108 and 124-byte headers it fills the
        // remaining fields with zeros.
        b.bytes.resize(offset, 0);
        b.raw({10, 20, 30, 40});
        const auto image = decodeBmp(b.bytes);
        ASSERT_TRUE(image) << c.headerSize << ": " << image.error();
        EXPECT_EQ(hasAlpha(*image), c.alpha) << c.headerSize;
        expectRgbaPixels(*image, 0, [](int, int) { return PixelRGBA8{10, 20, 30, 40}; });
    }
}

TEST(BmpRead, RleNeverWritesOutsideTheImage) {
    // 4x2 RLE8: a run longer than the row; on the next row a delta far past its end, then a run.
    const Bytes palette = {0, 0, 0, 0, 255, 255, 255, 0};
    // In pairs: 200 pixels of index 1, end of line, a delta of 255 right and 0 down, 3 pixels of
    // index 1, end of bitmap. The first run must stop after 4 pixels, and the last one starts
    // outside the row, so it must write nothing.
    const Bytes rle = {200, 1, 0, 0, 0, 2, 255, 0, 3, 1, 0, 1};
    const auto image = decodeBmp(infoBmp(4, 2, 8, 1, palette, rle, 2));
    ASSERT_TRUE(image) << image.error();
    // The top row receives no pixel inside the image, so it is expected to keep index 0, which is
    // black in this palette.
    expectRgbaPixels(*image, 0, [](int, int y) {
        const std::uint8_t v = y == 1 ? 255 : 0;  // the bottom row is the first file row
        return PixelRGBA8{v, v, v, 255};
    });
}

// Only the padding may be absent; the case cut_in_last_row below removes real pixel bytes and must
// fail.
TEST(BmpRead, AcceptsAFileWithoutItsFinalRowPadding) {
    // 3x2 at 24 bits: rows of 9 bytes padded to 12; the last row's padding is cut.
    Bytes pixels(12 + 9, 0x80);
    const auto image = decodeBmp(infoBmp(3, 2, 24, 0, {}, pixels));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(dynamicWidth(*image), 3);
}

// ---------------------------------------------------------------------------------------
// Round trips: every kind, with the layout the writer picks for it.

template <class Px>
DynamicImage patterned(std::function<Px(int, int)> f) {
    return generateImage<Px>(5, 3, f);
}

// Over 5 by 3 pixels this reaches 200 + 34 = 234, and v16 reaches 48000 + 6002 = 54002, so neither
// wraps, even with x and y swapped. vf stays at about 0.9 or below.
std::uint8_t v8(int x, int y) { return std::uint8_t(x * 50 + y * 17); }
std::uint16_t v16(int x, int y) { return std::uint16_t(x * 12000 + y * 3001); }
float vf(int x, int y) { return static_cast<float>(x) * 0.2f + static_cast<float>(y) * 0.05f; }

class BmpRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(BmpRoundTrip, KeepsTheEightBitPixels) {
    const RoundTripCase& c = GetParam();
    const Bytes bytes = encodeBmp(c.image);
    const auto decoded = decodeBmp(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    // The decoded kind often differs from the source kind: grey images come back as RGB8, and
    // those with alpha as RGBA8.
    EXPECT_EQ(dynamicKindName(*decoded), c.decodedKind);
    ASSERT_EQ(dynamicWidth(*decoded), dynamicWidth(c.image));
    ASSERT_EQ(dynamicHeight(*decoded), dynamicHeight(c.image));
    // The file holds eight bits per channel, so the source is reduced with the library's own
    // conversion before comparing. The writer must therefore agree with convertRGBA8 exactly, also
    // for the float samples of 1.5 and -0.5 that lie outside 0 to 1.
    const ImageRGBA8 expected = convertRGBA8(c.image);
    expectRgbaPixels(*decoded, 0, [&](int x, int y) { return expected.pixelAt(x, y); });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, BmpRoundTrip,
    testing::Values(
        RoundTripCase{"Y8", patterned<PixelY8>([](int x, int y) { return PixelY8{v8(x, y)}; }), "ImageRGB8"},
        RoundTripCase{"Y16", patterned<PixelY16>([](int x, int y) { return PixelY16{v16(x, y)}; }), "ImageRGB8"},
        RoundTripCase{"YF", patterned<PixelYF>([](int x, int y) { return PixelYF{vf(x, y)}; }), "ImageRGB8"},
        RoundTripCase{"YA8", patterned<PixelYA8>([](int x, int y) {
                          return PixelYA8{v8(x, y), v8(y, x)};
                      }),
                      "ImageRGBA8"},
        RoundTripCase{"YA16", patterned<PixelYA16>([](int x, int y) {
                          return PixelYA16{v16(x, y), v16(y, x)};
                      }),
                      "ImageRGBA8"},
        RoundTripCase{"RGB8", patterned<PixelRGB8>([](int x, int y) {
                          return PixelRGB8{v8(x, y), v8(y, x), v8(x, 0)};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"RGB16", patterned<PixelRGB16>([](int x, int y) {
                          return PixelRGB16{v16(x, y), v16(y, x), 7};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"RGBF", patterned<PixelRGBF>([](int x, int y) {
                          return PixelRGBF{vf(x, y), 1.5f, -0.5f};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"RGBA8", patterned<PixelRGBA8>([](int x, int y) {
                          return PixelRGBA8{v8(x, y), v8(y, x), 9, std::uint8_t(x * 60)};
                      }),
                      "ImageRGBA8"},
        RoundTripCase{"RGBA16", patterned<PixelRGBA16>([](int x, int y) {
                          return PixelRGBA16{v16(x, y), 0, 65535, v16(y, x)};
                      }),
                      "ImageRGBA8"},
        RoundTripCase{"YCbCr8", patterned<PixelYCbCr8>([](int x, int y) {
                          return PixelYCbCr8{v8(x, y), std::uint8_t(100 + x), 150};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"CMYK8", patterned<PixelCMYK8>([](int x, int y) {
                          return PixelCMYK8{v8(x, y), 20, v8(y, x), std::uint8_t(y * 30)};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"CMYK16", patterned<PixelCMYK16>([](int x, int y) {
                          return PixelCMYK16{v16(x, y), 0, 40000, v16(y, x)};
                      }),
                      "ImageRGB8"}),
    [](const auto& info) { return info.param.name; });

// As the other writers do: most readers refuse a BMP file without pixels. Ours reads one
// that others wrote.
TEST(BmpWrite, RefusesAnEmptyImageThatTheReaderTakes) {
    const auto read = decodeBmp(infoBmp(0, 1, 24, 0, {}, {}));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(dynamicWidth(*read), 0);
    EXPECT_EQ(dynamicHeight(*read), 1);
    // Covers zero width, zero height and both at once, in several pixel kinds; the first image is
    // the one just decoded.
    for (const DynamicImage& image : {*read, DynamicImage(ImageRGB8()), DynamicImage(ImageY8(5, 0, {})),
                                      DynamicImage(ImageRGBA8(0, 3, {}))}) {
        SCOPED_TRACE(std::to_string(dynamicWidth(image)) + "x" + std::to_string(dynamicHeight(image)));
        try {
            encodeBmp(image);
            // Reached only if the encoder did not throw; without it a writer that accepts the
            // image would pass unnoticed.
            ADD_FAILURE() << "written";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write an empty image of " + std::to_string(dynamicWidth(image)) +
                                                 "x" + std::to_string(dynamicHeight(image)) + " pixels as BMP");
        }
    }
}

// Grey gets 8 bits with a palette, opaque colour 24 bits, and alpha needs 32 bits with masks
// (compression 3) in a 108-byte header.
TEST(BmpWrite, PicksTheLayoutByKind) {
    struct Expected {
        DynamicImage image;
        std::uint32_t headerSize;
        std::uint16_t bits;
        std::uint32_t compression;
    };
    const Expected cases[] = {
        {ImageY8(1, 1, {7}), 40, 8, 0},
        {ImageRGB16(1, 1, {1, 2, 3}), 40, 24, 0},
        {ImageYA8(1, 1, {1, 2}), 108, 32, 3},
    };
    for (const Expected& c : cases) {
        const Bytes b = encodeBmp(c.image);
        // File header plus the smallest header expected here; it must hold before the fixed
        // offsets below are indexed.
        ASSERT_GE(b.size(), 54u);
        EXPECT_EQ(b[14] | (b[15] << 8), int(c.headerSize));
        EXPECT_EQ(b[28] | (b[29] << 8), c.bits);
        EXPECT_EQ(b[30], c.compression);
        if (c.headerSize == 108) {
            // The alpha mask is at offset 52 of the info header, which starts at 14. Its last byte
            // is the highest one, so 0xFF there puts alpha in the top byte of the pixel.
            EXPECT_EQ(b[14 + 52 + 3], 0xFF) << "alpha mask";
        }
    }
}

// ---------------------------------------------------------------------------------------
// Damaged files: an error text, never a crash or a read outside the bytes.

Bytes patched(Bytes b, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(value >> (8 * i));
    return b;
}

// Rows are 20 * 3 = 60 bytes, already a multiple of four. With no padding at the end, cutting the
// last 8 bytes removes pixels.
Bytes gradient24() {
    return encodeBmp(generateImage<PixelRGB8>(20, 18, [](int x, int y) { return dropTransparency(gradient(x, y)); }));
}

class BmpDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(BmpDamaged, GivesAnErrorText) { expectRefused(GetParam(), decodeBmp, "BMP: "); }

// Patched offsets are 0 signature, 10 pixel offset, 14 header size, 18 width, 22 height, 28 bit
// count and 30 compression. Cuts aim at a given part: 54 + 600 leaves 10 of 18 rows, and 26 + 20
// ends inside the seventh three-byte palette entry. Each case holds a function, so its bytes are
// built when that is called.
INSTANTIATE_TEST_SUITE_P(
    Files, BmpDamaged,
    testing::Values(DamageCase{"empty", [] { return Bytes{}; }},
                    DamageCase{"signature_only",
                               [] {
                                   return Bytes{'B', 'M'};
                               }},
                    DamageCase{"not_bmp", [] { return patched(gradient24(), 0, 0x0000474A); }},
                    DamageCase{"file_header_only", [] { return cut(gradient24(), 14); }},
                    DamageCase{"cut_in_info_header", [] { return cut(gradient24(), 30); }},
                    DamageCase{"cut_after_headers", [] { return cut(gradient24(), 54); }},
                    DamageCase{"cut_in_pixels", [] { return cut(gradient24(), 54 + 600); }},
                    DamageCase{"cut_in_last_row", [] { return cut(gradient24(), gradient24().size() - 8); }},
                    DamageCase{"cut_in_rle_data", [] { return cut(fixture("rle8.bmp"), 1078 + 100); }},
                    DamageCase{"cut_in_core_palette", [] { return cut(fixture("core_header.bmp"), 26 + 20); }},
                    DamageCase{"cut_in_v5_header", [] { return cut(fixture("rgb565.bmp"), 14 + 44); }},
                    DamageCase{"pixel_offset_past_end", [] { return patched(gradient24(), 10, 100000); }},
                    DamageCase{"pixel_offset_inside_header", [] { return patched(gradient24(), 10, 20); }},
                    DamageCase{"huge_width", [] { return patched(gradient24(), 18, 100000); }, "needs"},
                    DamageCase{"huge_height", [] { return patched(gradient24(), 22, 0x7FFFFFFF); }, "limit"},
                    DamageCase{"huge_rle_image",
                               [] { return patched(patched(fixture("rle8.bmp"), 18, 16384), 22, 16384); },
                               "cannot hold"},
                    DamageCase{"negative_width", [] { return patched(gradient24(), 18, 0xFFFFFFF0); }},
                    DamageCase{"unknown_header_size", [] { return patched(gradient24(), 14, 20); }},
                    DamageCase{"bad_bit_count", [] { return patched(gradient24(), 28, 7); }},
                    DamageCase{"jpeg_compression", [] { return patched(gradient24(), 30, 4); }},
                    DamageCase{"rle_with_24_bits", [] { return patched(gradient24(), 30, 1); }},
                    DamageCase{"palette_image_without_palette", [] { return infoBmp(2, 2, 8, 0, {}, Bytes(8, 0)); }},
                    DamageCase{"rle_delta_cut",
                               [] {
                                   // A run of two pixels, then a delta escape with its horizontal
                                   // step but no vertical one.
                                   return infoBmp(4, 2, 8, 1, {0, 0, 0, 0}, {2, 0, 0, 2, 1}, 1);
                               }},
                    DamageCase{"rle_absolute_run_cut",
                               [] {
                                   // Announces four literal indices and supplies two.
                                   return infoBmp(4, 2, 8, 1, {0, 0, 0, 0}, {0, 4, 0, 0}, 1);
                               }}),
    [](const auto& info) { return info.param.name; });

// Every truncation and single-byte change of small files decodes or fails cleanly (the
// sanitizer build turns any read outside the bytes into a failure).
TEST(BmpDamaged, SurvivesEveryTruncationAndByteChange) {
    for (const char* name : {"rle8.bmp", "rle4.bmp", "core_header.bmp", "rgb565.bmp", "rgba32_v5.bmp"}) {
        // In the top byte of a 32-bit field these values give a small, a huge positive and a
        // negative number, so sizes and offsets are pushed to their extremes.
        decodeEveryDamage(fixture(name), {.changeLimit = 160, .values = {0, 0x7F, 0xFF}}, decodeBmp);
    }
}

}  // namespace
