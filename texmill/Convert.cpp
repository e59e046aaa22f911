/*
 * Converts one picture file, or the selected files below a directory, to another format.
 * convertCommand chooses between the two cases, and both run convertFile, which loads the image,
 * settles the output format, encodes, writes and then prints a success line. Formats left
 * unspecified are worked out from file extensions through the same name table that parses format
 * names. A BLP input contributes just its first level; on BLP output the levels are made anew.
 * Failures travel as exceptions, and nothing here catches them.
 */
#include "texmill/Convert.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Bmp.hpp"
#include "Codec/Picture/FileIO.hpp"
#include "Codec/Picture/Gif.hpp"
#include "Codec/Picture/Jpeg.hpp"
#include "Codec/Picture/Png.hpp"
#include "Codec/Picture/Tiff.hpp"
#include "texmill/File.hpp"
#include "texmill/Platform.hpp"

namespace Texmill {

namespace Picture = Codec::Picture;
using Picture::DynamicImage;

// ---------------------------------------------------------------------------------------
// Formats and names.

std::string_view show(ConvertFormat format) {
    // The enumerator's value is the index and is not range-checked, so the names must stand in the
    // enumerators' order. A new format needs its name at the matching position.
    static constexpr std::array<std::string_view, 7> names = {"Blp", "Png", "Jpeg", "Tiff",
                                                              "Gif", "Bmp", "UnspecifiedFormat"};
    return names[static_cast<std::size_t>(format)];
}

std::string_view show(BlpFormat format) {
    // Indexed by value as above, with three names for the values 0 to 2.
    static constexpr std::array<std::string_view, 3> names = {"BlpJpeg", "BlpUncompressedWithAlpha",
                                                              "BlpUncompressedWithoutAlpha"};
    return names[static_cast<std::size_t>(format)];
}

namespace {

// Lower-cases as the Unicode simple mapping does, as far as it can matter here: the
// accepted names are ASCII, and the only non-ASCII letters that lower-case into ASCII are
// U+0130 (to i) and U+212A (to k). Every other byte stays and can never match.
std::string lowerCased(std::string_view text) {
    std::string lower;
    // Enough for the whole result: each step appends one byte and consumes at least one.
    lower.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Near the end of the text substr returns a shorter piece, so the multi-byte comparisons
        // below fail there instead of reading past it.
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            lower += static_cast<char>(c - 'A' + 'a');
        } else if (text.substr(i, 2) == "\xC4\xB0") {
            lower += 'i';
            // Skips the second byte of the two-byte letter, the loop itself having stepped over
            // the first. A name spelled G, U+0130, F thus becomes "gif".
            i += 1;
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
            lower += 'k';
            i += 2;
        } else {
            lower += c;
        }
    }
    return lower;
}

template <class T, std::size_t N>
std::optional<T> lookUp(const std::array<std::pair<std::string_view, T>, N>& table, std::string_view name) {
    // Only the argument is lower-cased, so the table keys must already be lower case, or they
    // could never match.
    const std::string lower = lowerCased(name);
    for (const auto& [accepted, value] : table) {
        if (lower == accepted) return value;
    }
    return std::nullopt;
}

constexpr std::array<std::string_view, 1> blpExtensions = {".blp"};
constexpr std::array<std::string_view, 1> pngExtensions = {".png"};
// Order matters in these lists: outputExtension takes the first entry, so JPEG files written in a
// batch end in ".jpeg".
constexpr std::array<std::string_view, 6> jpegExtensions = {".jpeg", ".jpg", ".jpe", ".jif", ".jfif", ".jfi"};
constexpr std::array<std::string_view, 1> tiffExtensions = {".tiff"};
constexpr std::array<std::string_view, 1> gifExtensions = {".gif"};
constexpr std::array<std::string_view, 1> bmpExtensions = {".bmp"};
// Repeats the six lists above by hand, 1 + 1 + 6 + 1 + 1 + 1 = 11 entries. An extension added to
// one of them must be added here too, or a batch run to BLP will pass over such files.
constexpr std::array<std::string_view, 11> allExtensions = {".blp", ".png", ".jpeg", ".jpg", ".jpe", ".jif",
                                                           ".jfif", ".jfi", ".tiff", ".gif", ".bmp"};

}  // namespace

