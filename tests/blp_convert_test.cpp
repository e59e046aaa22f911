/*
 * Checks pixel conversions between the picture library's image kinds and the blue, green, red,
 * alpha order kept in BLP levels, and the choice of a kind that PNG can hold. The fixed-value
 * checks put a few pixels through row, convert them and compare pixelsOf with results worked out
 * by hand, while two others sweep whole value ranges. The PNG cases start from a deferred image
 * made by counted, whose shared counter tells when the pixels are computed. That counter has to be
 * read before anything calls data() on the result, since reading the pixels is what raises it.
 */
#include "Codec/Picture/Blp/Internal/Convert.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp::Internal;
using namespace Codec::Picture::TestSupport;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(ConvertFloatImage16, ScalesInSinglePrecisionAndWrapsModulo65536) {
    const std::vector<PixelRGBF> in = {
        {1.0f, 0.5f, 0.0f},     // 32767.5 is a tie that goes to the even neighbour
        {2.0f, 1.5f, -0.25f},   // no clamping: values wrap
        {inf, nan, 1e30f},      // not finite, or far beyond 64 bits
        {-inf, -1e30f, 0x1.80018p-16f},  // the float product is exactly 1.5 (a double one is below)
    };
    // Products are rounded to the nearest integer, ties to even, and then cut to 16 bits: 1.5 *
    // 65535 = 98302.5 becomes 98302, less 65536 is 32766; -0.25 gives -16383.75, so -16384, which
    // wraps to 49152. Infinities, NaN and values past 64 bits give 0.
    const std::vector<PixelRGB16> expected = {{65535, 32768, 0}, {65534, 32766, 49152}, {0, 0, 0}, {0, 0, 2}};
    const ImageRGB16 out = convertFloatImage16(row(in));
    EXPECT_EQ(pixelsOf(out), expected);
}

TEST(ConvertCMYK16Image, DividesBy65535AndIsAlwaysOpaque) {
    const std::vector<PixelCMYK16> in = {{65535, 65535, 65535, 65535}, {1000, 2000, 3000, 0}, {65535, 0, 32768, 32768}};
    // Each colour is an input channel times the fourth one over 65535, in reverse order: for the
    // last pixel red is 32768 * 32768 / 65535 = 16384 from the third channel, and blue is 65535 *
    // 32768 / 65535 = 32768 from the first. A fourth channel of 0 therefore gives black, and it
    // has no effect on the alpha.
    const std::vector<PixelRGBA16> expected = {
        {65535, 65535, 65535, 65535}, {0, 0, 0, 65535}, {16384, 0, 32768, 65535}};
    EXPECT_EQ(pixelsOf(convertCMYK16Image(row(in))), expected);
}

// A JPEG level holds (blue, green, red, alpha) as they stand: no premultiplication, so
// soft edges keep their colour and opaque white stays 255.
TEST(JpegLevelPixels, StoreBlueGreenRedAlphaStraightBothWays) {
    struct Case {
        PixelRGBA8 rgba;
        PixelCMYK8 stored;
    };
    const std::vector<Case> cases = {
        {{240, 0, 120, 40}, {120, 0, 240, 40}},      // colour above its alpha
        {{200, 100, 50, 0}, {50, 100, 200, 0}},      // fully transparent keeps its colour
        {{255, 255, 255, 255}, {255, 255, 255, 255}},
        {{10, 20, 30, 128}, {30, 20, 10, 128}},
        {{0, 0, 0, 255}, {0, 0, 0, 255}},
    };
    std::vector<PixelRGBA8> rgba;
    std::vector<PixelCMYK8> stored;
    for (const Case& c : cases) {
        rgba.push_back(c.rgba);
        stored.push_back(c.stored);
    }
    EXPECT_EQ(pixelsOf(toBlpCMYK8(row(rgba))), stored);
    EXPECT_EQ(pixelsOf(convertCMYK8Image(row(stored))), rgba);
}

TEST(JpegLevelPixels, ReadingUndoesWritingForEveryValueInEveryChannel) {
    // An odd length, so that the pixels after the last whole vector step are covered too.
    std::vector<PixelRGBA8> in;
    for (int i = 0; i < 1021; ++i) {
        // The factors passed as k are odd, hence coprime to 256, so each channel runs through all
        // 256 values within the first 256 pixels. Being different, they also keep the channels out
        // of step, which makes a swapped channel visible.
        const auto v = [&](int k) { return static_cast<std::uint8_t>((i * k) % 256); };
        in.push_back({v(1), v(7), v(13), v(31)});
    }
    std::vector<PixelCMYK8> expected;
    for (const PixelRGBA8& p : in) expected.push_back({p.b, p.g, p.r, p.a});
    const ImageCMYK8 stored = toBlpCMYK8(row(in));
    EXPECT_EQ(pixelsOf(stored), expected);
    EXPECT_EQ(pixelsOf(convertCMYK8Image(stored)), in);
}

