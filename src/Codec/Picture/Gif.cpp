// GIF reading and writing over giflib, entirely in memory.
//
// Sections: memory streams and errors, reading the first frame, writing.
#include "Codec/Picture/Gif.hpp"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <utility>

#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/FormatSupport.hpp"
#include "Codec/Picture/Quantize.hpp"

namespace Codec::Picture {

namespace {

// ---------------------------------------------------------------------------------------
// Memory streams and errors.

struct Input {
    // Held as a view, not a copy, so the caller's bytes must outlive the decoder that reads
    // through them.
    std::span<const std::uint8_t> bytes;
    // Never passes bytes.size(), which keeps the subtraction in readInput from wrapping.
    std::size_t position = 0;
};

// giflib's read callback, reached through UserData. At the end of the bytes it returns a short
// count or 0, which giflib reports as a failed read; a negative size counts as 0.
int readInput(GifFileType* gif, GifByteType* buffer, int size) noexcept {
    auto& in = *static_cast<Input*>(gif->UserData);
    const std::size_t n =
        std::min<std::size_t>(size > 0 ? static_cast<std::size_t>(size) : 0, in.bytes.size() - in.position);
    if (n > 0) std::memcpy(buffer, in.bytes.data() + in.position, n);
    in.position += n;
    return static_cast<int>(n);
}

struct Output {
    std::vector<std::uint8_t> bytes;
    // What growing the bytes threw: giflib was told the write failed, and it is thrown
    // again once giflib has returned.
    std::exception_ptr failure = nullptr;
};

// giflib's write callback. An exception must not unwind through giflib's C frames, so it is parked
// in Output and 0 is returned, a count that giflib takes as a failed write.
int writeOutput(GifFileType* gif, const GifByteType* buffer, int size) noexcept {
    auto& out = *static_cast<Output*>(gif->UserData);
    try {
        if (size > 0) out.bytes.insert(out.bytes.end(), buffer, buffer + size);
    } catch (...) {
        // The first exception is kept, since closing the encoder may call back here after a
        // failure.
        if (!out.failure) out.failure = std::current_exception();
        return 0;
    }
    return size;
}

std::unexpected<std::string> failure(std::string text) { return std::unexpected("GIF: " + std::move(text)); }

// GifErrorString returns null for a code it does not know, so the bare number is shown then.
std::unexpected<std::string> libraryFailure(int code) {
    const char* text = GifErrorString(code);
    return failure(text != nullptr ? text : "error " + std::to_string(code));
}

// Closing also frees the GifFileType. A deleter has nowhere to report an error, so the code is
// dropped.
struct DecoderCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Runs on the early exits of encodeGif; a finished encode releases the pointer and closes it
// itself, to see the result.
struct EncoderCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        EGifCloseFile(gif, &error);
    }
};

struct MapFreer {
    void operator()(ColorMapObject* map) const { GifFreeMapObject(map); }
};

// ---------------------------------------------------------------------------------------
// Reading the first frame onto the logical screen, grown to hold the frame where a writer
// declared the screen too small.

// LZW codes of at most 12 bits each emit at most 4096 pixels, so a file holds at most
// about this many pixels per byte; a screen declared far larger is refused up front.
constexpr std::uint64_t maxPixelsPerByte = 4096;

// Entry `index` of a colour map; black where the map has no such entry, as browsers do.
PixelRGB8 colourAt(const ColorMapObject* map, int index) {
    // A pixel may hold an index beyond a small map: index 5 with a map of 4 entries gives black
    // instead of a read past the end.
    if (map == nullptr || map->Colors == nullptr || index < 0 || index >= map->ColorCount) return {0, 0, 0};
    const GifColorType& c = map->Colors[index];
    return {c.Red, c.Green, c.Blue};
}

