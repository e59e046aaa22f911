#include "Codec/Picture/Blp/Internal/Encoder.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "Codec/Picture/ColorConvert.hpp"

namespace Codec::Picture::Blp::Internal {

// ---------------------------------------------------------------------------------------
// Mipmap chains.

namespace {

// The rounded mean of `count` channel bytes, summed in the order given.
std::uint8_t roundedMean(std::span<const std::uint8_t* const> pixels, int channel) {
    double sum = 0.0;
    for (const std::uint8_t* p : pixels) sum += static_cast<double>(p[channel]);
    return static_cast<std::uint8_t>(std::rint(sum / static_cast<double>(pixels.size())));
}

ImageRGBA8 boxHalving(const ImageRGBA8& s) {
    const int sw = s.width(), sh = s.height();
    const int w = detail::halved(sw), h = detail::halved(sh);
    const std::uint8_t* in = s.data().data();
    const auto at = [&](int x, int y) { return in + (static_cast<std::size_t>(y) * static_cast<std::size_t>(sw) + x) * 4; };
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    std::uint8_t* dst = out.data();
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x, dst += 4) {
            // The block's pixels that lie inside the source, in the order
            // (2x, 2y), (2x+1, 2y), (2x, 2y+1), (2x+1, 2y+1); all four unless a side is 1.
            std::array<const std::uint8_t*, 4> block{};
            std::size_t count = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    if (2 * x + dx < sw && 2 * y + dy < sh) block[count++] = at(2 * x + dx, 2 * y + dy);
                }
            }
            if (count == 0) continue;  // a source with a side of 0
            const std::span<const std::uint8_t* const> present(block.data(), count);
            for (int c = 0; c < 4; ++c) dst[c] = roundedMean(present, c);
        }
    }
    return ImageRGBA8(w, h, std::move(out));
}

}  // namespace

std::vector<ImageRGBA8> createMipMaps(const ImageRGBA8& source) {
    std::vector<ImageRGBA8> chain{source};
    while (chain.back().width() > 1 || chain.back().height() > 1) chain.push_back(boxHalving(chain.back()));
    return chain;
}

ByteString imageBytes(const ImageY8& plane) {
    // The plane's own buffer, kept alive through a copy of the image (copies share it).
    auto keep = std::make_shared<const ImageY8>(plane);
    const auto bytes = keep->data();
    return ByteString(keep, bytes.data(), bytes.size());
}

ImageY8 alphaPlane(const ImageRGBA8& image) { return unsafeExtractComponent(3, image); }

// ---------------------------------------------------------------------------------------
// Image to structure.

ByteString scanHeader(std::int64_t limit, const std::vector<ByteString>& streams) {
    if (streams.empty() || limit <= 0) return {};
    std::size_t shortest = streams.front().size();
    for (const ByteString& s : streams) shortest = std::min(shortest, s.size());
    const std::size_t end = std::min<std::uint64_t>(shortest, static_cast<std::uint64_t>(limit));
    const ByteString& first = streams.front();
    std::size_t length = 0;
    while (length < end && std::all_of(streams.begin() + 1, streams.end(),
                                       [&](const ByteString& s) { return s[length] == first[length]; })) {
        ++length;
    }
    return first.take(length);
}

// ---------------------------------------------------------------------------------------
// The writer.

namespace {

constexpr std::int64_t fixedPartSize = 156;
constexpr std::int64_t paletteEntries = 256;
constexpr std::size_t tableSlots = 16;

struct LevelEntry {
    std::int64_t offset;
    std::int64_t size;
};

// The byte strings of one level, in file order.
using LevelParts = std::vector<ByteString>;

std::vector<LevelParts> levelsOf(const BlpExt& ext) {
    std::vector<LevelParts> levels;
    if (const auto* jpeg = std::get_if<BlpJpeg>(&ext)) {
        for (const ByteString& level : jpeg->blpJpegData) levels.push_back({level});
    } else if (const auto* u1 = std::get_if<BlpUncompressed1>(&ext)) {
        for (const auto& [index, alpha] : u1->blpU1MipMaps) levels.push_back({index, alpha});
    } else {
        for (const ByteString& index : std::get<BlpUncompressed2>(ext).blpU2MipMaps) levels.push_back({index});
    }
    return levels;
}

std::int64_t payloadBase(const BlpExt& ext) {
    if (const auto* jpeg = std::get_if<BlpJpeg>(&ext)) {
        return fixedPartSize + 4 + static_cast<std::int64_t>(jpeg->blpJpegHeader.size());
    }
    return fixedPartSize + paletteEntries * 4;
}

std::uint32_t field32(std::int64_t value, const char* what) {
    if (value < 0 || value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
        throw std::length_error(std::string("BLP1 ") + what + " of " + std::to_string(value) +
                                " bytes does not fit in 32 bits");
    }
    return static_cast<std::uint32_t>(value);
}

void putWord(std::vector<std::uint8_t>& out, std::uint32_t w) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(w >> shift));
}

