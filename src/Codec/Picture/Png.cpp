// PNG over libpng, in memory both ways.
//
// libpng reports errors by longjmp. Every call into it happens inside one of the small
// functions marked "setjmp frame" below: they hold nothing with a destructor, so the jump
// skips no C++ cleanup. Buffers are allocated by their callers, outside the jump's reach.
#include "Codec/Picture/Png.hpp"

#include <png.h>
#include <zlib.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/FormatSupport.hpp"

namespace Codec::Picture {

namespace {

// ---------------------------------------------------------------------------------------
// Shared by reader and writer.

constexpr std::size_t messageCapacity = 256;

void storeMessage(char* destination, const char* text) {
    std::snprintf(destination, messageCapacity, "%s", text != nullptr ? text : "libpng failed");
}

// Where the error callbacks leave libpng's message.
struct PngFailure {
    char message[messageCapacity] = {};
};

// libpng prefixes a chunk's complaints with its name ("iCCP: ..."). A lower-case first
// letter marks an ancillary chunk: libpng drops that chunk and the pixels are unaffected.
bool concernsAncillaryChunk(const char* text) {
    if (text == nullptr || std::strlen(text) < 5 || text[4] != ':') return false;
    for (int i = 0; i < 4; ++i) {
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) return false;
    }
    return std::islower(static_cast<unsigned char>(text[0])) != 0;
}

void onPngError(png_structp png, png_const_charp text) noexcept {
    storeMessage(static_cast<PngFailure*>(png_get_error_ptr(png))->message, text);
    png_longjmp(png, 1);
}

// A warning about the image data itself (too much data, a damaged stream) is a failure.
void onPngWarning(png_structp png, png_const_charp text) noexcept {
    if (concernsAncillaryChunk(text)) return;
    onPngError(png, text);
}

// ---------------------------------------------------------------------------------------
// Reading.

struct PngSource {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) noexcept {
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > source->size - source->position) png_error(png, "PNG data ends before the image is complete");
    std::memcpy(out, source->data + source->position, length);
    source->position += length;
}

struct PngHeader {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colorType = 0;
    int interlace = 0;
    bool transparency = false;
};

class PngReadStruct {
public:
    explicit PngReadStruct(PngFailure& failure)
        : png_(png_create_read_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning)),
          info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
    ~PngReadStruct() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReadStruct(const PngReadStruct&) = delete;
    PngReadStruct& operator=(const PngReadStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_;
    png_infop info_;
};

// setjmp frame.
bool readPngHeader(png_structp png, png_infop info, PngSource* source, PngHeader* header) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, readFromMemory);
    // A damaged chunk of any kind fails the read instead of being skipped.
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_read_info(png, info);
    png_get_IHDR(png, info, &header->width, &header->height, &header->bitDepth, &header->colorType,
                 &header->interlace, nullptr, nullptr);
    header->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    return true;
}

// setjmp frame. Sets the expansions and reports the row size they give.
bool preparePngRows(png_structp png, png_infop info, const PngHeader* header, std::size_t* rowBytes,
                    int* channels) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (header->colorType == PNG_COLOR_TYPE_PALETTE || header->bitDepth < 8 || header->transparency) {
        png_set_expand(png);
    }
    if (header->bitDepth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    *channels = png_get_channels(png, info);
    return true;
}

