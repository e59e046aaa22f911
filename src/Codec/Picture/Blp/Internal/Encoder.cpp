/*
 * Builds BLP1 payloads from images and serialises them in two separate stages. Going in, the
 * picture is converted to RGBA and either each mipmap level is JPEG-encoded and the beginning
 * shared by the streams is split off, or the colours are quantised once and the index and alpha
 * planes are halved. Going out, level offsets and sizes are computed first, then the head and the
 * level bytes are handed to a sink in that order. The two stages meet only in the structure, and
 * both treat their level limit n differently when it is zero or negative. The head size assumed
 * for the offsets must equal the bytes the head really produces.
 */
#include "Codec/Picture/Blp/Internal/Encoder.hpp"

#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>

#include "Codec/Picture/Blp/Internal/Convert.hpp"
#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/Jpeg.hpp"
#include "Codec/Picture/Metadata.hpp"
#include "Codec/Picture/Quantize.hpp"

namespace Codec::Picture::Blp::Internal {

// ---------------------------------------------------------------------------------------
// Mipmap chains.

namespace {

// rint(sum / 4) with ties to even, which is what the double mean of four bytes gives.
// A block of two pixels (where a side is 1) counts each of them twice, and so gets
// rint(sum / 2) the same way.
std::uint8_t meanOfFour(unsigned sum) { return static_cast<std::uint8_t>((sum + 1 + ((sum >> 2) & 1)) >> 2); }

// Averages 2x2 blocks channel by channel, alpha included and without weighting colour by it. An
// odd side loses its last row or column: a width of 5 gives 2, read from columns 0 to 3. A source
// with a zero side yields a zero-filled image whose sides are at least 1.
ImageRGBA8 boxHalving(const ImageRGBA8& s) {
    const int sw = s.width(), sh = s.height();
    const int w = detail::halved(sw), h = detail::halved(sh);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
    if (sw == 0 || sh == 0) return ImageRGBA8(w, h, std::move(out));  // no pixel to average
    const std::size_t stride = static_cast<std::size_t>(sw) * 4;
    // An offset of 0 on a side of length 1 makes the block read the same pixel again instead of a
    // neighbour outside the image, so the sum always has four terms.
    const std::size_t right = sw > 1 ? 4 : 0, down = sh > 1 ? stride : 0;
    const std::uint8_t* in = s.data().data();
    std::uint8_t* dst = out.data();
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* top = in + static_cast<std::size_t>(2 * y) * stride;
        const std::uint8_t* bottom = top + down;
        for (int x = 0; x < w; ++x, dst += 4, top += 8, bottom += 8) {
            for (int c = 0; c < 4; ++c) dst[c] = meanOfFour(top[c] + top[right + c] + bottom[c] + bottom[right + c]);
        }
    }
    return ImageRGBA8(w, h, std::move(out));
}

}  // namespace

std::vector<ImageRGBA8> createMipMaps(const ImageRGBA8& source) {
    // Each level is computed from the rounded level before it, not from the source: 5x3 gives 2x1,
    // then 1x1. The source is always present, so callers may rely on a chain that is not empty.
    std::vector<ImageRGBA8> chain{source};
    while (chain.back().width() > 1 || chain.back().height() > 1) chain.push_back(boxHalving(chain.back()));
    return chain;
}

ByteString imageBytes(const ImageY8& plane) {
    // The plane's own buffer, kept alive through a copy of the image (copies share it).
    auto keep = std::make_shared<const ImageY8>(plane);
    // The pointer is taken from the kept image, so it refers to the very object that the result
    // owns.
    const auto bytes = keep->data();
    return ByteString(keep, bytes.data(), bytes.size());
}

ImageY8 alphaPlane(const ImageRGBA8& image) { return unsafeExtractComponent(3, image); }

// ---------------------------------------------------------------------------------------
// Image to structure.