struct UncompressableCase {
    std::string name;
    DynamicImage input;
    std::vector<PixelRGBA8> expected;
    friend void PrintTo(const UncompressableCase& c, std::ostream* os) { *os << c.name; }
};

class ToBlpUncompressable : public testing::TestWithParam<UncompressableCase> {};

TEST_P(ToBlpUncompressable, GivesBlueGreenRedAlpha) {
    const UncompressableCase& c = GetParam();
    EXPECT_EQ(pixelsOf(toBlpUncompressable(c.input)), c.expected);
}

// Kinds without alpha get 0 in the fourth byte, not 255. The 16-bit kinds are scaled by 255 /
// 65535 and rounded: 32768 gives 127.502, so 128; 129 gives 0.502, so 1; 128 gives 0.498, so 0.
// CMYK is treated as ink here: full cyan leaves red at 0, unlike convertCMYK16Image, where the
// channels act as plain factors.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ToBlpUncompressable,
    testing::Values(
        UncompressableCase{"Y8", row<PixelY8>({{7}}), {{7, 7, 7, 0}}},
        UncompressableCase{"Y16", row<PixelY16>({{32768}, {129}, {128}}), {{128, 128, 128, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}}},
        // 382.5 ties to 382, which wraps to 126; -255 wraps to 1; the float product
        // 0.5 of the last value ties to 0 (a double product would round to 1).
        UncompressableCase{"YF",
                           row<PixelYF>({{1.5f}, {-1.0f}, {nan}, {0x1.010102p-9f}}),
                           {{126, 126, 126, 0}, {1, 1, 1, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}},
        UncompressableCase{"YA8", row<PixelYA8>({{5, 6}}), {{5, 5, 5, 6}}},
        UncompressableCase{"YA16", row<PixelYA16>({{257, 65535}}), {{1, 1, 1, 255}}},
        UncompressableCase{"RGB8", row<PixelRGB8>({{1, 2, 3}}), {{3, 2, 1, 0}}},
        UncompressableCase{"RGB16", row<PixelRGB16>({{257, 514, 771}}), {{3, 2, 1, 0}}},
        UncompressableCase{"RGBF", row<PixelRGBF>({{1.0f, 0.0f, 2.0f}}), {{254, 0, 255, 0}}},
        UncompressableCase{"RGBA8", row<PixelRGBA8>({{1, 2, 3, 4}}), {{3, 2, 1, 4}}},
        UncompressableCase{"RGBA16", row<PixelRGBA16>({{257, 514, 771, 1028}}), {{3, 2, 1, 4}}},
        UncompressableCase{"YCbCr8", row<PixelYCbCr8>({{76, 85, 255}}), {{0, 0, 254, 0}}},
        // The codec layer's CMYK formula, (255 - C)(255 - K) / 255 rounded.
        UncompressableCase{"CMYK8", row<PixelCMYK8>({{100, 0, 255, 50}}), {{0, 205, 125, 0}}},
        UncompressableCase{"CMYK16", row<PixelCMYK16>({{65535, 0, 0, 0}}), {{255, 255, 0, 0}}}),
    [](const auto& info) { return info.param.name; });

// The 16-to-8 narrowing is integer arithmetic; it must give the double-precision result.
TEST(ToBlpUncompressableNarrowing, MatchesTheDoubleFormulaForEvery16BitValue) {
    const ImageY16 all = generateImage<PixelY16>(256, 256, [](int x, int y) {
        return PixelY16{static_cast<std::uint16_t>(y * 256 + x)};
    });
    const ImageRGBA8 out = toBlpUncompressable(all);
    for (int v = 0; v < 65536; ++v) {
        // 65535 / 255 is the odd number 257, so no v falls exactly between two results and the
        // rounding mode for ties cannot matter. Index 4 * v picks the first byte of pixel v.
        ASSERT_EQ(out.data()[4 * v], std::nearbyint((v * 255.0) / 65535.0)) << "value " << v;
    }
}

// An input whose pixels are computed on first use, counting how often that happens, so
// a test sees whether a conversion touched them.
template <class Px> Image<Px> counted(std::vector<Px> pixels, std::shared_ptr<int> uses) {
    // The pixels fill two rows, so their number has to be even. The width must be taken before the
    // capture below moves the vector away.
    const int width = static_cast<int>(pixels.size()) / 2;
    return Image<Px>::deferred(width, 2, [pixels = std::move(pixels), uses] {
        ++*uses;
        std::vector<ComponentOf<Px>> out(pixels.size() * componentCount<Px>);
        for (std::size_t i = 0; i < pixels.size(); ++i) storePixel(pixels[i], out.data() + i * componentCount<Px>);
        return out;
    });
}

