#include "Codec/Picture/Blp.hpp"

#include <cmath>
#include <stdexcept>

namespace Codec::Picture::Blp {

std::expected<std::vector<DynamicImage>, std::string> decodeBlpMipmaps(const ByteString&) {
    return std::unexpected(std::string("BLP decoding is not built yet"));
}

std::expected<DynamicImage, std::string> decodeBlp(const ByteString& bytes) {
    auto levels = decodeBlpMipmaps(bytes);
    if (!levels) return std::unexpected(std::move(levels.error()));
    if (levels->empty()) return std::unexpected(std::string("No data in BLP"));
    return std::move(levels->front());
}

std::expected<std::vector<DynamicImage>, std::string> readBlpMipmaps(const std::string& path) {
    return decodeBlpMipmaps(readWholeFile(path));
}

std::expected<DynamicImage, std::string> readBlp(const std::string& path) { return decodeBlp(readWholeFile(path)); }

std::int64_t mipMapsUpTo(std::int64_t minimumSize, const DynamicImage& image) {
    const int side = std::min(dynamicWidth(image), dynamicHeight(image));
    if (side <= 0) return 0;
    const double a = std::log(static_cast<double>(side)) / std::log(2.0);
    std::int64_t c = static_cast<std::int64_t>(a);
    if (static_cast<double>(c) < a) ++c;
    const double b = std::log(static_cast<double>(std::max<std::int64_t>(minimumSize, 1))) / std::log(2.0);
    std::int64_t f = static_cast<std::int64_t>(b);
    if (b < static_cast<double>(f)) --f;
    return c - f;
}

std::vector<std::uint8_t> encodeBlpJpeg(std::int64_t, std::int64_t, const DynamicImage&) {
    throw std::logic_error("BLP encoding is not built yet");
}

std::vector<std::uint8_t> encodeBlpUncompressedWithAlpha(std::int64_t, const DynamicImage&) {
    throw std::logic_error("BLP encoding is not built yet");
}

std::vector<std::uint8_t> encodeBlpUncompressedWithoutAlpha(std::int64_t levels, const DynamicImage& image) {
    return encodeBlpUncompressedWithAlpha(levels, image);
}

void writeBlpJpeg(const std::string& path, std::int64_t quality, std::int64_t levels, const DynamicImage& image) {
    writeFileAtomically(path, encodeBlpJpeg(quality, levels, image));
}

void writeBlpUncompressedWithAlpha(const std::string& path, std::int64_t levels, const DynamicImage& image) {
    writeFileAtomically(path, encodeBlpUncompressedWithAlpha(levels, image));
}

void writeBlpUncompressedWithoutAlpha(const std::string& path, std::int64_t levels, const DynamicImage& image) {
    writeBlpUncompressedWithAlpha(path, levels, image);
}

}  // namespace Codec::Picture::Blp