// Expects DGifGetImageDesc to have just succeeded: gif->Image describes the frame and the stream
// stands at its first row. The result is RGBA when the control block names a transparent index,
// RGB otherwise.
std::expected<DynamicImage, std::string> readFrame(GifFileType* gif, const GraphicsControlBlock& control,
                                                   std::size_t fileSize) {
    const GifImageDesc& frame = gif->Image;
    // A frame's own map takes precedence over the file's global one.
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return failure("the first frame has no colour map");
    if (frame.Left < 0 || frame.Top < 0 || frame.Width < 0 || frame.Height < 0) return failure("bad frame position");

    // A screen 10 wide with a frame 5 wide at Left 8 gives max(10, 13) = 13, so a row of the frame
    // cannot run past the canvas.
    const std::int64_t width = std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    const std::int64_t height = std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
    // Checked for 4 channels whichever format follows, and before the canvas is allocated.
    if (auto size = checkedBufferSize(width, height, 4); !size) return failure(size.error());
    // A file of 100 bytes may declare up to 409600 pixels: 640x640 passes, 641x640 is refused.
    // This stops a tiny file from claiming a huge allocation.
    if (static_cast<std::uint64_t>(width * height) > std::max<std::uint64_t>(fileSize, 1) * maxPixelsPerByte) {
        return failure("a file of " + std::to_string(fileSize) + " bytes cannot hold " + std::to_string(width) + "x" +
                       std::to_string(height) + " pixels");
    }

    // NO_TRANSPARENT_COLOR is -1, so any index from 0 up means that the frame has transparency.
    const int transparent = control.TransparentColor;
    const bool alpha = transparent >= 0;
    // Outside the frame: the background colour, transparent when the frame has transparency.
    const PixelRGB8 background = colourAt(gif->SColorMap, gif->SBackGroundColor);

    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(width * height) * channels);
    // The whole canvas is filled first; the frame's rows then overwrite their part, and a frame of
    // no area leaves just this fill.
    for (std::size_t i = 0; i < canvas.size(); i += channels) {
        canvas[i] = background.r;
        canvas[i + 1] = background.g;
        canvas[i + 2] = background.b;
        if (alpha) canvas[i + 3] = 0;
    }

    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Decodes the next stored row and places it at row y of the frame. The LZW stream can only be
    // read forwards, so the calls must follow the order in which the file stores the rows.
    const auto putRow = [&](int y) -> bool {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return false;
        // With Top 2, Left 3, a canvas 10 wide and 4 channels, row 1 starts at ((2 + 1) * 10 + 3)
        // * 4 = 132.
        std::uint8_t* out = canvas.data() + (static_cast<std::size_t>(frame.Top + y) * width + frame.Left) * channels;
        for (int x = 0; x < frame.Width; ++x, out += channels) {
            const PixelRGB8 c = colourAt(map, line[x]);
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
            // A transparent pixel keeps its map colour and only its alpha becomes 0.
            if (alpha) out[3] = line[x] == transparent ? 0 : 255;
        }
        return true;
    };
    if (frame.Width > 0 && frame.Height > 0) {
        if (frame.Interlace) {
            // Interlaced rows are stored in four passes. For a height of 10 they come as 0, 8,
            // then 4, then 2, 6, then 1, 3, 5, 7, 9, so each row is filled once.
            static constexpr int starts[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = starts[pass]; y < frame.Height; y += steps[pass]) {
                    if (!putRow(y)) return libraryFailure(gif->Error);
                }
            }
        } else {
            for (int y = 0; y < frame.Height; ++y) {
                if (!putRow(y)) return libraryFailure(gif->Error);
            }
        }
    }

    const int w = static_cast<int>(width), h = static_cast<int>(height);
    if (alpha) return ImageRGBA8(w, h, std::move(canvas));
    return ImageRGB8(w, h, std::move(canvas));
}

}  // namespace

// Walks the records up to the first image and returns that frame; whatever follows it is not read.
std::expected<DynamicImage, std::string> decodeGif(std::span<const std::uint8_t> bytes) {
    // Declared before the decoder, which keeps a pointer to it, so that it is destroyed after the
    // decoder closes.
    Input input{bytes};
    int error = 0;
    const std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&input, readInput, &error));
    if (!gif) return libraryFailure(error);

    // Only the control block just before the first frame applies to it.
    GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, NO_TRANSPARENT_COLOR};
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return libraryFailure(gif->Error);
        switch (type) {
        case IMAGE_DESC_RECORD_TYPE:
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return libraryFailure(gif->Error);
            return readFrame(gif.get(), control, bytes.size());
        case EXTENSION_RECORD_TYPE: {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return libraryFailure(gif->Error);
            // block[0] is the sub-block's length, its data follows.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
                DGifExtensionToGCB(block[0], block + 1, &control) == GIF_ERROR) {
                return failure("bad graphics control block");
            }
            // The remaining sub-blocks must be consumed until giflib gives null, or the next
            // record type would be read from the middle of this extension.
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return libraryFailure(gif->Error);
            }
            // Leaves the switch only; the loop goes on to the next record.
            break;
        }
        case TERMINATE_RECORD_TYPE: return failure("the file holds no image");
        default: return failure("unexpected record");
        }
    }
}

std::expected<DynamicImage, std::string> readGif(const std::string& path) {
    return readImageFile(path, decodeGif);
}

// ---------------------------------------------------------------------------------------
// Writing: grey as a 256-level grey palette, colour through the quantiser; fully
// transparent pixels as palette index 255, the one index the quantiser leaves free.

