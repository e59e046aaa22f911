// GIF files: reading into the kind that holds the pixels without loss, and writing.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

// The image a GIF file holds, or an error text. Never reads outside `bytes`.
std::expected<DynamicImage, std::string> decodeGif(std::span<const std::uint8_t> bytes);

// The same for a file; a file that cannot be read gives an error text naming the path.
std::expected<DynamicImage, std::string> readGif(const std::string& path);

// The GIF file of an image, or an error text (an empty image, or one larger than 65535 on
// a side, is refused). Grey kinds use a 256-level grey palette, the others a palette of
// the quantiser; fully transparent pixels stay transparent, all others become opaque.
std::expected<std::vector<std::uint8_t>, std::string> encodeGif(const DynamicImage& image);

}  // namespace Codec::Picture
