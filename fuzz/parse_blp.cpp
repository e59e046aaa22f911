// parseBlp over arbitrary bytes: every view of a parsed structure must lie inside the
// input. The last byte's low bit also renders the structure both ways.
#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "Codec/Picture/Blp/Internal/Data.hpp"
#include "Codec/Picture/Blp/Internal/Parser.hpp"
#include "FuzzSupport.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp::Internal;

// An empty view returns before the pointer test, since it reads no byte and its pointer need not
// lie in the input. The order of the comparisons matters: view.data() is known to be at most end
// before end - view.data() is cast to an unsigned size, where a negative difference would turn
// huge.
void checkView(const ByteString& input, const ByteString& view) {
    if (view.empty()) return;
    const std::uint8_t* begin = input.data();
    const std::uint8_t* end = begin + input.size();
    if (view.data() < begin || view.data() > end || view.size() > static_cast<std::size_t>(end - view.data())) {
        OrvaneFuzz::fail("a parsed view lies outside the input");
    }
    // The volatile sink stops the compiler from dropping the loop, so each byte of the view is
    // really read.
    volatile std::uint8_t sink = 0;
    for (const std::uint8_t b : view) sink = sink ^ b;
}

void checkStruct(const ByteString& input, const BlpStruct& blp) {
    if (const auto* jpeg = std::get_if<BlpJpeg>(&blp.blpExt)) {
        checkView(input, jpeg->blpJpegHeader);
        for (const ByteString& level : jpeg->blpJpegData) checkView(input, level);
        if (jpeg->blpJpegData.size() > 16) OrvaneFuzz::fail("more than 16 levels");
    } else if (const auto* u1 = std::get_if<BlpUncompressed1>(&blp.blpExt)) {
        // Index bytes are used directly as palette positions when pixels are made, so 256 entries
        // cover every value from 0 to 255.
        if (u1->blpU1Palette.size() != 256) OrvaneFuzz::fail("palette is not 256 entries");
        for (const auto& [index, alpha] : u1->blpU1MipMaps) {
            checkView(input, index);
            checkView(input, alpha);
            // Each pixel takes one index byte and one alpha byte, hence equal lengths.
            if (index.size() != alpha.size()) OrvaneFuzz::fail("index and alpha parts differ in size");
        }
        if (u1->blpU1MipMaps.size() > 16) OrvaneFuzz::fail("more than 16 levels");
    } else {
        const auto& u2 = std::get<BlpUncompressed2>(blp.blpExt);
        if (u2.blpU2Palette.size() != 256) OrvaneFuzz::fail("palette is not 256 entries");
        for (const ByteString& index : u2.blpU2MipMaps) checkView(input, index);
        if (u2.blpU2MipMaps.size() > 16) OrvaneFuzz::fail("more than 16 levels");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteString input = ByteString::copyOf({data, size});
    const auto parsed = parseBlp(input);
    if (!parsed) {
        // A refusal must carry a reason, because decodeBlpMipmaps hands this text on to its
        // caller.
        if (parsed.error().empty()) OrvaneFuzz::fail("empty parse error message");
        return 0;
    }
    checkStruct(input, *parsed);
    if (OrvaneFuzz::selector(data, size) & 1) {
        // Storing the combined length in a volatile keeps both renderings in use.
        volatile std::size_t sink = showt(*parsed).size() + show(*parsed).size();
        (void)sink;
    }
    return 0;
}
