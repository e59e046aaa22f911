// BLP1 parse, decode and encode on synthetic images, with libjpeg-turbo alone beside us
// on the very same JPEG streams and levels: the ratio of the two is the figure.
//
//   blp_bench [benchmark flags]
//   blp_bench --write-image=FILE[,SIDE[,opaque]]   writes the photo-like image as raw RGBA8
//                                                   (or RGB8) and exits, for bench/texmill_e2e.sh
//
// Every decode writes the structure rendering to standard error; main sends it to
// /dev/null while the benchmarks run, so the write stays in the measured cost but off
// the terminal.
#include <benchmark/benchmark.h>

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Blp/Internal/Convert.hpp"
#include "Codec/Picture/Blp/Internal/Encoder.hpp"
#include "Codec/Picture/Blp/Internal/Parser.hpp"
#include "Codec/Picture/ColorConvert.hpp"
#include "bench/support.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp;
using namespace Codec::Picture::Blp::Internal;

// Both sides of the comparison use this value: encodeBlpJpeg takes it as an argument and
// libjpegEncode hands it to jpeg_set_quality. Changing it in only one place would make the ratio
// meaningless.
constexpr int jpegQuality = 90;  // texmill's default
// Halving a side of 1024 down to 1 gives 11 levels, so 16 leaves room for the whole chain at the
// sizes measured here.
constexpr std::int64_t allLevels = 16;

// Writes to standard output because main has standard error pointed at /dev/null while benchmarks
// run, and the message would be lost there. Exit status 2 differs from the 1 that main returns for
// bad arguments or a failed image write.
[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stdout, "blp_bench: check failed: %s\n", what.c_str());
    std::exit(2);
}

// ---------------------------------------------------------------------------------------
// Synthetic inputs.

template <class Make> const ImageRGBA8& cached(std::map<int, ImageRGBA8>& cache, int side, Make make) {
    auto it = cache.find(side);
    // make runs only on a miss. Inserting into a std::map leaves references to its other entries
    // valid, so a caller may hold the image of one side while another side is added.
    if (it == cache.end()) it = cache.emplace(side, make(side)).first;
    return it->second;
}

// Google Benchmark may call a benchmark function several times while it settles the iteration
// count, so the image is kept for the whole process. photo and palettedSource own separate maps,
// since both are keyed by side alone.
const ImageRGBA8& photo(int side) {
    static std::map<int, ImageRGBA8> cache;
    return cached(cache, side, Bench::photoLike);
}

const ImageRGBA8& palettedSource(int side) {
    static std::map<int, ImageRGBA8> cache;
    return cached(cache, side, Bench::paletteLike);
}

ByteString asBytes(std::vector<std::uint8_t> bytes) { return ByteString::fromVector(std::move(bytes)); }

// The encode happens once per side, on the first call, which the benchmarks make before their
// timed loops.
const ByteString& jpegBlp(int side) {
    static std::map<int, ByteString> cache;
    auto it = cache.find(side);
    if (it == cache.end()) it = cache.emplace(side, asBytes(encodeBlpJpeg(jpegQuality, allLevels, photo(side)))).first;
    return it->second;
}

const ByteString& palettizedBlp(int side, bool alpha) {
    static std::map<std::pair<int, bool>, ByteString> cache;
    // One side has two files, with and without alpha, so both values form the key.
    const auto key = std::pair{side, alpha};
    auto it = cache.find(key);
    if (it == cache.end()) {
        const ImageRGBA8& source = palettedSource(side);
        // Without alpha the source is first reduced to RGB8, so the encoder receives an image type
        // that has no alpha channel at all. The decode check then expects 255 in every alpha byte.
        const DynamicImage image = alpha ? DynamicImage(source)
                                         : DynamicImage(pixelMap<PixelRGB8>(
                                               [](PixelRGBA8 p) { return PixelRGB8{p.r, p.g, p.b}; }, source));
        it = cache.emplace(key, asBytes(encodeBlpUncompressedWithAlpha(allLevels, image))).first;
    }
    return it->second;
}

// Counts four bytes a pixel whatever type a level holds, so rates from different decoders share
// one unit. Levels of 512 and 256 a side give 1,048,576 + 262,144 = 1,310,720 bytes.
std::size_t rgbaBytes(const std::vector<DynamicImage>& levels) {
    std::size_t n = 0;
    for (const DynamicImage& level : levels) {
        n += static_cast<std::size_t>(dynamicWidth(level)) * static_cast<std::size_t>(dynamicHeight(level)) * 4;
    }
    return n;
}

