/*
 * Checks the GIF reader and writer in three ways: files with known pixel formulas are decoded,
 * images of many pixel kinds are encoded and decoded again, and damaged byte streams must be
 * refused with an error text. Pixels are compared as RGBA8, ignoring the colour of fully
 * transparent ones because GIF does not keep it. Small streams built byte by byte by handMade give
 * control over screen and frame sizes that no encoder would offer. Reading and writing report
 * failure through a result that holds either the value or a text, so the tests check it before
 * they use the image.
 */
#include "Codec/Picture/Gif.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Codec/Picture/ColorConvert.hpp"
#include "test_support.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::TestSupport;

const std::string dataDir = dataPath("gif/");

Bytes fixture(const std::string& name) { return fileBytes(dataDir + name); }

// GIF keeps no colour in a fully transparent pixel.
void expectGifPixels(const DynamicImage& image, const std::function<PixelRGBA8(int, int)>& expected) {
    // The 0 is the tolerance: colours that are not transparent have to match exactly.
    expectRgbaPixels(image, 0, expected, TransparentColour::Ignored);
}

// The pixel formulas of tests/data/gif/generate.sh.
PixelRGBA8 stripes(int x, int y) { return opaque(paletteStripe(x, y)); }

// ---------------------------------------------------------------------------------------
// Files written by another program.

using FixtureCase = TestSupport::FixtureCase<PixelRGBA8>;

class GifFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(GifFixture, DecodesTheFirstFrame) {
    expectDecoded(readGif(dataDir + GetParam().file), GetParam(), TransparentColour::Ignored);
}

INSTANTIATE_TEST_SUITE_P(
    Files, GifFixture,
    testing::Values(FixtureCase{"transparent.gif", "ImageRGBA8", 20, 18,
                                [](int x, int y) {
                                    // The zeros only mark the pixel as transparent. Its colour is
                                    // not compared, since the fixture is checked with
                                    // TransparentColour::Ignored.
                                    return (x + y) % 5 == 0 ? PixelRGBA8{0, 0, 0, 0} : stripes(x, y);
                                }},
                    FixtureCase{"interlaced.gif", "ImageRGB8", 20, 18, stripes},
                    // The frame at (3, 2), the rest of the screen in its white background.
                    FixtureCase{"offset_frame.gif", "ImageRGB8", 12, 10,
                                [](int x, int y) {
                                    // The frame covers 8 x 6 pixels, x from 3 to 10 and y from 2
                                    // to 7, and its pattern starts at its own corner: screen pixel
                                    // (3, 2) shows stripes(0, 0).
                                    const bool inFrame = x >= 3 && x < 11 && y >= 2 && y < 8;
                                    return inFrame ? stripes(x - 3, y - 2) : PixelRGBA8{255, 255, 255, 255};
                                }}),
    [](const auto& info) { return testName(info.param.file); });

// The path has to be in the error text, so that a caller can tell which file failed.
TEST(GifRead, MissingFileNamesThePath) {
    EXPECT_TRUE(failsWith(readGif(dataDir + "absent.gif"), "absent.gif"));
}

// ---------------------------------------------------------------------------------------
// Round trips. Grey levels and images of few colours come back exactly; fully transparent
// pixels stay transparent and every other pixel becomes opaque.

template <class Px>
DynamicImage patterned(std::function<Px(int, int)> f) {
    // 9 x 7 is 63 pixels, hence at most 63 colours. They fit a GIF table of 256 entries, so the
    // round trip can be exact. A larger pattern could need quantising and break the exact
    // comparison.
    return generateImage<Px>(9, 7, f);
}

// Over x up to 8 and y up to 6 the largest value is 8 * 29 + 6 * 3 = 250, so nothing wraps. The
// cases also call this with x and y swapped, which stays below that.
std::uint8_t v8(int x, int y) { return std::uint8_t(x * 29 + y * 3); }
// At most 8 * 7000 + 6 * 257 = 57542, inside 16 bits.
std::uint16_t v16(int x, int y) { return std::uint16_t(x * 7000 + y * 257); }
// At most 0.88 + 0.06 = 0.94, so the pattern itself is never clamped.
float vf(int x, int y) { return static_cast<float>(x) * 0.11f + static_cast<float>(y) * 0.01f; }
// Mixes fully transparent pixels with alphas from 100 to 108. The 16-bit cases multiply by 257,
// which maps a byte exactly onto the wider range: 100 becomes 25700 and converts back to 100.
std::uint8_t holes(int x, int y) { return (x + y) % 4 == 0 ? 0 : std::uint8_t(100 + x); }

class GifRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(GifRoundTrip, KeepsFewColoursAndFullTransparency) {
    const RoundTripCase& c = GetParam();
    const auto bytes = encodeGif(c.image);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto decoded = decodeGif(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(dynamicKindName(*decoded), c.decodedKind);
    ASSERT_EQ(dynamicWidth(*decoded), dynamicWidth(c.image));
    ASSERT_EQ(dynamicHeight(*decoded), dynamicHeight(c.image));
    // The expectation goes through convertRGBA8, so the encoder must reduce every pixel kind to 8
    // bits with the same rounding.
    const ImageRGBA8 expected = convertRGBA8(c.image);
    expectGifPixels(*decoded, [&](int x, int y) {
        PixelRGBA8 p = expected.pixelAt(x, y);
        // GIF has one transparent index and no partial alpha: 0 stays 0, and an alpha of 100
        // becomes 255.
        p.a = p.a == 0 ? 0 : 255;
        return p;
    });
}

// The decoded kind follows from the pixels and not from the input's kind: ImageRGBA8 when at least
// one alpha is 0, otherwise ImageRGB8.
INSTANTIATE_TEST_SUITE_P(
    Kinds, GifRoundTrip,
    testing::Values(
        RoundTripCase{"Y8", patterned<PixelY8>([](int x, int y) { return PixelY8{v8(x, y)}; }), "ImageRGB8"},
        RoundTripCase{"Y16", patterned<PixelY16>([](int x, int y) { return PixelY16{v16(x, y)}; }), "ImageRGB8"},
        RoundTripCase{"YF", patterned<PixelYF>([](int x, int y) { return PixelYF{vf(x, y)}; }), "ImageRGB8"},
        RoundTripCase{"YA8", patterned<PixelYA8>([](int x, int y) {
                          return PixelYA8{v8(x, y), holes(x, y)};
                      }),
                      "ImageRGBA8"},
        RoundTripCase{"YA16", patterned<PixelYA16>([](int x, int y) {
                          return PixelYA16{v16(x, y), std::uint16_t(holes(x, y) * 257)};
                      }),
                      "ImageRGBA8"},
        RoundTripCase{"RGB8", patterned<PixelRGB8>([](int x, int y) {
                          return PixelRGB8{v8(x, y), v8(y, x), 40};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"RGB16", patterned<PixelRGB16>([](int x, int y) {
                          return PixelRGB16{v16(x, y), 0, v16(y, x)};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"RGBF", patterned<PixelRGBF>([](int x, int y) {
                          // Green at 2.0 lies above the float range and has to clamp to 255.
                          return PixelRGBF{vf(x, y), 2.0f, vf(y, x)};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"RGBA8", patterned<PixelRGBA8>([](int x, int y) {
                          return PixelRGBA8{v8(x, y), 7, v8(y, x), holes(x, y)};
                      }),
                      "ImageRGBA8"},
        // Partial transparency only: no index is reserved, the image comes back opaque.
        RoundTripCase{"RGBA8_without_holes", patterned<PixelRGBA8>([](int x, int y) {
                          // Alpha runs from 1 to 9 and never reaches 0, the lowest value that
                          // still counts as opaque being 1.
                          return PixelRGBA8{v8(x, y), 7, 1, std::uint8_t(1 + x)};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"RGBA16", patterned<PixelRGBA16>([](int x, int y) {
                          return PixelRGBA16{v16(x, y), 65535, 0, std::uint16_t(holes(x, y) * 257)};
                      }),
                      "ImageRGBA8"},
        RoundTripCase{"YCbCr8", patterned<PixelYCbCr8>([](int x, int y) {
                          return PixelYCbCr8{v8(x, y), 120, v8(y, x)};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"CMYK8", patterned<PixelCMYK8>([](int x, int y) {
                          return PixelCMYK8{v8(x, y), 0, 30, v8(y, x)};
                      }),
                      "ImageRGB8"},
        RoundTripCase{"CMYK16", patterned<PixelCMYK16>([](int x, int y) {
                          return PixelCMYK16{v16(x, y), 1000, 0, v16(y, x)};
                      }),
                      "ImageRGB8"}),
    [](const auto& info) { return info.param.name; });

TEST(GifWrite, ManyColoursAreQuantisedAndHolesStayTransparent) {
    // 64x64 with 4096 colours and a transparent diagonal band.
    const ImageRGBA8 image = generateImage<PixelRGBA8>(64, 64, [](int x, int y) {
        // Red and green alone tell all 64 * 64 pixels apart, far more colours than one table
        // holds. The band is five diagonals wide, the pixels where |x - y| is at most 2.
        return PixelRGBA8{std::uint8_t(x * 4), std::uint8_t(y * 4), std::uint8_t((x + y) * 2),
                          std::uint8_t(std::abs(x - y) < 3 ? 0 : 255)};
    });
    const auto bytes = encodeGif(image);
    ASSERT_TRUE(bytes) << bytes.error();
    const auto decoded = decodeGif(*bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_TRUE(std::holds_alternative<ImageRGBA8>(*decoded));
    const ImageRGBA8& out = std::get<ImageRGBA8>(*decoded);
    long error = 0;
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const PixelRGBA8 a = image.pixelAt(x, y), b = out.pixelAt(x, y);
            // Alpha must survive exactly: quantising may shift a colour but must not turn an
            // opaque pixel transparent or fill a hole.
            ASSERT_EQ(b.a, a.a) << x << "," << y;
            // Colours inside the band are skipped, as a transparent pixel has none to compare.
            if (a.a != 0) error += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        }
    }
    // The division is on integers, so the check holds while the summed error stays below 8 * 12288
    // = 98304.
    EXPECT_LT(error / (64 * 64 * 3), 8) << "mean error per channel";
}

TEST(GifWrite, RefusesEmptyAndOversizedImages) {
    // GIF stores width and height in 16 bits, so 65536 does not fit and 65535, tried at the end,
    // is the largest size that does. The other two have no pixels at all.
    const DynamicImage refused[] = {ImageRGB8(), ImageY8(5, 0, {}),
                                    ImageY8(65536, 1, std::vector<std::uint8_t>(65536))};
    for (const DynamicImage& image : refused) {
        EXPECT_TRUE(failsWith(encodeGif(image), "", "GIF: ")) << dynamicWidth(image) << "x" << dynamicHeight(image);
    }
    EXPECT_TRUE(encodeGif(ImageY8(65535, 1, std::vector<std::uint8_t>(65535))));
}

// ---------------------------------------------------------------------------------------
// Damaged files: an error text, never a crash or a read outside the bytes.

// A GIF89a of one w x h frame at (left, top) on a screen of sw x sh, a two-entry global
// colour map and the LZW data of a 2x2 frame of index 1.
Bytes handMade(int sw, int sh, int left, int top, int w, int h, bool globalMap = true) {
    // With the global map the bytes fall as follows: signature 0 to 5, screen descriptor 6 to 12,
    // colour map 13 to 18, frame descriptor 19 to 28, then the pixel data and the trailer. The cut
    // positions in the damage table rely on these offsets.
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    // GIF numbers are little-endian: 16000 is 0x3E80 and is written as 0x80, 0x3E.
    const auto u16 = [&](int v) {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    };
    u16(sw);
    u16(sh);
    // The top bit announces a global colour map, and the low three bits, n = 0, give it 2^(n + 1)
    // = 2 entries. The two zeros are the background index and the aspect ratio.
    b.insert(b.end(), {std::uint8_t(globalMap ? 0x80 : 0x00), 0, 0});
    // Entry 0 is black and serves as background; entry 1, the one the frame's pixels use, is
    // white.
    if (globalMap) b.insert(b.end(), {0, 0, 0, 255, 255, 255});
    b.push_back(0x2C);
    u16(left);
    u16(top);
    u16(w);
    u16(h);
    // Zero means no local colour map and no interlacing. In the data below, clear is code 4 and
    // end is code 5. The second and third 1 add table entries 6 and 7, which fills the three-bit
    // range and widens the next code to four bits.
    b.push_back(0);
    // Minimum code size 2: clear, 1, 1, 1 in three bits, then 1 and end in four.
    b.insert(b.end(), {2, 3, 0x4C, 0x12, 0x05, 0, 0x3B});
    return b;
}

TEST(GifRead, HandMadeFrameDecodes) {
    const auto image = decodeGif(handMade(2, 2, 0, 0, 2, 2));
    ASSERT_TRUE(image) << image.error();
    expectGifPixels(*image, [](int, int) { return PixelRGBA8{255, 255, 255, 255}; });
}

TEST(GifRead, FramePastTheScreenGrowsTheImage) {
    // The frame starts at x = 1 and is 2 wide, so the image has to reach 1 + 2 = 3 columns and 2
    // rows although the screen is 1 x 1. Column 0 lies outside the frame and shows the background.
    const auto image = decodeGif(handMade(1, 1, 1, 0, 2, 2));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(dynamicWidth(*image), 3);
    EXPECT_EQ(dynamicHeight(*image), 2);
    expectGifPixels(*image, [](int x, int) {
        const std::uint8_t v = x == 0 ? 0 : 255;  // background: entry 0
        return PixelRGBA8{v, v, v, 255};
    });
}

class GifDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(GifDamaged, GivesAnErrorText) { expectRefused(GetParam(), decodeGif, "GIF: "); }

// Cuts at 16 and 22 fall inside the colour map and the frame descriptor of handMade. The 40 x 40
// frame asks for 1600 pixels while the data gives four. The last two sizes must fail for different
// reasons: 16000 x 16000 because so few bytes cannot hold it, 65535 x 65535 because of the pixel
// limit.
INSTANTIATE_TEST_SUITE_P(
    Files, GifDamaged,
    testing::Values(
        DamageCase{"empty", [] { return Bytes{}; }},
        DamageCase{"signature_only", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a'}; }},
        DamageCase{"not_gif", [] { return Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }},
        DamageCase{"cut_in_colour_map", [] { return cut(handMade(2, 2, 0, 0, 2, 2), 16); }},
        DamageCase{"cut_in_frame_header", [] { return cut(handMade(2, 2, 0, 0, 2, 2), 22); }},
        DamageCase{"cut_in_pixels", [] { return cut(fixture("interlaced.gif"), 150); }},
        DamageCase{"cut_in_interlaced_pixels", [] { return cut(fixture("interlaced.gif"), 200); }},
        DamageCase{"cut_in_colour_table", [] { return cut(fixture("transparent.gif"), 70); }},
        DamageCase{"cut_in_control_block", [] { return cut(fixture("transparent.gif"), 113); }},
        DamageCase{"no_image", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B}; }},
        DamageCase{"no_colour_map", [] { return handMade(2, 2, 0, 0, 2, 2, false); }},
        DamageCase{"frame_data_too_short", [] { return handMade(2, 2, 0, 0, 40, 40); }},
        DamageCase{"far_larger_than_file", [] { return handMade(16000, 16000, 0, 0, 2, 2); }, "cannot hold"},
        DamageCase{"above_pixel_limit", [] { return handMade(65535, 65535, 0, 0, 2, 2); }, "limit"}),
    [](const auto& info) { return info.param.name; });

// Every truncation and a sweep of byte changes decode or fail cleanly (the sanitizer
// build turns any read outside the bytes into a failure).
TEST(GifDamaged, SurvivesEveryTruncationAndByteChange) {
    // The three files take different routes through the decoder: a transparent index, interlaced
    // rows, and a frame smaller than its screen.
    for (const char* name : {"transparent.gif", "interlaced.gif", "offset_frame.gif"}) {
        decodeEveryDamage(fixture(name), {.values = {0, 0x80, 0xFF}}, decodeGif);
    }
}

}  // namespace
