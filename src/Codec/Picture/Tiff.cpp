// TIFF reading and writing over libtiff, entirely in memory.
//
// Sections: memory streams and diagnostics, opening, reading sample data, turning samples
// into images, reading, writing.
#include "Codec/Picture/Tiff.hpp"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/FormatSupport.hpp"

namespace Codec::Picture {

namespace {

// ---------------------------------------------------------------------------------------
// Memory streams and diagnostics.

// libtiff's messages for one handle; the first error is the one that explains a failure.
// Kept in a fixed buffer: the handler runs inside libtiff and must not throw.
struct Diagnostics {
    // Stays an empty string until an error arrives; that emptiness is how explain and writeTiff
    // tell whether libtiff complained at all.
    char firstError[512] = {};
};

// Records the first message as "module: text" and ignores later ones, which tend to be
// consequences of it. A text too long for the buffer is cut, since both print calls are given the
// room left and end with a terminator.
int onError(TIFF*, void* user, const char* module, const char* format, va_list args) noexcept {
    auto& diagnostics = *static_cast<Diagnostics*>(user);
    if (diagnostics.firstError[0] == '\0') {
        char* out = diagnostics.firstError;
        std::size_t room = sizeof diagnostics.firstError;
        if (module != nullptr && *module != '\0') {
            const int written = std::snprintf(out, room, "%s: ", module);
            // snprintf returns the length it wanted, not what it stored, and a negative value on
            // failure. Capping at room - 1 keeps out inside the buffer, so a 600-character module
            // leaves it on the terminator at offset 511 with room for 1.
            const std::size_t used = std::min<std::size_t>(written > 0 ? written : 0, room - 1);
            out += used;
            room -= used;
        }
        std::vsnprintf(out, room, format, args);
    }
    return 1;  // handled: libtiff's global handlers stay silent
}

// Warnings are swallowed rather than recorded, because writeTiff treats a recorded message as a
// failed write.
int onWarning(TIFF*, void*, const char*, const char*, va_list) noexcept { return 1; }

// The few messages libtiff sends before a handle exists would go to stderr.
void silenceGlobalHandlers() {
    // The global handlers belong to the whole process, so they are replaced once, however many
    // threads open files at the same time.
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
    });
}

// Reading and writing share one stream shape: bytes and a position that may lie past the
// end (writes there grow the buffer; reads there give nothing).
struct Stream {
    // A view of the caller's bytes, which must outlive the TIFF handle reading them.
    std::span<const std::uint8_t> input;  // reading
    // Being non-null is what selects writing: size() and data() then describe this buffer, so
    // libtiff can also read back what it has written. Not owned.
    std::vector<std::uint8_t>* output;    // writing, or null
    // Moved by reads, writes and seeks alike, as with an ordinary file.
    std::uint64_t position = 0;
    // What a write threw (the buffer could not grow): libtiff was told the write failed,
    // and it is thrown again once libtiff has returned.
    std::exception_ptr writeFailure = nullptr;

    // Looked up on each call, since a write may have resized or moved the output buffer.
    std::uint64_t size() const { return output != nullptr ? output->size() : input.size(); }
    const std::uint8_t* data() const { return output != nullptr ? output->data() : input.data(); }
};

// The handle is the Stream address that open passed to libtiff, so the Stream must stay in place
// while the TIFF handle lives.
Stream& streamOf(thandle_t handle) { return *static_cast<Stream*>(handle); }

// Gives fewer bytes than asked for near the end and 0 at or past it. The position test comes first
// so that the subtraction below cannot wrap.
tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) noexcept {
    Stream& s = streamOf(handle);
    if (size <= 0 || s.position >= s.size()) return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), s.size() - s.position);
    std::memcpy(buffer, s.data() + s.position, n);
    s.position += n;
    return static_cast<tmsize_t>(n);
}

// Overwrites in place or grows the buffer; a gap left by seeking past the end is filled with
// zeros. With 8 bytes held and the position at 10, writing 4 bytes resizes to 14 and bytes 8 and 9
// are 0.
tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size) noexcept {
    Stream& s = streamOf(handle);
    const auto n = static_cast<std::uint64_t>(size);
    // Refuses writes on a reading stream, and sizes for which position + n would wrap around and
    // make the resize below too small.
    if (s.output == nullptr || size < 0 || n > std::numeric_limits<std::size_t>::max() - s.position) return -1;
    try {
        if (s.position + n > s.output->size()) s.output->resize(s.position + n);
    } catch (...) {
        // An exception must not cross libtiff's C frames, so the first one is parked here for
        // check to rethrow. The position has not moved at this point.
        if (!s.writeFailure) s.writeFailure = std::current_exception();
        return -1;
    }
    std::memcpy(s.output->data() + s.position, buffer, n);
    s.position += n;
    return size;
}

