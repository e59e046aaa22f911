/*
 * Runs the pixel and image conversions over small images and compares the results with values
 * worked out by hand. Most inputs are single rows, so a flat list of pixels can stand for the
 * whole image; images of 3 x 2 are used where the layout of rows matters. The table at the top
 * feeds one image per pixel kind through convertRGBA8, and the tests after it cover conversion to
 * RGB, promotion and the extraction of single components. Whole-image results are also checked
 * against convertPixel, so both routes have to round alike.
 */
#include "Codec/Picture/ColorConvert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::TestSupport;

// NaN compares false with every bound, so an ordinary clamp lets it through, and casting it to an
// integer is undefined. The YF case expects it to become 0, black.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

struct RGBA8Case {
    std::string name;
    DynamicImage input;
    std::vector<PixelRGBA8> expected;
    // GoogleTest finds this friend by argument-dependent lookup and prints the name in place of a
    // dump of the object's bytes.
    friend void PrintTo(const RGBA8Case& c, std::ostream* os) { *os << c.name; }
};

class ConvertRGBA8 : public testing::TestWithParam<RGBA8Case> {};

// The inputs are built with row(), hence the fixed height of 1. Comparing whole vectors checks the
// pixel count too, so a dropped or added pixel fails.
TEST_P(ConvertRGBA8, ConvertsEveryKind) {
    const RGBA8Case& c = GetParam();
    const ImageRGBA8 out = convertRGBA8(c.input);
    EXPECT_EQ(out.width(), dynamicWidth(c.input));
    EXPECT_EQ(out.height(), 1);
    EXPECT_EQ(pixelsOf(out), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ConvertRGBA8,
    testing::Values(
        RGBA8Case{"Y8", row<PixelY8>({{0}, {200}}), {{0, 0, 0, 255}, {200, 200, 200, 255}}},
        // 128 and 129 sit on either side of a rounding boundary of v * 255 / 65535.
        RGBA8Case{"Y16",
                  row<PixelY16>({{128}, {129}, {32768}, {65535}}),
                  {{0, 0, 0, 255}, {1, 1, 1, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}}},
        // Clamped to [0, 1]; 0.5 * 255 is a tie that goes to the even 128.
        RGBA8Case{"YF",
                  row<PixelYF>({{-0.5f}, {0.5f}, {2.0f}, {nan}}),
                  {{0, 0, 0, 255}, {128, 128, 128, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}}},
        RGBA8Case{"YA8", row<PixelYA8>({{10, 20}}), {{10, 10, 10, 20}}},
        RGBA8Case{"YA16", row<PixelYA16>({{65535, 257}}), {{255, 255, 255, 1}}},
        RGBA8Case{"RGB8", row<PixelRGB8>({{1, 2, 3}, {4, 5, 6}}), {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        RGBA8Case{"RGB16", row<PixelRGB16>({{65535, 0, 25700}}), {{255, 0, 100, 255}}},
        RGBA8Case{"RGBF", row<PixelRGBF>({{1.0f, 0.25f, -1.0f}}), {{255, 64, 0, 255}}},
        RGBA8Case{"RGBA8", row<PixelRGBA8>({{1, 2, 3, 4}}), {{1, 2, 3, 4}}},
        RGBA8Case{"RGBA16", row<PixelRGBA16>({{257, 514, 771, 0}}), {{1, 2, 3, 0}}},
        // Grey, JFIF red, and a pixel whose red and blue clamp at 255.
        RGBA8Case{"YCbCr8",
                  row<PixelYCbCr8>({{128, 128, 128}, {76, 85, 255}, {255, 255, 255}}),
                  {{128, 128, 128, 255}, {254, 0, 0, 255}, {255, 121, 255, 255}}},
        // 155 * 205 / 255 = 124.6 rounds up; 127 * 127 / 255 = 63.25 rounds down.
        RGBA8Case{"CMYK8",
                  row<PixelCMYK8>({{0, 0, 0, 0}, {100, 0, 255, 50}, {128, 128, 128, 128}}),
                  {{255, 255, 255, 255}, {125, 205, 0, 255}, {63, 63, 63, 255}}},
        RGBA8Case{"CMYK16",
                  row<PixelCMYK16>({{0, 0, 0, 0}, {65535, 0, 32768, 32768}}),
                  {{255, 255, 255, 255}, {0, 127, 64, 255}}}),
    [](const auto& info) { return info.param.name; });

// Width and height differ and each pixel carries its own coordinates, so swapped dimensions or a
// wrong row stride show up. The pixels read are the last one and the first of the second row.
TEST(ConvertRGBA8, KeepsTheShapeOfANonSquareImage) {
    const ImageRGB8 image = generateImage<PixelRGB8>(3, 2, [](int x, int y) {
        return PixelRGB8{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7};
    });
    const ImageRGBA8 out = convertRGBA8(image);
    ASSERT_EQ(out.width(), 3);
    ASSERT_EQ(out.height(), 2);
    EXPECT_EQ(out.pixelAt(2, 1), (PixelRGBA8{2, 1, 7, 255}));
    EXPECT_EQ(out.pixelAt(0, 1), (PixelRGBA8{0, 1, 7, 255}));
}

TEST(ConvertRGBA8, ReturnsAnRGBA8ImageWithoutCopying) {
    const ImageRGBA8 image = row<PixelRGBA8>({{1, 2, 3, 4}});
    // Equal addresses mean that the result shares the input's pixel buffer; a copy with equal
    // values would fail here.
    EXPECT_EQ(convertRGBA8(image).data().data(), image.data().data());
}

// RGB -> YCbCr by the forward JFIF formulas, back through the codec's conversion.
TEST(ConvertImage, YCbCrRoundTripStaysWithinRounding) {
    std::vector<PixelRGB8> rgb;
    // Steps of 15 hit both 0 and 255, giving 18 levels per channel and 18 * 18 * 18 = 5832
    // colours.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) {
                rgb.push_back({static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
                               static_cast<std::uint8_t>(b)});
            }
        }
    }
    // The clamp is needed at the top end: pure blue gives Cb = 128 + 0.5 * 255 = 255.5, which
    // lround takes to 256, and the cast would wrap that to 0. The bounds are long because lround
    // returns long and std::clamp wants one type.
    const auto toByte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    std::vector<PixelYCbCr8> ycc;
    for (const PixelRGB8& p : rgb) {
        ycc.push_back({toByte(0.299 * p.r + 0.587 * p.g + 0.114 * p.b),
                       toByte(128 - 0.168736 * p.r - 0.331264 * p.g + 0.5 * p.b),
                       toByte(128 + 0.5 * p.r - 0.418688 * p.g - 0.081312 * p.b)});
    }
    // All colours lie in a single row, so x alone indexes rgb below.
    const ImageRGB8 back = convertImage(row<PixelYCbCr8>(ycc));
    ASSERT_EQ(back.pixelCount(), rgb.size());
    // Y, Cb and Cr were each rounded to a byte, so the way back may miss by up to 2 per component.
    expectPixels(back, 2, [&](int x, int) { return componentsOf(rgb[x]); });
    std::vector<PixelRGB8> eachAlone;
    for (const PixelYCbCr8& p : ycc) eachAlone.push_back(convertPixel(p));
    // No tolerance here: converting the row must give exactly what convertPixel gives for each
    // pixel alone.
    EXPECT_EQ(pixelsOf(back), eachAlone);
}