// Makes every pixel of a level exist (deferred conversions run here).
void touch(const DynamicImage& level) {
    // The visit covers whichever pixel type the level holds, and DoNotOptimize keeps the compiler
    // from dropping the data() call as unused.
    std::visit([](const auto& image) { benchmark::DoNotOptimize(image.data().data()); }, level);
}

std::vector<DynamicImage> decodedOrFail(const ByteString& bytes) {
    auto levels = decodeBlpMipmaps(bytes);
    if (!levels) fail("decode: " + levels.error());
    // The vector sits inside the result object, so a plain return of *levels would copy every
    // level; the move hands them over.
    return std::move(*levels);
}

// PSNR over all four channels.
double psnr(const ImageRGBA8& a, const ImageRGBA8& b) {
    // The loop runs over the length of a, so b must hold at least as many bytes.
    const auto x = a.data(), y = b.data();
    double sse = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = double(x[i]) - double(y[i]);
        sse += d * d;
    }
    // Identical images would divide by zero, so they get a fixed 99. If every byte is off by one,
    // sse equals the byte count and the result is 10 * log10(65025), about 48.1 dB.
    return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(x.size()) / sse);
}

// ---------------------------------------------------------------------------------------
// libjpeg-turbo alone: the same streams our decoder sees, the same levels our encoder
// compresses, with the same settings.

struct Streams {
    std::vector<std::vector<std::uint8_t>> joined;  // header followed by each level's bytes
    // Pixel count of level 0, from which libjpegDecodeBench sizes one buffer that fits every
    // level.
    std::size_t largestPixels = 0;
};

Streams jpegStreams(const ByteString& file) {
    auto parsed = parseBlp(file);
    if (!parsed) fail("parse: " + parsed.error());
    // The file must be a JPEG one: std::get throws on any other alternative.
    const BlpJpeg& jpeg = std::get<BlpJpeg>(parsed->blpExt);
    Streams s;
    for (const ByteString& level : jpeg.blpJpegData) {
        // The file stores the JPEG header once for all levels, while libjpeg needs a complete
        // stream each time, so the header is copied in front of each level. This happens before
        // timing and costs the measured decode nothing.
        std::vector<std::uint8_t> stream(jpeg.blpJpegHeader.begin(), jpeg.blpJpegHeader.end());
        stream.insert(stream.end(), level.begin(), level.end());
        s.joined.push_back(std::move(stream));
    }
    // The first factor is widened to size_t so that the product is not computed in 32 bits.
    s.largestPixels = std::size_t{parsed->blpWidth} * parsed->blpHeight;
    return s;
}

// Decodes one stream into `out` as libjpeg's four-component samples; the pixel count.
// `out` is a reused buffer, or empty for a fresh uninitialised one per stream, as a
// decoder that hands out images must allocate.
std::size_t libjpegDecode(const std::vector<std::uint8_t>& stream, std::vector<std::uint8_t>& out) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    // err must live as long as cinfo, which keeps a pointer to it. The standard handler ends the
    // process on a fatal error, so the calls below have no failure path to check.
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    // This has to stand between reading the header, which fills in a default output space, and
    // starting the decompression, which acts on the choice.
    cinfo.out_color_space = JCS_CMYK;
    jpeg_start_decompress(&cinfo);
    // output_width and output_height are set by jpeg_start_decompress, so neither the stride nor
    // the buffer size can be worked out earlier.
    const std::size_t stride = std::size_t{cinfo.output_width} * 4;
    std::unique_ptr<std::uint8_t[]> fresh;
    std::uint8_t* target = out.data();
    if (out.empty()) {
        // Plain new[] leaves the bytes uninitialised; std::make_unique would zero them and add
        // that cost to the timing. The buffer is released when the function returns, so each
        // stream pays for its own allocation.
        fresh.reset(new std::uint8_t[stride * cinfo.output_height]);
        target = fresh.get();
    }
    JSAMPROW rows[16];
    while (cinfo.output_scanline < cinfo.output_height) {
        const JDIMENSION first = cinfo.output_scanline;
        // Requests at most 16 rows, the size of the pointer array; a height of 20 asks for 16 and
        // then 4. libjpeg may deliver fewer than requested, so each pass takes its position from
        // output_scanline and rebuilds the pointers from there.
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) rows[i] = target + (first + i) * stride;
        jpeg_read_scanlines(&cinfo, rows, count);
    }
    benchmark::DoNotOptimize(target);
    // Read while cinfo is still intact, before it is finished and destroyed.
    const std::size_t pixels = std::size_t{cinfo.output_width} * cinfo.output_height;
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
}

