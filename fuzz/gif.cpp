// decodeGif over arbitrary bytes. With the last byte's low bit set, a small decoded image
// is written as GIF again and must read back with its size.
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
    const auto encoded = encodeGif(*image);
    if (!encoded) OrvaneFuzz::fail("a decoded GIF image cannot be encoded");
    const auto again = decodeGif(*encoded);
    if (!again) OrvaneFuzz::fail("an encoded GIF does not decode");
    OrvaneFuzz::checkSameSize(*image, *again);
    return 0;
}
