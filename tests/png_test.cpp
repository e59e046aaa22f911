/*
 * Tests PNG decoding and encoding against fixture files with known pixel formulas, damaged bytes
 * and images built in memory. Files go through readPng and byte vectors through decodePng; both
 * give a DynamicImage or an error text, which expectDecoded and failsWith judge. The round trips
 * encode pattern() images, decode the bytes again and compare kind, size and components. No test
 * changes shared state, so their order does not matter.
 */
#include "Codec/Picture/Png.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Codec/Picture/ColorConvert.hpp"
#include "test_support.hpp"

namespace Codec::Picture {
namespace {

using namespace TestSupport;

std::string pngPath(const std::string& name) { return dataPath("png/" + name); }

// The formulas are those generate.py made the files from.
const FixtureCase<Components> fixtureCases[] = {
    {"interlaced-rgb8.png", "ImageRGB8", 9, 7,
     [](int x, int y) { return std::vector<double>{x * 28.0, y * 36.0, (x + y) * 8.0}; }},
    {"rgba16.png", "ImageRGBA16", 5, 3,
     [](int x, int y) {
         return std::vector<double>{x * 13107.0, y * 32767.0, 65535.0 - x * 1000 - y, y * 20000.0 + x};
     }},
    {"grey1.png", "ImageY8", 8, 2, [](int x, int y) { return std::vector<double>{255.0 * ((x + y) % 2)}; }},
    {"grey2.png", "ImageY8", 4, 2, [](int x, int y) { return std::vector<double>{85.0 * ((x + y) % 4)}; }},
    {"grey-trns.png", "ImageYA8", 4, 2,
     [](int x, int y) {
         // v runs from 0 to 210 in steps of 30 and is 120 only at (0, 1), the one transparent
         // pixel. The values are whole numbers, so == on doubles is exact.
         const double v = 30.0 * (x + 4 * y);
         return std::vector<double>{v, v == 120 ? 0.0 : 255.0};
     }},
    {"palette-trns.png", "ImageRGBA8", 4, 2,
     [](int x, int y) {
         const std::vector<double> row0[] = {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128}, {10, 20, 30, 255}};
         return y == 0 ? row0[x] : std::vector<double>{200, 100, 50, 255};
     }},
    {"rgb-trns.png", "ImageRGBA8", 3, 2,
     [](int x, int y) {
         return std::vector<double>{x * 100.0, y * 100.0, 7, x == 1 && y == 1 ? 0.0 : 255.0};
     }},
    {"bad-ancillary-chunk.png", "ImageRGB8", 2, 2,
     [](int x, int y) {
         // x + 2 * y is the pixel's index, so the components count up in tens: 10, 20, 30 at (0,
         // 0) and 100, 110, 120 at (1, 1).
         const double base = 10.0 * (3 * (x + 2 * y) + 1);
         return std::vector<double>{base, base + 10, base + 20};
     }},
};

TEST(PngDecode, FixturesGiveTheLosslessKindAndTheirPixels) {
    for (const auto& c : fixtureCases) {
        SCOPED_TRACE(c.file);
        // The cases leave the tolerance at 0, so components must match exactly. A failed ASSERT
        // leaves only expectDecoded, and the loop goes on with the next file.
        expectDecoded(readPng(pngPath(c.file)), c);
    }
}

TEST(PngDecode, RefusesBrokenFilesWithLibpngsMessage) {
    struct Case {
        const char* file;
        const char* messagePart;
    };
    const Case cases[] = {
        {"too-much-image-data.png", "Too much image data"},
        {"huge-declared-size.png", "cannot hold a 16384x16384 image"},
        {"over-pixel-limit.png", "exceeds the limit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_TRUE(failsWith(readPng(pngPath(c.file)), c.messagePart));
    }
}

TEST(PngDecode, DamagedBytesGiveAnErrorText) {
    const auto good = fileBytes(pngPath("interlaced-rgb8.png"));
    // Offsets follow the PNG layout: 8 signature bytes, 25 for IHDR (length 4, type 4, data 13,
    // CRC 4), which makes 33, and 12 for the closing IEND. Byte 20 is thus the first byte of the
    // height, and the 14th from the end lies in the CRC of the chunk before IEND. A changed data
    // byte may upset decompression before the CRC is compared, so that case asks only for the
    // chunk name.
    const DamageCase cases[] = {
        {"empty", [] { return Bytes{}; }, "ends before"},
        {"signature only", [&] { return cut(good, 8); }, "ends before"},
        {"header only", [&] { return cut(good, 33); }, "ends before"},
        {"cut in the image data", [&] { return cut(good, good.size() / 2); }, "ends before"},
        {"no IEND", [&] { return cut(good, good.size() - 12); }, "ends before"},
        {"IEND cut short", [&] { return cut(good, good.size() - 1); }, "ends before"},
        {"not a PNG", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}; }, "Not a PNG file"},
        {"flipped signature byte", [&] { return flipped(good, 1, 0x40); }, "Not a PNG file"},
        {"flipped header byte", [&] { return flipped(good, 20, 0x40); }, "CRC error"},
        {"flipped image data byte", [&] { return flipped(good, 50, 0x40); }, "IDAT: "},
        {"flipped image data checksum", [&] { return flipped(good, good.size() - 14, 0x40); }, "IDAT: CRC error"},
    };
    expectRefused(cases, decodePng);
}