// Unsigned arithmetic does the backward seeks: from position 10, an offset of -4 arrives as 2^64 -
// 4 and the sum wraps to 6. The result is not held to the buffer's size, as the stream's positions
// may lie past the end.
toff_t seekProc(thandle_t handle, toff_t offset, int whence) noexcept {
    Stream& s = streamOf(handle);
    const std::uint64_t base = whence == SEEK_CUR ? s.position : whence == SEEK_END ? s.size() : 0;
    // libtiff passes negative relative offsets as wrapped unsigned values.
    s.position = base + offset;
    return s.position;
}

// Nothing to release: the bytes and the buffer belong to whoever made the Stream.
int closeProc(thandle_t) noexcept { return 0; }
toff_t sizeProc(thandle_t handle) noexcept { return streamOf(handle).size(); }
// Returning 0 tells libtiff that mapping is not available, so it goes through readProc instead.
int mapProc(thandle_t, void**, toff_t*) noexcept { return 0; }
void unmapProc(thandle_t, void*, toff_t) noexcept {}

// ---------------------------------------------------------------------------------------
// Opening.

struct TiffCloser {
    // Closing a handle opened for writing flushes pending data, so this can still call writeProc
    // and onError. The Stream and Diagnostics must therefore be destroyed after the handle.
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// libtiff names the stream in its messages: "input" or "output".
TiffHandle open(Stream& stream, Diagnostics& diagnostics, const char* mode) {
    // Has to come before the open call, whose earliest messages may go to the global handlers.
    silenceGlobalHandlers();
    // Needed only during the open call; libtiff takes the handlers over into the handle, so the
    // options are freed on return.
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
    // Leaves the diagnostics empty, so the caller's fallback text is what gets reported.
    if (!options) return nullptr;
    // The handle keeps this address for its whole life, not just for opening.
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &diagnostics);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, nullptr);
    // A failed open yields an empty handle, and the reason, if libtiff gave one, is in the
    // diagnostics.
    return TiffHandle(TIFFClientOpenExt(mode[0] == 'r' ? "input" : "output", mode, &stream, readProc, writeProc,
                                        seekProc, closeProc, sizeProc, mapProc, unmapProc, options.get()));
}

// libtiff's own message when it gave one, else ours; both start with "TIFF: ".
std::string explain(const Diagnostics& diagnostics, std::string fallback) {
    // The recorded message is never cleared, so an earlier complaint on the same handle takes
    // precedence over the fallback for a later failure.
    return diagnostics.firstError[0] == '\0' ? std::move(fallback) : "TIFF: " + std::string(diagnostics.firstError);
}

// ---------------------------------------------------------------------------------------
// The layout of the first directory, and its sample data.

struct Layout {
    // Remain 0 when the tags are missing, which decodeTiff rejects.
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 1, bits = 1, format = SAMPLEFORMAT_UINT, photometric = 0, planar = PLANARCONFIG_CONTIG,
                  compression = COMPRESSION_NONE, inkSet = INKSET_CMYK;
    bool alpha = false;  // the first extra sample is associated or unassociated alpha
    bool tiled = false;
};

// Gathers the tags the decoders choose by. The defaulted getter fills in the standard's value for
// an absent tag; width, height and photometric are read with the plain getter so that their
// absence can be noticed.
Layout layoutOf(TIFF* tif) {
    Layout l;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &l.compression);
    TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &l.inkSet);
    // 0 is a real value here (min-is-white), so an absent tag is marked with one that matches none
    // of decodeNative's cases, and the file goes to the RGBA reader.
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) l.photometric = 0xFFFF;
    std::uint16_t extraCount = 0;
    // Points into memory owned by the TIFF handle; it is not freed here.
    std::uint16_t* extras = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extras) && extraCount > 0 && extras != nullptr) {
        // Looking at the first extra is enough, because the decoders take alpha from the sample
        // directly after the colours.
        l.alpha = extras[0] == EXTRASAMPLE_ASSOCALPHA || extras[0] == EXTRASAMPLE_UNASSALPHA;
    }
    l.tiled = TIFFIsTiled(tif) != 0;
    return l;
}

// Decoded sample data can be at most this many times the size of the file: once
// uncompressed, and what each compression reaches at best on a flat plane (a fax code of
// a bit or so ends a blank row of any width).
std::uint64_t maxCompressionRatio(const Layout& l) {
    // Each result is at least 1, as implausibleSize divides by it. For fax data the width can be
    // the larger bound: a blank row 10000 pixels wide gives 10000, a row of 1000 gives 4096.
    switch (l.compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1100;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return std::max<std::uint64_t>(4096, l.width);
    default: return 4096;
    }
}