struct PngCase {
    std::string name;
    std::function<DynamicImage(std::shared_ptr<int>)> input;  // a 3 x 2 image
    std::optional<DynamicImage> expected;                      // none: the input comes back unchanged
    friend void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }
};

template <class Px> std::function<DynamicImage(std::shared_ptr<int>)> six(Px p) {
    return [p](std::shared_ptr<int> uses) { return counted<Px>(std::vector<Px>(6, p), std::move(uses)); };
}

template <class Px> DynamicImage sixOf(Px p) { return generateImage<Px>(3, 2, [p](int, int) { return p; }); }

bool sameComponents(const DynamicImage& a, const DynamicImage& b) {
    // The index comparison has to come first: it guarantees that b holds the type visited in a,
    // without which std::get would throw. Sizes are not compared, only the components in order.
    return a.index() == b.index() && std::visit(
                                         [&](const auto& x) {
                                             using I = std::decay_t<decltype(x)>;
                                             const auto y = std::get<I>(b);
                                             return std::ranges::equal(x.data(), y.data());
                                         },
                                         a);
}

const void* bufferOf(const DynamicImage& image) {
    // Calling data() makes a deferred image compute its pixels, so this raises the counter of an
    // input that has not been read yet.
    return std::visit([](const auto& i) -> const void* { return i.data().data(); }, image);
}

class ToPngRepresentable : public testing::TestWithParam<PngCase> {};

TEST_P(ToPngRepresentable, ChoosesTheKindAtOnceAndConvertsOnFirstUse) {
    const PngCase& c = GetParam();
    auto uses = std::make_shared<int>(0);
    const DynamicImage input = c.input(uses);
    const DynamicImage out = toPngRepresentable(input);
    // This must stand before the comparisons below, which read pixels and so raise the counter.
    EXPECT_EQ(*uses, 0) << "pixels were computed before anyone asked for them";
    EXPECT_EQ(dynamicWidth(out), 3);
    EXPECT_EQ(dynamicHeight(out), 2);
    if (!c.expected) {
        EXPECT_EQ(out.index(), input.index());
        EXPECT_EQ(bufferOf(out), bufferOf(input));
    } else {
        EXPECT_EQ(dynamicKindName(out), dynamicKindName(*c.expected));
        EXPECT_TRUE(sameComponents(out, *c.expected));
    }
    // One computation is allowed on both paths: the input and an unchanged result draw on one
    // buffer, and a converted result asks its input once.
    EXPECT_EQ(*uses, 1);
}

constexpr std::nullopt_t unchanged = std::nullopt;

// YF and RGBF widen to 16-bit RGB with the wrapping of convertFloatImage16, so 1.5 gives 32766.
// CMYK8 is read as stored blue, green, red, alpha, so {60, 40, 20, 128} becomes {20, 40, 60, 128},
// while CMYK16 is multiplied out and opaque.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ToPngRepresentable,
    testing::Values(PngCase{"Y8", six(PixelY8{9}), unchanged}, PngCase{"Y16", six(PixelY16{9}), unchanged},
                    PngCase{"YA8", six(PixelYA8{9, 8}), unchanged}, PngCase{"YA16", six(PixelYA16{9, 8}), unchanged},
                    PngCase{"RGB8", six(PixelRGB8{1, 2, 3}), unchanged},
                    PngCase{"RGB16", six(PixelRGB16{1, 2, 3}), unchanged},
                    PngCase{"RGBA8", six(PixelRGBA8{1, 2, 3, 4}), unchanged},
                    PngCase{"RGBA16", six(PixelRGBA16{1, 2, 3, 4}), unchanged},
                    PngCase{"YF", six(PixelYF{1.5f}), sixOf(PixelRGB16{32766, 32766, 32766})},
                    PngCase{"RGBF", six(PixelRGBF{1.0f, 0.5f, -0.25f}), sixOf(PixelRGB16{65535, 32768, 49152})},
                    PngCase{"YCbCr8", six(PixelYCbCr8{76, 85, 255}), sixOf(PixelRGB8{254, 0, 0})},
                    PngCase{"CMYK8", six(PixelCMYK8{60, 40, 20, 128}), sixOf(PixelRGBA8{20, 40, 60, 128})},
                    PngCase{"CMYK16", six(PixelCMYK16{65535, 0, 32768, 32768}),
                            sixOf(PixelRGBA16{16384, 0, 32768, 65535})}),
    [](const auto& info) { return info.param.name; });

}  // namespace
