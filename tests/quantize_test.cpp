/*
 * Tests palettize, which turns an RGB8 image into an index image of the same size and a palette
 * one pixel high. Several tests pass this pair through reconstruct, which checks its shape and
 * index range and looks every index up, so that the rebuilt image can be compared with the source
 * exactly, by PSNR or by block means. The source images are computed, so every run sees the same
 * input.
 */
#include "Codec/Picture/Quantize.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace Codec::Picture;

PaletteOptions options(int colours, bool dither) {
    PaletteOptions o;
    o.paletteColorCount = colours;
    o.enableImageDithering = dither;
    return o;
}

std::tuple<int, int, int> rgb(PixelRGB8 p) { return {p.r, p.g, p.b}; }

// Smooth in both directions; more than 256 colours from 1x300 or 20x20 up.
ImageRGB8 gradient(int w, int h) {
    return generateImage<PixelRGB8>(w, h, [&](int x, int y) {
        // x is at most w - 1, so the quotients fit a byte: with w = 20 the last column has 19 *
        // 256 / 20 = 243. Blue stays below 128.
        return PixelRGB8{static_cast<std::uint8_t>(x * 256 / w), static_cast<std::uint8_t>(y * 256 / h),
                         static_cast<std::uint8_t>((x + y) * 128 / (w + h))};
    });
}

// Checks the shapes and ranges every result must have; returns palette[index] per pixel.
ImageRGB8 reconstruct(const ImageRGB8& image, const std::pair<ImageY8, ImageRGB8>& result, int colours) {
    const auto& [indices, palette] = result;
    EXPECT_EQ(indices.width(), image.width());
    EXPECT_EQ(indices.height(), image.height());
    EXPECT_EQ(palette.height(), 1);
    EXPECT_GE(palette.width(), image.pixelCount() ? 1 : 0);
    EXPECT_LE(palette.width(), colours);
    return generateImage<PixelRGB8>(image.width(), image.height(), [&](int x, int y) {
        const int i = indices.pixelAt(x, y).y;
        EXPECT_LT(i, palette.width()) << "at " << x << "," << y;
        // EXPECT_LT records a bad index but does not leave the lambda, so black stands in here
        // instead of a read past the palette.
        return i < palette.width() ? palette.pixelAt(i, 0) : PixelRGB8{};
    });
}

double psnr(const ImageRGB8& a, const ImageRGB8& b) {
    double sse = 0;
    for (std::size_t i = 0; i < a.data().size(); ++i) {
        const double d = double(a.data()[i]) - b.data()[i];
        sse += d * d;
    }
    // Equal images would divide by zero, so they count as 99 dB. An error of 25.5 in every
    // component gives 20 dB, one of about 8 gives 30.
    return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * a.data().size() / sse);
}

TEST(Palettize, FewColoursGiveExactlyThoseColoursInOrderOfFirstAppearance) {
    const PixelRGB8 c[] = {{9, 9, 9}, {255, 0, 0}, {0, 255, 0}, {0, 0, 0}, {10, 9, 9}};
    const ImageRGB8 image = generateImage<PixelRGB8>(7, 3, [&](int x, int y) { return c[(x * x + y) % 5]; });
    // (x*x + y) % 5 meets the colours first in the order 0, 1, 4 (row 0), 2 (row 1), 3 (row 2).
    const std::vector<std::tuple<int, int, int>> firstSeen = {rgb(c[0]), rgb(c[1]), rgb(c[4]), rgb(c[2]), rgb(c[3])};
    // 5 is exactly the number of colours present and 256 leaves room, so neither may merge any.
    // With every colour in the palette, dithering has no error to spread and must be exact too.
    for (const int colours : {5, 256}) {
        for (const bool dither : {false, true}) {
            SCOPED_TRACE(std::to_string(colours) + (dither ? " dithered" : " plain"));
            const auto result = palettize(options(colours, dither), image);
            const ImageRGB8 back = reconstruct(image, result, colours);
            ASSERT_EQ(result.second.width(), 5);
            std::vector<std::tuple<int, int, int>> palette;
            for (int i = 0; i < 5; ++i) palette.push_back(rgb(result.second.pixelAt(i, 0)));
            EXPECT_EQ(palette, firstSeen);
            EXPECT_TRUE(std::ranges::equal(back.data(), image.data()));
        }
    }
}

