// From images to BLP1 bytes: mipmap chains, the image-to-structure step and the writer.
//
// Every function here is pure; images and byte strings are immutable and shared, so a
// level repeated by limitMipMaps is the same image, not a copy.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Codec/Picture/Blp/Internal/Data.hpp"
#include "Codec/Picture/ByteString.hpp"
#include "Codec/Picture/FileIO.hpp"
#include "Codec/Picture/Types.hpp"

namespace Codec::Picture::Blp::Internal {

using Codec::Picture::ByteSink;
using Codec::Picture::DynamicImage;
using Codec::Picture::Image;
using Codec::Picture::ImageRGBA8;
using Codec::Picture::ImageY8;

// ---------------------------------------------------------------------------------------
// Mipmap chains. A chain runs from the source down to the first level of at most 1 x 1;
// level i measures max(1, w >> i) x max(1, h >> i).

// The source followed by its 2x2 box-filtered halvings. Each channel is averaged in double
// precision and rounded to nearest, ties to even. Where a block reaches past a source one
// pixel wide or high, only the pixels inside it are averaged (2x1 gives one pixel from two).
std::vector<ImageRGBA8> createMipMaps(const ImageRGBA8& source);

// The source followed by its halvings that keep the top-left pixel of every 2x2 block.
template <class Px> std::vector<Image<Px>> createMipMapsIndexed(const Image<Px>& source);

// The chain's length, with entries from n on repeating entry n - 1; n <= 0 keeps it whole.
template <class T> std::vector<T> limitMipMaps(std::int64_t n, const std::vector<T>& chain) {
    if (n <= 0 || static_cast<std::uint64_t>(n) >= chain.size()) return chain;
    std::vector<T> limited(chain.begin(), chain.begin() + n);
    limited.resize(chain.size(), chain[static_cast<std::size_t>(n) - 1]);
    return limited;
}

// The plane's pixels, width * height bytes row by row; the result shares the plane's buffer.
ByteString imageBytes(const ImageY8& plane);

// The alpha byte of every pixel, as a plane of the same size.
ImageY8 alphaPlane(const ImageRGBA8& image);

// ---------------------------------------------------------------------------------------
// Image to structure.

// The longest common beginning of all streams, at most `limit` bytes (empty for limit <= 0
// or no streams; a single stream's first min(limit, length) bytes). Shares the first
// stream's buffer.
ByteString scanHeader(std::int64_t limit, const std::vector<ByteString>& streams);

// The payload of an RGBA image: one entry per level of its whole chain, limited to n
// distinct levels (limitMipMaps). JPEG levels keep alpha only for UncompressedWithAlpha;
// quality is taken modulo 256. Palettized payloads carry an alpha plane exactly for
// UncompressedWithAlpha. Throws what the JPEG encoder or the quantiser throws.
BlpExt toBlpExt(BlpCompression compression, BlpPictureType pictureType, std::int64_t quality, std::int64_t n,
                const ImageRGBA8& image);

// Header fields from the image's kind and size (subtype 5), payload from toBlpExt.
BlpStruct toBlpStruct(BlpCompression compression, std::int64_t quality, std::int64_t n, const DynamicImage& image);

// ---------------------------------------------------------------------------------------
// The writer.

// Hands the bytes of the BLP1 file that stores the first n levels (none for n <= 0) to
// `sink`, in file order: one chunk for header, tables and palette or JPEG header, then
// each stored level's bytes as they stand. Fields are written as given, unchecked; throws
// std::length_error when an offset, a size or the JPEG header length does not fit in 32
// bits (before any level byte is handed over).
void blpEncoder(std::int64_t n, const BlpStruct& blp, const ByteSink& sink);

// The same bytes collected in one buffer.
std::vector<std::uint8_t> encodeBlp(std::int64_t n, const BlpStruct& blp);

// ---------------------------------------------------------------------------------------
// A fixed memory layout of PixelRGBA8 for raw buffers: the 32-bit word
// c1 + c2 * 2^8 + c3 * 2^16 + c4 * 2^24 of the components in field order, in the
// machine's byte order. Addresses need no alignment.

struct StorableRGBA8 {
    static constexpr std::size_t sizeOf = 4;
    static constexpr std::size_t alignment = 4;

    static PixelRGBA8 peek(const void* address) {
        std::uint32_t w;
        std::memcpy(&w, address, sizeof w);
        return {static_cast<std::uint8_t>(w & 255), static_cast<std::uint8_t>((w >> 8) & 255),
                static_cast<std::uint8_t>((w >> 16) & 255), static_cast<std::uint8_t>(w >> 24)};
    }
    static void poke(void* address, const PixelRGBA8& p) {
        const std::uint32_t w = std::uint32_t{p.r} | std::uint32_t{p.g} << 8 | std::uint32_t{p.b} << 16 |
                                std::uint32_t{p.a} << 24;
        std::memcpy(address, &w, sizeof w);
    }
    static PixelRGBA8 peekByteOff(const void* address, std::ptrdiff_t offset) {
        return peek(static_cast<const std::byte*>(address) + offset);
    }
    static void pokeByteOff(void* address, std::ptrdiff_t offset, const PixelRGBA8& p) {
        poke(static_cast<std::byte*>(address) + offset, p);
    }
    static PixelRGBA8 peekElemOff(const void* address, std::ptrdiff_t index) {
        return peekByteOff(address, index * static_cast<std::ptrdiff_t>(sizeOf));
    }
    static void pokeElemOff(void* address, std::ptrdiff_t index, const PixelRGBA8& p) {
        pokeByteOff(address, index * static_cast<std::ptrdiff_t>(sizeOf), p);
    }
};

// ---------------------------------------------------------------------------------------
// Template definitions.

namespace detail {
inline int halved(int side) { return std::max(1, side / 2); }
}  // namespace detail

template <class Px> std::vector<Image<Px>> createMipMapsIndexed(const Image<Px>& source) {
    using C = ComponentOf<Px>;
    constexpr std::size_t k = componentCount<Px>;
    std::vector<Image<Px>> chain{source};
    while (chain.back().width() > 1 || chain.back().height() > 1) {
        const Image<Px>& s = chain.back();
        const int w = detail::halved(s.width()), h = detail::halved(s.height());
        const auto in = s.data();
        std::vector<C> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * k);
        // A source with a side of 0 has no pixel to copy; its halving stays zero.
        if (s.width() > 0 && s.height() > 0) {
            C* dst = out.data();
            for (int y = 0; y < h; ++y) {
                const C* row = in.data() + static_cast<std::size_t>(2 * y) * static_cast<std::size_t>(s.width()) * k;
                for (int x = 0; x < w; ++x, dst += k) std::copy_n(row + static_cast<std::size_t>(2 * x) * k, k, dst);
            }
        }
        chain.emplace_back(w, h, std::move(out));
    }
    return chain;
}

}  // namespace Codec::Picture::Blp::Internal