ByteString scanHeader(std::int64_t limit, const std::vector<ByteString>& streams) {
    if (streams.empty() || limit <= 0) return {};
    // The shortest stream bounds the scan, so indexing at the current length stays inside every
    // stream.
    std::size_t shortest = streams.front().size();
    for (const ByteString& s : streams) shortest = std::min(shortest, s.size());
    const std::size_t end = std::min<std::uint64_t>(shortest, static_cast<std::uint64_t>(limit));
    const ByteString& first = streams.front();
    std::size_t length = 0;
    // Compares one byte position across all streams at a time. With a single stream the range
    // after the first is empty and the test holds, so the scan runs to the end bound. Streams 1 2
    // 3 and 1 2 4 with limit 10 give length 2.
    while (length < end && std::all_of(streams.begin() + 1, streams.end(),
                                       [&](const ByteString& s) { return s[length] == first[length]; })) {
        ++length;
    }
    return first.take(length);
}

namespace {

// Upper bound on the shared JPEG header; short streams lower it further in jpegExt.
constexpr std::int64_t sharedHeaderLimit = 624;

// Here n <= 0 means the whole chain, whereas blpEncoder stores nothing for it. With a chain of 10,
// n = 3 keeps 3 and n = 20 keeps 10. The result is at least 1 for a chain that is not empty, which
// jpegExt needs for distinct.back().
std::size_t keptLevels(std::int64_t n, std::size_t chainLength) {
    return n <= 0 ? chainLength : static_cast<std::size_t>(std::min<std::uint64_t>(n, chainLength));
}

BlpExt jpegExt(BlpPictureType pictureType, std::int64_t quality, std::int64_t n, const ImageRGBA8& image) {
    // Alpha is forced to 255 before the chain is built, so no level carries the source's alpha
    // unless the picture type asks for it.
    const ImageRGBA8 prepared =
        pictureType == BlpPictureType::UncompressedWithAlpha
            ? image
            : pixelMap<PixelRGBA8>([](PixelRGBA8 p) { return PixelRGBA8{p.r, p.g, p.b, 255}; }, image);
    const std::vector<ImageRGBA8> chain = createMipMaps(prepared);
    // The narrowing wraps modulo 256, so 300 becomes 44; the metadata records this wrapped value,
    // the one the encoder really uses.
    const auto q8 = static_cast<std::uint8_t>(quality);
    const Metadatas metadata = Metadatas::singleton(Unknown{"JPEG Quality"}, Int{q8});

    // Repeated entries are the same level, so each distinct level is encoded once.
    std::vector<ByteString> distinct;
    for (std::size_t i = 0, kept = keptLevels(n, chain.size()); i < kept; ++i) {
        distinct.push_back(
            ByteString::fromVector(encodeDirectJpegAtQualityWithMetadata(q8, metadata, toBlpCMYK8(chain[i]))));
    }
    std::vector<ByteString> streams = distinct;
    streams.resize(chain.size(), distinct.back());

    // Every level keeps at least one byte of its own: a level of size 0 would be skipped
    // by a reader, and a file whose streams are all equal would hold no readable level.
    std::size_t shortest = distinct.front().size();
    for (const ByteString& s : distinct) shortest = std::min(shortest, s.size());
    // With streams of 700 and 500 bytes the limit is 499. An empty stream would give -1, for which
    // scanHeader returns an empty header.
    const std::int64_t limit = std::min<std::int64_t>(sharedHeaderLimit, static_cast<std::int64_t>(shortest) - 1);

    // Scanning only the distinct streams gives the same prefix as scanning the padded list, since
    // repeats add no new bytes to compare.
    BlpJpeg ext{scanHeader(limit, distinct), {}};
    for (const ByteString& s : streams) ext.blpJpegData.push_back(s.drop(ext.blpJpegHeader.size()));
    return ext;
}

// Keeps one pixel per block instead of averaging, because the mean of two palette indexes would
// name an unrelated colour. Alpha planes take the same route, so each alpha sample comes from the
// same source pixel as its index.
std::vector<ByteString> levelBytes(std::int64_t n, const ImageY8& plane) {
    std::vector<ByteString> out;
    for (const ImageY8& level : limitMipMaps(n, createMipMapsIndexed(plane))) out.push_back(imageBytes(level));
    return out;
}

BlpExt palettizedExt(BlpPictureType pictureType, std::int64_t n, const ImageRGBA8& image) {
    const ImageRGB8 colours = pixelMap<PixelRGB8>([](PixelRGBA8 p) { return dropTransparency(p); }, image);
    const PaletteOptions options{PaletteCreationMethod::MedianMeanCut, true, 256};
    const auto [indexes, paletteImage] = palettize(options, colours);

    std::vector<PixelRGBA8> palette;
    const auto colourData = paletteImage.data();
    for (std::size_t i = 0; i + 2 < colourData.size(); i += 3) {
        // Swaps red and blue so that field order becomes file order: the colour (10, 20, 30) is
        // held as r = 30, g = 20, b = 10 and is later written as 30 20 10 255.
        palette.push_back({colourData[i + 2], colourData[i + 1], colourData[i], 255});
    }

    const std::vector<ByteString> indexLevels = levelBytes(n, indexes);
    // JPEGType also ends up here when the compression is uncompressed, and gets no alpha plane.
    if (pictureType != BlpPictureType::UncompressedWithAlpha) return BlpUncompressed2{std::move(palette), indexLevels};
    const std::vector<ByteString> alphaLevels = levelBytes(n, alphaPlane(image));
    BlpUncompressed1 ext{std::move(palette), {}};
    // Pairing by position relies on both planes having the image's size and the same n, which
    // gives the two lists equal length.
    for (std::size_t i = 0; i < indexLevels.size(); ++i) ext.blpU1MipMaps.emplace_back(indexLevels[i], alphaLevels[i]);
    return ext;
}

// Decides by the image's pixel format alone: an RGBA image that is fully opaque still counts as
// having alpha.
bool kindHasAlpha(const DynamicImage& image) {
    return std::holds_alternative<ImageYA8>(image) || std::holds_alternative<ImageYA16>(image) ||
           std::holds_alternative<ImageRGBA8>(image) || std::holds_alternative<ImageRGBA16>(image);
}

}  // namespace