TEST(Palettize, OneColourMoreThanAskedIsCutAtTheMean) {
    // Reds 0, 100, 200: the cut at the mean 100 gives boxes {0, 100} and {200}.
    const ImageRGB8 image = generateImage<PixelRGB8>(3, 2, [](int x, int) {
        return PixelRGB8{static_cast<std::uint8_t>(x * 100), 0, 0};
    });
    // Each red occurs twice, so the mean is 100, and a value equal to it stays in the lower box.
    // The boxes average to 50 and 200.
    const auto result = palettize(options(2, false), image);
    reconstruct(image, result, 2);
    ASSERT_EQ(result.second.width(), 2);
    std::vector<std::tuple<int, int, int>> palette = {rgb(result.second.pixelAt(0, 0)), rgb(result.second.pixelAt(1, 0))};
    std::ranges::sort(palette);
    EXPECT_EQ(palette, (std::vector<std::tuple<int, int, int>>{{50, 0, 0}, {200, 0, 0}}));
}

TEST(Palettize, ManyColoursGiveAtMostTheCountAndAGoodApproximation) {
    const struct {
        int w, h, colours;
        bool dither;
        double minPsnr;
    } cases[] = {
        {128, 128, 256, true, 30}, {128, 128, 256, false, 30}, {1, 700, 256, true, 30},
        {700, 1, 256, true, 30},   {37, 29, 256, true, 30},    {128, 128, 16, true, 20},
        {128, 128, 1000, true, 30},  // taken as 256
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(std::to_string(t.w) + "x" + std::to_string(t.h) + " colours " + std::to_string(t.colours) +
                     (t.dither ? " dithered" : " plain"));
        const ImageRGB8 image = gradient(t.w, t.h);
        const auto result = palettize(options(t.colours, t.dither), image);
        const ImageRGB8 back = reconstruct(image, result, std::min(t.colours, 256));
        // Each gradient has more colours than the palette may hold, so the palette must be full.
        // 256 is the ceiling because an index has 8 bits.
        EXPECT_EQ(result.second.width(), std::min(t.colours, 256));
        EXPECT_GT(psnr(image, back), t.minPsnr);
    }
}

TEST(Palettize, WithoutDitheringEveryPixelGetsItsNearestPaletteColour) {
    // Noise over a gradient reaches many cells of any colour lookup structure.
    std::uint32_t seed = 1;
    const ImageRGB8 image = generateImage<PixelRGB8>(128, 96, [&](int x, int y) {
        seed = seed * 1664525u + 1013904223u;
        const auto n = [&](int base, int shift) {
            // >> binds tighter than &, so this takes six bits, 0 to 63, and moves them to -32 to
            // 31. The cast comes before the subtraction, which would wrap in unsigned. A base of
            // 255 plus 31 is clamped back to 255.
            return static_cast<std::uint8_t>(std::clamp(base + int(seed >> shift & 63) - 32, 0, 255));
        };
        return PixelRGB8{n(2 * x, 8), n(2 * y + 30, 16), n(255 - 2 * x, 24)};
    });
    const auto [indices, palette] = palettize(options(256, false), image);
    const auto src = image.data(), pal = palette.data();
    // Squared distance between a pixel and a palette entry, at most 3 * 255 * 255 = 195075, so int
    // is enough.
    const auto dist = [&](std::size_t pixel, std::size_t entry) {
        int d = 0;
        for (int c = 0; c < 3; ++c) d += (src[3 * pixel + c] - pal[3 * entry + c]) * (src[3 * pixel + c] - pal[3 * entry + c]);
        return d;
    };
    for (std::size_t i = 0; i < image.pixelCount(); ++i) {
        int best = dist(i, 0);
        for (std::size_t k = 1; k < pal.size() / 3; ++k) best = std::min(best, dist(i, k));
        // Distances are compared and not indexes, because two entries can be equally near and
        // either is right.
        ASSERT_EQ(dist(i, indices.data()[i]), best) << "pixel " << i;
    }
}

