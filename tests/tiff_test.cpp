/*
 * Checks TIFF reading and writing in three ways: stored files against pixel formulas, round trips
 * in memory, and damaged bytes that must be refused. Stored files go through readTiff by path,
 * while the other two groups work on byte vectors with encodeTiff and decodeTiff. Pixels are
 * compared as Components, lists of doubles, so one comparison serves integer and float samples
 * alike. Damaged input comes from cut fixtures or from greyTiff, which places the directory ahead
 * of the pixels. Standard error is captured around it, so a message printed there fails the test
 * as well.
 */
#include "Codec/Picture/Tiff.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Codec/Picture/ColorConvert.hpp"
#include "test_support.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::TestSupport;

// The trailing slash matters, since file names are appended directly.
const std::string dataDir = dataPath("tiff/");

Bytes fixture(const std::string& name) { return fileBytes(dataDir + name); }

// The pixel formulas of tests/data/tiff/generate.sh.
Components rgb16(int x, int y) {
    // The factors fill both bytes of a sample, so swapped bytes would show: x = 1 gives 3001, or
    // 0x0BB9. Within 20x18 only the third component wraps: at (19, 17) it is 83018 - 65536 =
    // 17482.
    return {double(x * 3001 % 65536), double(y * 3203 % 65536), double((x * y * 257 + 7) % 65536)};
}
// White where x + 2y is a multiple of 3, as at (0, 0) and (1, 1). Both bilevel fixtures share this
// formula, so the one stored with white as zero must come out with its polarity undone.
Components bilevel(int x, int y) { return {(x + 2 * y) % 3 == 0 ? 255.0 : 0.0}; }

// ---------------------------------------------------------------------------------------
// Files written by other programs.

using FixtureCase = TestSupport::FixtureCase<Components>;

class TiffFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(TiffFixture, DecodesToTheExpectedPixels) { expectDecoded(readTiff(dataDir + GetParam().file), GetParam()); }

// A case lists the file, the expected kind, width, height, the pixel formula and the tolerance.
// The tolerance is 0 where samples are stored without loss, 1e-6 for floats from a division and 6
// for JPEG.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffFixture,
    testing::Values(
        // Values outside [0, 1] as stored.
        FixtureCase{"grey_float.tif", "ImageYF", 20, 18,
                    [](int x, int y) { return Components{x * 0.125 - y * 0.0625}; }, 0},
        FixtureCase{"grey16_lzw.tif", "ImageY16", 20, 18,
                    [](int x, int y) { return Components{double((x * 3001 + y * 577) % 65536)}; }, 0},
        FixtureCase{"rgb16.tif", "ImageRGB16", 20, 18, rgb16, 0},
        FixtureCase{"rgb_float_deflate.tif", "ImageRGBF", 20, 18,
                    [](int x, int y) {
                        // The same pattern scaled to the range 0 to 1: red at x = 1 is 3001 /
                        // 65535, about 0.0458. The file holds floats while this is computed in
                        // double, hence the small tolerance.
                        Components c = rgb16(x, y);
                        for (double& v : c) v /= 65535;
                        return c;
                    },
                    1e-6},
        // Stored values, not converted to RGB.
        FixtureCase{"cmyk8.tif", "ImageCMYK8", 20, 18,
                    [](int x, int y) {
                        // Only the third component needs its remainder at this size; the others
                        // peak at 247, 238 and, for the fourth, (19 + 17) * 5 = 180.
                        return Components{double(x * 13 % 256), double(y * 14 % 256), double(x * y * 3 % 256),
                                          double((x + y) * 5)};
                    },
                    0},
        // Colour map entries of v * 256.
        FixtureCase{"palette.tif", "ImageRGB8", 20, 18, [](int x, int y) { return componentsOf(paletteStripe(x, y)); },
                    0},
        FixtureCase{"bilevel.tif", "ImageY8", 20, 18, bilevel, 0},
        FixtureCase{"bilevel_g4_miniswhite.tif", "ImageY8", 20, 18, bilevel, 0},
        // 16x16 tiles over 20x18, one plane per sample.
        FixtureCase{"rgba_tiled_separate_lzw.tif", "ImageRGBA8", 20, 18,
                    [](int x, int y) {
                        // A size of 20x18 takes four tiles, and those on the right and bottom
                        // edges carry only 4 columns or 2 rows of the image. Padding copied as
                        // pixels, or planes mixed up, would break the formula.
                        return Components{double(x * 13 % 256), double(y * 14 % 256), double(x * y * 3 % 256),
                                          double((x * 12 + y * 5) % 256)};
                    },
                    0},
        // Through libtiff's RGBA reader: four flat quadrants after JPEG, of one chroma so
        // that the subsampled chroma does not blur across their borders.
        FixtureCase{"ycbcr_jpeg.tif", "ImageRGBA8", 32, 32,
                    [](int x, int y) {
                        // In each colour red exceeds green by 90 and blue exceeds it by 20, so the
                        // quadrants differ in brightness alone. A new colour must keep these
                        // differences.
                        const Components q[] = {
                            {150, 60, 80, 255}, {110, 20, 40, 255}, {200, 110, 130, 255}, {240, 150, 170, 255}};
                        // Row-major quadrant index: (20, 3) gives 1 and (3, 20) gives 2.
                        return q[(y / 16) * 2 + x / 16];
                    },
                    6}),
    [](const auto& info) { return testName(info.param.file); });