TEST(ConvertImage, CMYKToRGBAgreesWithConvertPixel) {
    const std::vector<PixelCMYK8> cmyk8 = {{0, 0, 0, 0}, {255, 0, 0, 0}, {100, 0, 255, 50}, {0, 0, 0, 255}};
    // Each channel is (255 - ink) * (255 - k) / 255, rounded: full cyan clears red only, and full
    // black clears everything whatever the other inks are.
    const std::vector<PixelRGB8> rgb8 = {{255, 255, 255}, {0, 255, 255}, {125, 205, 0}, {0, 0, 0}};
    EXPECT_EQ(pixelsOf(convertImage(row(cmyk8))), rgb8);
    for (std::size_t i = 0; i < cmyk8.size(); ++i) EXPECT_EQ(convertPixel(cmyk8[i]), rgb8[i]);

    // 32767 * 32767 / 65535 = 16383.25 rounds down.
    const std::vector<PixelCMYK16> cmyk16 = {{0, 0, 0, 0}, {65535, 0, 32768, 32768}, {0, 0, 0, 65535}};
    // With no magenta the green channel is 65535 - 32768 = 32767, cut by black alone; yellow and
    // black together give the 16383 worked out above.
    const std::vector<PixelRGB16> rgb16 = {{65535, 65535, 65535}, {0, 32767, 16383}, {0, 0, 0}};
    EXPECT_EQ(pixelsOf(convertImage(row(cmyk16))), rgb16);
    for (std::size_t i = 0; i < cmyk16.size(); ++i) EXPECT_EQ(convertPixel(cmyk16[i]), rgb16[i]);
}