// Returns the complaint, or nullopt when the size is believable. It runs before buffers are
// allocated, so a tiny file claiming huge dimensions costs no memory.
std::optional<std::string> implausibleSize(const Layout& l, std::uint64_t sampleBytes, std::uint64_t fileSize) {
    // Dividing the claim avoids the overflow that multiplying the file size could bring. For
    // 3,000,000 bytes of Deflate samples, 3,000,000 / 1100 = 2727, so a file of 2727 bytes passes
    // and one of 2726 does not.
    if (sampleBytes / maxCompressionRatio(l) <= fileSize) return std::nullopt;
    return "TIFF: a file of " + std::to_string(fileSize) + " bytes cannot hold " + std::to_string(l.width) + "x" +
           std::to_string(l.height) + " pixels of " + std::to_string(l.samples) + " samples at " +
           std::to_string(l.bits) + " bits";
}

// The samples of every row, top to bottom, pixel-interleaved as in a contiguous file:
// rows of ceil(width * samples * bits / 8) bytes. Separate planes and tiles need whole
// bytes per sample.
struct Samples {
    // Height times rowBytes bytes; multi-byte samples are in the machine's byte order, as libtiff
    // swaps them while decoding.
    std::vector<std::uint8_t> bytes;
    std::size_t rowBytes;
};

// Decodes one plane at a time into a whole-image buffer, from tiles or strips. A contiguous file
// has a single plane that is returned as it is; separate planes are woven together sample by
// sample. Width, height and samples must not be 0, which decodeTiff has checked.
std::expected<Samples, std::string> readSamples(TIFF* tif, const Layout& l, std::uint64_t fileSize,
                                                const Diagnostics& diagnostics) {
    const std::uint64_t w = l.width, h = l.height;
    // Rows are padded to whole bytes: 10 pixels of one 1-bit sample take (10 + 7) / 8 = 2 bytes.
    const std::uint64_t rowBytes = (w * l.samples * l.bits + 7) / 8;
    if (auto why = implausibleSize(l, rowBytes * h, fileSize)) return std::unexpected(*why);
    // With separate planes each holds one sample per pixel, so an RGB file gives 3 planes with
    // perPlane 1; a contiguous one gives 1 plane with perPlane 3.
    const std::size_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
    const std::size_t perPlane = l.samples / planes;
    // Becomes 0 below 8 bits. The places that use it are the tile and plane-weaving paths, which
    // decodeNative keeps packed samples away from.
    const std::size_t sampleBytes = l.bits / 8;
    const std::uint64_t planeRowBytes = (w * perPlane * l.bits + 7) / 8;
    std::vector<std::uint8_t> plane(planeRowBytes * h);
    // Left empty for a single plane, whose own buffer becomes the result without a second copy.
    std::vector<std::uint8_t> out(planes == 1 ? 0 : rowBytes * h);
    const auto fail = [&](const char* what) {
        return std::unexpected(explain(diagnostics, std::string("TIFF: ") + what));
    };

    for (std::size_t p = 0; p < planes; ++p) {
        if (l.tiled) {
            std::uint32_t tw = 0, th = 0;
            TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
            TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
            const tmsize_t tileSize = TIFFTileSize(tif);
            // The row copies below compute offsets from tw, th and perPlane, so libtiff's tile
            // size has to cover them or they would read past the tile buffer.
            if (tw == 0 || th == 0 || tileSize <= 0 ||
                static_cast<std::uint64_t>(tileSize) < std::uint64_t{tw} * th * perPlane * sampleBytes) {
                return fail("bad tile size");
            }
            // Tiles may reach past the image, so their size is checked on its own.
            if (!checkedBufferSize(tw, th, 1)) return fail("tile too large");
            // The same plausibility test for a single tile: a small image may declare an enormous
            // tile, which the check on the image size does not catch.
            if (auto why = implausibleSize(l, static_cast<std::uint64_t>(tileSize), fileSize)) {
                return std::unexpected(*why);
            }
            std::vector<std::uint8_t> tile(static_cast<std::size_t>(tileSize));
            for (std::uint32_t y = 0; y < h; y += th) {
                for (std::uint32_t x = 0; x < w; x += tw) {
                    // The last argument picks the plane and is ignored by libtiff for contiguous
                    // files.
                    if (TIFFReadTile(tif, tile.data(), x, y, 0, static_cast<std::uint16_t>(p)) < 0)
                        return fail("cannot read a tile");
                    const std::size_t tileRow = std::size_t{tw} * perPlane * sampleBytes;
                    // Tiles on the right edge are cut to the image: with a width of 100 and tiles
                    // of 64, the tile at x = 64 contributes 36 pixels.
                    const std::size_t copy = std::min<std::size_t>(tw, w - x) * perPlane * sampleBytes;
                    // The second condition drops the padding rows of the bottom tiles, which have
                    // no place in the plane buffer.
                    for (std::uint32_t r = 0; r < th && y + r < h; ++r) {
                        std::memcpy(plane.data() + (y + r) * planeRowBytes + std::size_t{x} * perPlane * sampleBytes,
                                    tile.data() + r * tileRow, copy);
                    }
                }
            }
        } else {
            std::uint32_t rowsPerStrip = 0;
            TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
            // An absent tag defaults to the largest 32-bit value, meaning one strip for the image;
            // cutting it to the height keeps the rounding sum below from wrapping. Raising 0 to 1
            // avoids a division by zero.
            rowsPerStrip = std::clamp<std::uint32_t>(rowsPerStrip, 1, l.height);
            const std::uint32_t strips = (l.height + rowsPerStrip - 1) / rowsPerStrip;
            for (std::uint32_t s = 0; s < strips; ++s) {
                const std::uint64_t first = std::uint64_t{s} * rowsPerStrip;
                // The last strip may be short: a height of 100 with 30 rows per strip makes 4
                // strips, the last of 10 rows.
                const std::uint64_t rows = std::min<std::uint64_t>(rowsPerStrip, h - first);
                // Strips are numbered plane after plane, so with 4 strips per plane, strip 1 of
                // plane 2 is number 9.
                const tstrip_t strip = static_cast<tstrip_t>(p * strips + s);
                if (TIFFReadEncodedStrip(tif, strip, plane.data() + first * planeRowBytes,
                                         static_cast<tmsize_t>(rows * planeRowBytes)) < 0) {
                    return fail("cannot read a strip");
                }
            }
        }
        // Leaves in the first pass, as contiguous data is already pixel-interleaved.
        if (planes == 1) return Samples{std::move(plane), static_cast<std::size_t>(rowBytes)};
        for (std::uint64_t i = 0, n = w * h; i < n; ++i) {
            // Puts this plane's sample at its slot within each pixel. For 16-bit RGB, plane 1 of
            // pixel 2 lands at byte (2 * 3 + 1) * 2 = 14. The plane buffer is then reused for the
            // next plane.
            std::memcpy(out.data() + (i * l.samples + p) * sampleBytes, plane.data() + i * sampleBytes, sampleBytes);
        }
    }
    return Samples{std::move(out), static_cast<std::size_t>(rowBytes)};
}