// The encoder's layout: four components stored as given, no subsampling, no markers.
std::size_t libjpegEncode(const ImageCMYK8& image) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    // A null pointer with size zero tells jpeg_mem_dest to allocate the output itself and grow it
    // as needed. The caller owns the result and releases it with free. Both variables hold their
    // final values only after jpeg_finish_compress.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(image.width());
    cinfo.image_height = static_cast<JDIMENSION>(image.height());
    cinfo.input_components = 4;
    // Must be set before jpeg_set_defaults, which derives its parameters from the input colour
    // space.
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    // Input and stored colour space are the same, so libjpeg does no colour conversion. This call
    // also resets the sampling factors and marker flags, so the overrides below have to follow it.
    jpeg_set_colorspace(&cinfo, JCS_CMYK);
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    cinfo.write_JFIF_header = FALSE;
    // Choosing CMYK as the stored space turns the Adobe marker on, so it is switched off again
    // here.
    cinfo.write_Adobe_marker = FALSE;
    // TRUE limits the quantisation table entries to 255, the range baseline JPEG allows.
    jpeg_set_quality(&cinfo, jpegQuality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const auto data = image.data();
    const std::size_t stride = std::size_t(image.width()) * 4;
    JSAMPROW rows[16];
    while (cinfo.next_scanline < cinfo.image_height) {
        const JDIMENSION first = cinfo.next_scanline;
        const JDIMENSION count = std::min<JDIMENSION>(16, cinfo.image_height - first);
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = const_cast<JSAMPROW>(data.data() + (first + i) * stride);  // only read
        }
        jpeg_write_scanlines(&cinfo, rows, count);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return size;
}

// The levels our JPEG encoder compresses: the box-filtered chain in the stored layout.
std::vector<ImageCMYK8> cmykChain(const ImageRGBA8& image) {
    // Box filtering and channel reordering are both finished before libjpegEncode sees a level, so
    // BM_LibjpegEncode times compression alone.
    std::vector<ImageCMYK8> chain;
    for (const ImageRGBA8& level : createMipMaps(image)) chain.push_back(toBlpCMYK8(level));
    return chain;
}

std::size_t chainRgbaBytes(const std::vector<ImageCMYK8>& chain) {
    std::size_t n = 0;
    for (const ImageCMYK8& level : chain) n += level.pixelCount() * 4;
    return n;
}

// ---------------------------------------------------------------------------------------
// Parse: 16 levels at any size, so only the payload's size changes along the sweep.

ByteString filler(std::size_t n, std::uint8_t seed) {
    // A repeating pattern, not real image data, because the parser is the only thing run on it.
    // With seed 7 the bytes start 7, 38, 69; since 31 is odd, all 256 values appear before the
    // pattern repeats.
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return ByteString::fromVector(std::move(bytes));
}

std::size_t levelPixels(int side, int k) {
    // The shift reaches zero once the levels run past 1x1, so the side is held at 1. For side 64,
    // k = 6 gives 1 and k = 7 would give 0 without the max.
    const std::size_t s = std::max(1, side >> k);
    return s * s;
}

ByteString sixteenLevelFile(int side, bool jpeg) {
    std::vector<PixelRGBA8> palette(256, PixelRGBA8{1, 2, 3, 255});
    BlpExt ext;
    if (jpeg) {
        BlpJpeg j{filler(600, 7), {}};
        // About a quarter byte per pixel, but never under 64 bytes. Side 64 gives 1024, 256 and 64
        // bytes, then 64 for every later level.
        for (int k = 0; k < 16; ++k) j.blpJpegData.push_back(filler(std::max<std::size_t>(levelPixels(side, k) / 4, 64), k));
        ext = std::move(j);
    } else {
        BlpUncompressed1 u{palette, {}};
        // Each level gets two blocks of one byte per pixel, so this file grows with the side about
        // eight times as fast as the JPEG one.
        for (int k = 0; k < 16; ++k) u.blpU1MipMaps.emplace_back(filler(levelPixels(side, k), k), filler(levelPixels(side, k), 99));
        ext = std::move(u);
    }
    // The compression and picture type fields have to match the alternative placed in ext, so all
    // three follow the same jpeg flag.
    const BlpStruct blp{jpeg ? BlpCompression::BlpCompressionJPEG : BlpCompression::BlpCompressionUncompressed,
                        {BlpFlag::BlpFlagAlphaChannel},
                        static_cast<std::uint32_t>(side),
                        static_cast<std::uint32_t>(side),
                        jpeg ? BlpPictureType::JPEGType : BlpPictureType::UncompressedWithAlpha,
                        5,
                        std::move(ext)};
    return ByteString::fromVector(encodeBlp(16, blp));
}