TEST(PromoteImage, WidensGreyAndAddsOpaqueAlpha) {
    // 7.5 must come back as it is: promotion repeats the grey value and does not clamp floats to
    // [0, 1], unlike convertRGBA8.
    EXPECT_EQ(pixelsOf(promoteImage(row<PixelYF>({{0.25f}, {7.5f}}))),
              (std::vector<PixelRGBF>{{0.25f, 0.25f, 0.25f}, {7.5f, 7.5f, 7.5f}}));
    EXPECT_EQ(pixelsOf(promoteImage(row<PixelY8>({{9}, {250}}))),
              (std::vector<PixelRGB8>{{9, 9, 9}, {250, 250, 250}}));
    EXPECT_EQ(pixelsOf(promoteImage(row<PixelRGB8>({{1, 2, 3}, {0, 0, 0}}))),
              (std::vector<PixelRGBA8>{{1, 2, 3, 255}, {0, 0, 0, 255}}));
}

TEST(ExtractComponent, GivesOnePlanePerComponent) {
    const ImageRGBA8 image = generateImage<PixelRGBA8>(3, 2, [](int x, int y) {
        // Pixel i in row order holds 10 * i to 10 * i + 3, at most 53, so each byte tells both its
        // pixel and its component.
        const auto v = static_cast<std::uint8_t>(10 * (y * 3 + x));
        return PixelRGBA8{v, static_cast<std::uint8_t>(v + 1), static_cast<std::uint8_t>(v + 2),
                          static_cast<std::uint8_t>(v + 3)};
    });
    for (int component = 0; component < 4; ++component) {
        SCOPED_TRACE(component);
        const ImageY8 plane = extractComponent(component, image);
        ASSERT_EQ(plane.width(), 3);
        ASSERT_EQ(plane.height(), 2);
        // Reading data() directly also pins the plane's layout: tightly packed, row after row. For
        // component 2, entry 4 is 42.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(plane.data()[i], 10 * i + component);
        // For a valid index the unsafe variant must give the same plane.
        EXPECT_EQ(pixelsOf(unsafeExtractComponent(component, image)), pixelsOf(plane));
    }
}

TEST(ExtractComponent, RefusesAComponentOutsideThePixel) {
    const ImageRGBA8 image = row<PixelRGBA8>({{1, 2, 3, 4}});
    // Valid components of an RGBA pixel are 0 to 3, so 4 and -1 are the nearest values outside on
    // either side.
    EXPECT_THROW(extractComponent(4, image), std::out_of_range);
    EXPECT_THROW(extractComponent(-1, image), std::out_of_range);
}

}  // namespace
