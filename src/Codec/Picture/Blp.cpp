#include "Codec/Picture/Blp.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Codec/Picture/Blp/Internal/Convert.hpp"
#include "Codec/Picture/Blp/Internal/Data.hpp"
#include "Codec/Picture/Blp/Internal/Encoder.hpp"
#include "Codec/Picture/Blp/Internal/Parser.hpp"
#include "Codec/Picture/Jpeg.hpp"

namespace Codec::Picture::Blp {

using namespace Codec::Picture::Blp::Internal;

// ---------------------------------------------------------------------------------------
// Decoding.

namespace {

using Levels = std::expected<std::vector<DynamicImage>, std::string>;

void writeRendering(const BlpStruct& blp) {
    const std::string text = showt(blp) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

// The most pixels the levels of one file may hold together: 4/3 of the cap, what a square
// chain whose first level is at the cap comes to. Without it, sixteen levels at the cap
// would each pass on their own.
std::expected<void, std::string> checkLevelTotal(const std::vector<std::uint64_t>& levelPixels) {
    std::uint64_t total = 0;
    for (const std::uint64_t pixels : levelPixels) total += pixels;
    if (3 * total <= 4 * maxImagePixels) return {};
    return std::unexpected("The levels hold " + std::to_string(total) + " pixels in all, beyond the limit of " +
                           std::to_string(4 * maxImagePixels / 3) + " (4/3 of " + std::to_string(maxImagePixels) +
                           ")");
}

Levels decodeJpegLevels(const BlpJpeg& jpeg) {
    // Sizes from the frame headers, before anything is decoded. A level without one, or
    // beyond the cap on its own, counts nothing here: the JPEG decoder refuses it with its
    // own message before it allocates.
    std::vector<std::uint64_t> declared;
    for (const ByteString& level : jpeg.blpJpegData) {
        const auto size = jpegFrameSize(jpeg.blpJpegHeader.span(), level.span());
        const std::uint64_t pixels = size ? std::uint64_t{size->first} * size->second : 0;
        declared.push_back(pixels <= maxImagePixels ? pixels : 0);
    }
    if (const auto total = checkLevelTotal(declared); !total) return std::unexpected(total.error());

    std::vector<DynamicImage> decoded;
    for (const ByteString& level : jpeg.blpJpegData) {
        std::vector<std::uint8_t> joined;
        std::span<const std::uint8_t> stream = level.span();
        if (!jpeg.blpJpegHeader.empty()) {
            joined.reserve(jpeg.blpJpegHeader.size() + level.size());
            joined.insert(joined.end(), jpeg.blpJpegHeader.begin(), jpeg.blpJpegHeader.end());
            joined.insert(joined.end(), level.begin(), level.end());
            stream = joined;
        }
        auto image = decodeJpegWithMetadata(stream);
        if (!image) return std::unexpected(std::move(image.error()));
        decoded.push_back(std::move(image->first));
    }
    std::vector<DynamicImage> levels;
    for (const DynamicImage& image : decoded) levels.push_back(toPngRepresentable(image));
    return levels;
}

// Every palette entry as the 32-bit word of its RGBA pixel, so a pixel is one load and one store.
using PaletteWords = std::array<std::uint32_t, 256>;

// The cast keeps the bytes in memory order, so copying the word out gives red, green, blue, alpha
// whatever the machine's byte order. It compiles only while the pixel type is exactly four bytes.
std::uint32_t pixelWord(PixelRGBA8 p) { return std::bit_cast<std::uint32_t>(p); }

// Entries are stored blue, green, red, fourth. The fourth byte is not alpha: this
// library's writer and others store 255 there and game textures 0, all meant opaque.
PaletteWords paletteWords(const std::vector<PixelRGBA8>& palette) {
    // Zeroed first, so positions beyond a short palette become clear black instead of
    // indeterminate values; entries past 256 are ignored.
    PaletteWords words{};
    for (std::size_t i = 0; i < words.size() && i < palette.size(); ++i) {
        const PixelRGBA8& e = palette[i];
        // Stored bytes 10, 20, 30, 0 arrive as r=10, g=20, b=30 and leave as r=30, g=20, b=10,
        // a=255.
        words[i] = pixelWord({e.b, e.g, e.r, 255});
    }
    return words;
}

// One level's pixels, computed when first used. Alpha bytes, when given, replace the alpha.
ImageRGBA8 paletteLevel(int w, int h, std::shared_ptr<const PaletteWords> palette, ByteString indexes,
                        std::optional<ByteString> alpha) {
    // Captures by value because the closure can run long after decodePaletteLevels has returned.
    // The loops do no bounds checks: the caller must already have made sure that indexes, and
    // alpha if given, hold at least w * h bytes.
    return ImageRGBA8::deferred(w, h, [=] {
        const std::size_t n = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
        std::vector<std::uint8_t> out(n * 4);
        std::uint8_t* dst = out.data();
        const std::uint8_t* index = indexes.data();
        const PaletteWords& words = *palette;
        if (alpha) {
            // Building the mask from a pixel puts it over the alpha byte on either byte order.
            const std::uint32_t alphaMask = pixelWord({0, 0, 0, 255});
            const std::uint8_t* a = alpha->data();
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t word = (words[index[i]] & ~alphaMask) | pixelWord({0, 0, 0, a[i]});
                std::memcpy(dst + 4 * i, &word, 4);
            }
        } else {
            for (std::size_t i = 0; i < n; ++i) std::memcpy(dst + 4 * i, &words[index[i]], 4);
        }
        return out;
    });
}

// The size of level k of the halving chain, or why it cannot be decoded.
std::expected<std::pair<int, int>, std::string> levelSize(std::size_t k, std::uint64_t w, std::uint64_t h) {
    if (auto size = checkedBufferSize(static_cast<std::int64_t>(w), static_cast<std::int64_t>(h), 4); !size) {
        return std::unexpected("Level " + std::to_string(k) + ": " + size.error());
    }
    return std::pair{static_cast<int>(w), static_cast<int>(h)};
}

// Widens both sides before multiplying, as a product such as 65536 x 65536 overflows int.
std::string shortLevel(std::size_t k, int w, int h, const char* what, std::size_t held) {
    return "Level " + std::to_string(k) + " of " + std::to_string(w) + "x" + std::to_string(h) + " pixels needs " +
           std::to_string(static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h)) + " " + what +
           " bytes, the file holds " + std::to_string(held);
}

// Palettized levels: sizes, their total and byte counts are checked for every level here,
// pixels later.
Levels decodePaletteLevels(const BlpStruct& blp, const std::vector<PixelRGBA8>& palette,
                           const std::vector<std::pair<ByteString, std::optional<ByteString>>>& levels) {
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::uint64_t> pixels;
    std::uint64_t w = blp.blpWidth, h = blp.blpHeight;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        if (k > 0) {
            w = std::max<std::uint64_t>(1, w / 2);
            h = std::max<std::uint64_t>(1, h / 2);
        }
        const auto size = levelSize(k, w, h);
        if (!size) return std::unexpected(size.error());
        sizes.push_back(*size);
        pixels.push_back(w * h);
    }
    if (const auto total = checkLevelTotal(pixels); !total) return std::unexpected(total.error());