std::optional<ConvertFormat> parseConvertFormat(std::string_view name) {
    using enum ConvertFormat;
    // Names stand without a dot, which formatOfName strips before asking. Keep the size equal to
    // the number of rows: too large a size would leave trailing entries with an empty name, and
    // these would match an empty argument.
    static constexpr std::array<std::pair<std::string_view, ConvertFormat>, 11> table = {{
        {"blp", Blp}, {"bmp", Bmp}, {"gif", Gif}, {"jfi", Jpeg}, {"jfif", Jpeg}, {"jif", Jpeg},
        {"jpe", Jpeg}, {"jpeg", Jpeg}, {"jpg", Jpeg}, {"png", Png}, {"tiff", Tiff},
    }};
    return lookUp(table, name);
}

std::optional<BlpFormat> parseBlpFormat(std::string_view name) {
    using enum BlpFormat;
    // Two spellings for each of the three formats. The size must match the rows here as well.
    static constexpr std::array<std::pair<std::string_view, BlpFormat>, 6> table = {{
        {"jpeg", BlpJpeg},
        {"jpg", BlpJpeg},
        {"uncompressed1", BlpUncompressedWithAlpha},
        {"uncompressedwithalpha", BlpUncompressedWithAlpha},
        {"uncompressed2", BlpUncompressedWithoutAlpha},
        {"uncompressedwithoutalpha", BlpUncompressedWithoutAlpha},
    }};
    return lookUp(table, name);
}

std::span<const std::string_view> formatExtensions(ConvertFormat format) {
    // The returned spans point into constants that live as long as the program, so callers may
    // keep them. Without a default label, compilers can warn when a new enumerator is not handled.
    switch (format) {
        case ConvertFormat::Blp: return blpExtensions;
        case ConvertFormat::Png: return pngExtensions;
        case ConvertFormat::Jpeg: return jpegExtensions;
        case ConvertFormat::Tiff: return tiffExtensions;
        case ConvertFormat::Gif: return gifExtensions;
        case ConvertFormat::Bmp: return bmpExtensions;
        case ConvertFormat::UnspecifiedFormat: break;
    }
    return {};
}

std::string_view outputExtension(ConvertFormat format) {
    const auto extensions = formatExtensions(format);
    // The check comes first because front() on an empty span is undefined; UnspecifiedFormat has
    // no extensions and yields an empty text.
    return extensions.empty() ? std::string_view{} : extensions.front();
}

std::span<const std::string_view> knownExtensions() { return allExtensions; }

// ---------------------------------------------------------------------------------------
// Loading.

namespace {

std::optional<ConvertFormat> formatOfName(std::string_view path) {
    const std::string_view extension = pathExtension(path);
    // pathExtension includes the dot. An empty extension must be caught here, since substr(1) on
    // an empty view throws std::out_of_range. "a.JPG" gives Jpeg, and an unlisted extension gives
    // no value.
    return extension.empty() ? std::nullopt : parseConvertFormat(extension.substr(1));
}

DynamicImage loadBlp(const std::string& path) {
    auto levels = Picture::Blp::decodeBlpMipmaps(Picture::readWholeFile(path));
    const std::string failed = "Failed to load file " + path + ", parse error: ";
    if (!levels) throw UserError(failed + levels.error());
    // A decode can succeed and still yield no level, and front() below needs at least one.
    if (levels->empty()) throw UserError(failed + "No data in BLP");
    // The first level alone is used. It is moved out of the local vector, which spares a copy of
    // the pixels; the other levels are dropped with the vector.
    return std::move(levels->front());
}

using Reader = std::expected<DynamicImage, std::string> (*)(const std::string&);

// Maps a format to its reading function, all of one signature. BLP and UnspecifiedFormat give a
// null pointer, so loadImage has to deal with both before it calls the result.
Reader readerOf(ConvertFormat format) {
    switch (format) {
        case ConvertFormat::Png: return Picture::readPng;
        case ConvertFormat::Jpeg: return Picture::readJpeg;
        case ConvertFormat::Tiff: return Picture::readTiff;
        case ConvertFormat::Gif: return Picture::readGif;
        case ConvertFormat::Bmp: return Picture::readBmp;
        case ConvertFormat::Blp:
        case ConvertFormat::UnspecifiedFormat: break;
    }
    return nullptr;
}

}  // namespace

