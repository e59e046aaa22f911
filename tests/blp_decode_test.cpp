/*
 * Decodes BLP files, some read from the peer directory and some built in memory, and checks
 * pixels, level sizes, error messages and the text the decoder writes to standard error. The
 * helpers palettized and jpegLevels assemble a BlpStruct and pass it through encodeBlp, so these
 * tests lean on the writer's layout too. decodeCapturing runs the decode inside a GoogleTest
 * capture, and renderingOf gives the text such a decode should have written. The expected order is
 * to parse, write the rendering, check the levels and then decode them: a parse failure leaves
 * standard error empty, while a level failure comes after the rendering.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Blp/Internal/Data.hpp"
#include "Codec/Picture/Blp/Internal/Encoder.hpp"
#include "Codec/Picture/Blp/Internal/Parser.hpp"
#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/Jpeg.hpp"
#include "Codec/Picture/Png.hpp"
#include "test_support.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp;
using namespace Codec::Picture::Blp::Internal;

using Bytes = std::vector<std::uint8_t>;

const std::string peer = std::string(ORVANE_TEST_DATA) + "/peer/";

// A decode together with what it wrote to standard error.
struct Decoded {
    std::expected<std::vector<DynamicImage>, std::string> levels;
    std::string stderrText;
};

// GoogleTest allows one standard error capture at a time, so each CaptureStderr must be matched by
// GetCapturedStderr before the next one starts. The decode is finished before the text is fetched.
Decoded decodeCapturing(const ByteString& file) {
    testing::internal::CaptureStderr();
    auto levels = decodeBlpMipmaps(file);
    return {std::move(levels), testing::internal::GetCapturedStderr()};
}

// The decoder is expected to write this text once per decode, newline included. value() throws on
// a file that does not parse, so this fits files that get past parseBlp.
std::string renderingOf(const ByteString& file) { return showt(parseBlp(file).value()) + "\n"; }

PixelRGBA8 pixel(const DynamicImage& image, int x, int y) { return std::get<ImageRGBA8>(image).pixelAt(x, y); }

// A palettized file of one w x h level (or more levels of the given byte lengths).
ByteString palettized(std::uint32_t w, std::uint32_t h, std::vector<PixelRGBA8> palette,
                      const std::vector<Bytes>& indexLevels, const std::vector<Bytes>& alphaLevels = {}) {
    const bool withAlpha = !alphaLevels.empty();
    BlpExt ext;
    if (withAlpha) {
        BlpUncompressed1 u1{std::move(palette), {}};
        // alphaLevels needs at least as many entries as indexLevels, since it is read at the same
        // positions.
        for (std::size_t i = 0; i < indexLevels.size(); ++i) {
            u1.blpU1MipMaps.emplace_back(ByteString::copyOf(indexLevels[i]), ByteString::copyOf(alphaLevels[i]));
        }
        ext = u1;
    } else {
        BlpUncompressed2 u2{std::move(palette), {}};
        for (const Bytes& level : indexLevels) u2.blpU2MipMaps.push_back(ByteString::copyOf(level));
        ext = u2;
    }
    const BlpStruct blp{BlpCompression::BlpCompressionUncompressed,
                        {},
                        w,
                        h,
                        withAlpha ? BlpPictureType::UncompressedWithAlpha : BlpPictureType::UncompressedWithoutAlpha,
                        5,
                        ext};
    // A count of 16 matches the sixteen table slots, and the chains built here are shorter than
    // that, so all levels given are stored.
    return ByteString::fromVector(encodeBlp(16, blp));
}

// ---------------------------------------------------------------------------------------
// JPEG files.

TEST(BlpDecodeJpeg, GameTextureMatchesAnIndependentDecode) {
    testing::internal::CaptureStderr();
    const auto image = readBlp(peer + "blp1_jpeg.blp");
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(written, renderingOf(readWholeFile(peer + "blp1_jpeg.blp")));

    const auto reference = readPng(peer + "blp1_jpeg.png");
    ASSERT_TRUE(reference.has_value()) << reference.error();
    const ImageRGBA8 expected = convertRGBA8(*reference);
    const ImageRGBA8& decoded = std::get<ImageRGBA8>(*image);
    ASSERT_EQ(decoded.width(), expected.width());
    ASSERT_EQ(decoded.height(), expected.height());
    int worst = 0;
    std::size_t translucent = 0;
    for (int y = 0; y < decoded.height(); ++y) {
        for (int x = 0; x < decoded.width(); ++x) {
            const PixelRGBA8 d = decoded.pixelAt(x, y), e = expected.pixelAt(x, y);
            // Alpha is left out of the colour error and counted apart, because colours may differ
            // by up to 2 between JPEG decoders that round differently, while each alpha must be
            // exactly 255.
            worst = std::max({worst, std::abs(d.r - e.r), std::abs(d.g - e.g), std::abs(d.b - e.b)});
            translucent += d.a != 255;
        }
    }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(translucent, 0u);
}

TEST(BlpDecodeJpeg, DamagedTextureFailsWithTheJpegDecodersMessageAfterTheRendering) {
    const ByteString file = readWholeFile(peer + "blp1_jpeg2.blp");
    const Decoded d = decodeCapturing(file);
    ASSERT_FALSE(d.levels.has_value());
    // The rendering is complete although the decode failed, so it is written before the levels are
    // decoded.
    EXPECT_EQ(d.stderrText, renderingOf(file));

    // The message is the JPEG decoder's own, for the first level it rejects.
    const BlpStruct blp = parseBlp(file).value();
    const auto& ext = std::get<BlpJpeg>(blp.blpExt);
    std::string expected;
    for (const ByteString& level : ext.blpJpegData) {
        // A level can be decoded only behind the header shared by all levels, so both parts are
        // joined first.
        Bytes stream(ext.blpJpegHeader.begin(), ext.blpJpegHeader.end());
        stream.insert(stream.end(), level.begin(), level.end());
        if (auto r = decodeJpegWithMetadata(stream); !r) {
            expected = r.error();
            break;
        }
    }
    // If the fixture decoded in full there would be no message to compare with, and an empty one
    // would prove nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(d.levels.error(), expected);
}

TEST(BlpDecodeJpeg, TheFirstFailingLevelDecidesTheMessage) {
    // A three-level file whose second level is cut to 8 bytes in the size table.
    const DynamicImage image = generateImage<PixelRGB8>(32, 32, [](int x, int y) {
        return PixelRGB8{static_cast<std::uint8_t>(x * 8), static_cast<std::uint8_t>(y * 8), 90};
    });
    Bytes file = encodeBlpJpeg(90, 3, image);
    // The size table starts at byte 92 with four bytes per level, so the second level's size is at
    // 96. Sizes are little-endian: 8 goes into the first byte and the other three are cleared.
    const std::size_t sizeSlot1 = 92 + 4;
    file[sizeSlot1] = 8;
    file[sizeSlot1 + 1] = file[sizeSlot1 + 2] = file[sizeSlot1 + 3] = 0;
    const ByteString bytes = ByteString::fromVector(file);

    const BlpStruct blp = parseBlp(bytes).value();
    const auto& ext = std::get<BlpJpeg>(blp.blpExt);
    ASSERT_EQ(ext.blpJpegData.size(), 3u);
    Bytes second(ext.blpJpegHeader.begin(), ext.blpJpegHeader.end());
    second.insert(second.end(), ext.blpJpegData[1].begin(), ext.blpJpegData[1].end());
    const auto expected = decodeJpegWithMetadata(second);
    ASSERT_FALSE(expected.has_value());

    const Decoded d = decodeCapturing(bytes);
    ASSERT_FALSE(d.levels.has_value());
    EXPECT_EQ(d.levels.error(), expected.error());
    testing::internal::CaptureStderr();
    // decodeBlp hands out just one image, yet an error in the second level fails it as well, so an
    // intact first level is not enough.
    const auto first = decodeBlp(bytes);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), expected.error());
}

// ---------------------------------------------------------------------------------------
// Palettized files.

TEST(BlpDecodePalette, PixelsComeFromThePaletteAndTheAlphaPlane) {
    // Entries are stored blue, green, red, fourth; the fourth byte never becomes alpha.
    const std::vector<PixelRGBA8> palette = {{10, 20, 30, 0}, {10, 20, 30, 255}, {1, 2, 3, 77}, {200, 0, 100, 4}};
    // Indexes 0 and 1 name entries that differ in the fourth byte alone, 0 against 255, and both
    // must give the colour {30, 20, 10}.
    const Bytes indexes = {0, 1, 2, 3, 2, 0};  // 3x2, row by row
    // The alpha of 0 is a filler that the loop replaces: 255 without an alpha plane, else the
    // plane's byte for that pixel.
    const PixelRGBA8 colours[4] = {{30, 20, 10, 0}, {30, 20, 10, 0}, {3, 2, 1, 0}, {100, 0, 200, 0}};
    struct Row {
        const char* name;
        std::vector<Bytes> alpha;
        Bytes expectedAlpha;
    };
    const std::vector<Row> rows = {
        {"without alpha plane", {}, {255, 255, 255, 255, 255, 255}},
        {"with alpha plane", {{9, 0, 255, 128, 1, 2}}, {9, 0, 255, 128, 1, 2}},
    };
    for (const Row& row : rows) {
        const Decoded d = decodeCapturing(palettized(3, 2, palette, {indexes}, row.alpha));
        ASSERT_TRUE(d.levels.has_value()) << row.name << ": " << d.levels.error();
        ASSERT_EQ(d.levels->size(), 1u) << row.name;
        const DynamicImage& level = d.levels->front();
        ASSERT_EQ(dynamicWidth(level), 3);
        ASSERT_EQ(dynamicHeight(level), 2);
        for (int i = 0; i < 6; ++i) {
            PixelRGBA8 expected = colours[indexes[i]];
            expected.a = row.expectedAlpha[i];
            EXPECT_EQ(pixel(level, i % 3, i / 3), expected) << row.name << " pixel " << i;
        }
    }
}

TEST(BlpDecodePalette, LevelSizesHalveFromTheHeaderSize) {
    struct Row {
        std::uint32_t w, h;
        std::vector<std::pair<int, int>> sizes;
    };
    // Each side is halved, rounding down, and stays at 1 once it gets there: 3x1 goes to 1x1 at
    // once, and 8x2 to 4x1, then 2x1. A file need not go down to 1x1, as the last row shows.
    const std::vector<Row> rows = {
        {256, 256, {{256, 256}, {128, 128}, {64, 64}, {32, 32}, {16, 16}, {8, 8}, {4, 4}, {2, 2}, {1, 1}}},
        {3, 1, {{3, 1}, {1, 1}}},
        {8, 2, {{8, 2}, {4, 1}, {2, 1}}},
    };
    for (const Row& row : rows) {
        std::vector<Bytes> levels;
        for (std::size_t k = 0; k < row.sizes.size(); ++k) {
            const auto [w, h] = row.sizes[k];
            // Levels may hold more bytes than they need.
            levels.push_back(Bytes(static_cast<std::size_t>(w * h) + (k == 0 ? 5 : 0), static_cast<std::uint8_t>(k)));
        }
        const Decoded d = decodeCapturing(palettized(row.w, row.h, std::vector<PixelRGBA8>(256, {0, 0, 0, 0}), levels));
        ASSERT_TRUE(d.levels.has_value()) << row.w << "x" << row.h << ": " << d.levels.error();
        std::vector<std::pair<int, int>> sizes;
        for (const DynamicImage& level : *d.levels) sizes.emplace_back(dynamicWidth(level), dynamicHeight(level));
        EXPECT_EQ(sizes, row.sizes) << row.w << "x" << row.h;
    }
}

TEST(BlpDecodePalette, LevelsThatCannotBeDecodedFailBeforeAnyPixelIsMade) {
    const std::vector<PixelRGBA8> palette(256, {0, 0, 0, 0});
    struct Row {
        const char* name;
        ByteString file;
        std::string message;
    };
    // The message names the first level that fails. In the first row level 0 has its 16 bytes, so
    // the 2x2 level with 3 of 4 is named. With index and alpha bytes both short, the index bytes
    // are reported. The last row has an area of 0 and would pass a check on pixels alone, so the
    // limit on a single side has to catch it. A side of 4294967295 would turn into -1 as a signed
    // 32-bit number.
    const std::vector<Row> rows = {
        {"too few index bytes", palettized(4, 4, palette, {Bytes(16), Bytes(3)}),
         "Level 1 of 2x2 pixels needs 4 index bytes, the file holds 3"},
        {"too few index and alpha bytes", palettized(4, 4, palette, {Bytes(10)}, {Bytes(10)}),
         "Level 0 of 4x4 pixels needs 16 index bytes, the file holds 10"},
        // 4096 index bytes and 512 of 1-bit alpha, read as halves of 2304 bytes each.
        {"a level laid out for 1-bit alpha", palettized(64, 64, palette, {Bytes(2304)}, {Bytes(2304)}),
         "Level 0 of 64x64 pixels needs 4096 index bytes, the file holds 2304"},
        {"over the pixel limit", palettized(1 << 20, 1 << 20, palette, {Bytes(1)}),
         "Level 0: Image of 1048576x1048576 pixels exceeds the limit of 268435456 pixels"},
        {"a side of 2^32 - 1", palettized(4294967295u, 1, palette, {Bytes(1)}),
         "Level 0: Image of 4294967295x1 pixels exceeds the limit of 268435456 pixels"},
        {"a side beyond the image type", palettized(2147483648u, 0, palette, {Bytes(1)}),
         "Level 0: Image of 2147483648x0 pixels exceeds the largest side of 2147483647 pixels"},
    };
    for (const Row& row : rows) {
        const Decoded d = decodeCapturing(row.file);
        ASSERT_FALSE(d.levels.has_value()) << row.name;
        EXPECT_EQ(d.levels.error(), row.message) << row.name;
    }
}

// ---------------------------------------------------------------------------------------
// The levels of a file together.

// The grey JPEG fixture declaring a w x h image in its frame header.
Bytes greyDeclaring(std::uint16_t w, std::uint16_t h) {
    const ByteString grey = readWholeFile(std::string(ORVANE_TEST_DATA) + "/jpeg/grey.jpg");
    // Only the declared size changes; the compressed data stays that of the small fixture, which
    // is how a tiny file can announce a huge image.
    return TestSupport::withFrameSize(Bytes(grey.begin(), grey.end()), w, h);
}

// A JPEG file of one level per stream, the fixture's tables as the shared header: each
// level's bytes begin at its frame header.
ByteString jpegLevels(const std::vector<Bytes>& streams) {
    constexpr std::size_t header = 89;  // where grey.jpg's frame header starts
    // The list of streams must not be empty, and each stream must begin with the same 89 bytes,
    // since only the first one supplies the shared header. greyDeclaring gives this: its results
    // differ only in the frame header.
    BlpJpeg ext{ByteString::copyOf(std::span(streams.front()).first(header)), {}};
    for (const Bytes& stream : streams) ext.blpJpegData.push_back(ByteString::copyOf(std::span(stream).subspan(header)));
    // The file header says 1x1, so the pixel totals in the messages can come only from the frame
    // headers of the levels.
    const BlpStruct blp{BlpCompression::BlpCompressionJPEG, {}, 1, 1, BlpPictureType::JPEGType, 5, ext};
    return ByteString::fromVector(encodeBlp(16, blp));
}

// The sizes of a square chain from `side` down to 1 x 1.
std::vector<Bytes> squareChain(std::uint16_t side) {
    std::vector<Bytes> levels;
    // 1 / 2 is 0 in integer arithmetic, which ends the loop after the 1x1 level. From 16384, which
    // is 2^14, this gives 15 levels, so one more still fits the sixteen table slots.
    for (std::uint16_t s = side; s >= 1; s /= 2) levels.push_back(greyDeclaring(s, s));
    return levels;
}

TEST(BlpDecode, LevelsHoldingMoreThanFourThirdsOfTheCapTogetherFailBeforeAnyIsDecoded) {
    const std::vector<PixelRGBA8> palette(256, {0, 0, 0, 0});
    std::vector<Bytes> chainAndOneMore = squareChain(16384);
    chainAndOneMore.push_back(greyDeclaring(1, 1));
    struct Row {
        const char* name;
        ByteString file;
        std::string message;
    };
    // Totals have to be summed in more than 32 bits: sixteen levels of 2^28 pixels make 2^32,
    // which would wrap to 0. For the thin images 2^28 + 2^27 = 402653184 is beyond the limit,
    // while 2^27 + 2^26 = 201326592 is within it, so that file gets as far as the check of its
    // index bytes.
    const std::vector<Row> rows = {
        // 357913941 pixels: four thirds of the cap, rounded down. The first level is decoded
        // and fails on its own.
        {"a square chain from the cap", jpegLevels(squareChain(16384)), "cannot hold a 16384x16384 image"},
        {"that chain and one pixel more", jpegLevels(chainAndOneMore),
         "The levels hold 357913942 pixels in all, beyond the limit of 357913941 (4/3 of 268435456)"},
        {"sixteen levels at the cap", jpegLevels(std::vector<Bytes>(16, greyDeclaring(16384, 16384))),
         "The levels hold 4294967296 pixels in all, beyond the limit of 357913941 (4/3 of 268435456)"},
        // Such a level fails as it is decoded, before it allocates.
        {"a level beyond the cap on its own is not counted",
         jpegLevels({greyDeclaring(65500, 65500), greyDeclaring(16384, 16384)}), "65500x65500 pixels exceeds the limit"},
        // The halving chain of a thin image holds twice its first level.
        {"a palettized chain of 2^28 x 1", palettized(1u << 28, 1, palette, {Bytes(1), Bytes(1)}),
         "The levels hold 402653184 pixels in all, beyond the limit of 357913941 (4/3 of 268435456)"},
        {"a palettized chain of 2^27 x 1", palettized(1u << 27, 1, palette, {Bytes(1), Bytes(1)}),
         "Level 0 of 134217728x1 pixels needs 134217728 index bytes, the file holds 1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_LT(row.file.size(), std::size_t{2000});
        const Decoded d = decodeCapturing(row.file);
        ASSERT_FALSE(d.levels.has_value());
        EXPECT_NE(d.levels.error().find(row.message), std::string::npos) << d.levels.error();
        EXPECT_EQ(d.stderrText, renderingOf(row.file));
    }
}

TEST(BlpDecodePalette, PeerWritersFileDecodesOpaqueWithItsColours) {
    // Its palette entries carry 255 in the fourth byte.
    testing::internal::CaptureStderr();
    const auto image = readBlp(peer + "writer-palette-8x4.blp");
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(image.has_value()) << image.error();
    const auto reference = readPng(peer + "writer-palette-8x4.png");
    ASSERT_TRUE(reference.has_value()) << reference.error();
    const ImageRGBA8 expected = convertRGBA8(*reference);
    const ImageRGBA8& decoded = std::get<ImageRGBA8>(*image);
    ASSERT_EQ(decoded.width(), 8);
    ASSERT_EQ(decoded.height(), 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const PixelRGBA8 e = expected.pixelAt(x, y);
            // The reference supplies the colours alone; alpha is required to be 255 whatever the
            // PNG holds.
            EXPECT_EQ(decoded.pixelAt(x, y), (PixelRGBA8{e.r, e.g, e.b, 255})) << x << "," << y;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Results without levels and the rendering on standard error.

TEST(BlpDecode, AFileWithoutLevelsGivesNoImage) {
    const ByteString file = palettized(4, 4, {}, {});  // every table size is 0
    const Decoded d = decodeCapturing(file);
    ASSERT_TRUE(d.levels.has_value()) << d.levels.error();
    // Having no levels is a success with an empty list here, while decodeBlp, which owes its
    // caller one image, turns the same file into an error.
    EXPECT_TRUE(d.levels->empty());
    EXPECT_EQ(d.stderrText, renderingOf(file));

    testing::internal::CaptureStderr();
    const auto first = decodeBlp(file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), renderingOf(file));  // once per decode
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), "No data in BLP");
}

TEST(BlpDecode, FailuresBeforeTheStructureParsesWriteNothing) {
    Bytes notBlp1 = {'B', 'L', 'P', '2'};
    // The zeros carry the file past the 156 bytes of header words and tables, so it is not simply
    // too short for them.
    notBlp1.resize(200);
    const Decoded d = decodeCapturing(ByteString::fromVector(notBlp1));
    ASSERT_FALSE(d.levels.has_value());
    EXPECT_EQ(d.levels.error(), parseBlp(ByteString::fromVector(notBlp1)).error());
    EXPECT_EQ(d.stderrText, "");

    testing::internal::CaptureStderr();
    // A file that cannot be read throws IoError instead of returning an error value. EXPECT_THROW
    // catches it, so the capture is still ended on the next line.
    EXPECT_THROW(readBlpMipmaps(peer + "no-such-file.blp"), IoError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