std::size_t parsedLevels(const BlpStruct& blp) {
    return std::visit(
        [](const auto& e) {
            // std::visit needs one return type from every alternative; each branch returns a
            // container size. The last branch takes whatever the first two did not, so a new
            // alternative would have to fit it or get its own test.
            if constexpr (std::is_same_v<std::decay_t<decltype(e)>, BlpJpeg>) return e.blpJpegData.size();
            else if constexpr (std::is_same_v<std::decay_t<decltype(e)>, BlpUncompressed1>) return e.blpU1MipMaps.size();
            else return e.blpU2MipMaps.size();
        },
        blp.blpExt);
}

void parseBench(benchmark::State& state, bool jpeg) {
    const int side = static_cast<int>(state.range(0));
    const ByteString file = sixteenLevelFile(side, jpeg);
    {
        auto parsed = parseBlp(file);
        // Checked once before timing, so the loop cannot end up measuring a quick parse failure.
        // The order matters: the result is dereferenced only after the first test has shown that
        // it holds a value.
        if (!parsed || parsed->blpWidth != std::uint32_t(side) || parsedLevels(*parsed) != 16) fail("parse sweep");
    }
    for (auto _ : state) benchmark::DoNotOptimize(parseBlp(file));
    state.counters["file_MB"] = double(file.size()) / 1e6;
}

void BM_ParseJpeg16(benchmark::State& state) { parseBench(state, true); }
void BM_ParsePalettized16(benchmark::State& state) { parseBench(state, false); }
// A multiplier of 4 from 64 to 4096 gives the sides 64, 256, 1024 and 4096.
BENCHMARK(BM_ParseJpeg16)->RangeMultiplier(4)->Range(64, 4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ParsePalettized16)->RangeMultiplier(4)->Range(64, 4096)->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------
// JPEG BLP1 decode, every level, against libjpeg-turbo on the same streams.

void checkJpegDecode(int side, const std::vector<DynamicImage>& levels) {
    // The expected count comes from the same createMipMaps that cmykChain uses, so both sides of
    // the comparison cover equally many levels.
    const auto expected = createMipMaps(photo(side)).size();
    if (levels.size() != expected) fail("JPEG level count " + std::to_string(levels.size()));
    const auto* first = std::get_if<ImageRGBA8>(&levels.front());
    if (first == nullptr || first->width() != side) fail("JPEG level 0 kind or size");
    const double q = psnr(*first, photo(side));
    // 35 dB means a mean squared error of about 20.6, or roughly 4.5 steps out of 255 per byte.
    // JPEG is lossy, so an exact comparison would not work here.
    if (q < 35) fail("JPEG level 0 PSNR " + std::to_string(q));
}

void BM_DecodeBlpJpeg(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const ByteString& file = jpegBlp(side);
    const auto check = decodedOrFail(file);
    checkJpegDecode(side, check);
    for (auto _ : state) {
        // The result is dereferenced without a test because decodedOrFail has already decoded
        // these very bytes.
        const auto levels = decodeBlpMipmaps(file);
        for (const DynamicImage& level : *levels) touch(level);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rgbaBytes(check)));
}

// The same without asking for the pixels: the JPEG decoding alone, RGBA conversion deferred.
void BM_DecodeBlpJpegDeferred(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const ByteString& file = jpegBlp(side);
    const auto check = decodedOrFail(file);
    for (auto _ : state) benchmark::DoNotOptimize(decodeBlpMipmaps(file));
    // Reports the same byte total as BM_DecodeBlpJpeg although no pixels are requested, so the gap
    // between the two rates shows the cost of the conversion.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * rgbaBytes(check)));
}

