// liborvane: reading and writing BLP1 textures.
//
// Decoding takes the bytes of a whole BLP1 file and gives one image per mipmap level.
// The images of a palettized file refer to the input bytes (a ByteString keeps its buffer
// alive) and are converted the first time their pixels are used. Every decode whose
// structure parses writes the structure's text rendering and a line feed to standard
// error before any level is looked at.
//
// Encoding gives the bytes of a whole BLP1 file; level counts are signed: n stores the
// first n levels of the mipmap chain (all of them when it is shorter, 16 at most),
// 0 or less stores none, a file that decodes to no image (texmill passes at least 1).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "Codec/Picture/ByteString.hpp"
#include "Codec/Picture/FileIO.hpp"
#include "Codec/Picture/Types.hpp"

namespace Codec::Picture::Blp {

// Every level in the order of the file's level table, or an error message: the reader's,
// the JPEG decoder's for the first level it rejects, one naming a palettized level that
// holds fewer index or alpha bytes than its pixels or exceeds maxImagePixels (Types.hpp),
// one naming the total when the levels together hold more than 4/3 of maxImagePixels
// (checked before any level is decoded: JPEG levels by their frame headers), or "Out of
// memory"; never an exception for memory running out. JPEG levels come as ImageRGBA8
// (four-component) or as the kind toPngRepresentable gives; palettized levels as
// ImageRGBA8, opaque unless the file has an alpha plane. Pixels computed on first use can
// still run out of memory then: Image::data() throws std::bad_alloc.
std::expected<std::vector<DynamicImage>, std::string> decodeBlpMipmaps(const ByteString& bytes);

// The first level, or an error message ("No data in BLP" for a file without levels).
std::expected<DynamicImage, std::string> decodeBlp(const ByteString& bytes);

// The same for a file; a file that cannot be read throws IoError, one too large to be
// held in memory is "Out of memory".
std::expected<std::vector<DynamicImage>, std::string> readBlpMipmaps(const std::string& path);
std::expected<DynamicImage, std::string> readBlp(const std::string& path);

// How many levels to store so that the smallest one is at least `minimumSize` on a side.
// Not clamped: 0 for an image with a side of 1 (or 0), negative below the minimum.
std::int64_t mipMapsUpTo(std::int64_t minimumSize, const DynamicImage& image);

// The encoders throw what the JPEG encoder or the quantiser throws, std::bad_alloc when
// memory runs out (also inside libjpeg), and std::length_error for a file whose offsets or
// sizes do not fit the 32-bit fields.

// A JPEG-compressed BLP1 file; quality is taken modulo 256.
std::vector<std::uint8_t> encodeBlpJpeg(std::int64_t quality, std::int64_t levels, const DynamicImage& image);

// A palettized BLP1 file; it holds an alpha plane when the image's kind has alpha.
// Both names give the same bytes.
std::vector<std::uint8_t> encodeBlpUncompressedWithAlpha(std::int64_t levels, const DynamicImage& image);
std::vector<std::uint8_t> encodeBlpUncompressedWithoutAlpha(std::int64_t levels, const DynamicImage& image);

// The same, written to a file by writeFileAtomically (FileIO.hpp): a regular file through a
// temporary renamed into place when complete, so that on failure it keeps its content; a
// device or pipe in place. Throws IoError.
void writeBlpJpeg(const std::string& path, std::int64_t quality, std::int64_t levels, const DynamicImage& image);
void writeBlpUncompressedWithAlpha(const std::string& path, std::int64_t levels, const DynamicImage& image);
void writeBlpUncompressedWithoutAlpha(const std::string& path, std::int64_t levels, const DynamicImage& image);

}  // namespace Codec::Picture::Blp
