// decodePng over arbitrary bytes. With the last byte's low bit set, a small decoded image
// is written as PNG again and must read back equal: the writer keeps every kind the
// reader gives.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <variant>

#include "Codec/Picture/Png.hpp"
#include "FuzzSupport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Codec::Picture;
    const auto image = decodePng({data, size});
    if (!image) return 0;
    OrvaneFuzz::forcePixels(*image);
    if (!(OrvaneFuzz::selector(data, size) & 1) || !OrvaneFuzz::worthReencoding(*image)) return 0;
    const auto encoded = encodePng(*image);
    if (!encoded) OrvaneFuzz::fail("a decoded PNG image cannot be encoded");
    const auto again = decodePng(*encoded);
    if (!again) OrvaneFuzz::fail("an encoded PNG does not decode");
    if (again->index() != image->index()) OrvaneFuzz::fail("PNG round trip changed the pixel kind");
    const bool same = std::visit(
        [&](const auto& a) {
            const auto& b = std::get<std::decay_t<decltype(a)>>(*again);
            return a.width() == b.width() && a.height() == b.height() && std::ranges::equal(a.data(), b.data());
        },
        *image);
    if (!same) OrvaneFuzz::fail("PNG round trip changed the pixels");
    return 0;
}