// ---------------------------------------------------------------------------------------
// Samples to images.

template <class C>
C sampleAt(const std::uint8_t* bytes, std::size_t index) {
    // Copied rather than read through a cast pointer, since the byte buffer holds no objects of
    // type C and its rows need not be aligned for one.
    C v;
    std::memcpy(&v, bytes + index * sizeof(C), sizeof(C));
    return v;
}

// An image whose components are the first `Px::components` samples of each pixel,
// `map` applied to each.
template <class Px, class Map>
Image<Px> fromSamples(const Layout& l, const Samples& s, Map map) {
    using C = ComponentOf<Px>;
    // The caller must have matched the pixel type to the layout: at least n samples per pixel,
    // each exactly as wide as C. decodeNative's choice of kind ensures both.
    constexpr int n = componentCount<Px>;
    std::vector<C> out(std::size_t{l.width} * l.height * n);
    C* dst = out.data();
    for (std::size_t y = 0; y < l.height; ++y) {
        const std::uint8_t* row = s.bytes.data() + y * s.rowBytes;
        for (std::size_t x = 0; x < l.width; ++x) {
            // Steps by the file's sample count, not by n, so further samples are skipped: with 5
            // samples per pixel read as RGB, pixel 2 takes samples 10, 11 and 12. map also gets
            // the component number, which lets it treat alpha differently.
            for (int c = 0; c < n; ++c) *dst++ = map(sampleAt<C>(row, x * l.samples + c), c);
        }
    }
    return Image<Px>(static_cast<int>(l.width), static_cast<int>(l.height), std::move(out));
}

// The identity map, for kinds whose samples need no inversion.
constexpr auto asStored = [](auto v, int) { return v; };

