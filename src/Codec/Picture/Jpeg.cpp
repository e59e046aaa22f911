// JPEG over the libjpeg API of libjpeg-turbo, in memory both ways.
//
// libjpeg reports errors through callbacks that must not return; ours longjmp. Every
// call into libjpeg happens inside one of the small functions marked "setjmp frame":
// they hold nothing with a destructor, so the jump skips no C++ cleanup. Buffers are
// allocated by their callers, outside the jump's reach.
#include "Codec/Picture/Jpeg.hpp"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

// jpeglib.h first: its jconfig.h decides which message codes jerror.h numbers (arithmetic
// coding adds some), and they must be numbered as the library was built.
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <csetjmp>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/FormatSupport.hpp"

namespace Codec::Picture {

namespace {

// ---------------------------------------------------------------------------------------
// Errors.

// The jump target and libjpeg's formatted message. `manager` comes first: libjpeg hands
// the callbacks a pointer to it.
struct JpegFailure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool readingHeader;  // no scan decoded yet
};
static_assert(std::is_standard_layout_v<JpegFailure>);

[[noreturn]] void onJpegError(j_common_ptr cinfo) noexcept {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    cinfo->err->format_message(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// libjpeg reports damage it works around as a warning (level -1) and carries on. Each of
// its warnings (jerror.h) either leaves every pixel decoded from the file's data, and is
// let through, or fails the decode because libjpeg would hand out pixels it made up.
enum class Warning { Harmless, HarmlessBeforeScans, Fatal };

struct WarningRule {
    int code;
    Warning verdict;
};

constexpr WarningRule warningRules[] = {
    // Bytes skipped before a marker. Before the first scan they lie between marker
    // segments and hold no pixel data (some cameras pad there). Within or after a scan
    // they may be entropy-coded data that the decoder, gone out of step, never reached,
    // as before an RSTn marker: the pixels of that stretch would be guesses.
    {JWRN_EXTRANEOUS_DATA, Warning::HarmlessBeforeScans},
    // Markers libjpeg reads past: an unknown JFIF major version; an Adobe transform code it
    // does not know, taken as the usual one for the number of components; a damaged ICC
    // marker (only jpeg_read_icc_profile looks at it, and it is not called).
    {JWRN_JFIF_MAJOR, Warning::Harmless},
    {JWRN_ADOBE_XFORM, Warning::Harmless},
    {JWRN_BOGUS_ICC, Warning::Harmless},
    // Scan parameters of a sequential file that do not say "whole spectrum": some baseline
    // writers leave them zero. libjpeg decodes the whole sequential scan regardless; data
    // that does not fit that scan shows as one of the warnings below.
    {JWRN_NOT_SEQUENTIAL, Warning::Harmless},
    // Pixels made up: the data ends (libjpeg fakes an end marker and zeros follow), a code
    // the tables do not hold, a marker where data should be, restart markers out of order
    // (resynchronising skips data), a progressive scan refining what was never sent.
    {JWRN_JPEG_EOF, Warning::Fatal},
    {JWRN_HUFF_BAD_CODE, Warning::Fatal},
    {JWRN_ARITH_BAD_CODE, Warning::Fatal},
    {JWRN_HIT_MARKER, Warning::Fatal},
    {JWRN_MUST_RESYNC, Warning::Fatal},
    {JWRN_BOGUS_PROGRESSION, Warning::Fatal},
    // More rows written or read than the image has: a misuse that never happens here.
    {JWRN_TOO_MUCH_DATA, Warning::Fatal},
};

// A warning not listed (from a later libjpeg) fails, as every warning once did.
bool harmless(int code, bool beforeScans) {
    for (const WarningRule& rule : warningRules) {
        if (rule.code == code) {
            return rule.verdict == Warning::Harmless || (rule.verdict == Warning::HarmlessBeforeScans && beforeScans);
        }
    }
    return false;
}

void onJpegMessage(j_common_ptr cinfo, int level) noexcept {
    const auto* failure = reinterpret_cast<const JpegFailure*>(cinfo->err);
    if (level < 0 && !harmless(cinfo->err->msg_code, failure->readingHeader)) onJpegError(cinfo);
}

void installFailure(JpegFailure& failure) {
    jpeg_std_error(&failure.manager);
    failure.manager.error_exit = onJpegError;
    failure.manager.emit_message = onJpegMessage;
    failure.message[0] = '\0';
}

// Owns a compressor or decompressor and its failure; destroying a struct that was never
// created is harmless because it starts zeroed (libjpeg then finds no memory manager to
// release).
template <class Struct, void (*destroy)(Struct*)>
struct JpegCodec {
    Struct cinfo{};
    JpegFailure failure{};
    JpegCodec() {
        installFailure(failure);
        cinfo.err = &failure.manager;
    }
    ~JpegCodec() { destroy(&cinfo); }
    JpegCodec(const JpegCodec&) = delete;
    JpegCodec& operator=(const JpegCodec&) = delete;
};

// ---------------------------------------------------------------------------------------
// Decoding.

using JpegDecoder = JpegCodec<jpeg_decompress_struct, jpeg_destroy_decompress>;

// setjmp frame.
bool readJpegHeader(jpeg_decompress_struct* cinfo, JpegFailure* failure, const std::uint8_t* data,
                    std::size_t size) {
    if (setjmp(failure->jump)) return false;
    jpeg_create_decompress(cinfo);
    cinfo->err = &failure->manager;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    failure->readingHeader = true;
    jpeg_read_header(cinfo, TRUE);
    failure->readingHeader = false;
    return true;
}

struct JpegOutput {
    std::uint8_t* pixels;
    JDIMENSION width;
    JDIMENSION height;
    int components;
};

// setjmp frame. Decodes every row into `out` and reads on to the end of the stream, so
// damage anywhere fails the decode.
bool readJpegRows(jpeg_decompress_struct* cinfo, JpegFailure* failure, const JpegOutput* out) {
    if (setjmp(failure->jump)) return false;
    jpeg_start_decompress(cinfo);
    if (cinfo->output_width != out->width || cinfo->output_height != out->height ||
        cinfo->output_components != out->components) {
        std::snprintf(failure->message, sizeof failure->message, "JPEG decoder output does not match its header");
        return false;
    }
    const std::size_t stride = std::size_t{out->width} * static_cast<std::size_t>(out->components);
    constexpr JDIMENSION batch = 16;
    JSAMPROW rows[batch];
    while (cinfo->output_scanline < cinfo->output_height) {
        const JDIMENSION first = cinfo->output_scanline;
        const JDIMENSION count = std::min(batch, cinfo->output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = out->pixels + (std::size_t{first} + i) * stride;
        if (jpeg_read_scanlines(cinfo, rows, count) == 0) {  // a memory source never suspends
            std::snprintf(failure->message, sizeof failure->message, "JPEG decoder stopped before the last row");
            return false;
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// With Huffman coding every 8x8 block of a scan costs at least one bit, and a block covers
// at most 32x32 pixels (sampling factors reach 4). So a stream of n bytes holds at most
// n * 8 * 1024 pixels. Arithmetic coding can spend less than a bit on a flat block; it is
// allowed eight times as many, which no real file comes near. A header that claims more
// is refused before we allocate.
std::expected<void, std::string> checkPlausibleSize(const jpeg_decompress_struct& cinfo, std::size_t streamBytes) {
    const std::uint64_t maxPixelsPerByte = cinfo.arith_code ? 64 * 1024 : 8 * 1024;
    const std::uint64_t pixels = std::uint64_t{cinfo.image_width} * cinfo.image_height;
    if (pixels / maxPixelsPerByte > streamBytes) {
        return std::unexpected("JPEG data of " + std::to_string(streamBytes) + " bytes cannot hold a " +
                               std::to_string(cinfo.image_width) + "x" + std::to_string(cinfo.image_height) +
                               " image");
    }
    return {};
}

// DPI from the JFIF density, when it is given in dots per inch or per centimetre.
Metadatas jfifMetadata(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.saw_JFIF_marker || (cinfo.density_unit != 1 && cinfo.density_unit != 2)) return {};
    const auto perInch = [&](std::int64_t density) { return cinfo.density_unit == 1 ? density : density * 254 / 100; };
    return Metadatas::singleton(DpiX{}, Int{perInch(cinfo.X_density)}).insert(DpiY{}, Int{perInch(cinfo.Y_density)});
}

template <class Px>
std::expected<DynamicImage, std::string> readJpegImage(JpegDecoder& decoder) {
    const auto size = checkedBufferSize(decoder.cinfo.image_width, decoder.cinfo.image_height, componentCount<Px>);
    if (!size) return std::unexpected(size.error());
    std::vector<std::uint8_t> pixels(*size);
    const JpegOutput out{pixels.data(), decoder.cinfo.image_width, decoder.cinfo.image_height, componentCount<Px>};
    if (!readJpegRows(&decoder.cinfo, &decoder.failure, &out)) {
        return std::unexpected(std::string(decoder.failure.message));
    }
    if constexpr (std::is_same_v<Px, PixelCMYK8>) {
        // Adobe's files store 255 - ink (libjpeg's YCCK conversion keeps that convention);
        // files without the marker, the game's textures among them, store the values.
        if (decoder.cinfo.saw_Adobe_marker) {
            for (auto& sample : pixels) sample = static_cast<std::uint8_t>(255 - sample);
        }
    }
    return DynamicImage(Image<Px>(static_cast<int>(out.width), static_cast<int>(out.height), std::move(pixels)));
}

// Chooses the output colour space, leaving the samples as stored wherever one exists.
std::expected<DynamicImage, std::string> readJpegPixels(JpegDecoder& decoder) {
    jpeg_decompress_struct& cinfo = decoder.cinfo;
    switch (cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            cinfo.out_color_space = JCS_GRAYSCALE;
            return readJpegImage<PixelY8>(decoder);
        case JCS_YCbCr:
            cinfo.out_color_space = JCS_YCbCr;
            return readJpegImage<PixelYCbCr8>(decoder);
        case JCS_RGB:
            cinfo.out_color_space = JCS_RGB;
            return readJpegImage<PixelRGB8>(decoder);
        case JCS_CMYK:
        case JCS_YCCK:
            cinfo.out_color_space = JCS_CMYK;
            return readJpegImage<PixelCMYK8>(decoder);
        default:
            return std::unexpected("Unsupported JPEG with " + std::to_string(cinfo.num_components) +
                                   " components of an unknown colour space");
    }
}

// ---------------------------------------------------------------------------------------
// Encoding.

// Collects the compressed bytes in a vector that grows as libjpeg fills it.
struct JpegSink {
    jpeg_destination_mgr manager;
    std::vector<std::uint8_t>* out;
};

void startSink(j_compress_ptr cinfo) noexcept {
    auto* sink = static_cast<JpegSink*>(cinfo->client_data);
    sink->manager.next_output_byte = sink->out->data();
    sink->manager.free_in_buffer = sink->out->size();
}

// libjpeg calls this with the whole buffer full. A vector that cannot grow is libjpeg's
// own out-of-memory error, raised once the exception is caught and gone.
boolean growSink(j_compress_ptr cinfo) noexcept {
    auto* sink = static_cast<JpegSink*>(cinfo->client_data);
    const std::size_t used = sink->out->size();
    bool grown = true;
    try {
        sink->out->resize(used * 2);
    } catch (...) {
        grown = false;
    }
    if (!grown) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    sink->manager.next_output_byte = sink->out->data() + used;
    sink->manager.free_in_buffer = sink->out->size() - used;
    return TRUE;
}

// Shrinking never allocates.
void finishSink(j_compress_ptr cinfo) noexcept {
    auto* sink = static_cast<JpegSink*>(cinfo->client_data);
    sink->out->resize(sink->out->size() - sink->manager.free_in_buffer);
}

using JpegEncoder = JpegCodec<jpeg_compress_struct, jpeg_destroy_compress>;

struct JpegInput {
    const std::uint8_t* pixels;
    JDIMENSION width;
    JDIMENSION height;
    int components;  // of the pixels; RGBX has 4 of which libjpeg reads 3
    J_COLOR_SPACE space;
    int quality;
    // Four-component direct mode: samples as given, no JFIF or Adobe marker.
    bool directCmyk;
};

constexpr JDIMENSION encodeBatch = 16;

// Writes the Huffman tables the components use as one DHT segment right after SOI, and
// keeps libjpeg from writing them again before the scan. The frame header (with the
// image's size) then follows the tables, so streams of one quality share every byte up
// to it: the game's textures are laid out so, and their levels share one longer header.
// Called inside writeJpegRows' setjmp frame: no object with a destructor.
void writeHuffmanTablesFirst(jpeg_compress_struct* cinfo) {
    JOCTET segment[4 * (1 + 16 + 256)];
    std::size_t length = 0;
    bool written[2][NUM_HUFF_TBLS] = {};
    for (int c = 0; c < cinfo->num_components; ++c) {
        for (int kind = 0; kind < 2; ++kind) {
            const int slot = kind == 0 ? cinfo->comp_info[c].dc_tbl_no : cinfo->comp_info[c].ac_tbl_no;
            JHUFF_TBL* table = kind == 0 ? cinfo->dc_huff_tbl_ptrs[slot] : cinfo->ac_huff_tbl_ptrs[slot];
            if (table == nullptr || written[kind][slot]) continue;
            written[kind][slot] = true;
            segment[length++] = static_cast<JOCTET>(kind << 4 | slot);
            int values = 0;
            for (int bits = 1; bits <= 16; ++bits) {
                segment[length++] = table->bits[bits];
                values += table->bits[bits];
            }
            for (int v = 0; v < values; ++v) segment[length++] = table->huffval[v];
            table->sent_table = TRUE;
        }
    }
    constexpr int dht = 0xC4;
    jpeg_write_marker(cinfo, dht, segment, static_cast<unsigned int>(length));
}

// setjmp frame.
bool writeJpegRows(jpeg_compress_struct* cinfo, JpegFailure* failure, JpegSink* sink, const JpegInput* in) {
    if (setjmp(failure->jump)) return false;
    jpeg_create_compress(cinfo);
    cinfo->err = &failure->manager;
    cinfo->client_data = sink;
    sink->manager.init_destination = startSink;
    sink->manager.empty_output_buffer = growSink;
    sink->manager.term_destination = finishSink;
    cinfo->dest = &sink->manager;

    cinfo->image_width = in->width;
    cinfo->image_height = in->height;
    cinfo->input_components = in->components;
    cinfo->in_color_space = in->space;
    jpeg_set_defaults(cinfo);
    if (in->directCmyk) {
        jpeg_set_colorspace(cinfo, JCS_CMYK);
        for (int c = 0; c < cinfo->num_components; ++c) {
            cinfo->comp_info[c].h_samp_factor = 1;
            cinfo->comp_info[c].v_samp_factor = 1;
        }
        cinfo->write_JFIF_header = FALSE;
        cinfo->write_Adobe_marker = FALSE;
    }
    jpeg_set_quality(cinfo, in->quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    if (in->directCmyk) writeHuffmanTablesFirst(cinfo);

    const std::size_t stride = std::size_t{in->width} * static_cast<std::size_t>(in->components);
    JSAMPROW rows[encodeBatch];
    while (cinfo->next_scanline < cinfo->image_height) {
        const JDIMENSION first = cinfo->next_scanline;
        const JDIMENSION count = std::min(encodeBatch, cinfo->image_height - first);
        const std::uint8_t* source = in->pixels + std::size_t{first} * stride;
        // libjpeg only reads the rows it is given.
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = const_cast<JSAMPROW>(source + std::size_t{i} * stride);
        jpeg_write_scanlines(cinfo, rows, count);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

std::vector<std::uint8_t> compressJpeg(const JpegInput& in) {
    // A first guess that most images fit; the sink doubles it when they do not.
    std::vector<std::uint8_t> out(std::max<std::size_t>(std::size_t{in.width} * in.height / 4, 4096));
    JpegEncoder encoder;
    JpegSink sink{{}, &out};
    if (!writeJpegRows(&encoder.cinfo, &encoder.failure, &sink, &in)) {
        // Memory running out, in libjpeg or in the sink, is the same failure as anywhere else.
        if (encoder.failure.manager.msg_code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
        throw std::runtime_error("JPEG encoding failed: " + std::string(encoder.failure.message));
    }
    return out;
}

template <class Px> JpegInput inputOf(const Image<Px>& image, J_COLOR_SPACE space, int quality) {
    return {image.data().data(), static_cast<JDIMENSION>(image.width()), static_cast<JDIMENSION>(image.height()),
            componentCount<Px>, space, quality, false};
}

void requireEncodable(int width, int height) {
    if (width <= 0 || height <= 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) {
        throw std::runtime_error("Cannot encode a " + std::to_string(width) + "x" + std::to_string(height) +
                                 " image as JPEG");
    }
}

// ---------------------------------------------------------------------------------------
// Frame headers.

// The bytes of a stream given in two parts, as one.
class TwoParts {
public:
    TwoParts(std::span<const std::uint8_t> head, std::span<const std::uint8_t> rest) : head_(head), rest_(rest) {}
    std::size_t size() const { return head_.size() + rest_.size(); }
    std::uint8_t operator[](std::size_t i) const { return i < head_.size() ? head_[i] : rest_[i - head_.size()]; }
    std::uint32_t word(std::size_t i) const { return std::uint32_t{(*this)[i]} << 8 | (*this)[i + 1]; }

private:
    std::span<const std::uint8_t> head_, rest_;
};

// SOF0 to SOF15 but for DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool isFrameMarker(std::uint8_t code) {
    return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// TEM, RST0 to RST7 and SOI carry no length.
bool standsAlone(std::uint8_t code) { return code == 0x01 || (code >= 0xD0 && code <= 0xD8); }

constexpr std::uint8_t sos = 0xDA, eoi = 0xD9;

}  // namespace

// ---------------------------------------------------------------------------------------
// Entry points.

std::optional<std::pair<std::uint32_t, std::uint32_t>> jpegFrameSize(std::span<const std::uint8_t> head,
                                                                     std::span<const std::uint8_t> rest) {
    const TwoParts s(head, rest);
    if (s.size() < 2 || s[0] != 0xFF || s[1] != 0xD8) return std::nullopt;
    std::size_t at = 2;
    for (;;) {
        // As libjpeg's next_marker: bytes up to an FF are skipped, then fill bytes; FF 00 is
        // no marker.
        while (at < s.size() && s[at] != 0xFF) ++at;
        while (at < s.size() && s[at] == 0xFF) ++at;
        if (at >= s.size()) return std::nullopt;
        const std::uint8_t code = s[at++];
        if (code == 0x00 || standsAlone(code)) continue;
        if (code == sos || code == eoi || at + 2 > s.size()) return std::nullopt;
        if (isFrameMarker(code)) {
            // Length, sample precision, height, width.
            if (at + 7 > s.size()) return std::nullopt;
            return std::pair{s.word(at + 5), s.word(at + 3)};
        }
        // libjpeg takes a length below 2 as 2: the length bytes alone.
        at += std::max<std::size_t>(s.word(at), 2);
    }
}

std::expected<std::pair<DynamicImage, Metadatas>, std::string> decodeJpegWithMetadata(
    std::span<const std::uint8_t> bytes) {
    JpegDecoder decoder;
    if (!readJpegHeader(&decoder.cinfo, &decoder.failure, bytes.data(), bytes.size())) {
        return std::unexpected(std::string(decoder.failure.message));
    }
    if (const auto size = checkedBufferSize(decoder.cinfo.image_width, decoder.cinfo.image_height, 1); !size) {
        return std::unexpected(size.error());
    }
    if (const auto plausible = checkPlausibleSize(decoder.cinfo, bytes.size()); !plausible) {
        return std::unexpected(plausible.error());
    }
    Metadatas metadata = jfifMetadata(decoder.cinfo);
    auto image = readJpegPixels(decoder);
    if (!image) return std::unexpected(image.error());
    return std::pair{std::move(*image), std::move(metadata)};
}

std::expected<DynamicImage, std::string> decodeJpeg(std::span<const std::uint8_t> bytes) {
    auto decoded = decodeJpegWithMetadata(bytes);
    if (!decoded) return std::unexpected(decoded.error());
    return std::move(decoded->first);
}

std::expected<DynamicImage, std::string> readJpeg(const std::string& path) {
    return readImageFile(path, decodeJpeg);
}

std::vector<std::uint8_t> encodeJpegAtQuality(int quality, const DynamicImage& image) {
    requireEncodable(dynamicWidth(image), dynamicHeight(image));
    const int q = std::clamp(quality, 1, 100);
    return std::visit(
        [&](const auto& img) {
            using Px = typename std::decay_t<decltype(img)>::Pixel;
            if constexpr (std::is_same_v<Px, PixelY8>) {
                return compressJpeg(inputOf(img, JCS_GRAYSCALE, q));
            } else if constexpr (std::is_same_v<Px, PixelY16> || std::is_same_v<Px, PixelYF> ||
                                 std::is_same_v<Px, PixelYA8> || std::is_same_v<Px, PixelYA16>) {
                return compressJpeg(inputOf(unsafeExtractComponent(0, convertRGBA8(img)), JCS_GRAYSCALE, q));
            } else if constexpr (std::is_same_v<Px, PixelRGB8>) {
                return compressJpeg(inputOf(img, JCS_RGB, q));
            } else if constexpr (std::is_same_v<Px, PixelYCbCr8>) {
                // Already the encoder's own colour space: no round trip through RGB.
                return compressJpeg(inputOf(img, JCS_YCbCr, q));
            } else if constexpr (std::is_same_v<Px, PixelRGBA8>) {
                return compressJpeg(inputOf(img, JCS_EXT_RGBX, q));
            } else {
                return compressJpeg(inputOf(convertRGBA8(img), JCS_EXT_RGBX, q));
            }
        },
        image);
}

std::vector<std::uint8_t> encodeDirectJpegAtQualityWithMetadata(std::uint8_t quality, const Metadatas&,
                                                                const ImageCMYK8& image) {
    // The only marker metadata could go into is JFIF's density, and this layout has no JFIF
    // marker; the other keys (such as "JPEG Quality") have no marker at all.
    requireEncodable(image.width(), image.height());
    JpegInput in = inputOf(image, JCS_CMYK, quality);
    in.directCmyk = true;
    return compressJpeg(in);
}

}  // namespace Codec::Picture
