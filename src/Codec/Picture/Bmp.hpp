// BMP files: reading into the kind that holds the pixels without loss, and writing.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

// The image a BMP file holds, or an error text. Never reads outside `bytes`.
std::expected<DynamicImage, std::string> decodeBmp(std::span<const std::uint8_t> bytes);

// The same for a file; a file that cannot be read gives an error text naming the path.
std::expected<DynamicImage, std::string> readBmp(const std::string& path);

// The BMP file of an image: grey kinds as 8 bits over a grey palette, kinds with alpha as
// 32-bit bit fields with a V4 header, the rest as 24 bits; deeper kinds are narrowed to
// 8 bits per channel. Throws std::runtime_error for an empty image, as the other writers
// refuse it, and std::length_error when the file would pass 4 GiB.
std::vector<std::uint8_t> encodeBmp(const DynamicImage& image);

}  // namespace Codec::Picture