TEST(Palettize, DitheringKeepsTheLocalMeanOfARamp) {
    // A grey ramp in two colours: plain mapping turns each block of columns into one
    // colour, error diffusion keeps the mean of every block between the two colours.
    const ImageRGB8 image = generateImage<PixelRGB8>(256, 64, [](int x, int) {
        const auto v = static_cast<std::uint8_t>(x);
        return PixelRGB8{v, v, v};
    });
    // Returns the largest mean error of a 16-column block. Column x has grey x, so the signed
    // differences of a block add up to zero when its mean is kept.
    const auto worstBlockError = [&](bool dither) {
        const auto result = palettize(options(2, dither), image);
        const ImageRGB8 back = reconstruct(image, result, 2);
        const int low = result.second.pixelAt(0, 0).g, high = result.second.pixelAt(1, 0).g;
        double worst = 0;
        // Blocks outside the two palette greys are left out, as no mixture of the two could reach
        // their mean. x0 is both a grey and a column.
        for (int x0 = std::min(low, high); x0 + 16 <= std::max(low, high); x0 += 16) {
            double diff = 0;
            for (int y = 0; y < 64; ++y)
                for (int x = x0; x < x0 + 16; ++x) diff += double(back.pixelAt(x, y).g) - x;
            worst = std::max(worst, std::abs(diff) / (16 * 64));
        }
        return worst;
    };
    EXPECT_LT(worstBlockError(true), 2);
    // With greys of 64 and 192, for example, columns 112 to 127 all become 64 against a mean of
    // 119.5, an error of 55.5. It also fails when no block was measured, since worst then stays 0,
    // which the check above would accept.
    EXPECT_GT(worstBlockError(false), 20);
}

TEST(Palettize, IsDeterministic) {
    // The gradient has more than 256 colours at this size, so the palette has to be a reduced one.
    const ImageRGB8 image = gradient(160, 100);
    for (const bool dither : {false, true}) {
        const auto a = palettize(options(256, dither), image);
        const auto b = palettize(options(256, dither), image);
        EXPECT_TRUE(std::ranges::equal(a.first.data(), b.first.data()));
        EXPECT_TRUE(std::ranges::equal(a.second.data(), b.second.data()));
    }
}

TEST(Palettize, OneColourIsTheMeanOfTheImage) {
    const ImageRGB8 image = gradient(64, 64);
    double mean[3] = {};
    // 4096 is the pixel count, 64 * 64, and i % 3 picks the channel. The means are 126, 126 and
    // 63, so a tolerance of 0.5 admits only these integers. Counts of 0 and -7 must act like 1.
    for (std::size_t i = 0; i < image.data().size(); ++i) mean[i % 3] += image.data()[i] / 4096.0;
    for (const int colours : {1, 0, -7}) {
        SCOPED_TRACE(colours);
        const auto [indices, palette] = palettize(options(colours, true), image);
        ASSERT_EQ(palette.width(), 1);
        const PixelRGB8 p = palette.pixelAt(0, 0);
        EXPECT_NEAR(p.r, mean[0], 0.5);
        EXPECT_NEAR(p.g, mean[1], 0.5);
        EXPECT_NEAR(p.b, mean[2], 0.5);
        EXPECT_TRUE(std::ranges::all_of(indices.data(), [](std::uint8_t i) { return i == 0; }));
    }
}

TEST(Palettize, TinyAndEmptyImages) {
    const ImageRGB8 one(1, 1, {1, 2, 3});
    const auto [index, palette] = palettize(options(256, true), one);
    EXPECT_EQ(index.data()[0], 0);
    ASSERT_EQ(palette.width(), 1);
    EXPECT_EQ(rgb(palette.pixelAt(0, 0)), std::make_tuple(1, 2, 3));

    for (const auto& [w, h] : {std::pair{0, 0}, {0, 5}, {5, 0}}) {
        const auto [indices, empty] = palettize(options(256, true), ImageRGB8(w, h, {}));
        // The side that is not zero must survive, although there are no pixels to index and the
        // palette is empty.
        EXPECT_EQ(indices.width(), w);
        EXPECT_EQ(indices.height(), h);
        EXPECT_EQ(empty.width(), 0);
    }
}

}  // namespace