TEST(TiffRead, MissingFileNamesThePath) {
    // The error has to carry the path, since the caller gets no other hint of which file failed.
    EXPECT_TRUE(failsWith(readTiff(dataDir + "absent.tif"), "absent.tif"));
}

// ---------------------------------------------------------------------------------------
// Round trips: every kind is written with its own samples.

template <class Px>
DynamicImage patterned(std::function<Px(int, int)> f) {
    // Width and height differ and are both odd, so swapped dimensions or a wrong row length change
    // the result. Callers name Px explicitly because it cannot be deduced from a lambda passed as
    // std::function.
    return generateImage<Px>(7, 5, f);
}

// The cast wraps modulo 256: (6, 4) gives 266, stored as 10. Callers use v8(y, x) for another
// channel, which differs off the diagonal, for example 37 against 11 at (1, 0), so swapped
// channels show up.
std::uint8_t v8(int x, int y) { return std::uint8_t(x * 37 + y * 11); }
// Wraps modulo 65536 in the same way: (6, 4) gives 66010, stored as 474.
std::uint16_t v16(int x, int y) { return std::uint16_t(x * 9001 + y * 3001); }
// Runs from about -2.8 at (0, 4) to 1.8 at (6, 0), so clamping floats to 0 and 1 would fail the
// round trip.
float vf(int x, int y) { return static_cast<float>(x) * 0.3f - static_cast<float>(y) * 0.7f; }

class TiffRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(TiffRoundTrip, KeepsKindAndPixels) {
    const DynamicImage& image = GetParam().image;
    const auto decoded = decodeTiff(encodeTiff(image));
    // Must stop the test on failure, because the lines below dereference the result.
    ASSERT_TRUE(decoded) << decoded.error();
    // YCbCr is the one kind stored as RGB.
    const DynamicImage expected = ycbcrAsRgb(image);
    EXPECT_EQ(dynamicKindName(*decoded), dynamicKindName(expected));
    // The sizes are asserted before the pixels, as the comparison looks up the expected image at
    // the decoded image's coordinates.
    ASSERT_EQ(dynamicWidth(*decoded), dynamicWidth(expected));
    ASSERT_EQ(dynamicHeight(*decoded), dynamicHeight(expected));
    expectPixels(*decoded, 0, [&](int x, int y) { return componentsAt(expected, x, y); });
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TiffRoundTrip,
    testing::Values(RoundTripCase{"Y8", patterned<PixelY8>([](int x, int y) { return PixelY8{v8(x, y)}; })},
                    RoundTripCase{"Y16", patterned<PixelY16>([](int x, int y) { return PixelY16{v16(x, y)}; })},
                    RoundTripCase{"YF", patterned<PixelYF>([](int x, int y) { return PixelYF{vf(x, y)}; })},
                    RoundTripCase{"YA8", patterned<PixelYA8>([](int x, int y) {
                                      return PixelYA8{v8(x, y), v8(y, x)};
                                  })},
                    RoundTripCase{"YA16", patterned<PixelYA16>([](int x, int y) {
                                      return PixelYA16{v16(x, y), v16(y, x)};
                                  })},
                    RoundTripCase{"RGB8", patterned<PixelRGB8>([](int x, int y) {
                                      return PixelRGB8{v8(x, y), v8(y, x), 3};
                                  })},
                    RoundTripCase{"RGB16", patterned<PixelRGB16>([](int x, int y) {
                                      return PixelRGB16{v16(x, y), 65535, v16(y, x)};
                                  })},
                    RoundTripCase{"RGBF", patterned<PixelRGBF>([](int x, int y) {
                                      // The constant 1e6 lies far above 1 and has to survive
                                      // unscaled.
                                      return PixelRGBF{vf(x, y), 1e6f, vf(y, x)};
                                  })},
                    RoundTripCase{"RGBA8", patterned<PixelRGBA8>([](int x, int y) {
                                      // Alpha is v8(x, x), which is 0 in the whole first column
                                      // while the colours there are mostly not. Those colours must
                                      // be kept, so a writer that multiplies by alpha would fail.
                                      return PixelRGBA8{v8(x, y), 0, v8(y, x), v8(x, x)};
                                  })},
                    RoundTripCase{"RGBA16", patterned<PixelRGBA16>([](int x, int y) {
                                      return PixelRGBA16{v16(x, y), 1, v16(y, x), v16(x, x)};
                                  })},
                    RoundTripCase{"YCbCr8", patterned<PixelYCbCr8>([](int x, int y) {
                                      return PixelYCbCr8{v8(x, y), 90, v8(y, x)};
                                  })},
                    RoundTripCase{"CMYK8", patterned<PixelCMYK8>([](int x, int y) {
                                      return PixelCMYK8{v8(x, y), 0, v8(y, x), 200};
                                  })},
                    RoundTripCase{"CMYK16", patterned<PixelCMYK16>([](int x, int y) {
                                      return PixelCMYK16{v16(x, y), 7, v16(y, x), 65535};
                                  })}),
    [](const auto& info) { return info.param.name; });

// A default-constructed image has no pixels. The encoder reports this by throwing, unlike
// decodeTiff, which returns its error.
TEST(TiffWrite, RefusesAnEmptyImage) { EXPECT_THROW(encodeTiff(ImageRGB8()), std::runtime_error); }

// ---------------------------------------------------------------------------------------
// Damaged files: an error text, never a crash, a read outside the bytes or a word on
// standard error.

// A little-endian TIFF of one uncompressed 8-bit grey strip.
Bytes greyTiff(std::uint32_t width, std::uint32_t height, std::uint32_t stripOffset, std::uint32_t stripBytes,
               std::size_t pixelBytes, std::uint16_t compression = 1) {
    // Byte order mark, the number 42 and the directory's offset 8, which puts the directory
    // straight after the header.
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto u16 = [&](std::uint16_t v) {
        b.push_back(std::uint8_t(v));
        b.push_back(std::uint8_t(v >> 8));
    };
    // Low half first, to keep the whole value little-endian.
    const auto u32 = [&](std::uint32_t v) {
        u16(std::uint16_t(v));
        u16(std::uint16_t(v >> 16));
    };
    // One directory entry takes 12 bytes: tag, type, a count of 1 and a four-byte value field.
    const auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
        u16(tag);
        u16(type);
        u32(1);
        // Type 3 is a two-byte value: it sits at the start of the field and two zero bytes fill
        // the rest. Type 4 uses all four bytes.
        if (type == 3) {
            u16(std::uint16_t(value));
            u16(0);
        } else {
            u32(value);
        }
    };
    // The entry count, which has to match the calls below. TIFF wants the entries in ascending tag
    // order, so a new one belongs in its sorted place.
    u16(8);
    entry(256, 4, width);
    entry(257, 4, height);
    entry(258, 3, 8);
    entry(259, 3, compression);
    entry(262, 3, 1);
    entry(273, 4, stripOffset);
    // Rows per strip equals the height, which makes the image a single strip.
    entry(278, 4, height);
    // The declared strip size is separate from pixelBytes, the number of bytes really appended, so
    // a case can claim more data than the file has.
    entry(279, 4, stripBytes);
    // A next-directory offset of zero ends the chain.
    u32(0);
    b.resize(b.size() + pixelBytes, 0x55);
    return b;
}