BlpExt toBlpExt(BlpCompression compression, BlpPictureType pictureType, std::int64_t quality, std::int64_t n,
                const ImageRGBA8& image) {
    return compression == BlpCompression::BlpCompressionJPEG ? jpegExt(pictureType, quality, n, image)
                                                             : palettizedExt(pictureType, n, image);
}

BlpStruct toBlpStruct(BlpCompression compression, std::int64_t quality, std::int64_t n, const DynamicImage& image) {
    const bool alpha = kindHasAlpha(image);
    // The picture type records only whether there is alpha, even under JPEG compression; jpegExt
    // reads it to decide whether to keep the alpha channel.
    const BlpPictureType pictureType =
        alpha ? BlpPictureType::UncompressedWithAlpha : BlpPictureType::UncompressedWithoutAlpha;
    return BlpStruct{compression,
                     alpha ? std::vector<BlpFlag>{BlpFlag::BlpFlagAlphaChannel} : std::vector<BlpFlag>{},
                     static_cast<std::uint32_t>(dynamicWidth(image)),
                     static_cast<std::uint32_t>(dynamicHeight(image)),
                     pictureType,
                     5,
                     toBlpExt(compression, pictureType, quality, n, convertRGBA8(image))};
}

// ---------------------------------------------------------------------------------------
// The writer.

namespace {

// Bytes before the payload head: 4 for the magic, 6 header words (24) and 32 table words (128).
constexpr std::int64_t fixedPartSize = 156;
constexpr std::int64_t paletteEntries = 256;
constexpr std::size_t tableSlots = 16;

// Offsets count from the start of the file. Both fields are 64 bits wide so that sums can exceed
// the 32-bit range and be rejected by field32 instead of wrapping.
struct LevelEntry {
    std::int64_t offset;
    std::int64_t size;
};

// The byte strings of one level, in file order.
using LevelParts = std::vector<ByteString>;

// For levels with alpha the index bytes come before the alpha bytes, and blpEncoder writes the
// parts in this order.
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

// File position of the first level, which must match the length of headChunk's result. A
// palettized file gives 156 + 1024 = 1180; a JPEG file with a 100-byte header gives 156 + 4 + 100
// = 260.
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

// Least significant byte first, whatever the machine's byte order: 0x01020304 goes out as 04 03 02
// 01.
void putWord(std::vector<std::uint8_t>& out, std::uint32_t w) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(w >> shift));
}

std::uint32_t compressionWord(BlpCompression c) { return c == BlpCompression::BlpCompressionJPEG ? 0 : 1; }

