// BMP reading and writing, without a library.
//
// Sections: little-endian access, the headers, pixel decoding (uncompressed, bit fields,
// RLE), reading, writing.
#include "Codec/Picture/Bmp.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/FormatSupport.hpp"

namespace Codec::Picture {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Turns BMP bytes into a DynamicImage and back. decodeBmp has readHeader check the headers, masks
// and palette into a Header, then hands the pixels to decodeRle or decodeUncompressed; both finish
// in decodeRows, which puts file rows into top-to-bottom order. The little-endian readers and the
// row decoders do no bounds checks, so the size checks in readHeader and decodeBmp have to run
// before them. Errors while reading travel as std::expected texts, and those made by failure
// already carry the "BMP: " prefix. encodeBmp goes the other way: it picks a layout from the pixel
// kind, converts to RGBA8 and appends headers and rows through Writer.
std::unexpected<std::string> failure(std::string text) { return std::unexpected("BMP: " + std::move(text)); }

// ---------------------------------------------------------------------------------------
// Little-endian access; callers have checked that the bytes are there.

std::uint16_t u16(Bytes b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
// Each byte is widened to 32 unsigned bits before its shift; shifted as a plain int, a top byte of
// 0x80 or more would land in the sign bit.
std::uint32_t u32(Bytes b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
// Reinterprets the 32 bits as two's complement, so FF FF FF FF reads as -1. The height field
// depends on this, as its sign carries the row order.
std::int32_t i32(Bytes b, std::size_t at) { return static_cast<std::int32_t>(u32(b, at)); }

// ---------------------------------------------------------------------------------------
// Headers.

constexpr std::size_t fileHeaderSize = 14;
constexpr std::uint32_t coreHeaderSize = 12;
constexpr std::uint32_t infoHeaderSize = 40;
constexpr std::uint32_t v4HeaderSize = 108;

// Header::compression holds the raw field from the file, so it can have a value outside this list
// until the switch in readHeader has refused it.
enum Compression : std::uint32_t { biRgb = 0, biRle8 = 1, biRle4 = 2, biBitfields = 3, biAlphaBitfields = 6 };

struct Masks {
    std::uint32_t r, g, b, a;
};

// What readHeader has validated. The decoders rely on it without checking again: width is not
// negative, pixelOffset lies inside the file or at its end, and bitCount suits the compression.
struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0;  // always positive here
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = biRgb;
    // Counted from the start of the file, not from the end of the headers.
    std::uint32_t pixelOffset = 0;
    Masks masks{};
    // Filled only for 8 bits per pixel or fewer, and may hold fewer than 2^bitCount entries;
    // paletteColour covers indices beyond it.
    std::vector<PixelRGB8> palette;
};

// Refusing unlisted sizes also bounds headerSize to 124, so the sums made with it afterwards
// cannot overflow.
bool knownHeaderSize(std::uint32_t size) {
    return size == coreHeaderSize || size == infoHeaderSize || size == 52 || size == 56 || size == v4HeaderSize ||
           size == 124;
}

// Used for uncompressed images, which carry no masks of their own. 16 bits means 5-5-5 with the
// top bit ignored, and the alpha mask of 0 makes 32-bit pixels decode as RGB8 with their fourth
// byte dropped.
Masks defaultMasks(int bitCount) {
    if (bitCount == 16) return {0x7C00, 0x03E0, 0x001F, 0};
    return {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
}

// The masks of a BI_BITFIELDS or BI_ALPHABITFIELDS image: R, G, B and A one after the
// other, in the header as far as it has room and then right after it. A header with room
// for the alpha mask gives it for either compression. `end` becomes the first byte after.
std::expected<Masks, std::string> readMasks(Bytes file, std::uint32_t headerSize, std::uint32_t compression,
                                            std::size_t& end) {
    // Byte 54 in every case: the larger headers keep their masks exactly where a 40-byte header
    // ends, so one position serves both placements.
    const std::size_t at = fileHeaderSize + infoHeaderSize;
    // Number of masks the header itself has room for: 40 bytes give 0, 52 give 3, 56 give 4, and
    // 108 give 17, capped to 4. The subtraction needs headerSize >= 40, which holds because a
    // 12-byte core header leaves the compression at biRgb and never gets here.
    const std::size_t inHeader = std::min<std::size_t>((headerSize - infoHeaderSize) / 4, 4);
    const std::size_t count = std::max<std::size_t>(compression == biAlphaBitfields ? 4 : 3, inHeader);
    if (file.size() < at + 4 * count) return failure("the colour masks run past the end of the file");
    // Masks that follow a 40-byte header push the end from 54 to 66, or to 70 with alpha. For
    // larger headers the end stays at the header's own end, since the masks lie within it.
    end = std::max(end, at + 4 * count);
    return Masks{u32(file, at), u32(file, at + 4), u32(file, at + 8), count == 4 ? u32(file, at + 12) : 0};
}

// `start` is the first byte after the header and any masks. The entry count is the smallest of
// three limits: what the bit depth can address, what the header declares, and what fits before the
// pixels.
std::expected<std::vector<PixelRGB8>, std::string> readPalette(Bytes file, const Header& h, std::size_t start,
                                                               std::uint32_t colorsUsed, bool core) {
    const std::size_t entrySize = core ? 3 : 4;
    const std::size_t full = std::size_t{1} << h.bitCount;
    // A declared count of 0 stands for the full palette. A larger count than the indices can reach
    // is cut to `full`, which also keeps the allocation at 256 entries or fewer.
    std::size_t count = colorsUsed == 0 ? full : std::min<std::size_t>(colorsUsed, full);
    // Writers that leave out unused entries say so by where the pixels start.
    const std::size_t limit = std::min<std::size_t>(h.pixelOffset, file.size());
    // With 4 bits, `start` 54 and pixels at 86, (86 - 54) / 4 leaves 8 entries even if 16 were
    // declared. The test against `start` keeps the unsigned subtraction from wrapping.
    count = std::min(count, limit > start ? (limit - start) / entrySize : 0);
    if (count == 0) return failure("a " + std::to_string(h.bitCount) + "-bit image without a palette");
    std::vector<PixelRGB8> palette(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = start + i * entrySize;
        // Entries are stored blue, green, red; the fourth byte of the longer entry is skipped.
        palette[i] = {file[at + 2], file[at + 1], file[at]};
    }
    return palette;
}

std::expected<Header, std::string> readHeader(Bytes file) {
    // Covers the file header and the four bytes of the header size, which must be readable before
    // the full header length is known.
    if (file.size() < fileHeaderSize + 4)
        return failure("file of " + std::to_string(file.size()) + " bytes is too short");
    if (file[0] != 'B' || file[1] != 'M') return failure("no BM signature");
    Header h;
    h.pixelOffset = u32(file, 10);
    const std::uint32_t headerSize = u32(file, fileHeaderSize);
    if (!knownHeaderSize(headerSize)) return failure("unsupported header size " + std::to_string(headerSize));
    if (file.size() < fileHeaderSize + headerSize) return failure("the header runs past the end of the file");

    const bool core = headerSize == coreHeaderSize;
    std::uint32_t colorsUsed = 0;
    // The core header has 16-bit unsigned sides and no compression or colour count, so those keep
    // their defaults: uncompressed, and a full palette.
    if (core) {
        h.width = u16(file, 18);
        h.height = u16(file, 20);
        h.bitCount = u16(file, 24);
    } else {
        h.width = i32(file, 18);
        // Held in 64 bits so that negating the smallest 32-bit value, -2^31, does not overflow.
        const std::int64_t height = i32(file, 22);
        h.topDown = height < 0;
        h.height = height < 0 ? -height : height;
        h.bitCount = u16(file, 28);
        h.compression = u32(file, 30);
        colorsUsed = u32(file, 46);
    }
    if (h.width < 0) return failure("negative width " + std::to_string(h.width));

    // Moves forward as parts are found: first the end of the header, then possibly the end of the
    // masks. The palette starts here, and the pixels may not start before it.
    std::size_t end = fileHeaderSize + headerSize;
    switch (h.compression) {
    case biRgb:
        if (h.bitCount != 1 && h.bitCount != 2 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 &&
            h.bitCount != 24 && h.bitCount != 32) {
            return failure("unsupported bit count " + std::to_string(h.bitCount));
        }
        h.masks = defaultMasks(h.bitCount);
        break;
    case biRle8:
    case biRle4:
        if (h.bitCount != (h.compression == biRle8 ? 8 : 4)) {
            return failure("RLE compression with a bit count of " + std::to_string(h.bitCount));
        }
        break;
    case biBitfields:
    case biAlphaBitfields: {
        if (h.bitCount != 16 && h.bitCount != 32) {
            return failure("bit fields with a bit count of " + std::to_string(h.bitCount));
        }
        auto masks = readMasks(file, headerSize, h.compression, end);
        // Passed on as it is, because the text already has its prefix; calling failure again would
        // double it.
        if (!masks) return std::unexpected(masks.error());
        h.masks = *masks;
        break;
    }
    default: return failure("unsupported compression " + std::to_string(h.compression));
    }

    // Besides rejecting overlap with the headers, this makes the later subspan at pixelOffset and
    // the subtraction of it from the file size valid.
    if (h.pixelOffset < end || h.pixelOffset > file.size()) {
        return failure("pixel data offset " + std::to_string(h.pixelOffset) + " lies outside the file's pixel area");
    }
    // Needs pixelOffset to be checked already, because readPalette uses it as the upper limit of
    // the palette. RLE images pass here too, as their bit counts are 4 and 8.
    if (h.bitCount <= 8) {
        auto palette = readPalette(file, h, end, colorsUsed, core);
        if (!palette) return std::unexpected(palette.error());
        h.palette = std::move(*palette);
    }
    return h;
}

// ---------------------------------------------------------------------------------------
// Pixel decoding into rows top to bottom.

// A component under `mask`, scaled to 8 bits.
struct Field {
    std::uint32_t mask;
    int shift;
    // The largest value the component can take once shifted down; 0 marks an absent component, for
    // which the call returns 0.
    std::uint32_t max;

    // The zero mask is handled apart because countr_zero(0) is 32, and shifting a 32-bit value by
    // 32 is undefined.
    explicit Field(std::uint32_t m)
        : mask(m), shift(m == 0 ? 0 : std::countr_zero(m)), max(m == 0 ? 0 : m >> std::countr_zero(m)) {}

    std::uint8_t operator()(std::uint32_t v) const {
        if (max == 0) return 0;
        const std::uint64_t c = (v & mask) >> shift;
        // Scales with rounding to nearest. For a 5-bit field max is 31, so 16 gives (4080 + 15) /
        // 31 = 132 and 31 gives 255. The 64-bit product leaves room for a mask of all 32 bits.
        return static_cast<std::uint8_t>((c * 255 + max / 2) / max);
    }
};

// Maps a row's position in the file to its position in the image. With height 3 and bottom-up
// order, file row 0 becomes image row 2. The height must be at least 1.
std::size_t imageRow(const Header& h, std::size_t fileRow) {
    return h.topDown ? fileRow : static_cast<std::size_t>(h.height) - 1 - fileRow;
}

// An index past a shortened palette gives black instead of failing the whole image.
PixelRGB8 paletteColour(const Header& h, std::size_t index) {
    return index < h.palette.size() ? h.palette[index] : PixelRGB8{0, 0, 0};
}

// Index `x` of a row of packed palette indices, the leftmost pixel in the high bits.
std::uint8_t packedIndex(const std::uint8_t* row, std::size_t x, int bits) {
    const std::size_t bit = x * bits;
    // With 4 bits and x = 3, bit is 12: byte 1, shift 8 - 4 - 4 = 0, the low half. With 1 bit and
    // x = 0 the shift is 7, the top bit. Pixels never straddle bytes because the width is 1, 2 or
    // 4.
    const int shift = 8 - bits - static_cast<int>(bit % 8);
    return static_cast<std::uint8_t>((row[bit / 8] >> shift) & ((1 << bits) - 1));
}

// Walks rows in file order and writes each to its image position. `pixelAt` gets the row's first
// byte and a column, and returns a Px. The caller must have made sure that every row lies within
// `file`; `stride` includes any row padding.
template <class Px>
Image<Px> decodeRows(const Header& h, Bytes file, std::size_t stride, auto pixelAt) {
    const auto w = static_cast<std::size_t>(h.width);
    const auto rows = static_cast<std::size_t>(h.height);
    std::vector<ComponentOf<Px>> out(w * rows * componentCount<Px>);
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint8_t* src = file.data() + h.pixelOffset + r * stride;
        ComponentOf<Px>* dst = out.data() + imageRow(h, r) * w * componentCount<Px>;
        for (std::size_t x = 0; x < w; ++x, dst += componentCount<Px>) storePixel<Px>(pixelAt(src, x), dst);
    }
    return Image<Px>(static_cast<int>(w), static_cast<int>(rows), std::move(out));
}

DynamicImage decodeUncompressed(const Header& h, Bytes file, std::size_t stride) {
    if (h.bitCount <= 8) {
        return decodeRows<PixelRGB8>(h, file, stride, [&](const std::uint8_t* row, std::size_t x) {
            return paletteColour(h, h.bitCount == 8 ? row[x] : packedIndex(row, x, h.bitCount));
        });
    }
    if (h.bitCount == 24) {
        return decodeRows<PixelRGB8>(h, file, stride, [](const std::uint8_t* row, std::size_t x) {
            return PixelRGB8{row[3 * x + 2], row[3 * x + 1], row[3 * x]};
        });
    }
    const Field r(h.masks.r), g(h.masks.g), b(h.masks.b), a(h.masks.a);
    // Reads pixel x as one number of 2 or 4 bytes, to which the four fields then apply their
    // masks.
    const auto word = [bits = h.bitCount](const std::uint8_t* row, std::size_t x) {
        const Bytes span(row + x * (bits / 8), bits / 8);
        return bits == 16 ? std::uint32_t{u16(span, 0)} : u32(span, 0);
    };
    // Without an alpha mask the field would yield 0 for every pixel, making the image fully
    // transparent, so such files become RGB8 instead.
    if (h.masks.a != 0) {
        return decodeRows<PixelRGBA8>(h, file, stride, [&](const std::uint8_t* row, std::size_t x) {
            const std::uint32_t v = word(row, x);
            return PixelRGBA8{r(v), g(v), b(v), a(v)};
        });
    }
    return decodeRows<PixelRGB8>(h, file, stride, [&](const std::uint8_t* row, std::size_t x) {
        const std::uint32_t v = word(row, x);
        return PixelRGB8{r(v), g(v), b(v)};
    });
}

// Runs, end-of-line, deltas and absolute runs into an index plane in file row order.
// Pixels past a row's end are dropped; pixels no command reaches keep index 0.
std::expected<std::vector<std::uint8_t>, std::string> expandRle(const Header& h, Bytes data) {
    const auto w = static_cast<std::uint64_t>(h.width);
    const auto rows = static_cast<std::uint64_t>(h.height);
    const bool four = h.compression == biRle4;
    std::vector<std::uint8_t> plane(w * rows, 0);
    std::uint64_t x = 0, y = 0;
    // Advances x even when the pixel is dropped, so an overlong run does not wrap into the next
    // row; only an end-of-line or a delta changes y.
    const auto put = [&](std::uint8_t index) {
        if (x < w && y < rows) plane[y * w + x] = index;
        ++x;
    };
    std::size_t pos = 0;
    // Ends once y passes the last row, so a missing end-of-bitmap command after the final
    // end-of-line is accepted.
    while (y < rows) {
        if (pos + 2 > data.size()) {
            if (y + 1 == rows && x >= w) break;  // last row complete, only its end marker missing
            return failure("RLE data ends before the image does");
        }
        const std::uint8_t count = data[pos], value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            // In 4-bit data one byte holds two alternating indices: the pair 05 12 writes 1, 2, 1,
            // 2, 1.
            for (int i = 0; i < count; ++i) put(four ? (i % 2 == 0 ? value >> 4 : value & 0x0F) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            // End of bitmap: rows not reached yet keep index 0, and this is not an error.
            break;
        } else if (value == 2) {
            if (pos + 2 > data.size()) return failure("RLE delta runs past the end of the file");
            // Moves right and towards later file rows, relative to the current position. The
            // skipped pixels keep index 0.
            x += data[pos];
            y += data[pos + 1];
            pos += 2;
        } else {
            // Values 3 to 255 count literal pixels. Five 4-bit pixels take (5 + 1) / 2 = 3 bytes.
            const std::size_t bytes = four ? (value + 1u) / 2 : value;
            if (pos + bytes > data.size()) return failure("RLE absolute run runs past the end of the file");
            for (int i = 0; i < value; ++i) {
                const std::uint8_t b = data[pos + (four ? i / 2 : i)];
                put(four ? (i % 2 == 0 ? b >> 4 : b & 0x0F) : b);
            }
            // Absolute runs are padded to an even length, so 3 bytes advance by 4. If the pad byte
            // is missing at the end of the data, the check at the top of the loop deals with it.
            pos += bytes + (bytes & 1);
        }
    }
    return plane;
}

// RLE data could cover at most this many pixels per byte (a two-byte end-of-line may end
// a row of any width); a file that declares more is refused before allocating.
constexpr std::uint64_t maxRlePixelsPerByte = 1 << 15;

std::expected<DynamicImage, std::string> decodeRle(const Header& h, Bytes file) {
    const Bytes data = file.subspan(h.pixelOffset);
    const auto pixels = static_cast<std::uint64_t>(h.width) * static_cast<std::uint64_t>(h.height);
    // Taking at least one byte keeps the limit above zero, so a small image with no data at all
    // goes on to expandRle and gets its error about the data ending early.
    if (pixels > std::max<std::uint64_t>(data.size(), 1) * maxRlePixelsPerByte) {
        return failure("RLE data of " + std::to_string(data.size()) + " bytes cannot hold " + std::to_string(h.width) +
                       "x" + std::to_string(h.height) + " pixels");
    }
    auto plane = expandRle(h, data);
    if (!plane) return std::unexpected(plane.error());
    const auto w = static_cast<std::size_t>(h.width);
    // The plane is handed over as if it were an 8-bit file with its pixels at offset 0 and
    // unpadded rows, hence the stride of w. topDown is kept because the plane is still in file row
    // order.
    return decodeRows<PixelRGB8>(Header{h.width, h.height, h.topDown, 8, biRgb, 0, {}, h.palette}, Bytes(*plane), w,
                                 [&](const std::uint8_t* row, std::size_t x) { return paletteColour(h, row[x]); });
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading.

std::expected<DynamicImage, std::string> decodeBmp(std::span<const std::uint8_t> bytes) {
    auto header = readHeader(bytes);
    if (!header) return std::unexpected(header.error());
    const Header& h = *header;
    // Four components per pixel is the widest result, RGBA8, so one check covers each pixel kind
    // produced here. It comes before anything is allocated for pixels.
    if (auto size = checkedBufferSize(h.width, h.height, 4); !size) return failure(size.error());
    // Must come before the size computation below, where height - 1 would go wrong for an image
    // without rows.
    if (h.width == 0 || h.height == 0) return ImageRGB8(static_cast<int>(h.width), static_cast<int>(h.height), {});
    if (h.compression == biRle8 || h.compression == biRle4) return decodeRle(h, bytes);

    // Sides are below 2^31 and bitCount at most 32, so none of this overflows.
    const auto w = static_cast<std::uint64_t>(h.width);
    // Rows are padded to multiples of 4 bytes: 5 pixels at 24 bits are 120 bits, (120 + 31) / 32 *
    // 4 = 16 bytes.
    const std::uint64_t stride = (w * h.bitCount + 31) / 32 * 4;
    // The last row counts without its padding, so a file that ends right after its last pixel is
    // accepted. For 5x2 at 24 bits that is 16 + 15 = 31 bytes.
    const std::uint64_t needed = stride * static_cast<std::uint64_t>(h.height - 1) + (w * h.bitCount + 7) / 8;
    const std::uint64_t available = bytes.size() - h.pixelOffset;
    if (needed > available) {
        return failure("pixel data of " + std::to_string(h.width) + "x" + std::to_string(h.height) + " at " +
                       std::to_string(h.bitCount) + " bits needs " + std::to_string(needed) + " bytes, the file has " +
                       std::to_string(available));
    }
    return decodeUncompressed(h, bytes, static_cast<std::size_t>(stride));
}

std::expected<DynamicImage, std::string> readBmp(const std::string& path) {
    return readImageFile(path, decodeBmp);
}

// ---------------------------------------------------------------------------------------
// Writing: grey as an 8-bit grey ramp, colour as 24 bits, alpha as 32-bit bit fields.

namespace {

// Grows a byte buffer with little-endian numbers; u32 is built from u16 and u16 from u8, low part
// first.
class Writer {
public:
    void u8(std::uint8_t v) { bytes_.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }
    void zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    void reserve(std::size_t n) { bytes_.reserve(n); }
    // Moves the buffer out, so it belongs at the very end of the writing.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

enum class Layout { Grey8, Bgr24, Bgra32 };

Layout layoutOf(const DynamicImage& image) {
    return std::visit(
        []<class Px>(const Image<Px>&) {
            if constexpr (std::is_same_v<Px, PixelY8> || std::is_same_v<Px, PixelY16> || std::is_same_v<Px, PixelYF>) {
                return Layout::Grey8;
            } else if constexpr (std::is_same_v<Px, PixelYA8> || std::is_same_v<Px, PixelYA16> ||
                                 std::is_same_v<Px, PixelRGBA8> || std::is_same_v<Px, PixelRGBA16>) {
                return Layout::Bgra32;
            } else {
                // Takes every kind not named above, so a kind with alpha has to be added to the
                // list before this or its alpha is lost.
                return Layout::Bgr24;
            }
        },
        image);
}

constexpr std::uint32_t pixelsPerMetre = 2835;  // 72 dpi
constexpr std::uint32_t lcsSRgb = 0x73524742;   // 'sRGB'

}  // namespace

std::vector<std::uint8_t> encodeBmp(const DynamicImage& image) {
    if (auto refusal = emptyImageRefusal(image, "BMP")) throw std::runtime_error(*refusal);
    const Layout layout = layoutOf(image);
    // One conversion brings all kinds to the same four bytes per pixel. Grey ends up with equal R,
    // G and B, which is why the grey layout can write just the first of them.
    const ImageRGBA8 rgba = convertRGBA8(image);
    const int bits = layout == Layout::Grey8 ? 8 : layout == Layout::Bgr24 ? 24 : 32;
    const std::uint32_t headerSize = layout == Layout::Bgra32 ? v4HeaderSize : infoHeaderSize;
    const std::uint32_t paletteSize = layout == Layout::Grey8 ? 256 * 4 : 0;
    const auto w = static_cast<std::uint64_t>(rgba.width());
    const auto rows = static_cast<std::uint64_t>(rgba.height());
    const std::uint64_t stride = (w * bits + 31) / 32 * 4;
    const std::uint64_t offset = fileHeaderSize + headerSize + paletteSize;
    const std::uint64_t total = offset + stride * rows;
    // The file stores its total size in 32 bits. The check precedes the reserve and the narrowing
    // casts of offset, row data size and total, which rely on it.
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("BMP: an image of " + std::to_string(w) + "x" + std::to_string(rows) +
                                " pixels does not fit in a BMP file");
    }

    Writer out;
    out.reserve(static_cast<std::size_t>(total));
    out.u8('B');
    out.u8('M');
    out.u32(static_cast<std::uint32_t>(total));
    out.u32(0);
    out.u32(static_cast<std::uint32_t>(offset));

    out.u32(headerSize);
    out.u32(static_cast<std::uint32_t>(w));
    out.u32(static_cast<std::uint32_t>(rows));  // positive: bottom-up, read by everyone
    out.u16(1);
    out.u16(static_cast<std::uint16_t>(bits));
    // The 32-bit layout declares bit fields so that its alpha mask counts; readHeader gives an
    // uncompressed 32-bit image no alpha.
    out.u32(layout == Layout::Bgra32 ? biBitfields : biRgb);
    out.u32(static_cast<std::uint32_t>(stride * rows));
    out.u32(pixelsPerMetre);
    out.u32(pixelsPerMetre);
    out.u32(layout == Layout::Grey8 ? 256 : 0);
    out.u32(0);
    // Completes the 108-byte header: 40 bytes so far, 16 of masks, 4 for the colour space and 48
    // zeros. The masks match the B, G, R, A byte order of the pixel loop.
    if (layout == Layout::Bgra32) {
        out.u32(0x00FF0000);
        out.u32(0x0000FF00);
        out.u32(0x000000FF);
        out.u32(0xFF000000);
        out.u32(lcsSRgb);
        out.zeros(36 + 12);  // colour space end points and gamma, unused for sRGB
    }
    // The ramp maps index i to grey i, so grey values serve directly as palette indices.
    for (int i = 0; i < 256 && layout == Layout::Grey8; ++i) {
        const auto v = static_cast<std::uint8_t>(i);
        out.u8(v);
        out.u8(v);
        out.u8(v);
        out.u8(0);
    }

    const auto px = rgba.data();
    // Every layout uses whole bytes per pixel, so the division is exact. Five pixels at 24 bits
    // leave 16 - 15 = 1 byte.
    const std::size_t padding = static_cast<std::size_t>(stride - (w * bits / 8));
    // Last row first, as the positive height declares. The decrement sits in the condition because
    // an unsigned r could never fail a test for r >= 0.
    for (std::uint64_t r = rows; r-- > 0;) {
        const std::uint8_t* p = px.data() + r * w * 4;
        for (std::uint64_t x = 0; x < w; ++x, p += 4) {
            if (layout == Layout::Grey8) {
                out.u8(p[0]);
                continue;
            }
            out.u8(p[2]);
            out.u8(p[1]);
            out.u8(p[0]);
            if (layout == Layout::Bgra32) out.u8(p[3]);
        }
        out.zeros(padding);
    }
    return out.take();
}

}  // namespace Codec::Picture
