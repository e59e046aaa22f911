// Decodes an image of any format (recognised by its first bytes), encodes it as BLP1 both
// ways and reads both files back. The last byte chooses the JPEG quality (its value) and
// the level count (1 to 8, from its top three bits). Whatever the image, both files must
// decode; a palettized file holds min(count, chain length) levels of the halving chain
// and keeps the alpha plane exactly; a JPEG file's first level has the image's size, and
// an image with a side JPEG cannot hold is refused with an exception.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Bmp.hpp"
#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/Gif.hpp"
#include "Codec/Picture/Jpeg.hpp"
#include "Codec/Picture/Png.hpp"
#include "Codec/Picture/Tiff.hpp"
#include "FuzzSupport.hpp"

namespace {

using namespace Codec::Picture;

bool startsWith(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

std::optional<DynamicImage> decodeAny(std::span<const std::uint8_t> bytes) {
    std::expected<DynamicImage, std::string> image = std::unexpected(std::string());
    if (startsWith(bytes, "\x89PNG")) image = decodePng(bytes);
    else if (startsWith(bytes, "\xFF\xD8")) image = decodeJpeg(bytes);
    else if (startsWith(bytes, "GIF8")) image = decodeGif(bytes);
    else if (startsWith(bytes, "BM")) image = decodeBmp(bytes);
    else if (startsWith(bytes, "II*") || startsWith(bytes, "MM")) image = decodeTiff(bytes);
    else if (startsWith(bytes, "BLP1")) image = Blp::decodeBlp(ByteString::copyOf(bytes));
    if (!image) return std::nullopt;
    return std::move(*image);
}

bool hasAlpha(const DynamicImage& image) {
    return std::holds_alternative<ImageYA8>(image) || std::holds_alternative<ImageYA16>(image) ||
           std::holds_alternative<ImageRGBA8>(image) || std::holds_alternative<ImageRGBA16>(image);
}

std::int64_t chainLength(int w, int h) {
    std::int64_t n = 1;
    while (w > 1 || h > 1) {
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
        ++n;
    }
    return n;
}

std::vector<DynamicImage> readBack(const std::vector<std::uint8_t>& file) {
    auto levels = Blp::decodeBlpMipmaps(ByteString::copyOf(file));
    if (!levels) OrvaneFuzz::fail("a BLP1 file written by the library does not decode");
    for (const DynamicImage& level : *levels) OrvaneFuzz::forcePixels(level);
    return std::move(*levels);
}

void checkPalettized(const DynamicImage& image, std::int64_t count) {
    const std::vector<DynamicImage> levels = readBack(Blp::encodeBlpUncompressedWithAlpha(count, image));
    int w = dynamicWidth(image), h = dynamicHeight(image);
    const std::int64_t expected = std::min({count, chainLength(w, h), std::int64_t{16}});
    if (static_cast<std::int64_t>(levels.size()) != expected) OrvaneFuzz::fail("palettized level count");
    for (const DynamicImage& level : levels) {
        if (dynamicWidth(level) != w || dynamicHeight(level) != h) OrvaneFuzz::fail("palettized level size");
        w = std::max(1, w / 2);
        h = std::max(1, h / 2);
    }
    if (!hasAlpha(image)) return;
    const ImageRGBA8 source = convertRGBA8(image);
    const ImageRGBA8 first = convertRGBA8(levels.front());
    for (std::size_t i = 3; i < source.data().size(); i += 4) {
        if (source.data()[i] != first.data()[i]) OrvaneFuzz::fail("palettized alpha changed");
    }
}

// JPEG cannot hold a side above 65500; the encoder then throws instead of writing a file.
constexpr int maxJpegSide = 65500;

void checkJpeg(const DynamicImage& image, std::int64_t quality, std::int64_t count) {
    const bool fits = dynamicWidth(image) <= maxJpegSide && dynamicHeight(image) <= maxJpegSide;
    std::vector<std::uint8_t> file;
    try {
        file = Blp::encodeBlpJpeg(quality, count, image);
    } catch (const std::runtime_error&) {
        if (fits) OrvaneFuzz::fail("the JPEG encoder refused an image it can hold");
        return;
    }
    if (!fits) OrvaneFuzz::fail("a JPEG level with a side above 65500 was written");
    const std::vector<DynamicImage> levels = readBack(file);
    const std::int64_t most = std::min({count, chainLength(dynamicWidth(image), dynamicHeight(image)), std::int64_t{16}});
    if (static_cast<std::int64_t>(levels.size()) > most) OrvaneFuzz::fail("JPEG level count");
    // Levels whose whole stream is the shared header are stored empty and skipped.
    if (!levels.empty()) OrvaneFuzz::checkSameSize(image, levels.front());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto image = decodeAny({data, size});
    if (!image || !OrvaneFuzz::worthReencoding(*image)) return 0;
    const std::uint8_t selector = OrvaneFuzz::selector(data, size);
    const std::int64_t count = 1 + (selector >> 5);
    checkPalettized(*image, count);
    checkJpeg(*image, selector, count);
    return 0;
}
