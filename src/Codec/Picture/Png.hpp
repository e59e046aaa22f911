// PNG files: reading into the kind that holds the pixels without loss, and writing.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

// The image a PNG file holds, or an error text. Never reads outside `bytes`.
std::expected<DynamicImage, std::string> decodePng(std::span<const std::uint8_t> bytes);

// The same for a file; a file that cannot be read gives an error text naming the path.
std::expected<DynamicImage, std::string> readPng(const std::string& path);

// The PNG file of an image, or an error text (an empty image is refused).
std::expected<std::vector<std::uint8_t>, std::string> encodePng(const DynamicImage& image);

}  // namespace Codec::Picture
