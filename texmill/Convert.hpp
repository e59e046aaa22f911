// The convert command: formats, option values, loading one image, converting one file,
// and the batch run over a tree.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Codec/Picture/Types.hpp"

namespace Texmill {

enum class ConvertFormat { Blp, Png, Jpeg, Tiff, Gif, Bmp, UnspecifiedFormat };

enum class BlpFormat { BlpJpeg, BlpUncompressedWithAlpha, BlpUncompressedWithoutAlpha };

// The constructor's name: "Blp" ... "UnspecifiedFormat".
std::string_view show(ConvertFormat format);
std::string_view show(BlpFormat format);

// One run of convert, as the command line gave it; nothing is validated.
struct ConvertOptions {
    std::string convertInput;
    std::string convertOutput;
    ConvertFormat convertInputFormat = ConvertFormat::UnspecifiedFormat;
    ConvertFormat convertOutputFormat = ConvertFormat::UnspecifiedFormat;
    std::int64_t convertQuality = 90;
    bool convertPreserveStructure = true;
    bool convertShallow = false;
    BlpFormat convertBlpFormat = BlpFormat::BlpJpeg;
    std::int64_t convertMinMipmapSize = 1;
};

// Format names, case ignored: "png", "jpg", "JPEG", ... Never gives UnspecifiedFormat.
std::optional<ConvertFormat> parseConvertFormat(std::string_view name);
// "jpg", "uncompressed1", "uncompressedWithoutAlpha", ..., case ignored.
std::optional<BlpFormat> parseBlpFormat(std::string_view name);

// The extensions of a format with their dots, the one written first; none for
// UnspecifiedFormat.
std::span<const std::string_view> formatExtensions(ConvertFormat format);
// The first of formatExtensions, or "" for UnspecifiedFormat.
std::string_view outputExtension(ConvertFormat format);
// The 11 lower-case extensions of all six formats.
std::span<const std::string_view> knownExtensions();

// The image in a file; with UnspecifiedFormat the format comes from the extension. For
// BLP1 the first level, after the decoder's structure rendering on standard error.
// Throws UserError for a file that does not load, IoError for an unreadable BLP1 file.
Codec::Picture::DynamicImage loadImage(const std::string& path, ConvertFormat format);

// Converts one file and prints "<input>: Success" on standard output. In batch mode the
// output path is a directory, created when missing, and the file is named after the
// input's base name; otherwise it is the output file itself. Every output is written by
// writeFileAtomically (FileIO.hpp). Throws UserError, IoError.
void convertFile(const std::string& outputPath, ConvertFormat inputFormat, ConvertFormat outputFormat,
                 std::int64_t quality, BlpFormat blpFormat, std::int64_t minMipmapSize, bool batch,
                 const std::string& inputPath);

// A file input is converted alone; a directory input has its selected files converted
// into the output directory (into subdirectories too unless convertShallow).
void convertCommand(const ConvertOptions& options);

}  // namespace Texmill