// The file's codes differ from the enumeration's indices, so a plain cast of the value would write
// wrong words.
std::uint32_t pictureTypeWord(BlpPictureType t) {
    switch (t) {
        case BlpPictureType::JPEGType: return 2;
        case BlpPictureType::UncompressedWithAlpha: return 3;
        case BlpPictureType::UncompressedWithoutAlpha: return 5;
    }
    return 5;
}

// The 16 offsets and the 16 sizes of the tables. Slots past the listed levels repeat the
// last one, which a reader drops as a repeat; with no level listed every slot is (0, 0),
// which a reader skips.
std::vector<std::uint32_t> tableWords(std::span<const LevelEntry> listed) {
    std::vector<std::uint32_t> words;
    const auto slot = [&](std::size_t i) {
        return listed.empty() ? LevelEntry{0, 0} : listed[std::min(i, listed.size() - 1)];
    };
    for (std::size_t i = 0; i < tableSlots; ++i) words.push_back(field32(slot(i).offset, "level offset"));
    for (std::size_t i = 0; i < tableSlots; ++i) words.push_back(field32(slot(i).size, "level size"));
    return words;
}

// Header, both tables and the payload head, as one chunk.
std::vector<std::uint8_t> headChunk(const BlpStruct& blp, const std::vector<std::uint32_t>& tables,
                                    std::uint32_t jpegHeaderLength) {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(payloadBase(blp.blpExt)));
    for (char c : {'B', 'L', 'P', '1'}) out.push_back(static_cast<std::uint8_t>(c));
    putWord(out, compressionWord(blp.blpCompression));
    // One flag gives 8 and an empty list gives 0; the word depends only on the list's length.
    putWord(out, static_cast<std::uint32_t>(8 * blp.blpFlags.size()));
    putWord(out, blp.blpWidth);
    putWord(out, blp.blpHeight);
    putWord(out, pictureTypeWord(blp.blpPictureType));
    putWord(out, blp.blpPictureSubType);
    for (std::uint32_t w : tables) putWord(out, w);

    if (const auto* jpeg = std::get_if<BlpJpeg>(&blp.blpExt)) {
        putWord(out, jpegHeaderLength);
        out.insert(out.end(), jpeg->blpJpegHeader.begin(), jpeg->blpJpegHeader.end());
    } else {
        const auto& palette = std::holds_alternative<BlpUncompressed1>(blp.blpExt)
                                  ? std::get<BlpUncompressed1>(blp.blpExt).blpU1Palette
                                  : std::get<BlpUncompressed2>(blp.blpExt).blpU2Palette;
        // Exactly 256 entries are written whatever the palette's length: missing ones become four
        // zero bytes and extra ones are left out. The level offsets count on these 1024 bytes.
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
    // The cast to unsigned is reached only for positive n, and asking for more levels than exist
    // stores them all.
    const std::size_t stored = n <= 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(n, levels.size()));

    std::vector<LevelEntry> table;
    table.reserve(stored);
    // Levels lie back to back after the head. A 2x2 palettized picture with alpha has level 0 at
    // 1180 with 4 + 4 bytes and level 1 at 1188 with 1 + 1.
    std::int64_t offset = payloadBase(blp.blpExt);
    for (std::size_t i = 0; i < stored; ++i) {
        std::int64_t size = 0;
        for (const ByteString& part : levels[i]) size += static_cast<std::int64_t>(part.size());
        table.push_back({offset, size});
        offset += size;
    }

    // Every 32-bit field is checked before the first byte goes out.
    const auto* jpeg = std::get_if<BlpJpeg>(&blp.blpExt);
    const std::uint32_t jpegHeaderLength =
        jpeg ? field32(static_cast<std::int64_t>(jpeg->blpJpegHeader.size()), "JPEG header length") : 0;
    // The table lists at most 16 levels; the loop below still writes every stored level.
    const std::vector<std::uint32_t> tables =
        tableWords(std::span<const LevelEntry>(table).first(std::min(stored, tableSlots)));

    sink(headChunk(blp, tables, jpegHeaderLength));
    for (std::size_t i = 0; i < stored; ++i) {
        for (const ByteString& part : levels[i]) {
            // Skipping an empty part leaves the offsets right, as it added 0 to its level's size.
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