// Grey of 1, 2, 4 or 8 bits to Y8, levels spread over 0..255.
ImageY8 greyToY8(const Layout& l, const Samples& s) {
    // The highest level, and the mask for one sample: 3 for 2 bits. It is never 0, because
    // decodeNative sends only 1, 2, 4 or 8 bits here.
    const int max = (1 << l.bits) - 1;
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    return generateImage<PixelY8>(static_cast<int>(l.width), static_cast<int>(l.height), [&](int x, int y) {
        const std::size_t bit = static_cast<std::size_t>(x) * l.bits;
        const std::uint8_t byte = s.bytes[static_cast<std::size_t>(y) * s.rowBytes + bit / 8];
        // Samples are packed from the high bit down. At 2 bits, x = 5 starts at bit 10, which is
        // byte 1 with a shift of 8 - 2 - 2 = 4.
        int v = (byte >> (8 - l.bits - static_cast<int>(bit % 8))) & max;
        if (invert) v = max - v;
        // Scales with rounding: level 2 of 3 gives (510 + 1) / 3 = 170. At 8 bits the value comes
        // out unchanged, so min-is-white 8-bit images can share this path for their inversion.
        return PixelY8{static_cast<std::uint8_t>((v * 255 + max / 2) / max)};
    });
}

// Palette indices of 1 to 16 bits to RGB8. Colour maps hold 16-bit entries; their high
// byte gives back an 8-bit colour whether the writer scaled it by 256 or by 257. Some
// writers store 8-bit values there instead; a map without any entry above 255 is such.
std::expected<ImageRGB8, std::string> paletteToRGB8(TIFF* tif, const Layout& l, const Samples& s) {
    // Set to arrays owned by the TIFF handle, which must stay open until the image is built.
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || r == nullptr || g == nullptr || b == nullptr) {
        return std::unexpected("TIFF: palette image without a colour map");
    }
    const std::size_t entries = std::size_t{1} << l.bits;  // libtiff's colour map size
    // The three channels are judged together, so that one dark channel in a 16-bit map is not
    // taken for 8-bit values and scaled differently from the others.
    const bool eightBit = std::all_of(r, r + entries, [](auto v) { return v < 256; }) &&
                          std::all_of(g, g + entries, [](auto v) { return v < 256; }) &&
                          std::all_of(b, b + entries, [](auto v) { return v < 256; });
    // A 16-bit entry of 51200 (200 * 256) or 51400 (200 * 257) gives 200 either way.
    const auto narrow = [eightBit](std::uint16_t v) { return static_cast<std::uint8_t>(eightBit ? v : v >> 8); };
    return generateImage<PixelRGB8>(static_cast<int>(l.width), static_cast<int>(l.height), [&](int x, int y) {
        const std::uint8_t* row = s.bytes.data() + static_cast<std::size_t>(y) * s.rowBytes;
        std::size_t index = 0;
        if (l.bits == 16) {
            // A 16-bit index reaches at most 65535, the last of the 65536 entries, so the lookups
            // stay in bounds; the mask in the other branch does the same for smaller sizes.
            index = sampleAt<std::uint16_t>(row, static_cast<std::size_t>(x));
        } else {
            const std::size_t bit = static_cast<std::size_t>(x) * l.bits;
            index = (row[bit / 8] >> (8 - l.bits - static_cast<int>(bit % 8))) & ((1 << l.bits) - 1);
        }
        return PixelRGB8{narrow(r[index]), narrow(g[index]), narrow(b[index])};
    });
}

