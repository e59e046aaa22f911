// Colour quantisation: exact palettes for few colours, median-mean cut otherwise.
#include "Codec/Picture/Quantize.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

namespace Codec::Picture {
namespace {

using Rgb = std::array<int, 3>;

struct Bin {
    std::uint64_t count = 0;
    std::array<std::uint64_t, 3> sum{};
};

struct Box {
    std::size_t begin, end;  // range of bins
};

constexpr int binBits = 5;

Rgb meanOf(const std::vector<Bin>& bins, Box box) {
    std::uint64_t n = 0;
    std::array<std::uint64_t, 3> s{};
    for (std::size_t i = box.begin; i < box.end; ++i) {
        n += bins[i].count;
        for (int c = 0; c < 3; ++c) s[c] += bins[i].sum[c];
    }
    Rgb m{};
    for (int c = 0; c < 3; ++c) m[c] = static_cast<int>((s[c] + n / 2) / n);
    return m;
}

std::vector<Rgb> medianMeanCut(std::span<const std::uint8_t> px, int colours) {
    std::vector<Bin> dense(std::size_t{1} << (3 * binBits));
    for (std::size_t i = 0; i < px.size(); i += 3) {
        const std::size_t key = (std::size_t{px[i]} >> (8 - binBits) << (2 * binBits)) |
                                (std::size_t{px[i + 1]} >> (8 - binBits) << binBits) | (px[i + 2] >> (8 - binBits));
        ++dense[key].count;
        for (int c = 0; c < 3; ++c) dense[key].sum[c] += px[i + c];
    }
    std::vector<Bin> bins;
    for (const Bin& b : dense)
        if (b.count) bins.push_back(b);

    std::vector<Box> boxes{{0, bins.size()}};
    while (static_cast<int>(boxes.size()) < colours) {
        double best = 0;
        std::size_t pick = boxes.size();
        int axis = 0;
        for (std::size_t k = 0; k < boxes.size(); ++k) {
            const Box box = boxes[k];
            if (box.end - box.begin < 2) continue;
            const Rgb m = meanOf(bins, box);
            std::array<double, 3> var{};
            for (std::size_t i = box.begin; i < box.end; ++i)
                for (int c = 0; c < 3; ++c) {
                    const double d = static_cast<double>(bins[i].sum[c]) / bins[i].count - m[c];
                    var[c] += d * d * bins[i].count;
                }
            const int a = static_cast<int>(std::max_element(var.begin(), var.end()) - var.begin());
            if (var[a] > best) best = var[a], pick = k, axis = a;
        }
        if (pick == boxes.size()) break;
        const Box box = boxes[pick];
        const Rgb m = meanOf(bins, box);
        const auto mid = std::partition(bins.begin() + box.begin, bins.begin() + box.end, [&](const Bin& b) {
            return static_cast<double>(b.sum[axis]) / b.count <= m[axis];
        });
        const auto split = static_cast<std::size_t>(mid - bins.begin());
        if (split == box.begin || split == box.end) break;
        boxes[pick] = {box.begin, split};
        boxes.push_back({split, box.end});
    }
    std::vector<Rgb> palette;
    for (const Box& box : boxes)
        if (box.end > box.begin) palette.push_back(meanOf(bins, box));
    return palette;
}

std::uint8_t nearest(const std::vector<Rgb>& palette, Rgb c) {
    int best = std::numeric_limits<int>::max();
    std::uint8_t index = 0;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        int d = 0;
        for (int k = 0; k < 3; ++k) d += (palette[i][k] - c[k]) * (palette[i][k] - c[k]);
        if (d < best) best = d, index = static_cast<std::uint8_t>(i);
    }
    return index;
}

ImageRGB8 paletteImage(const std::vector<Rgb>& palette) {
    std::vector<std::uint8_t> data;
    for (const Rgb& c : palette)
        for (int k = 0; k < 3; ++k) data.push_back(static_cast<std::uint8_t>(c[k]));
    return ImageRGB8(static_cast<int>(palette.size()), 1, std::move(data));
}

}  // namespace

std::pair<ImageY8, ImageRGB8> palettize(const PaletteOptions& options, const ImageRGB8& image) {
    const int colours = std::clamp(options.paletteColorCount, 1, 256);
    const std::span<const std::uint8_t> px = image.data();
    const int w = image.width(), h = image.height();
    std::vector<std::uint8_t> indices(image.pixelCount());

    std::unordered_map<std::uint32_t, std::uint8_t> seen;
    std::vector<Rgb> exact;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::uint32_t key = std::uint32_t{px[3 * i]} << 16 | std::uint32_t{px[3 * i + 1]} << 8 | px[3 * i + 2];
        auto [it, added] = seen.try_emplace(key, static_cast<std::uint8_t>(exact.size()));
        if (added) {
            if (static_cast<int>(exact.size()) == colours) break;
            exact.push_back({px[3 * i], px[3 * i + 1], px[3 * i + 2]});
        }
        indices[i] = it->second;
        if (i + 1 == indices.size()) return {ImageY8(w, h, std::move(indices)), paletteImage(exact)};
    }
    if (indices.empty()) return {ImageY8(w, h, {}), ImageRGB8(0, 1, {})};

    const std::vector<Rgb> palette = medianMeanCut(px, colours);
    std::vector<Rgb> err(options.enableImageDithering ? 2 * (static_cast<std::size_t>(w) + 2) : 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            Rgb c{px[3 * i], px[3 * i + 1], px[3 * i + 2]};
            if (err.empty()) {
                indices[i] = nearest(palette, c);
                continue;
            }
            Rgb* cur = err.data() + (y % 2) * (w + 2) + 1;
            Rgb* next = err.data() + ((y + 1) % 2) * (w + 2) + 1;
            for (int k = 0; k < 3; ++k) c[k] = std::clamp(c[k] + ((cur[x][k] + 8) >> 4), 0, 255);
            indices[i] = nearest(palette, c);
            for (int k = 0; k < 3; ++k) {
                const int e = c[k] - palette[indices[i]][k];
                cur[x + 1][k] += 7 * e;
                next[x - 1][k] += 3 * e;
                next[x][k] += 5 * e;
                next[x + 1][k] += e;
            }
        }
        if (!err.empty()) std::fill(err.begin() + (y % 2) * (w + 2), err.begin() + (y % 2 + 1) * (w + 2), Rgb{});
    }
    return {ImageY8(w, h, std::move(indices)), paletteImage(palette)};
}

}  // namespace Codec::Picture
