// TIFF files: reading into the kind that holds the pixels without loss, and writing.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

// The image a TIFF file holds, or an error text. Never reads outside `bytes`.
std::expected<DynamicImage, std::string> decodeTiff(std::span<const std::uint8_t> bytes);

// The same for a file; a file that cannot be read gives an error text naming the path.
std::expected<DynamicImage, std::string> readTiff(const std::string& path);

// The TIFF file of an image: its own samples (YCbCr8 as RGB8, CMYK as separated CMYK,
// floats as IEEE samples, alpha as unassociated alpha), Deflate-compressed with a
// predictor. Throws std::runtime_error carrying libtiff's message when libtiff fails, and
// for an image without pixels, which TIFF cannot hold.
std::vector<std::uint8_t> encodeTiff(const DynamicImage& image);

}  // namespace Codec::Picture
