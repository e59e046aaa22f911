// JPEG files over libjpeg-turbo.
//
// Four-component JPEGs (CMYK or YCCK) give CMYK8. A file with an Adobe marker stores
// 255 - ink (Photoshop's convention) and is read back as the ink; a file without one, such
// as the game's textures, holds its components as they stand (for the textures: blue,
// green, red, alpha), and the direct encoder writes them that way.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "Codec/Picture/Metadata.hpp"
#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

// Grey as Y8, colour as YCbCr8 (the decoder's own samples, not converted; a file coded
// in RGB gives RGB8), four components as CMYK8 (see above); with the metadata found (DPI
// from a JFIF density in dots per inch or per centimetre; "JPEG Quality" is not
// recoverable and is not given). Corrupt or truncated data is an error carrying libjpeg's
// message, not a grey image: so is every libjpeg warning after which some pixels would be
// made up, while those that leave every pixel decoded from the file's data (bytes between
// marker segments, an unknown JFIF revision or Adobe transform) are let through. So is a
// declared size beyond maxImagePixels or beyond what the stream's length can hold. Never
// reads outside `bytes`.
std::expected<std::pair<DynamicImage, Metadatas>, std::string> decodeJpegWithMetadata(
    std::span<const std::uint8_t> bytes);
std::expected<DynamicImage, std::string> decodeJpeg(std::span<const std::uint8_t> bytes);
std::expected<DynamicImage, std::string> readJpeg(const std::string& path);

// The width and height a JPEG stream's frame header declares, found by walking the marker
// segments before it as libjpeg does, without decoding anything; nullopt when the stream
// does not start a JPEG or no frame header comes before its first scan or its end. The
// stream may come in two parts (a header that several streams share, and the rest), read
// as one without copying them.
std::optional<std::pair<std::uint32_t, std::uint32_t>> jpegFrameSize(std::span<const std::uint8_t> head,
                                                                     std::span<const std::uint8_t> rest = {});

// A baseline JPEG at a quality (clamped to 1..100): grey kinds as greyscale, the others as
// colour with any alpha dropped. Throws std::bad_alloc when memory runs out, inside libjpeg
// too, and std::runtime_error when libjpeg fails otherwise or the image is empty or wider
// or higher than 65500.
std::vector<std::uint8_t> encodeJpegAtQuality(int quality, const DynamicImage& image);

// A four-component baseline JPEG of a CMYK8 image: no subsampling, the components stored
// as they are, no Adobe and no JFIF marker. A quality of 0 acts as 1, above 100 as 100.
// No metadata key is written: DPI would need the JFIF marker this layout leaves out, and
// the others have no marker. Throws as encodeJpegAtQuality does.
std::vector<std::uint8_t> encodeDirectJpegAtQualityWithMetadata(std::uint8_t quality, const Metadatas& metadata,
                                                                const ImageCMYK8& image);

}  // namespace Codec::Picture