// Every chunk is CRC-checked and IEND must be read, so any single change or cut fails.
TEST(PngDecode, EveryCutAndEveryFlippedByteFails) {
    for (const char* file : {"interlaced-rgb8.png", "palette-trns.png"}) {
        SCOPED_TRACE(file);
        const auto good = fileBytes(pngPath(file));
        // The intact file must decode, otherwise the failures below would say nothing about the
        // damage.
        ASSERT_TRUE(decodePng(good).has_value());
        // The empty part matches any message, but failsWith still rejects a success or an empty
        // error text.
        forEachCut(good, 1, [](const Bytes& damaged) {
            EXPECT_TRUE(failsWith(decodePng(damaged), "")) << "cut at " << damaged.size();
        });
        for (std::size_t at = 0; at < good.size(); ++at) {
            EXPECT_FALSE(decodePng(flipped(good, at, 0x01)).has_value()) << "flipped at " << at;
        }
    }
}

TEST(PngDecode, UnreadableFileNamesThePath) {
    EXPECT_TRUE(failsWith(readPng(pngPath("no-such-file.png")), "no-such-file.png"));
}

// Components that exercise both bytes of wide kinds and every channel separately.
template <class Px> Image<Px> pattern(int width, int height) {
    using C = ComponentOf<Px>;
    std::vector<C> data(static_cast<std::size_t>(width) * height * componentCount<Px>);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if constexpr (std::is_floating_point_v<C>) {
            // i = 0 gives -0.5 and i = 22 gives 1.5, so float images reach both ends of the
            // clamping in clampedWord.
            data[i] = static_cast<C>(static_cast<double>(i % 23) / 11.0 - 0.5);  // below 0 to above 1
        } else {
            // The cast keeps the low bits: i = 1 gives 40520, or 72 in 8 bits. As the multiplier
            // is odd, 256 successive indexes give 256 different low bytes.
            data[i] = static_cast<C>(i * 40503u + 17u);
        }
    }
    return Image<Px>(width, height, std::move(data));
}

// A result of another kind leaves the pointer null and counts as unequal. The size is compared
// too, because 5x13 and 13x5 images hold equally many components.
template <class Px> bool sameImage(const DynamicImage& decoded, const Image<Px>& expected) {
    const auto* image = std::get_if<Image<Px>>(&decoded);
    return image != nullptr && image->width() == expected.width() && image->height() == expected.height() &&
           std::ranges::equal(image->data(), expected.data());
}

// The expected 16-bit value of a float component. The negated comparison sends NaN to 0 along with
// negative numbers, and both ends are handled before the cast, which is undefined for values out
// of range. 0.5 becomes 32767.5, which nearbyint takes to the even 32768 in the default rounding
// mode.
std::uint16_t clampedWord(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::nearbyint(v * 65535.0f));
}