// setjmp frame. Reading up to IEND makes a truncated or over-long stream fail.
bool readPngRows(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

int storedChannels(int colorType) {
    switch (colorType) {
        case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
        case PNG_COLOR_TYPE_RGB: return 3;
        case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;  // grey, palette
    }
}

// The channels after expansion: palettes become RGB, tRNS becomes an alpha channel.
int decodedChannels(const PngHeader& header) {
    const int colour = header.colorType == PNG_COLOR_TYPE_PALETTE ? 3 : storedChannels(header.colorType);
    const bool hasAlpha = (header.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    return colour + (!hasAlpha && header.transparency ? 1 : 0);
}

// Deflate cannot do better than about 1032:1, so the rest of the file bounds the rows it can
// hold. This stops a tiny file from declaring an image it makes us allocate.
std::expected<void, std::string> checkPlausibleData(const PngHeader& header, std::size_t remainingBytes) {
    constexpr std::uint64_t maxDeflateRatio = 1032;
    const std::uint64_t bitsPerRow =
        std::uint64_t{header.width} * static_cast<std::uint64_t>(header.bitDepth * storedChannels(header.colorType));
    const std::uint64_t minimumRaw = std::uint64_t{header.height} * ((bitsPerRow + 7) / 8);
    if (minimumRaw / maxDeflateRatio > remainingBytes) {
        return std::unexpected("PNG data of " + std::to_string(remainingBytes) + " bytes cannot hold a " +
                               std::to_string(header.width) + "x" + std::to_string(header.height) + " image");
    }
    return {};
}

template <class Px>
std::expected<DynamicImage, std::string> readPixels(const PngReadStruct& reader, const PngHeader& header,
                                                    PngFailure& failure) {
    const auto size = checkedBufferSize(header.width, header.height, componentCount<Px>);
    if (!size) return std::unexpected(size.error());
    std::size_t rowBytes = 0;
    int channels = 0;
    if (!preparePngRows(reader.png(), reader.info(), &header, &rowBytes, &channels)) {
        return std::unexpected(std::string(failure.message));
    }
    const std::size_t expectedRowBytes = std::size_t{header.width} * sizeof(Px);
    if (channels != componentCount<Px> || rowBytes != expectedRowBytes) {
        return std::unexpected(std::string("PNG rows do not have the expected layout"));
    }
    std::vector<ComponentOf<Px>> pixels(*size);
    std::vector<png_bytep> rows(header.height);
    auto* base = reinterpret_cast<png_bytep>(pixels.data());
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = base + y * rowBytes;
    if (!readPngRows(reader.png(), rows.data())) return std::unexpected(std::string(failure.message));
    return DynamicImage(Image<Px>(static_cast<int>(header.width), static_cast<int>(header.height), std::move(pixels)));
}

std::expected<DynamicImage, std::string> readDecodedKind(const PngReadStruct& reader, const PngHeader& header,
                                                         PngFailure& failure) {
    const bool wide = header.bitDepth == 16;
    switch (decodedChannels(header)) {
        case 1: return wide ? readPixels<PixelY16>(reader, header, failure) : readPixels<PixelY8>(reader, header, failure);
        case 2: return wide ? readPixels<PixelYA16>(reader, header, failure) : readPixels<PixelYA8>(reader, header, failure);
        case 3: return wide ? readPixels<PixelRGB16>(reader, header, failure) : readPixels<PixelRGB8>(reader, header, failure);
        default: return wide ? readPixels<PixelRGBA16>(reader, header, failure) : readPixels<PixelRGBA8>(reader, header, failure);
    }
}

// ---------------------------------------------------------------------------------------
// Writing.

struct PngSink {
    std::vector<std::uint8_t>* out = nullptr;
};

void writeToMemory(png_structp png, png_bytep data, png_size_t length) noexcept {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (...) {
        stored = false;
    }
    if (!stored) png_error(png, "Out of memory while writing PNG data");
}

void flushNothing(png_structp) noexcept {}

class PngWriteStruct {
public:
    explicit PngWriteStruct(PngFailure& failure)
        : png_(png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, onPngError, onPngWarning)),
          info_(png_ != nullptr ? png_create_info_struct(png_) : nullptr) {}
    ~PngWriteStruct() { png_destroy_write_struct(&png_, &info_); }
    PngWriteStruct(const PngWriteStruct&) = delete;
    PngWriteStruct& operator=(const PngWriteStruct&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

private:
    png_structp png_;
    png_infop info_;
};

struct PngLayout {
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
};

// Deflate settings, measured on decoded 256x256 textures against level 6 with adaptive
// filtering (bench/png_settings_bench.cpp, bench/README.md). Level 6 spends most of its
// time looking for matches that photo-like pictures do not have, so a cheap pass comes
// first: run-length matches after the Up filter for pictures of many colours (decoded
// JPEG levels: smaller than level 6 at a tenth of its time), level 1 after Up for
// pictures of at most 256 colours whatever their alpha (palettized levels, where the
// dither's repeated patterns pay). A picture
// that this pass already squeezes 8:1 is flat artwork, where level 6 with Paeth finds long
// matches quickly and halves the size again; it is encoded a second time that way.
struct Deflate {
    int level;
    int strategy;
    int filters;
};

constexpr Deflate runLengthUp{1, Z_RLE, PNG_FILTER_UP};
constexpr Deflate fastUp{1, Z_DEFAULT_STRATEGY, PNG_FILTER_UP};
constexpr Deflate densePaeth{6, Z_DEFAULT_STRATEGY, PNG_FILTER_PAETH};
constexpr std::size_t flatRatio = 8;

// More than 256 distinct colours among the pixels, alpha left out (a pixel's colour is
// its first ColourBytes bytes), found with a small hash set. Colours wider than 8 bytes
// (float kinds, never written as they are) count as many.
template <std::size_t PixelBytes, std::size_t ColourBytes>
bool hasManyColours(const std::uint8_t* pixels, std::size_t count) {
    if constexpr (ColourBytes > sizeof(std::uint64_t)) {
        return true;
    } else {
        constexpr std::size_t slots = 1024;
        std::array<std::uint64_t, slots> keys{};
        std::array<bool, slots> used{};
        std::size_t distinct = 0;
        for (std::size_t i = 0; i < count; ++i) {
            std::uint64_t key = 0;
            std::memcpy(&key, pixels + i * PixelBytes, ColourBytes);
            std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 54);
            while (used[slot] && keys[slot] != key) slot = (slot + 1) % slots;
            if (used[slot]) continue;
            if (++distinct > 256) return true;
            used[slot] = true;
            keys[slot] = key;
        }
        return false;
    }
}

// setjmp frame.
bool writePngRows(png_structp png, png_infop info, PngSink* sink, const PngLayout* layout, const Deflate* deflate,
                  png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, sink, writeToMemory, flushNothing);
    png_set_IHDR(png, info, layout->width, layout->height, layout->bitDepth, layout->colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, deflate->level);
    png_set_compression_strategy(png, deflate->strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, deflate->filters);
    png_write_info(png, info);
    if (layout->bitDepth == 16 && std::endian::native == std::endian::little) png_set_swap(png);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

template <class Px> constexpr int pngColorType() {
    constexpr int n = componentCount<Px>;
    if constexpr (n == 1) return PNG_COLOR_TYPE_GRAY;
    else if constexpr (n == 2) return PNG_COLOR_TYPE_GRAY_ALPHA;
    else if constexpr (n == 3) return PNG_COLOR_TYPE_RGB;
    else return PNG_COLOR_TYPE_RGB_ALPHA;
}

std::expected<std::vector<std::uint8_t>, std::string> writeRows(const PngLayout& layout, const Deflate& deflate,
                                                                png_bytepp rows, std::size_t rawBytes) {
    std::vector<std::uint8_t> out;
    out.reserve(rawBytes / 2 + 1024);
    PngFailure failure;
    PngWriteStruct writer(failure);
    if (writer.info() == nullptr) return std::unexpected(std::string("Cannot create a libpng writer"));
    PngSink sink{&out};
    if (!writePngRows(writer.png(), writer.info(), &sink, &layout, &deflate, rows)) {
        return std::unexpected(std::string(failure.message));
    }
    return out;
}

template <class Px> std::expected<std::vector<std::uint8_t>, std::string> writeImage(const Image<Px>& image) {
    const PngLayout layout{static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()),
                           static_cast<int>(8 * sizeof(ComponentOf<Px>)), pngColorType<Px>()};
    const std::size_t rowBytes = std::size_t{layout.width} * sizeof(Px);
    const std::size_t rawBytes = rowBytes * layout.height;
    // libpng copies each row before transforming it, so the image is never written to.
    auto* base = reinterpret_cast<png_bytep>(const_cast<ComponentOf<Px>*>(image.data().data()));
    std::vector<png_bytep> rows(layout.height);
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = base + y * rowBytes;

    // Alpha is the last component of the kinds that have one.
    constexpr int type = pngColorType<Px>();
    constexpr bool alpha = type == PNG_COLOR_TYPE_GRAY_ALPHA || type == PNG_COLOR_TYPE_RGB_ALPHA;
    constexpr std::size_t colourBytes = sizeof(Px) - (alpha ? sizeof(ComponentOf<Px>) : 0);
    const bool many = hasManyColours<sizeof(Px), colourBytes>(base, image.pixelCount());
    auto out = writeRows(layout, many ? runLengthUp : fastUp, rows.data(), rawBytes);
    if (!out || out->size() * flatRatio > rawBytes) return out;
    auto denser = writeRows(layout, densePaeth, rows.data(), rawBytes);
    return denser && denser->size() < out->size() ? denser : out;
}