// Header, entry count, eight entries and next-directory offset: 8 + 2 + 96 + 4 = 110. An entry
// added to greyTiff moves the pixels, and this sum must follow.
constexpr std::uint32_t pixelsAt = 8 + 2 + 8 * 12 + 4;

// With honest numbers, 4 x 2 pixels in 8 bytes, the built file decodes. Refusals of its altered
// forms below therefore come from the alteration.
TEST(TiffRead, HandMadeGreyStripDecodes) {
    const auto image = decodeTiff(greyTiff(4, 2, pixelsAt, 8, 8));
    ASSERT_TRUE(image) << image.error();
    expectPixels(*image, 0, [](int, int) { return Components{0x55}; });
}

class TiffDamaged : public testing::TestWithParam<DamageCase> {};

TEST_P(TiffDamaged, GivesAnErrorTextAndStaysQuiet) {
    // Capturing starts before decoding, and fetching the text ends it; an empty result shows that
    // problems are reported through the returned error alone.
    testing::internal::CaptureStderr();
    expectRefused(GetParam(), decodeTiff, "TIFF: ");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Cutting greyTiff at 40 leaves two and a half of its eight entries, and pixelsAt + 4 leaves half
// of the pixels. The strip at 100000 lies beyond a file of 118 bytes. The 10000x10000 cases claim
// 100 million pixels with 8 bytes behind them; a third value in a case is wording expected in the
// error, so the size check and the pixel limit are told apart.
INSTANTIATE_TEST_SUITE_P(
    Files, TiffDamaged,
    testing::Values(DamageCase{"empty", [] { return Bytes{}; }},
                    DamageCase{"byte_order_only",
                               [] {
                                   return Bytes{'I', 'I'};
                               }},
                    DamageCase{"not_tiff", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}; }},
                    DamageCase{"header_only", [] { return cut(fixture("rgb16.tif"), 8); }},
                    DamageCase{"directory_offset_past_end", [] { return Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}; }},
                    DamageCase{"cut_in_directory", [] { return cut(greyTiff(4, 2, pixelsAt, 8, 8), 40); }},
                    DamageCase{"cut_in_pixels", [] { return cut(greyTiff(4, 2, pixelsAt, 8, 8), pixelsAt + 4); }},
                    // Files with their directory last lose it when cut; the hand-made one, whose
                    // directory comes first, loses pixels.
                    DamageCase{"cut_lzw_file", [] { return cut(fixture("grey16_lzw.tif"), 100); }},
                    DamageCase{"cut_deflate_file", [] { return cut(fixture("rgb_float_deflate.tif"), 900); }},
                    DamageCase{"cut_jpeg_file", [] { return cut(fixture("ycbcr_jpeg.tif"), 600); }},
                    DamageCase{"cut_tiled_file", [] { return cut(fixture("rgba_tiled_separate_lzw.tif"), 2000); }},
                    DamageCase{"strip_past_end", [] { return greyTiff(4, 2, 100000, 8, 8); }},
                    DamageCase{"far_larger_than_file", [] { return greyTiff(10000, 10000, pixelsAt, 100000000, 8); },
                               "cannot hold"},
                    DamageCase{"far_larger_than_lzw_data", [] { return greyTiff(10000, 10000, pixelsAt, 8, 8, 5); },
                               "cannot hold"},
                    DamageCase{"above_pixel_limit", [] { return greyTiff(100000, 100000, pixelsAt, 8, 8); }, "limit"},
                    DamageCase{"zero_width", [] { return greyTiff(0, 2, pixelsAt, 8, 8); }}),
    [](const auto& info) { return info.param.name; });

// Every truncation and a sweep of byte changes decode or fail cleanly and quietly (the
// sanitizer build turns any read outside the bytes into a failure).
TEST(TiffDamaged, SurvivesEveryTruncationAndByteChange) {
    testing::internal::CaptureStderr();
    // Between them these fixtures cover LZW, Group 4, a colour map and JPEG, so the damage reaches
    // different decoding paths.
    for (const char* name : {"grey16_lzw.tif", "bilevel_g4_miniswhite.tif", "palette.tif", "ycbcr_jpeg.tif"}) {
        decodeEveryDamage(fixture(name), {.cutStep = 3, .changeStep = 5, .values = {0, 0xFF}}, decodeTiff);
    }
    // Checked once after all files, so a failure shows the printed text but not which damage
    // caused it.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