TEST(PngRoundTrip, EveryKindComesBackAsItIsOrAsItsStorableConversion) {
    // 13x5: an odd row length catches stride mistakes.
    constexpr int w = 13, h = 5;
    const auto yf = pattern<PixelYF>(w, h);
    const auto rgbf = pattern<PixelRGBF>(w, h);
    const auto ycbcr = pattern<PixelYCbCr8>(w, h);
    const auto cmyk8 = pattern<PixelCMYK8>(w, h);
    const auto cmyk16 = pattern<PixelCMYK16>(w, h);
    struct Case {
        const char* name;
        DynamicImage input;
        std::function<bool(const DynamicImage&)> matches;
    };
    const auto same = [](auto image) {
        // The closure holds its own copy, since the image passed in is often a temporary, gone by
        // the time matches is called.
        return [image](const DynamicImage& decoded) { return sameImage(decoded, image); };
    };
    // The first eight kinds must come back unchanged. The YCbCr and CMYK rows take convertImage as
    // their reference, so they would not notice a mistake in the conversion itself.
    const Case cases[] = {
        {"Y8", pattern<PixelY8>(w, h), same(pattern<PixelY8>(w, h))},
        {"Y16", pattern<PixelY16>(w, h), same(pattern<PixelY16>(w, h))},
        {"YA8", pattern<PixelYA8>(w, h), same(pattern<PixelYA8>(w, h))},
        {"YA16", pattern<PixelYA16>(w, h), same(pattern<PixelYA16>(w, h))},
        {"RGB8", pattern<PixelRGB8>(w, h), same(pattern<PixelRGB8>(w, h))},
        {"RGB16", pattern<PixelRGB16>(w, h), same(pattern<PixelRGB16>(w, h))},
        {"RGBA8", pattern<PixelRGBA8>(w, h), same(pattern<PixelRGBA8>(w, h))},
        {"RGBA16", pattern<PixelRGBA16>(w, h), same(pattern<PixelRGBA16>(w, h))},
        {"YCbCr8", ycbcr, same(convertImage(ycbcr))},
        {"CMYK8", cmyk8, same(convertImage(cmyk8))},
        {"CMYK16", cmyk16, same(convertImage(cmyk16))},
        {"YF", yf, same(pixelMap<PixelY16>([](PixelYF p) { return PixelY16{clampedWord(p.y)}; }, yf))},
        {"RGBF", rgbf,
         same(pixelMap<PixelRGB16>(
             [](PixelRGBF p) { return PixelRGB16{clampedWord(p.r), clampedWord(p.g), clampedWord(p.b)}; }, rgbf))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto bytes = encodePng(c.input);
        ASSERT_TRUE(bytes.has_value()) << bytes.error();
        const auto decoded = decodePng(*bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_TRUE(c.matches(*decoded)) << dynamicKindName(*decoded);
    }
}

TEST(PngEncode, FloatsAreClampedNotWrapped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const ImageYF image(6, 1, {-0.5f, 0.0f, 0.5f, 1.0f, 2.0f, nan});
    const auto decoded = decodePng(encodePng(image).value());
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const auto& grey = std::get<ImageY16>(*decoded);
    EXPECT_EQ(std::vector<std::uint16_t>(grey.data().begin(), grey.data().end()),
              (std::vector<std::uint16_t>{0, 0, 32768, 65535, 65535, 0}));
}

TEST(PngEncode, RefusesAnEmptyImage) {
    // 3x0 and 0x2 each have one side that is not zero, so an encoder that looked at only one side
    // would fail here.
    for (const DynamicImage& image : {DynamicImage(ImageRGBA8()), DynamicImage(ImageY8(3, 0, {})),
                                      DynamicImage(ImageCMYK8(0, 2, {}))}) {
        EXPECT_TRUE(failsWith(encodePng(image), "empty"));
    }
}

}  // namespace
}  // namespace Codec::Picture