std::uint32_t compressionWord(BlpCompression c) { return c == BlpCompression::BlpCompressionJPEG ? 0 : 1; }

std::uint32_t pictureTypeWord(BlpPictureType t) {
    switch (t) {
        case BlpPictureType::JPEGType: return 2;
        case BlpPictureType::UncompressedWithAlpha: return 3;
        case BlpPictureType::UncompressedWithoutAlpha: return 5;
    }
    return 5;
}

// Header, both tables and the payload head, as one chunk.
std::vector<std::uint8_t> headChunk(const BlpStruct& blp, std::span<const LevelEntry> listed) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(payloadBase(blp.blpExt)));
    for (char c : {'B', 'L', 'P', '1'}) out.push_back(static_cast<std::uint8_t>(c));
    putWord(out, compressionWord(blp.blpCompression));
    putWord(out, static_cast<std::uint32_t>(8 * blp.blpFlags.size()));
    putWord(out, blp.blpWidth);
    putWord(out, blp.blpHeight);
    putWord(out, pictureTypeWord(blp.blpPictureType));
    putWord(out, blp.blpPictureSubType);
    // Slots past the listed levels repeat the last one, which a reader drops as a repeat;
    // with no level listed every slot is (0, 0), which a reader skips.
    const auto slot = [&](std::size_t i) {
        return listed.empty() ? LevelEntry{0, 0} : listed[std::min(i, listed.size() - 1)];
    };
    for (std::size_t i = 0; i < tableSlots; ++i) putWord(out, field32(slot(i).offset, "level offset"));
    for (std::size_t i = 0; i < tableSlots; ++i) putWord(out, field32(slot(i).size, "level size"));

    if (const auto* jpeg = std::get_if<BlpJpeg>(&blp.blpExt)) {
        putWord(out, field32(static_cast<std::int64_t>(jpeg->blpJpegHeader.size()), "JPEG header length"));
        out.insert(out.end(), jpeg->blpJpegHeader.begin(), jpeg->blpJpegHeader.end());
    } else {
        const auto& palette = std::holds_alternative<BlpUncompressed1>(blp.blpExt)
                                  ? std::get<BlpUncompressed1>(blp.blpExt).blpU1Palette
                                  : std::get<BlpUncompressed2>(blp.blpExt).blpU2Palette;
        for (std::size_t i = 0; i < static_cast<std::size_t>(paletteEntries); ++i) {
            const PixelRGBA8 p = i < palette.size() ? palette[i] : PixelRGBA8{0, 0, 0, 0};
            out.insert(out.end(), {p.r, p.g, p.b, p.a});
        }
    }
    return out;
}

}  // namespace

void blpEncoder(std::int64_t n, const BlpStruct& blp, const ByteSink& sink) {
    const std::vector<LevelParts> levels = levelsOf(blp.blpExt);
    const std::size_t stored = n <= 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, levels.size()));

    std::vector<LevelEntry> table;
    table.reserve(stored);
    std::int64_t offset = payloadBase(blp.blpExt);
    for (std::size_t i = 0; i < stored; ++i) {
        std::int64_t size = 0;
        for (const ByteString& part : levels[i]) size += static_cast<std::int64_t>(part.size());
        table.push_back({offset, size});
        offset += size;
    }

    const std::vector<std::uint8_t> head =
        headChunk(blp, std::span<const LevelEntry>(table).first(std::min(stored, tableSlots)));
    sink(head);
    for (std::size_t i = 0; i < stored; ++i) {
        for (const ByteString& part : levels[i]) {
            if (!part.empty()) sink(part.span());
        }
    }
}

std::vector<std::uint8_t> encodeBlp(std::int64_t n, const BlpStruct& blp) {
    std::vector<std::uint8_t> out;
    blpEncoder(n, blp, [&](std::span<const std::uint8_t> chunk) { out.insert(out.end(), chunk.begin(), chunk.end()); });
    return out;
}

}  // namespace Codec::Picture::Blp::Internal
