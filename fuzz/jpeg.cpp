// decodeJpegWithMetadata (or decodeJpeg, by the last byte's low bit) over arbitrary
// bytes. With bit 1 set, a small decoded image is encoded again at a quality taken from
// the high bits and must read back with its size.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Codec/Picture/Jpeg.hpp"
#include "FuzzSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Codec::Picture;
    const std::uint8_t selector = OrvaneFuzz::selector(data, size);
    std::expected<DynamicImage, std::string> image;
    if (selector & 1) {
        image = decodeJpeg({data, size});
    } else {
        auto withMetadata = decodeJpegWithMetadata({data, size});
        if (withMetadata) image = std::move(withMetadata->first);
        else image = std::unexpected(std::move(withMetadata.error()));
    }
    if (!image) return 0;
    OrvaneFuzz::forcePixels(*image);
    if (!(selector & 2) || !OrvaneFuzz::worthReencoding(*image)) return 0;
    const int quality = 1 + (selector >> 2) * 99 / 63;
    std::vector<std::uint8_t> encoded;
    if (const auto* cmyk = std::get_if<ImageCMYK8>(&*image)) {
        encoded = encodeDirectJpegAtQualityWithMetadata(static_cast<std::uint8_t>(quality), {}, *cmyk);
    } else {
        encoded = encodeJpegAtQuality(quality, *image);
    }
    const auto again = decodeJpeg(encoded);
    if (!again) OrvaneFuzz::fail("an encoded JPEG does not decode");
    OrvaneFuzz::checkSameSize(*image, *again);
    return 0;
}