DynamicImage loadImage(const std::string& path, ConvertFormat format) {
    // The name alone decides here, not the contents. The recursion goes one level deep, because
    // the name table never yields UnspecifiedFormat.
    if (format == ConvertFormat::UnspecifiedFormat) {
        const auto inferred = formatOfName(path);
        if (!inferred) throw UserError("Cannot infer format from filename " + path);
        return loadImage(path, *inferred);
    }
    if (format == ConvertFormat::Blp) return loadBlp(path);
    auto image = readerOf(format)(path);
    if (!image) {
        throw UserError("Failed to load file " + path + " as " + std::string(show(format)) + ", error: " +
                        image.error());
    }
    return std::move(*image);
}

// ---------------------------------------------------------------------------------------
// Converting one file.

namespace {

// An explicit format wins. In a batch the output path is a directory whose name says nothing, so
// PNG is taken. Otherwise the output's extension decides: "x.tiff" gives Tiff, while "x" or an
// unlisted extension falls back to PNG.
ConvertFormat settledFormat(ConvertFormat given, bool batch, const std::string& outputPath) {
    if (given != ConvertFormat::UnspecifiedFormat) return given;
    if (batch) return ConvertFormat::Png;
    return formatOfName(outputPath).value_or(ConvertFormat::Png);
}

std::string outputFileOf(const std::string& outputPath, ConvertFormat format, bool batch,
                         const std::string& inputPath) {
    // A single conversion uses the path exactly as given, so an output named "x" holds PNG data
    // without an extension being added. A batch builds the name from the output directory, the
    // input's base name and the format's first extension.
    if (!batch) return outputPath;
    return outputPath + "/" + std::string(pathBaseName(inputPath)) + std::string(outputExtension(format));
}

// A refused image is reported before the destination is touched.
std::vector<std::uint8_t> acceptedOrFail(std::expected<std::vector<std::uint8_t>, std::string> encoded,
                                         const std::string& inputPath) {
    // The message starts with the input path, since it is the image that was refused and not the
    // destination. Callers use this as an argument of the write, so the throw happens before the
    // write begins.
    if (!encoded) throw UserError(inputPath + ": " + encoded.error());
    return std::move(*encoded);
}

// The destination is opened before the encoder runs, so an unwritable one fails first.
template <class Encode>
void writeEncoded(const std::string& path, Encode&& encode) {
    // The encoder runs inside the callback and passes its whole result to the sink in one call. An
    // encoder that throws therefore does so in the middle of writeFileAtomically.
    Picture::writeFileAtomically(path, [&](const Picture::ByteSink& sink) { sink(encode()); });
}

int jpegQuality(std::int64_t quality) {
    // A plain cast would wrap: 4294967376 would turn into 80. Clamping gives INT_MAX instead and
    // leaves the judgement of odd values to the encoder. The template argument is spelled out
    // because the bounds are int and the value is 64-bit.
    return static_cast<int>(std::clamp<std::int64_t>(quality, INT_MIN, INT_MAX));
}

void encodeAndWrite(const std::string& path, const DynamicImage& image, ConvertFormat format, std::int64_t quality,
                    BlpFormat blpFormat, std::int64_t minMipmapSize, const std::string& inputPath) {
    // Two ways of writing: the PNG and GIF encoders can return an error, which is checked before
    // writing, while the others return plain bytes and go through writeEncoded. Quality matters
    // just for JPEG and for BLP with JPEG data.
    switch (format) {
        case ConvertFormat::Blp: {
            // A level count below 1 would give a file without a single level.
            const std::int64_t levels = std::max<std::int64_t>(1, Picture::Blp::mipMapsUpTo(minMipmapSize, image));
            if (blpFormat == BlpFormat::BlpJpeg) {
                // The quality goes in as the full 64-bit value; only the plain JPEG encoder needs
                // it narrowed.
                writeEncoded(path, [&] { return Picture::Blp::encodeBlpJpeg(quality, levels, image); });
            } else {
                writeEncoded(path, [&] { return Picture::Blp::encodeBlpUncompressedWithoutAlpha(levels, image); });
            }
            return;
        }
        case ConvertFormat::Png:
            Picture::writeFileAtomically(path, acceptedOrFail(Picture::encodePng(image), inputPath));
            return;
        case ConvertFormat::Gif:
            Picture::writeFileAtomically(path, acceptedOrFail(Picture::encodeGif(image), inputPath));
            return;
        case ConvertFormat::Jpeg:
            writeEncoded(path, [&] { return Picture::encodeJpegAtQuality(jpegQuality(quality), image); });
            return;
        case ConvertFormat::Tiff:
            writeEncoded(path, [&] { return Picture::encodeTiff(image); });
            return;
        case ConvertFormat::Bmp:
            writeEncoded(path, [&] { return Picture::encodeBmp(image); });
            return;
        case ConvertFormat::UnspecifiedFormat: break;
    }
    // Not reached from convertFile, because settledFormat never returns UnspecifiedFormat. It is a
    // logic_error and not a UserError, as getting here would be a mistake in the program.
    throw std::logic_error("convertFile: no output format settled");
}

}  // namespace