namespace {

// GIF stores widths and heights in 16 bits.
constexpr int maxSide = 65535;
constexpr int transparentIndex = 255;

// One index per pixel, row by row from the top. When `transparent` is set, the palette has exactly
// 256 entries, so that transparentIndex lies within it.
struct Indexed {
    std::vector<std::uint8_t> indices;
    std::vector<PixelRGB8> palette;
    bool transparent = false;
};

// Grey with alpha is left out: the 256 grey levels would use up every index and leave none for
// transparency.
bool isGrey(const DynamicImage& image) {
    return std::holds_alternative<ImageY8>(image) || std::holds_alternative<ImageY16>(image) ||
           std::holds_alternative<ImageYF>(image);
}

bool hasAlpha(const DynamicImage& image) {
    return std::holds_alternative<ImageYA8>(image) || std::holds_alternative<ImageYA16>(image) ||
           std::holds_alternative<ImageRGBA8>(image) || std::holds_alternative<ImageRGBA16>(image);
}

Indexed indexed(const DynamicImage& image) {
    const ImageRGBA8 rgba = convertRGBA8(image);
    const auto px = rgba.data();
    const std::size_t n = rgba.pixelCount();
    Indexed result;
    if (isGrey(image)) {
        result.indices.resize(n);
        // The level is its own index, as palette entry v is (v, v, v): a grey of 200 becomes index
        // 200.
        for (std::size_t i = 0; i < n; ++i) result.indices[i] = px[4 * i];
        for (int v = 0; v < 256; ++v) result.palette.push_back({std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)});
        return result;
    }
    bool anyTransparent = false;
    // Only an alpha of exactly 0 counts, since GIF has no partial transparency; a pixel of alpha 1
    // is written opaque. The search stops at the first hit.
    for (std::size_t i = 0; i < n && hasAlpha(image) && !anyTransparent; ++i) anyTransparent = px[4 * i + 3] == 0;
    const ImageRGB8 rgb = pixelMap<PixelRGB8>([](PixelRGBA8 p) { return dropTransparency(p); }, rgba);
    // At most 255 colours take indices 0 to 254, which keeps 255 free for transparency.
    const PaletteOptions options{PaletteCreationMethod::MedianMeanCut, true, anyTransparent ? 255 : 256};
    const auto [indices, palette] = palettize(options, rgb);
    result.indices.assign(indices.data().begin(), indices.data().end());
    for (int i = 0; i < palette.width(); ++i) result.palette.push_back(palette.pixelAt(i, 0));
    if (anyTransparent) {
        for (std::size_t i = 0; i < n; ++i) {
            if (px[4 * i + 3] == 0) result.indices[i] = transparentIndex;
        }
        // The quantiser may return fewer colours: after 10 of them, entries 10 to 255 become
        // black, and entry 255 exists.
        result.palette.resize(256, PixelRGB8{0, 0, 0});
        result.transparent = true;
    }
    return result;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encodeGif(const DynamicImage& image) {
    const int width = dynamicWidth(image), height = dynamicHeight(image);
    if (width == 0 || height == 0) return failure("cannot write an empty image");
    if (width > maxSide || height > maxSide) {
        return failure("an image of " + std::to_string(width) + "x" + std::to_string(height) +
                       " pixels is larger than 65535 on a side");
    }
    const Indexed data = indexed(image);

    // Colour maps hold a power of two of entries, at least two.
    int mapSize = 2;
    while (mapSize < static_cast<int>(data.palette.size())) mapSize *= 2;
    std::vector<GifColorType> colours(static_cast<std::size_t>(mapSize), GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < data.palette.size(); ++i) {
        colours[i] = {data.palette[i].r, data.palette[i].g, data.palette[i].b};
    }
    const std::unique_ptr<ColorMapObject, MapFreer> map(GifMakeMapObject(mapSize, colours.data()));
    if (!map) return failure("cannot make a colour map");

    // Must outlive the encoder, whose deleter still writes to it when an error ends the function
    // early.
    Output output;
    int error = 0;
    std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&output, writeOutput, &error));
    if (!gif) return libraryFailure(error);
    // giflib's failures come after the write that caused them.
    const auto failed = [&](int code) {
        // A failure to grow the buffer surfaces as the original exception, not as giflib's generic
        // write error.
        if (output.failure) std::rethrow_exception(output.failure);
        return libraryFailure(code);
    };
    // Has to come before the screen descriptor, which writes the version header; the graphics
    // control extension belongs to GIF89a.
    EGifSetGifVersion(gif.get(), data.transparent);
    if (EGifPutScreenDesc(gif.get(), width, height, 8, 0, map.get()) == GIF_ERROR) return failed(gif->Error);
    // The control block applies to the image after it, so it goes out before the image descriptor.
    if (data.transparent) {
        const GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, transparentIndex};
        GifByteType block[4];
        const auto length = EGifGCBToExtension(&control, block);
        if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block) == GIF_ERROR) {
            return failed(gif->Error);
        }
    }
    // Not interlaced and without a map of its own, so the frame uses the global one.
    if (EGifPutImageDesc(gif.get(), 0, 0, width, height, false, nullptr) == GIF_ERROR) {
        return failed(gif->Error);
    }
    // giflib masks the pixels of a line in place, so each row goes through a copy.
    std::vector<GifPixelType> row(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
        std::copy_n(data.indices.begin() + static_cast<std::ptrdiff_t>(y) * width, width, row.begin());
        if (EGifPutLine(gif.get(), row.data(), width) == GIF_ERROR) return failed(gif->Error);
    }
    // Closing writes the trailer, so the bytes are complete only afterwards. The pointer is
    // released first because this call frees the object, and the deleter must not close it again.
    if (EGifCloseFile(gif.release(), &error) == GIF_ERROR) return failed(error);
    return std::move(output.bytes);
}

}  // namespace Codec::Picture
