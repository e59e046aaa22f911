// Shared by the benchmarks: synthetic textures, made in memory and deterministic, and a
// way to silence the decoder's structure rendering on standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "Codec/Picture/Types.hpp"

namespace Bench {

using Codec::Picture::ImageRGBA8;
using Codec::Picture::PixelRGBA8;

// Gradients, shaded discs and fine texture under per-pixel grain, with an alpha that
// falls smoothly from opaque in the middle to nearly clear in the corners.
inline ImageRGBA8 photoLike(int side) {
    std::uint32_t seed = 2024;
    const auto grain = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>(seed >> 24) % 11 - 5;
    };
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); };
    return Codec::Picture::generateImage<PixelRGBA8>(side, side, [&](int x, int y) {
        const double u = x / double(side), v = y / double(side);
        double r = 60 + 140 * v + 25 * std::sin(7 * u + 3 * v);
        double g = 90 + 100 * u + 20 * std::sin(5 * v - 4 * u);
        double b = 190 - 80 * v + 30 * std::cos(6 * u * v);
        for (const auto [cx, cy, radius, dr, dg, db] : {std::array{0.35, 0.6, 0.2, 170.0, 70.0, 40.0},
                                                        std::array{0.7, 0.35, 0.25, 50.0, 160.0, 70.0}}) {
            const double d = std::hypot(u - cx, v - cy) / radius;
            if (d < 1) {
                const double shade = 1 - 0.5 * d * d + 0.1 * std::sin(60 * u + 45 * v);
                r = dr * shade, g = dg * shade, b = db * shade;
            }
        }
        const double edge = std::hypot(u - 0.5, v - 0.5) / std::sqrt(0.5);
        const double alpha = 255 * (1 - 0.95 * edge * edge);
        return PixelRGBA8{byte(r + grain()), byte(g + grain()), byte(b + grain()), byte(alpha)};
    });
}

// Flat bands and tiles of at most 256 colours (all of them from 256 pixels a side), like
// hand-painted artwork, with a smooth alpha: the quantiser keeps every colour exactly,
// so a palettized file decodes back to the source.
inline ImageRGBA8 paletteLike(int side) {
    return Codec::Picture::generateImage<PixelRGBA8>(side, side, [&](int x, int y) {
        const int band = (x * 16 / side + (y / 8) % 3) % 16;
        const int tile = ((x / 16) ^ (y / 16)) % 16;
        const auto level = [](int i) { return static_cast<std::uint8_t>(i * 17); };
        const double u = x / double(side), v = y / double(side);
        return PixelRGBA8{level(band), level(tile), level((band + tile) % 16),
                          static_cast<std::uint8_t>(255 * (1 - 0.8 * u * v))};
    });
}

// Sends standard error to /dev/null while it lives. The rendering is still written, so
// its cost stays in what is measured.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            ::dup2(devNull, STDERR_FILENO);
            ::close(devNull);
        }
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_ = -1;
};

}  // namespace Bench