    const auto words = std::make_shared<const PaletteWords>(paletteWords(palette));
    std::vector<DynamicImage> images;
    for (std::size_t k = 0; k < levels.size(); ++k) {
        const auto [lw, lh] = sizes[k];
        const auto& [indexes, alpha] = levels[k];
        if (indexes.size() < pixels[k]) return std::unexpected(shortLevel(k, lw, lh, "index", indexes.size()));
        if (alpha && alpha->size() < pixels[k]) return std::unexpected(shortLevel(k, lw, lh, "alpha", alpha->size()));
        images.emplace_back(paletteLevel(lw, lh, words, indexes, alpha));
    }
    return images;
}

// Memory running out anywhere in a decode is the decode's error, not an exception: the
// caller asked for an error value. The message is short enough to need no allocation of
// its own. Pixels computed on first use can still run out later, in Image::data().
template <class Decode> auto withinMemory(Decode&& decode) -> decltype(decode()) {
    try {
        return decode();
    } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("Out of memory"));
    }
}

}  // namespace

Levels decodeBlpMipmaps(const ByteString& bytes) {
    return withinMemory([&]() -> Levels {
        auto parsed = parseBlp(bytes);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        const BlpStruct& blp = *parsed;
        writeRendering(blp);

        if (const auto* jpeg = std::get_if<BlpJpeg>(&blp.blpExt)) return decodeJpegLevels(*jpeg);
        std::vector<std::pair<ByteString, std::optional<ByteString>>> levels;
        if (const auto* u1 = std::get_if<BlpUncompressed1>(&blp.blpExt)) {
            for (const auto& [index, alpha] : u1->blpU1MipMaps) levels.emplace_back(index, alpha);
            return decodePaletteLevels(blp, u1->blpU1Palette, levels);
        }
        const auto& u2 = std::get<BlpUncompressed2>(blp.blpExt);
        for (const ByteString& index : u2.blpU2MipMaps) levels.emplace_back(index, std::nullopt);
        return decodePaletteLevels(blp, u2.blpU2Palette, levels);
    });
}