// Float components clamped to [0, 1], NaN as 0, then rint(v * 65535).
std::uint16_t floatToWord(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 65535;
    return static_cast<std::uint16_t>(std::nearbyint(v * 65535.0f));
}

// The kinds PNG stores as they are pass through; the others become the nearest of those.
DynamicImage toPngStorable(const DynamicImage& image) {
    return std::visit(
        [](const auto& img) -> DynamicImage {
            using Px = typename std::decay_t<decltype(img)>::Pixel;
            if constexpr (std::is_same_v<Px, PixelYCbCr8> || std::is_same_v<Px, PixelCMYK8> ||
                          std::is_same_v<Px, PixelCMYK16>) {
                return convertImage(img);
            } else if constexpr (std::is_same_v<Px, PixelYF>) {
                return pixelMap<PixelY16>([](PixelYF p) { return PixelY16{floatToWord(p.y)}; }, img);
            } else if constexpr (std::is_same_v<Px, PixelRGBF>) {
                return pixelMap<PixelRGB16>(
                    [](PixelRGBF p) { return PixelRGB16{floatToWord(p.r), floatToWord(p.g), floatToWord(p.b)}; },
                    img);
            } else {
                return img;
            }
        },
        image);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Entry points.

std::expected<DynamicImage, std::string> decodePng(std::span<const std::uint8_t> bytes) {
    PngFailure failure;
    PngReadStruct reader(failure);
    if (reader.info() == nullptr) return std::unexpected(std::string("Cannot create a libpng reader"));
    PngSource source{bytes.data(), bytes.size(), 0};
    PngHeader header;
    if (!readPngHeader(reader.png(), reader.info(), &source, &header)) {
        return std::unexpected(std::string(failure.message));
    }
    if (const auto size = checkedBufferSize(header.width, header.height, 1); !size) {
        return std::unexpected(size.error());
    }
    if (const auto plausible = checkPlausibleData(header, source.size - source.position); !plausible) {
        return std::unexpected(plausible.error());
    }
    return readDecodedKind(reader, header, failure);
}

std::expected<DynamicImage, std::string> readPng(const std::string& path) {
    return readImageFile(path, decodePng);
}

std::expected<std::vector<std::uint8_t>, std::string> encodePng(const DynamicImage& image) {
    if (auto refusal = emptyImageRefusal(image, "PNG")) return std::unexpected(std::move(*refusal));
    return std::visit([](const auto& img) { return writeImage(img); }, toPngStorable(image));
}

}  // namespace Codec::Picture