void libjpegDecodeBench(benchmark::State& state, bool reuse) {
    const int side = static_cast<int>(state.range(0));
    const Streams streams = jpegStreams(jpegBlp(side));
    // The size of this buffer selects the mode in libjpegDecode: a non-empty one is written again
    // for every stream, an empty one makes each call allocate. Side 512 reuses 1,048,576 bytes.
    std::vector<std::uint8_t> out(reuse ? streams.largestPixels * 4 : 0);
    std::size_t pixels = 0;
    for (const auto& s : streams.joined) pixels += libjpegDecode(s, out);
    // Both decoders must produce the same number of bytes, or their rates could not be compared.
    if (pixels * 4 != rgbaBytes(decodedOrFail(jpegBlp(side)))) fail("libjpeg decode size");
    for (auto _ : state) {
        for (const auto& s : streams.joined) benchmark::DoNotOptimize(libjpegDecode(s, out));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pixels * 4));
}

void BM_LibjpegDecode(benchmark::State& state) { libjpegDecodeBench(state, true); }
void BM_LibjpegDecodeFreshBuffers(benchmark::State& state) { libjpegDecodeBench(state, false); }

BENCHMARK(BM_DecodeBlpJpeg)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeBlpJpegDeferred)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecode)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegDecodeFreshBuffers)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------
// Palettized decode of level 0, as RGBA bytes out per second.

void BM_DecodePalettizedLevel0(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const bool alpha = state.range(1) != 0;
    const ByteString& file = palettizedBlp(side, alpha);
    {
        const auto levels = decodedOrFail(file);
        // RGBA8 is required in both modes, so std::get throws if a file without alpha decodes to
        // another type.
        const auto& level = std::get<ImageRGBA8>(levels.front());
        const auto got = level.data(), want = palettedSource(side).data();
        for (std::size_t i = 0; i < got.size(); ++i) {
            // Every fourth byte is alpha. Without alpha, byte 7 must be 255 while byte 6 must
            // still equal the source. Exact equality can be asked for because the source has at
            // most 256 colours.
            const std::uint8_t expected = i % 4 == 3 && !alpha ? 255 : want[i];
            if (got[i] != expected) fail("palettized level 0 differs at byte " + std::to_string(i));
        }
    }
    for (auto _ : state) {
        const auto levels = decodeBlpMipmaps(file);
        // All levels are decoded but only the first has its pixels requested, and the byte count
        // below covers level 0 alone: 1,048,576 for side 512.
        touch(levels->front());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * side * side * 4);
}

// The order of the names and argument lists must match the benchmark, which reads the side from
// range(0) and alpha from range(1).
BENCHMARK(BM_DecodePalettizedLevel0)
    ->ArgNames({"side", "alpha"})
    ->ArgsProduct({{512, 1024}, {1, 0}})
    ->Unit(benchmark::kMicrosecond);

// ---------------------------------------------------------------------------------------
// Encode with the whole mip chain, against libjpeg-turbo compressing the same levels.

void BM_EncodeBlpJpeg(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const DynamicImage image = photo(side);
    {
        // Decodes its own output once before timing, so a fast encoder that produced a wrong
        // picture would stop the run.
        const auto levels = decodedOrFail(ByteString::fromVector(encodeBlpJpeg(jpegQuality, allLevels, image)));
        checkJpegDecode(side, levels);
    }
    for (auto _ : state) benchmark::DoNotOptimize(encodeBlpJpeg(jpegQuality, allLevels, image));
    // The chain is rebuilt only to count its bytes, after the loop and so outside the timing.
    // BM_LibjpegEncode divides by the same total.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chainRgbaBytes(cmykChain(photo(side)))));
}

void BM_LibjpegEncode(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const std::vector<ImageCMYK8> chain = cmykChain(photo(side));
    // The untimed pass sums the compressed sizes for the jpeg_KB counter.
    std::size_t compressed = 0;
    for (const ImageCMYK8& level : chain) compressed += libjpegEncode(level);
    if (compressed == 0) fail("libjpeg encode");
    for (auto _ : state) {
        for (const ImageCMYK8& level : chain) benchmark::DoNotOptimize(libjpegEncode(level));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chainRgbaBytes(chain)));
    state.counters["jpeg_KB"] = double(compressed) / 1e3;
}