// Goes through the whole chain, so a broken smaller level makes this fail although only the first
// is returned.
std::expected<DynamicImage, std::string> decodeBlp(const ByteString& bytes) {
    auto levels = decodeBlpMipmaps(bytes);
    if (!levels) return std::unexpected(std::move(levels.error()));
    if (levels->empty()) return std::unexpected(std::string("No data in BLP"));
    return std::move(levels->front());
}

// A file too large to be held in memory is an error like any other; IoError passes.
std::expected<std::vector<DynamicImage>, std::string> readBlpMipmaps(const std::string& path) {
    return withinMemory([&] { return decodeBlpMipmaps(readWholeFile(path)); });
}

std::expected<DynamicImage, std::string> readBlp(const std::string& path) {
    return withinMemory([&] { return decodeBlp(readWholeFile(path)); });
}

// Returns the rounded-up base-2 logarithm of the shorter side minus the rounded-down one of
// minimumSize. For a 300x500 image and a minimum of 20, the logarithms 8.23 and 4.32 become 9 and
// 4, giving 5. The result is negative when the minimum is well above the side: side 5 with minimum
// 100 gives 3 - 6 = -3.
std::int64_t mipMapsUpTo(std::int64_t minimumSize, const DynamicImage& image) {
    const int side = std::min(dynamicWidth(image), dynamicHeight(image));
    // An image without pixels has no logarithm to take.
    if (side <= 0) return 0;
    const double a = std::log(static_cast<double>(side)) / std::log(2.0);
    std::int64_t c = static_cast<std::int64_t>(a);
    if (static_cast<double>(c) < a) ++c;
    // A minimum of zero or less counts as 1, which keeps the logarithm defined.
    const double b = std::log(static_cast<double>(std::max<std::int64_t>(minimumSize, 1))) / std::log(2.0);
    std::int64_t f = static_cast<std::int64_t>(b);
    if (b < static_cast<double>(f)) --f;
    return c - f;
}

// ---------------------------------------------------------------------------------------
// Encoding and writing.

namespace {

// Shared by the palettized encoders and writers, whose callers give no quality, so a fixed 100 is
// passed.
BlpStruct palettized(std::int64_t levels, const DynamicImage& image) {
    return toBlpStruct(BlpCompression::BlpCompressionUncompressed, 100, levels, image);
}

// The structure is built inside the sink callback, so an exception thrown while building it passes
// through writeFileAtomically. The level count must be the one the structure was built with.
void writeBlp(const std::string& path, std::int64_t levels, const std::function<BlpStruct()>& structure) {
    writeFileAtomically(path, [&](const ByteSink& sink) { blpEncoder(levels, structure(), sink); });
}

}  // namespace

std::vector<std::uint8_t> encodeBlpJpeg(std::int64_t quality, std::int64_t levels, const DynamicImage& image) {
    return encodeBlp(levels, toBlpStruct(BlpCompression::BlpCompressionJPEG, quality, levels, image));
}

std::vector<std::uint8_t> encodeBlpUncompressedWithAlpha(std::int64_t levels, const DynamicImage& image) {
    return encodeBlp(levels, palettized(levels, image));
}

// Forwards the image unchanged, so the result is the same as from encodeBlpUncompressedWithAlpha.
std::vector<std::uint8_t> encodeBlpUncompressedWithoutAlpha(std::int64_t levels, const DynamicImage& image) {
    return encodeBlpUncompressedWithAlpha(levels, image);
}

void writeBlpJpeg(const std::string& path, std::int64_t quality, std::int64_t levels, const DynamicImage& image) {
    // The lambda refers to the arguments of this call, so it must not be kept after writeBlp
    // returns.
    writeBlp(path, levels, [&] { return toBlpStruct(BlpCompression::BlpCompressionJPEG, quality, levels, image); });
}

void writeBlpUncompressedWithAlpha(const std::string& path, std::int64_t levels, const DynamicImage& image) {
    writeBlp(path, levels, [&] { return palettized(levels, image); });
}

void writeBlpUncompressedWithoutAlpha(const std::string& path, std::int64_t levels, const DynamicImage& image) {
    writeBlpUncompressedWithAlpha(path, levels, image);
}

}  // namespace Codec::Picture::Blp
