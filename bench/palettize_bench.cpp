// palettize on a synthetic photo-like image: pixels per second and PSNR against the source.
//
//   palettize_bench [benchmark flags]
//   palettize_bench --write-image=FILE   writes the 1024x1024 source as raw RGB8 and exits,
//                                        for bench/palettize_pil.py
#include "Codec/Picture/Quantize.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace {

using namespace Codec::Picture;

constexpr int side = 1024;

// Sky-like gradients, shaded discs and low-frequency texture, plus per-pixel noise from a
// fixed LCG: many thousands of colours, smooth areas where dithering shows.
ImageRGB8 photoLike() {
    std::uint32_t seed = 12345;
    return generateImage<PixelRGB8>(side, side, [&](int x, int y) {
        const double u = x / double(side), v = y / double(side);
        double r = 40 + 150 * v + 30 * std::sin(6 * u + 2 * v);
        double g = 80 + 120 * v + 25 * std::sin(4 * v - 3 * u);
        double b = 200 - 90 * v + 20 * std::cos(5 * u * v);
        const struct {
            double cx, cy, radius, r, g, b;
        } discs[] = {{0.3, 0.65, 0.18, 180, 60, 40}, {0.72, 0.4, 0.22, 40, 150, 60}, {0.55, 0.85, 0.1, 230, 210, 90}};
        for (const auto& d : discs) {
            // Distance in units of the radius, so 1 is the rim. Discs are painted in array order,
            // and a later one overwrites an earlier one where they overlap.
            const double dist = std::hypot(u - d.cx, v - d.cy) / d.radius;
            if (dist < 1) {
                const double shade = 1 - 0.6 * dist * dist + 0.15 * std::sin(40 * u + 30 * v);
                r = d.r * shade, g = d.g * shade, b = d.b * shade;
            }
        }
        const auto channel = [&](double value) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The state
            // carries over from call to call, so each channel of each pixel gets the next value in
            // one sequence.
            seed = seed * 1664525u + 1013904223u;
            // The top byte is reduced to -6 to 6: 200 % 13 is 5, giving -1.
            const int noise = static_cast<int>(seed >> 24) % 13 - 6;
            return static_cast<std::uint8_t>(std::clamp(static_cast<int>(std::lround(value)) + noise, 0, 255));
        };
        // Each call advances the seed, so the order red, green, blue is part of the picture.
        // Changing it would alter the image and make earlier figures incomparable.
        const std::uint8_t cr = channel(r), cg = channel(g), cb = channel(b);
        return PixelRGB8{cr, cg, cb};
    });
}

const ImageRGB8& source() {
    // Built once on first use and kept until exit, so views of its data stay valid.
    static const ImageRGB8 image = photoLike();
    return image;
}

double psnr(const ImageRGB8& image, const std::pair<ImageY8, ImageRGB8>& result) {
    const auto src = image.data();
    const auto idx = result.first.data();
    const auto pal = result.second.data();
    double sse = 0;
    for (std::size_t i = 0; i < idx.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            // The index selects a palette entry of three bytes, so entry 10 starts at byte 30. It
            // is widened before multiplying because the stored index is a single byte.
            const double d = double(src[3 * i + c]) - pal[3 * std::size_t{idx[i]} + c];
            sse += d * d;
        }
    }
    // An exact palette leaves no error and would divide by zero, so it reports 99.
    return sse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(src.size()) / sse);
}

// The same picture in 6 levels per channel: 216 colours, taken exactly.
const ImageRGB8& fewColours() {
    static const ImageRGB8 image = generateImage<PixelRGB8>(side, side, [](int x, int y) {
        const PixelRGB8 p = source().pixelAt(x, y);
        // The integer division must come first: it maps 0 to 255 onto steps 0 to 5, and 51 spreads
        // these back over the full range. 42 becomes 0, 100 becomes 102 and 255 stays 255.
        const auto level = [](std::uint8_t v) { return static_cast<std::uint8_t>(v / 43 * 51); };
        return PixelRGB8{level(p.r), level(p.g), level(p.b)};
    });
    return image;
}

void palettizeBench(benchmark::State& state, const ImageRGB8& image, bool dither) {
    PaletteOptions options;
    options.enableImageDithering = dither;
    options.paletteColorCount = 256;
    for (auto _ : state) benchmark::DoNotOptimize(palettize(options, image));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * image.pixelCount()));
    // One more run outside the timed loop supplies the quality figure, measured against the image
    // passed in. For fewColours that is the reduced picture, not source().
    state.counters["psnr_dB"] = psnr(image, palettize(options, image));
}

void BM_Palettize256Dithered(benchmark::State& state) { palettizeBench(state, source(), true); }
void BM_Palettize256Plain(benchmark::State& state) { palettizeBench(state, source(), false); }
// 216 colours fit within the 256 allowed, so this run covers the exact case even with dithering
// requested.
void BM_PalettizeExactColours(benchmark::State& state) { palettizeBench(state, fewColours(), true); }
BENCHMARK(BM_Palettize256Dithered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Palettize256Plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PalettizeExactColours)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view flag = "--write-image=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // The first matching argument writes the file and ends the program before the benchmark
        // library parses anything.
        if (!arg.starts_with(flag)) continue;
        const std::string path(arg.substr(flag.size()));
        std::FILE* out = std::fopen(path.c_str(), "wb");
        const auto data = source().data();
        // When fopen fails, the short-circuit skips the write; a short write also counts as
        // failure and leads to exit status 1.
        const bool ok = out && std::fwrite(data.data(), 1, data.size(), out) == data.size();
        if (out) std::fclose(out);
        if (!ok) std::perror(path.c_str());
        return ok ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
