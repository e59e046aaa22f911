// The BLP1 data model: one parsed or encoded texture and its payload.
//
// Every value is immutable once built. The byte strings of a structure made by the
// reader are views into the one buffer of the input file, which they keep alive; the
// palette is the only part copied out of it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Codec/Picture/ByteString.hpp"
#include "Codec/Picture/Types.hpp"

namespace Codec::Picture::Blp::Internal {

using Codec::Picture::ByteString;
using Codec::Picture::PixelRGBA8;

enum class BlpCompression : std::uint8_t { BlpCompressionJPEG, BlpCompressionUncompressed };
enum class BlpFlag : std::uint8_t { BlpFlagAlphaChannel };
enum class BlpPictureType : std::uint8_t { JPEGType, UncompressedWithAlpha, UncompressedWithoutAlpha };

// JPEG levels: header followed by a level's bytes is that level's whole JPEG stream.
struct BlpJpeg {
    ByteString blpJpegHeader;
    std::vector<ByteString> blpJpegData;
};

// Palettized levels with an alpha plane: per level (index bytes, alpha bytes).
// Palette entries hold the four stored bytes (blue, green, red, fourth) in field order.
struct BlpUncompressed1 {
    std::vector<PixelRGBA8> blpU1Palette;
    std::vector<std::pair<ByteString, ByteString>> blpU1MipMaps;
};

// Palettized levels without alpha plane: per level the index bytes.
struct BlpUncompressed2 {
    std::vector<PixelRGBA8> blpU2Palette;
    std::vector<ByteString> blpU2MipMaps;
};

using BlpExt = std::variant<BlpJpeg, BlpUncompressed1, BlpUncompressed2>;

struct BlpStruct {
    BlpCompression blpCompression;
    std::vector<BlpFlag> blpFlags;
    std::uint32_t blpWidth;
    std::uint32_t blpHeight;
    BlpPictureType blpPictureType;
    std::uint32_t blpPictureSubType;
    BlpExt blpExt;
};

}  // namespace Codec::Picture::Blp::Internal