// Kinds held natively; nullopt sends the file to libtiff's RGBA reader.
std::optional<std::expected<DynamicImage, std::string>> decodeNative(TIFF* tif, const Layout& l, std::uint64_t fileSize,
                                                                     const Diagnostics& diagnostics) {
    // Samples declared as undefined data are read as unsigned integers.
    const bool uint = l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_VOID;
    const bool ieee = l.format == SAMPLEFORMAT_IEEEFP && l.bits == 32;
    const bool grey = l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE;
    const bool whole = l.bits == 8 || l.bits == 16 || ieee;
    // Colour samples per pixel before any extras. The 4 serves CMYK; other photometrics also get
    // it but match no kind below.
    const int colours = grey || l.photometric == PHOTOMETRIC_PALETTE ? 1 : l.photometric == PHOTOMETRIC_RGB ? 3 : 4;
    // An alpha declaration counts only if a sample is actually there after the colours.
    const bool alpha = l.alpha && l.samples > colours;
    const bool cmyk = l.photometric == PHOTOMETRIC_SEPARATED && l.inkSet == INKSET_CMYK && l.samples >= 4;

    enum class Kind { None, GreyPacked, Palette, Y, YA, RGB, RGBA, CMYK };
    Kind kind = Kind::None;
    // Too few samples for the declared colours, such as RGB with 2, would make fromSamples read
    // into the next pixel, so no native kind is chosen.
    if (l.samples < colours) {
        kind = Kind::None;
    } else if (grey && uint && l.samples == 1 && (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8)) {
        // 8-bit min-is-black needs neither unpacking nor inversion and is copied directly; the
        // remaining cases go through greyToY8.
        kind = l.bits == 8 && l.photometric == PHOTOMETRIC_MINISBLACK ? Kind::Y : Kind::GreyPacked;
    } else if (l.photometric == PHOTOMETRIC_PALETTE && uint && l.samples == 1 &&
               (l.bits == 1 || l.bits == 2 || l.bits == 4 || l.bits == 8 || l.bits == 16)) {
        kind = Kind::Palette;
    } else if (grey && whole && (uint || ieee) && !(alpha && ieee)) {
        // Float with alpha was excluded by the condition, there being no case for it in the switch
        // below; such files go to the RGBA reader.
        kind = alpha ? Kind::YA : Kind::Y;
    } else if (l.photometric == PHOTOMETRIC_RGB && whole && (uint || ieee) && !(alpha && ieee)) {
        // Extras that are not alpha are dropped, so 4 samples without an alpha declaration decode
        // as plain RGB.
        kind = alpha ? Kind::RGBA : Kind::RGB;
    } else if (cmyk && uint && (l.bits == 8 || l.bits == 16)) {
        kind = Kind::CMYK;
    }
    if (kind == Kind::None) return std::nullopt;
    // Packed samples are read only as whole rows of one plane.
    if (l.bits < 8 && (l.tiled || (l.planar == PLANARCONFIG_SEPARATE && l.samples > 1))) return std::nullopt;

    // From here on a failure is final: it comes back as an error inside the optional, and
    // decodeTiff does not try the RGBA reader after it.
    auto samples = readSamples(tif, l, fileSize, diagnostics);
    if (!samples) return std::unexpected(samples.error());
    const Samples& s = *samples;
    const bool invert = l.photometric == PHOTOMETRIC_MINISWHITE;
    // Min-is-white grey is flipped so that 0 becomes 255. Component 0 is the grey value; component
    // 1 would be alpha, which keeps its meaning and is left alone.
    const auto inverted8 = [invert](std::uint8_t v, int c) { return c == 0 && invert ? std::uint8_t(255 - v) : v; };
    const auto inverted16 = [invert](std::uint16_t v, int c) {
        return c == 0 && invert ? std::uint16_t(65535 - v) : v;
    };
    // Float grey is flipped around a nominal range of 0 to 1, so values outside it stay outside:
    // 1.5 becomes -0.5.
    const auto invertedF = [invert](float v, int c) { return c == 0 && invert ? 1.0f - v : v; };

    switch (kind) {
    case Kind::GreyPacked: return DynamicImage(greyToY8(l, s));
    case Kind::Palette: {
        auto image = paletteToRGB8(tif, l, s);
        if (!image) return std::unexpected(image.error());
        return DynamicImage(*image);
    }
    case Kind::Y:
        if (ieee) return DynamicImage(fromSamples<PixelYF>(l, s, invertedF));
        if (l.bits == 16) return DynamicImage(fromSamples<PixelY16>(l, s, inverted16));
        return DynamicImage(fromSamples<PixelY8>(l, s, inverted8));
    case Kind::YA:
        if (l.bits == 16) return DynamicImage(fromSamples<PixelYA16>(l, s, inverted16));
        return DynamicImage(fromSamples<PixelYA8>(l, s, inverted8));
    case Kind::RGB:
        if (ieee) return DynamicImage(fromSamples<PixelRGBF>(l, s, asStored));
        if (l.bits == 16) return DynamicImage(fromSamples<PixelRGB16>(l, s, asStored));
        return DynamicImage(fromSamples<PixelRGB8>(l, s, asStored));
    case Kind::RGBA:
        if (l.bits == 16) return DynamicImage(fromSamples<PixelRGBA16>(l, s, asStored));
        return DynamicImage(fromSamples<PixelRGBA8>(l, s, asStored));
    case Kind::CMYK:
        if (l.bits == 16) return DynamicImage(fromSamples<PixelCMYK16>(l, s, asStored));
        return DynamicImage(fromSamples<PixelCMYK8>(l, s, asStored));
    case Kind::None: break;
    }
    return std::nullopt;
}

