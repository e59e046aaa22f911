/*
 * Checks how the encoder builds mipmap chains and hands pixel planes over as bytes. Two ways of
 * halving are covered, averaging a block and picking one of its pixels, and both run down to 1x1
 * through the same sizes. A chain can then be limited to its first levels without becoming
 * shorter, and planes become byte strings that share the pixel buffer. The images are mostly small
 * enough to work out the expected values by hand.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "Codec/Picture/Blp/Internal/Encoder.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp::Internal;

ImageRGBA8 rgba(int w, int h, std::vector<std::uint8_t> components) { return ImageRGBA8(w, h, std::move(components)); }

// A w x h image whose every channel of pixel i holds values[i].
ImageRGBA8 grey(int w, int h, const std::vector<std::uint8_t>& values) {
    // values must hold w * h entries in row order, since each becomes one pixel.
    std::vector<std::uint8_t> c;
    for (std::uint8_t v : values) c.insert(c.end(), {v, v, v, v});
    return rgba(w, h, std::move(c));
}

std::vector<std::uint8_t> bytesOf(const ImageRGBA8& image) { return {image.data().begin(), image.data().end()}; }

template <class Px> std::vector<std::pair<int, int>> sizes(const std::vector<Image<Px>>& chain) {
    std::vector<std::pair<int, int>> out;
    for (const auto& level : chain) out.emplace_back(level.width(), level.height());
    return out;
}

TEST(MipMapChain, LevelSizesRunDownToOnePixel) {
    struct Row {
        int w, h;
        std::vector<std::pair<int, int>> expected;
    };
    // Each side is halved rounding down but stays at least 1, until both are 1: 5x3 gives 2x1 and
    // then 1x1, and 8x2 keeps height 1 while its width goes on shrinking.
    const std::vector<Row> rows = {
        {1, 1, {{1, 1}}},
        {4, 4, {{4, 4}, {2, 2}, {1, 1}}},
        {6, 6, {{6, 6}, {3, 3}, {1, 1}}},
        {8, 2, {{8, 2}, {4, 1}, {2, 1}, {1, 1}}},
        {1, 6, {{1, 6}, {1, 3}, {1, 1}}},
        {5, 3, {{5, 3}, {2, 1}, {1, 1}}},
    };
    for (const Row& row : rows) {
        const ImageRGBA8 image = rgba(row.w, row.h, std::vector<std::uint8_t>(row.w * row.h * 4, 7));
        EXPECT_EQ(sizes(createMipMaps(image)), row.expected) << row.w << "x" << row.h;
        EXPECT_EQ(sizes(createMipMapsIndexed(image)), row.expected) << row.w << "x" << row.h;
    }
    // 256 is 2 to the 8th, so eight halvings plus the source make nine levels.
    EXPECT_EQ(createMipMaps(rgba(256, 256, std::vector<std::uint8_t>(256 * 256 * 4))).size(), 9u);
}

TEST(MipMapChain, BoxFilterRoundsTiesToEven) {
    struct Row {
        std::vector<std::uint8_t> block;  // (0,0), (1,0), (0,1), (1,1)
        std::uint8_t expected;
    };
    // Sum 2 gives 0.5 and so 0, sum 6 gives 1.5 and so 2, sum 10 gives 2.5 and so 2. Rounding
    // halves up would turn the first and last of these into 1 and 3.
    const std::vector<Row> rows = {
        {{0, 0, 0, 1}, 0},     {{0, 0, 1, 1}, 0},     {{1, 1, 2, 2}, 2}, {{2, 2, 3, 3}, 2},
        {{0, 1, 1, 1}, 1},     {{255, 255, 255, 255}, 255}, {{0, 0, 255, 255}, 128},
    };
    for (const Row& row : rows) {
        const auto chain = createMipMaps(grey(2, 2, row.block));
        ASSERT_EQ(chain.size(), 2u);
        const std::vector<std::uint8_t> expected(4, row.expected);
        EXPECT_EQ(bytesOf(chain[1]), expected) << int(row.block[0]) << int(row.block[1]) << int(row.block[2])
                                               << int(row.block[3]);
    }
}

TEST(MipMapChain, BoxFilterKeepsChannelsApartAndSkipsTheOddLastRowAndColumn) {
    // 3x3: only the top-left 2x2 block feeds the 1x1 level; each channel on its own,
    // alpha unweighted.
    std::vector<std::uint8_t> c(3 * 3 * 4, 250);
    const std::vector<std::vector<std::uint8_t>> block = {
        {10, 0, 100, 0}, {20, 0, 100, 255}, {30, 4, 100, 0}, {40, 0, 101, 255}};
    // Indices of the top-left block in rows of 3 pixels. The other five pixels keep 250 and would
    // shift the averages if they were read.
    const int at[4] = {0, 1, 3, 4};
    for (int i = 0; i < 4; ++i) std::copy(block[i].begin(), block[i].end(), c.begin() + at[i] * 4);
    const auto chain = createMipMaps(rgba(3, 3, c));
    ASSERT_EQ(chain.size(), 2u);
    // Red is 100 / 4 = 25, blue 401 / 4 = 100.25, alpha 510 / 4 = 127.5 and so 128. Weighting by
    // alpha would have made red 30, from the two opaque pixels.
    EXPECT_EQ(bytesOf(chain[1]), (std::vector<std::uint8_t>{25, 1, 100, 128}));
}

TEST(MipMapChain, BoxFilterAveragesOnlyThePixelsThatExistOnAThinSource) {
    struct Row {
        int w, h;
        std::vector<std::uint8_t> values;
        std::vector<std::vector<std::uint8_t>> levels;  // the grey value of every pixel per level
    };
    // With a single row or column a block has two pixels, so the divisor is 2: 10 and 21 give
    // 15.5, rounded to 16. In the 3x1 row the 200 is the odd last column and drops out.
    const std::vector<Row> rows = {
        {2, 1, {10, 21}, {{10, 21}, {16}}},
        {2, 1, {10, 19}, {{10, 19}, {14}}},  // 14.5 rounds to the even 14
        {3, 1, {10, 20, 200}, {{10, 20, 200}, {15}}},
        {1, 4, {1, 2, 2, 3}, {{1, 2, 2, 3}, {2, 2}, {2}}},
        {4, 1, {1, 2, 2, 3}, {{1, 2, 2, 3}, {2, 2}, {2}}},
        {4, 2, {0, 0, 8, 8, 4, 4, 8, 8}, {{0, 0, 8, 8, 4, 4, 8, 8}, {2, 8}, {5}}},
    };
    for (const Row& row : rows) {
        const auto chain = createMipMaps(grey(row.w, row.h, row.values));
        ASSERT_EQ(chain.size(), row.levels.size()) << row.w << "x" << row.h;
        for (std::size_t i = 0; i < chain.size(); ++i) {
            EXPECT_EQ(bytesOf(chain[i]), bytesOf(grey(chain[i].width(), chain[i].height(), row.levels[i])))
                << row.w << "x" << row.h << " level " << i;
        }
    }
}

TEST(MipMapChain, IndexedHalvingTakesTheTopLeftPixelOfEachBlock) {
    struct Row {
        int w, h;
        std::vector<std::uint8_t> plane;
        std::vector<std::uint8_t> firstHalving;
    };
    // Pixel (x, y) of the new level is pixel (2x, 2y) of the old one: the 1x5 plane halves to
    // height 2 and takes rows 0 and 2, giving 9 and 7.
    const std::vector<Row> rows = {
        {3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1}},
        {4, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 3}},
        {8, 1, {0, 1, 2, 3, 4, 5, 6, 7}, {0, 2, 4, 6}},
        {1, 5, {9, 8, 7, 6, 5}, {9, 7}},
    };
    for (const Row& row : rows) {
        const auto chain = createMipMapsIndexed(ImageY8(row.w, row.h, row.plane));
        ASSERT_GE(chain.size(), 2u);
        EXPECT_EQ(std::vector<std::uint8_t>(chain[1].data().begin(), chain[1].data().end()), row.firstHalving)
            << row.w << "x" << row.h;
    }
    // Every component of the chosen pixel is copied.
    const auto chain = createMipMapsIndexed(rgba(2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(bytesOf(chain[1]), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(MipMapLimit, KeepsTheFirstLevelsAndRepeatsTheLastKept) {
    const std::vector<int> chain = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    struct Row {
        std::int64_t n;
        std::vector<int> expected;
    };
    // The length stays the same for each n. Counts of 0 or less, or not below the chain's length,
    // change nothing.
    const std::vector<Row> rows = {
        {0, chain},
        {-3, chain},
        {1, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {3, {0, 1, 2, 2, 2, 2, 2, 2, 2}},
        {9, chain},
        {20, chain},
    };
    for (const Row& row : rows) EXPECT_EQ(limitMipMaps(row.n, chain), row.expected) << "n = " << row.n;
    // An empty chain has no last level to repeat.
    EXPECT_TRUE(limitMipMaps(2, std::vector<int>{}).empty());

    // Repeats are the kept level itself, not copies of its pixels.
    const auto levels = limitMipMaps(1, createMipMaps(grey(2, 2, {1, 2, 3, 4})));
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_EQ(levels[1].data().data(), levels[0].data().data());
}

TEST(MipMapBytes, PlaneBytesAreRowOrderAndOutliveThePlane) {
    // Declared outside the inner block so that it is read after the plane is destroyed.
    ByteString bytes;
    {
        const ImageY8 plane(3, 2, {1, 2, 3, 4, 5, 6});
        bytes = imageBytes(plane);
        // Equal pointers mean that nothing was copied, so the byte string itself has to keep the
        // buffer alive.
        EXPECT_EQ(bytes.data(), plane.data().data());
    }
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(MipMapBytes, AlphaPlaneHoldsEachPixelsAlpha) {
    const ImageY8 plane = alphaPlane(rgba(2, 1, {1, 2, 3, 40, 5, 6, 7, 80}));
    ASSERT_EQ(plane.width(), 2);
    ASSERT_EQ(plane.height(), 1);
    EXPECT_EQ(std::vector<std::uint8_t>(plane.data().begin(), plane.data().end()), (std::vector<std::uint8_t>{40, 80}));
}

}  // namespace