void convertFile(const std::string& outputPath, ConvertFormat inputFormat, ConvertFormat outputFormat,
                 std::int64_t quality, BlpFormat blpFormat, std::int64_t minMipmapSize, bool batch,
                 const std::string& inputPath) {
    // Loading comes before any change on disk, so an unreadable input leaves no output directory
    // behind.
    const DynamicImage image = loadImage(inputPath, inputFormat);
    // In a batch the output path is the directory itself, and this runs again for each file, so an
    // already existing directory has to be acceptable.
    if (batch) createDirectories(outputPath);
    const ConvertFormat format = settledFormat(outputFormat, batch, outputPath);
    encodeAndWrite(outputFileOf(outputPath, format, batch, inputPath), image, format, quality, blpFormat,
                   minMipmapSize, inputPath);
    // Reached only when the write has returned without an exception.
    std::cout << inputPath << ": Success\n";
}

// ---------------------------------------------------------------------------------------
// The command.

namespace {

bool selectedForBatch(ConvertFormat outputFormat, std::string_view path) {
    const std::string_view extension = pathExtension(path);
    // For any output but BLP a batch takes BLP files alone. That includes an unspecified output,
    // which settles on PNG later. The extension is compared as pathExtension returns it, without
    // the lower-casing that format names get.
    if (outputFormat != ConvertFormat::Blp) return extension == ".blp";
    const auto known = knownExtensions();
    // Towards BLP every known extension is taken, ".blp" included, so existing BLP files are
    // converted again.
    return std::find(known.begin(), known.end(), extension) != known.end();
}

}  // namespace

void convertCommand(const ConvertOptions& o) {
    // A file is tested for first; its output path is then a file name, whereas for a directory it
    // names the target directory.
    if (isExistingFile(o.convertInput)) {
        convertFile(o.convertOutput, o.convertInputFormat, o.convertOutputFormat, o.convertQuality,
                    o.convertBlpFormat, o.convertMinMipmapSize, false, o.convertInput);
        return;
    }
    // Also catches a path that exists but is neither a file nor a directory.
    if (!isExistingDirectory(o.convertInput)) throw UserError("Given path is not exists!");
    // walkFiles threads a value through its visits. Conversion has nothing to accumulate, so an
    // empty type fills that place and the final value is ignored.
    struct Nothing {};
    walkFiles(
        o.convertInput, [&](const std::string& path) { return selectedForBatch(o.convertOutputFormat, path); },
        [&](Nothing, const std::string& path) {
            // The same options apply to each file. With the input format unspecified it is
            // inferred per file; a given one is used for all of them, whatever their extensions.
            convertFile(o.convertOutput, o.convertInputFormat, o.convertOutputFormat, o.convertQuality,
                        o.convertBlpFormat, o.convertMinMipmapSize, true, path);
            return Nothing{};
        },
        Nothing{}, o.convertShallow ? Descent::RootOnly : Descent::IntoSubdirectories);
}

}  // namespace Texmill
