// decodeBlpMipmaps (or decodeBlp, chosen by the last byte's low bit) over arbitrary
// bytes, computing every level's pixels.
#include <cstddef>
#include <cstdint>

#include "Codec/Picture/Blp.hpp"
#include "FuzzSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Codec::Picture;
    const ByteString input = ByteString::copyOf({data, size});
    if (OrvaneFuzz::selector(data, size) & 1) {
        const auto first = Blp::decodeBlp(input);
        if (first) OrvaneFuzz::forcePixels(*first);
        return 0;
    }
    const auto levels = Blp::decodeBlpMipmaps(input);
    if (!levels) return 0;
    if (levels->size() > 16) OrvaneFuzz::fail("more than 16 levels");
    for (const DynamicImage& level : *levels) OrvaneFuzz::forcePixels(level);
    return 0;
}
