// decodeTiff over arbitrary bytes. With the last byte's low bit set, a small decoded image
// is written as TIFF again and must read back with its size and pixel kind.
#include <cstddef>
#include <cstdint>

#include "Codec/Picture/Tiff.hpp"
#include "FuzzSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Codec::Picture;
    const auto image = decodeTiff({data, size});
    if (!image) return 0;
    OrvaneFuzz::forcePixels(*image);
    if (!(OrvaneFuzz::selector(data, size) & 1) || !OrvaneFuzz::worthReencoding(*image)) return 0;
    const auto again = decodeTiff(encodeTiff(*image));
    if (!again) OrvaneFuzz::fail("an encoded TIFF does not decode");
    OrvaneFuzz::checkSameSize(*image, *again);
    if (again->index() != image->index()) OrvaneFuzz::fail("TIFF round trip changed the pixel kind");
    return 0;
}
