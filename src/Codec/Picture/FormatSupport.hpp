// What the file format modules share; not for use outside them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Codec/Picture/FileIO.hpp"
#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

// A format's reader from bytes: the image, or an error text.
using ImageDecoder = std::expected<DynamicImage, std::string> (*)(std::span<const std::uint8_t> bytes);

// The image `decode` makes of the file at `path`; a file that cannot be read gives the
// IoError's text, which names the path.
inline std::expected<DynamicImage, std::string> readImageFile(const std::string& path, ImageDecoder decode) {
    try {
        const ByteString bytes = readWholeFile(path);
        return decode(bytes.span());
    } catch (const IoError& e) {
        return std::unexpected(std::string(e.what()));
    }
}

// Why a writer refuses `image`, when it has no pixel: most readers refuse such a file.
inline std::optional<std::string> emptyImageRefusal(const DynamicImage& image, std::string_view format) {
    const int width = dynamicWidth(image), height = dynamicHeight(image);
    if (width > 0 && height > 0) return std::nullopt;
    return "Cannot write an empty image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels as " +
           std::string(format);
}

}  // namespace Codec::Picture
