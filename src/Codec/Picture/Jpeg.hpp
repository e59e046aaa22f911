// JPEG files over libjpeg-turbo.
//
// Four-component JPEGs (CMYK or YCCK) are read and written with inverted samples:
// component = 255 - stored sample. That is how the game's textures store them.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Codec/Picture/Metadata.hpp"
#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

// Grey as Y8, colour as YCbCr8 (the decoder's own samples, not converted), four
// components as CMYK8 (inverted, see above); with the metadata found (DPI, "JPEG
// Quality" is not recoverable and is not given). Corrupt or truncated data is an error
// carrying libjpeg's message, not a grey image.
std::expected<std::pair<DynamicImage, Metadatas>, std::string> decodeJpegWithMetadata(
    std::span<const std::uint8_t> bytes);
std::expected<DynamicImage, std::string> decodeJpeg(std::span<const std::uint8_t> bytes);
std::expected<DynamicImage, std::string> readJpeg(const std::string& path);

// A baseline JPEG at a quality (clamped to 1..100): grey kinds as greyscale, the others as
// colour with any alpha dropped. Throws std::runtime_error when libjpeg fails.
std::vector<std::uint8_t> encodeJpegAtQuality(int quality, const DynamicImage& image);

// A four-component baseline JPEG of a CMYK8 image: no subsampling, samples stored as
// 255 - component, no Adobe and no JFIF marker. Metadata with no JPEG marker is not
// written. Throws std::runtime_error when libjpeg fails.
std::vector<std::uint8_t> encodeDirectJpegAtQualityWithMetadata(std::uint8_t quality, const Metadatas& metadata,
                                                                const ImageCMYK8& image);

}  // namespace Codec::Picture
