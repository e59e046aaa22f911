// decodeGif over arbitrary bytes. With the last byte's low bit set, a small decoded image
// is written as GIF again and must read back with its size. A frame placed past the
// screen can grow the image beyond the 65535 pixels a GIF side holds; the writer refuses
// such an image.
#include <cstddef>
#include <cstdint>

#include "Codec/Picture/Gif.hpp"
#include "FuzzSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Codec::Picture;
    const auto image = decodeGif({data, size});
    if (!image) return 0;
    OrvaneFuzz::forcePixels(*image);
    if (!(OrvaneFuzz::selector(data, size) & 1) || !OrvaneFuzz::worthReencoding(*image)) return 0;
    const bool fits = dynamicWidth(*image) <= 65535 && dynamicHeight(*image) <= 65535;
    const auto encoded = encodeGif(*image);
    if (encoded.has_value() != fits) OrvaneFuzz::fail("the GIF writer's refusal does not match the image's size");
    if (!encoded) return 0;
    const auto again = decodeGif(*encoded);
    if (!again) OrvaneFuzz::fail("an encoded GIF does not decode");
    OrvaneFuzz::checkSameSize(*image, *again);
    return 0;
}