// YCbCr, CIE L*a*b* and the rest, as libtiff renders them.
std::expected<DynamicImage, std::string> decodeThroughRGBA(TIFF* tif, const Layout& l, std::uint64_t fileSize,
                                                           const Diagnostics& diagnostics) {
    // libtiff's interface requires a message buffer of 1024 characters.
    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif, message)) return std::unexpected(std::string("TIFF: ") + message);
    const tmsize_t scanline = TIFFScanlineSize(tif);
    if (scanline <= 0) return std::unexpected(explain(diagnostics, "TIFF: bad scanline size"));
    // The scanline size is libtiff's own figure, which accounts for layouts such as subsampled
    // YCbCr where width times samples would not.
    if (auto why = implausibleSize(l, static_cast<std::uint64_t>(scanline) * l.height, fileSize)) {
        return std::unexpected(*why);
    }
    std::vector<std::uint32_t> raster(std::size_t{l.width} * l.height);
    // libtiff's default puts the bottom row first; asking for top-left matches the row order of
    // Image. The final 1 makes it stop at the first decoding error instead of returning a partly
    // filled raster.
    if (!TIFFReadRGBAImageOriented(tif, l.width, l.height, raster.data(), ORIENTATION_TOPLEFT, 1)) {
        return std::unexpected(explain(diagnostics, "TIFF: cannot read the image"));
    }
    std::vector<std::uint8_t> out(raster.size() * 4);
    for (std::size_t i = 0; i < raster.size(); ++i) {
        const std::uint32_t p = raster[i];
        // Each raster element packs four channels into one 32-bit integer; libtiff's accessors
        // extract them by value, so the output order is R, G, B, A on any byte order.
        out[4 * i] = static_cast<std::uint8_t>(TIFFGetR(p));
        out[4 * i + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
        out[4 * i + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
        out[4 * i + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
    }
    return ImageRGBA8(static_cast<int>(l.width), static_cast<int>(l.height), std::move(out));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Reading.

std::expected<DynamicImage, std::string> decodeTiff(std::span<const std::uint8_t> bytes) {
    // Declared before the handle, together with the stream, so that both still exist when the
    // handle is closed at the end.
    Diagnostics diagnostics;
    // The null output makes writeProc refuse any write, so the caller's bytes stay untouched.
    Stream stream{bytes, nullptr};
    // The "m" turns off memory mapping, so the data comes through readProc.
    const TiffHandle tif = open(stream, diagnostics, "rm");
    if (!tif) return std::unexpected(explain(diagnostics, "TIFF: cannot open the file"));
    const Layout l = layoutOf(tif.get());
    if (l.width == 0 || l.height == 0)
        return std::unexpected("TIFF: image of " + std::to_string(l.width) + "x" + std::to_string(l.height) +
                               " pixels");
    // Must precede the size arithmetic in the decoders. Taking at least 4 components covers the
    // RGBA reader's output even when the file has fewer samples, as for a 1-sample image.
    if (auto size = checkedBufferSize(l.width, l.height, std::max<int>(l.samples, 4)); !size) {
        return std::unexpected("TIFF: " + size.error());
    }
    // Wider samples, such as 64-bit floats, are turned away here, before either decoder sees them.
    if (l.bits == 0 || l.bits > 32 || l.samples == 0) {
        return std::unexpected("TIFF: " + std::to_string(l.samples) + " samples of " + std::to_string(l.bits) +
                               " bits");
    }
    // An empty optional means the kind is not handled natively; a filled one is the outcome, image
    // or error, and is returned as such.
    if (auto native = decodeNative(tif.get(), l, bytes.size(), diagnostics)) return std::move(*native);
    return decodeThroughRGBA(tif.get(), l, bytes.size(), diagnostics);
}

std::expected<DynamicImage, std::string> readTiff(const std::string& path) {
    return readImageFile(path, decodeTiff);
}

// ---------------------------------------------------------------------------------------
// Writing: every kind as its own samples, Deflate-compressed with a predictor.

namespace {

// What writeTiff needs to know about an image, free of its pixel type, so that the writing code is
// not a template.
struct WriteSpec {
    std::uint16_t photometric, samples, bits, format;
    bool alpha;
    // A view into the image, which must outlive the writeTiff call.
    std::span<const std::uint8_t> bytes;  // rows of width * samples * bits / 8 bytes
};

template <class Px>
std::span<const std::uint8_t> rawBytes(const Image<Px>& image) {
    // Relies on the components lying contiguously without row padding. They are in the machine's
    // byte order, which is also what libtiff uses by default for a new file.
    const auto components = image.data();
    return {reinterpret_cast<const std::uint8_t*>(components.data()), components.size_bytes()};
}

template <class Px>
WriteSpec specOf(const Image<Px>& image) {
    using C = ComponentOf<Px>;
    constexpr auto n = static_cast<std::uint16_t>(componentCount<Px>);
    constexpr auto bits = static_cast<std::uint16_t>(sizeof(C) * 8);
    constexpr std::uint16_t format = std::is_floating_point_v<C> ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT;
    // Tested first because CMYK has four components too and would otherwise be written as RGB with
    // alpha.
    if constexpr (std::is_same_v<Px, PixelCMYK8> || std::is_same_v<Px, PixelCMYK16>) {
        return {PHOTOMETRIC_SEPARATED, n, bits, format, false, rawBytes(image)};
    } else if constexpr (n <= 2) {
        // One component is grey, two are grey with alpha.
        return {PHOTOMETRIC_MINISBLACK, n, bits, format, n == 2, rawBytes(image)};
    } else {
        // Three components are RGB, and a fourth is alpha.
        return {PHOTOMETRIC_RGB, n, bits, format, n == 4, rawBytes(image)};
    }
}

// A failed call throws what a write threw, else libtiff's complaint.
void check(int ok, const Stream& stream, const Diagnostics& diagnostics, const char* what) {
    // Checked even when the call reported success, and ahead of libtiff's message, so that running
    // out of memory surfaces as the original exception and not as a generic write error.
    if (stream.writeFailure) std::rethrow_exception(stream.writeFailure);
    if (!ok) throw std::runtime_error(explain(diagnostics, std::string("TIFF: ") + what));
}

std::vector<std::uint8_t> writeTiff(int width, int height, const WriteSpec& spec) {
    if (width <= 0 || height <= 0) {
        throw std::runtime_error("TIFF: cannot write an image of " + std::to_string(width) + "x" +
                                 std::to_string(height) + " pixels");
    }
    std::vector<std::uint8_t> output;
    Diagnostics diagnostics;
    // The empty input is not consulted, since a non-null output takes over.
    Stream stream{{}, &output};
    {
        // Lives in an inner block so that the closing flush reaches the output before it is
        // checked and returned.
        const TiffHandle tif = open(stream, diagnostics, "w");
        check(tif != nullptr, stream, diagnostics, "cannot start a file");
        TIFF* t = tif.get();
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        // The order matters: the predictor tag is known to libtiff only once the Deflate codec is
        // set, and the default strip size is worked out from the width, samples and bits set
        // before it. The chain stops at the first tag that fails.
        check(TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
                  TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
                  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spec.samples) &&
                  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, spec.bits) &&
                  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, spec.format) &&
                  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, spec.photometric) &&
                  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
                  TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
                  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
                  TIFFSetField(t, TIFFTAG_PREDICTOR,
                               spec.format == SAMPLEFORMAT_IEEEFP ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL) &&
                  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0)),
              stream, diagnostics, "cannot set the tags");
        if (spec.alpha) {
            // Without this tag the additional sample would have no stated meaning, and layoutOf
            // would not report alpha when the file is read back.
            check(TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra), stream, diagnostics, "cannot set the tags");
        }
        if (spec.photometric == PHOTOMETRIC_SEPARATED) {
            check(TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK), stream, diagnostics, "cannot set the tags");
        }
        // libtiff's predictors work in place, so each row goes through a copy.
        const std::size_t rowBytes = static_cast<std::size_t>(width) * spec.samples * (spec.bits / 8);
        std::vector<std::uint8_t> row(rowBytes);
        for (int y = 0; y < height; ++y) {
            // The image is const and may be in use elsewhere, so the predictor must not alter its
            // bytes. The buffer is refilled for each row.
            std::memcpy(row.data(), spec.bytes.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes);
            // Compared with 1 because failure is -1, which would count as true in check.
            check(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) == 1, stream, diagnostics,
                  "cannot write a row");
        }
        check(TIFFWriteDirectory(t), stream, diagnostics, "cannot write the directory");
    }
    // Closing writes what libtiff still holds, and may fail too.
    check(diagnostics.firstError[0] == '\0', stream, diagnostics, "");
    return output;
}

}  // namespace

std::vector<std::uint8_t> encodeTiff(const DynamicImage& image) {
    // Picks the pixel type at run time and hands the matching WriteSpec to writeTiff, whose
    // exceptions pass through to the caller.
    return std::visit(
        []<class Px>(const Image<Px>& i) {
            if constexpr (std::is_same_v<Px, PixelYCbCr8>) {
                // YCbCr has no WriteSpec of its own and is stored as RGB. The converted image is a
                // named local because the spec views its pixels until writeTiff returns.
                const ImageRGB8 rgb = convertImage(i);
                return writeTiff(rgb.width(), rgb.height(), specOf(rgb));
            } else {
                return writeTiff(i.width(), i.height(), specOf(i));
            }
        },
        image);
}

}  // namespace Codec::Picture
