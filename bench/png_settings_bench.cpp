// PNG size against speed for the images texmill writes when it turns a BLP1 file into
// PNG: level 0 of a 256x256 JPEG BLP1 of a photo-like texture (grainy, smooth alpha), of
// a palettized BLP1 of the same texture (dithered), and of a palettized BLP1 of flat
// artwork. Each run encodes with libpng directly at one zlib level, strategy and filter
// choice; KB is the size, size_vs_6 compares it with level 6, default strategy and
// adaptive filtering (libpng's defaults) on the same image. The library's own encodePng
// runs beside them, with same_as_left: the share of pixels equal to their left neighbour.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Png.hpp"
#include "bench/support.hpp"

namespace {

using namespace Codec::Picture;

constexpr int side = 256;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stdout, "png_settings_bench: check failed: %s\n", what.c_str());
    std::exit(2);
}

// Level 0 of a BLP1 file made from `source`, as texmill would hand it to the PNG writer.
ImageRGBA8 throughBlp(const ImageRGBA8& source, bool jpeg) {
    const DynamicImage image = source;
    const auto bytes = jpeg ? Blp::encodeBlpJpeg(90, 16, image) : Blp::encodeBlpUncompressedWithAlpha(16, image);
    const Bench::QuietStderr quiet;
    auto level = Blp::decodeBlp(ByteString::fromVector(bytes));
    if (!level || !std::holds_alternative<ImageRGBA8>(*level)) fail("BLP1 level 0");
    const ImageRGBA8 rgba = std::get<ImageRGBA8>(*level);
    return ImageRGBA8(rgba.width(), rgba.height(), {rgba.data().begin(), rgba.data().end()});
}

enum class Texture { JpegPhoto, PalettizedPhoto, PalettizedArtwork };

const ImageRGBA8& texture(Texture t) {
    static const ImageRGBA8 jpegPhoto = throughBlp(Bench::photoLike(side), true);
    static const ImageRGBA8 palettizedPhoto = throughBlp(Bench::photoLike(side), false);
    static const ImageRGBA8 artwork = throughBlp(Bench::paletteLike(side), false);
    switch (t) {
        case Texture::JpegPhoto: return jpegPhoto;
        case Texture::PalettizedPhoto: return palettizedPhoto;
        case Texture::PalettizedArtwork: break;
    }
    return artwork;
}

struct Settings {
    int level;
    int strategy;
    int filters;
};

void writeToVector(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void flushNothing(png_structp) {}

// setjmp frame: nothing with a destructor lives here.
bool writeRows(png_structp png, png_infop info, std::vector<std::uint8_t>* out, const Settings* s, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, writeToVector, flushNothing);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, s->level);
    png_set_compression_strategy(png, s->strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, s->filters);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

std::size_t encodedSize(const ImageRGBA8& image, const Settings& s, std::vector<std::uint8_t>& out) {
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height()));
    auto* base = const_cast<png_bytep>(image.data().data());  // libpng only reads the rows
    for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = base + y * static_cast<std::size_t>(image.width()) * 4;
    out.clear();
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    const bool ok = writeRows(png, info, &out, &s, rows.data());
    png_destroy_write_struct(&png, &info);
    if (!ok) fail("libpng write");
    return out.size();
}

std::size_t referenceSize(Texture t) {
    std::vector<std::uint8_t> out;
    return encodedSize(texture(t), {6, Z_DEFAULT_STRATEGY, PNG_ALL_FILTERS}, out);
}

void checkRoundTrip(const ImageRGBA8& image, const std::vector<std::uint8_t>& png) {
    const auto back = decodePng(png);
    if (!back || !std::holds_alternative<ImageRGBA8>(*back)) fail("PNG decode");
    const auto a = std::get<ImageRGBA8>(*back).data(), b = image.data();
    if (!std::equal(a.begin(), a.end(), b.begin(), b.end())) fail("PNG round trip");
}

void BM_PngSettings(benchmark::State& state, Texture t, Settings s) {
    const ImageRGBA8& image = texture(t);
    std::vector<std::uint8_t> out;
    const std::size_t size = encodedSize(image, s, out);
    checkRoundTrip(image, out);
    for (auto _ : state) benchmark::DoNotOptimize(encodedSize(image, s, out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.pixelCount() * 4));
    state.counters["KB"] = double(size) / 1e3;
    state.counters["size_vs_6"] = double(size) / double(referenceSize(t));
}

// The share of pixels equal to their left neighbour: how flat the picture is.
double sameAsLeft(const ImageRGBA8& image) {
    std::size_t same = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 1; x < image.width(); ++x) same += image.pixelAt(x, y) == image.pixelAt(x - 1, y);
    }
    return double(same) / double(image.pixelCount());
}

void BM_EncodePng(benchmark::State& state, Texture t) {
    const ImageRGBA8& image = texture(t);
    const auto png = encodePng(image);
    if (!png) fail("encodePng");
    checkRoundTrip(image, *png);
    for (auto _ : state) benchmark::DoNotOptimize(encodePng(image));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.pixelCount() * 4));
    state.counters["KB"] = double(png->size()) / 1e3;
    state.counters["same_as_left"] = sameAsLeft(image);
    state.counters["size_vs_6"] = double(png->size()) / double(referenceSize(t));
}

struct Named {
    const char* name;
    int value;
};

const Named strategies[] = {{"default", Z_DEFAULT_STRATEGY}, {"filtered", Z_FILTERED}, {"rle", Z_RLE}};
const Named filterChoices[] = {{"none", PNG_FILTER_NONE},
                               {"up", PNG_FILTER_UP},
                               {"paeth", PNG_FILTER_PAETH},
                               {"sub_up_paeth", PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_PAETH},
                               {"all", PNG_ALL_FILTERS}};

const bool registered = [] {
    const std::pair<Texture, const char*> textures[] = {{Texture::JpegPhoto, "jpeg_photo"},
                                                         {Texture::PalettizedPhoto, "palettized_photo"},
                                                         {Texture::PalettizedArtwork, "palettized_artwork"}};
    for (const auto& [t, image] : textures) {
        benchmark::RegisterBenchmark((std::string("BM_EncodePng/") + image + "/library").c_str(), BM_EncodePng, t)
            ->Unit(benchmark::kMicrosecond);
        for (const int level : {1, 3, 4, 6}) {
            for (const Named& strategy : strategies) {
                for (const Named& filter : filterChoices) {
                    const std::string name = std::string("BM_PngSettings/") + image + "/z" +
                                             std::to_string(level) + "/" + strategy.name + "/" + filter.name;
                    benchmark::RegisterBenchmark(name.c_str(), BM_PngSettings, t,
                                                 Settings{level, strategy.value, filter.value})
                        ->Unit(benchmark::kMicrosecond);
                }
            }
        }
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