// The steps of our JPEG encode apart, to see where its time goes beyond libjpeg's.
void BM_EncodeStepMipChain(benchmark::State& state) {
    // Together with BM_EncodeStepToCmyk this times the work that BM_LibjpegEncode leaves out of
    // its loop.
    const ImageRGBA8& image = photo(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(createMipMaps(image));
}

// Every value in each channel position: stored as blue, green, red, alpha.
void checkToBlpCmyk() {
    std::vector<std::uint8_t> in;
    // The low and high bytes of i take red and green through all 256 values, and the odd factors 7
    // and 13 do the same for blue and alpha. Pixel 258 is (2, 1, 14, 26) and must be stored as 14,
    // 1, 2, 26.
    for (int i = 0; i < 256 * 256; ++i) {
        in.insert(in.end(), {std::uint8_t(i), std::uint8_t(i >> 8), std::uint8_t(i * 7), std::uint8_t(i * 13)});
    }
    const ImageCMYK8 out = toBlpCMYK8(ImageRGBA8(256, 256, in));
    const auto got = out.data();
    for (std::size_t i = 0; i < in.size(); i += 4) {
        if (got[i] != in[i + 2] || got[i + 1] != in[i + 1] || got[i + 2] != in[i] || got[i + 3] != in[i + 3]) {
            fail("toBlpCMYK8 of pixel " + std::to_string(i / 4));
        }
    }
}

void BM_EncodeStepToCmyk(benchmark::State& state) {
    checkToBlpCmyk();
    // The levels are built ahead of the loop, so only the channel reordering is timed.
    const auto chain = createMipMaps(photo(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        for (const ImageRGBA8& level : chain) benchmark::DoNotOptimize(toBlpCMYK8(level));
    }
}

void encodePalettizedBench(benchmark::State& state, const ImageRGBA8& source) {
    const DynamicImage image = source;
    {
        const auto levels = decodedOrFail(ByteString::fromVector(encodeBlpUncompressedWithAlpha(allLevels, image)));
        // Only the level count is compared: the photo-like source can exceed 256 colours, and its
        // pixels need not survive a palette unchanged.
        if (levels.size() != createMipMaps(source).size()) fail("palettized level count");
    }
    for (auto _ : state) benchmark::DoNotOptimize(encodeBlpUncompressedWithAlpha(allLevels, image));
    // Items are the pixels of level 0 only, although the timed encode covers the whole chain, so
    // this rate is not comparable with the byte rates of the JPEG encoders.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * source.pixelCount()));
}

void BM_EncodeBlpPalettizedPhoto(benchmark::State& state) {
    encodePalettizedBench(state, photo(static_cast<int>(state.range(0))));
}
void BM_EncodeBlpPalettized256(benchmark::State& state) {
    encodePalettizedBench(state, palettedSource(static_cast<int>(state.range(0))));
}

BENCHMARK(BM_EncodeBlpJpeg)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegEncode)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeStepMipChain)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeStepToCmyk)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBlpPalettizedPhoto)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeBlpPalettized256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------------------

// "--write-image=FILE[,SIDE[,opaque]]": the photo-like image as raw RGBA8, or RGB8 when opaque.
int writeImage(std::string_view spec) {
    std::string path(spec);
    int side = 1024;
    bool opaque = false;
    // The path ends at the first comma, so it cannot contain one. For "out.raw,512,opaque" the
    // rest is "512,opaque": atoi stops at the comma and gives 512, and the search finds ",opaque".
    if (const auto comma = spec.find(','); comma != std::string_view::npos) {
        path = std::string(spec.substr(0, comma));
        const std::string rest(spec.substr(comma + 1));
        side = std::atoi(rest.c_str());
        opaque = rest.find(",opaque") != std::string::npos;
    }
    // atoi gives 0 for text that does not start with a number, so "out.raw,opaque" ends here with
    // status 1 before any file is opened.
    if (side <= 0) return 1;
    const auto data = photo(side).data();
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Opaque output drops every fourth byte, the alpha, which takes a side of 1024 from
        // 4,194,304 to 3,145,728 bytes.
        if (!opaque || i % 4 != 3) bytes.push_back(data[i]);
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    // The first operand guards the write: when the file could not be opened, fwrite is not called.
    const bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (out) std::fclose(out);
    if (!ok) std::perror(path.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--write-image=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Handled before the benchmark library sees the arguments, because it does not know this
        // flag and the check below would reject it. The first match returns at once, so no
        // benchmark runs.
        if (arg.starts_with(flag)) return writeImage(arg.substr(flag.size()));
    }
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it understands from argc and argv, so whatever is left after
    // the program name is an error.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    {
        // The inner block ends the redirection as soon as the benchmarks finish, so standard error
        // works again before Shutdown.
        const Bench::QuietStderr quiet;
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    return 0;
}
