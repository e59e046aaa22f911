// Colour quantisation: an exact palette when the image has few colours, otherwise a
// median-mean cut over a colour histogram and an exact nearest-colour search, with
// optional Floyd-Steinberg error diffusion.
#include "Codec/Picture/Quantize.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <vector>

namespace Codec::Picture {
namespace {

using Palette = std::vector<PixelRGB8>;

std::uint32_t packed(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

ImageRGB8 paletteImage(const Palette& palette) {
    std::vector<std::uint8_t> data(palette.size() * 3);
    for (std::size_t i = 0; i < palette.size(); ++i) storePixel(palette[i], data.data() + 3 * i);
    return ImageRGB8(static_cast<int>(palette.size()), 1, std::move(data));
}

// ---------------------------------------------------------------------------------------
// Exact palette: the image's own colours in order of first appearance, when there are
// no more than asked for.

class ExactColours {
public:
    // Nothing once there are more than `colours` distinct colours.
    static std::optional<ExactColours> find(std::span<const std::uint8_t> px, int colours) {
        ExactColours found;
        std::uint32_t lastKey = 0;
        for (std::size_t i = 0; i < px.size(); i += 3) {
            const std::uint32_t key = packed(px.data() + i) + 1;
            if (key == lastKey) continue;
            lastKey = key;
            const std::uint32_t slot = found.slotOf(key);
            if (found.keys_[slot] != 0) continue;
            if (static_cast<int>(found.palette_.size()) == colours) return std::nullopt;
            found.keys_[slot] = key;
            found.values_[slot] = static_cast<std::uint8_t>(found.palette_.size());
            found.palette_.push_back(loadPixel<PixelRGB8>(px.data() + i));
        }
        return found;
    }

    const Palette& palette() const { return palette_; }

    std::vector<std::uint8_t> indices(std::span<const std::uint8_t> px) const {
        std::vector<std::uint8_t> indices(px.size() / 3);
        std::uint32_t lastKey = 0;
        std::uint8_t lastIndex = 0;
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const std::uint32_t key = packed(px.data() + 3 * i) + 1;
            if (key != lastKey) lastKey = key, lastIndex = values_[slotOf(key)];
            indices[i] = lastIndex;
        }
        return indices;
    }

private:
    static constexpr int slotBits = 9;  // 257 colours at most, under half full

    // The slot holding `key`, or the free slot where it belongs.
    std::uint32_t slotOf(std::uint32_t key) const {
        std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - slotBits);
        while (keys_[slot] != 0 && keys_[slot] != key) slot = (slot + 1) & ((1u << slotBits) - 1);
        return slot;
    }

    std::array<std::uint32_t, 1 << slotBits> keys_{};  // colour + 1; 0 is a free slot
    std::array<std::uint8_t, 1 << slotBits> values_{};
    Palette palette_;
};

// ---------------------------------------------------------------------------------------
// Colour histogram: groups of pixels that the median cut never separates, each with its
// pixel count and the exact sums of its pixels' channels.

struct Group {
    std::uint64_t count;
    std::array<std::uint64_t, 3> sum;
    std::array<double, 3> weight;  // sum^2 / count per channel, the group's share of the box variance
};

Group makeGroup(std::uint64_t count, std::array<std::uint64_t, 3> sum) {
    Group g{count, sum, {}};
    for (int c = 0; c < 3; ++c) g.weight[c] = double(sum[c]) * double(sum[c]) / double(count);
    return g;
}

constexpr int histogramBits = 6;

// Groups by the top bits of each channel. 32-bit sums hold 2^24 pixels of 255.
template <class Sum>
std::vector<Group> reducedHistogram(std::span<const std::uint8_t> px) {
    struct Bin {
        Sum count, r, g, b;
    };
    constexpr int shift = 8 - histogramBits;
    std::vector<Bin> bins(std::size_t{1} << (3 * histogramBits));
    for (std::size_t i = 0; i < px.size(); i += 3) {
        Bin& bin = bins[(std::size_t{px[i]} >> shift << (2 * histogramBits)) |
                        (std::size_t{px[i + 1]} >> shift << histogramBits) | (std::size_t{px[i + 2]} >> shift)];
        ++bin.count;
        bin.r += px[i];
        bin.g += px[i + 1];
        bin.b += px[i + 2];
    }
    std::vector<Group> groups;
    for (const Bin& bin : bins)
        if (bin.count != 0) groups.push_back(makeGroup(bin.count, {bin.r, bin.g, bin.b}));
    return groups;
}

// One group per distinct colour, for images whose colours crowd into so few bins of the
// reduced histogram that it could not give `colours` boxes. Such an image holds at most
// 64 distinct colours per bin, fewer than 2^14 in all.
std::vector<Group> exactHistogram(std::span<const std::uint8_t> px) {
    constexpr int slotBits = 15;
    std::vector<std::uint32_t> keys(std::size_t{1} << slotBits);  // colour + 1; 0 is a free slot
    std::vector<std::uint64_t> counts(keys.size());
    for (std::size_t i = 0; i < px.size(); i += 3) {
        const std::uint32_t key = packed(px.data() + i) + 1;
        std::uint32_t slot = (key * 0x9E3779B1u) >> (32 - slotBits);
        while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & ((1u << slotBits) - 1);
        keys[slot] = key;
        ++counts[slot];
    }
    std::vector<std::pair<std::uint32_t, std::uint64_t>> colours;
    for (std::size_t slot = 0; slot < keys.size(); ++slot)
        if (keys[slot] != 0) colours.emplace_back(keys[slot] - 1, counts[slot]);
    // Slot order follows the hash; colour order keeps the cut independent of it.
    std::ranges::sort(colours);
    std::vector<Group> groups;
    for (const auto& [c, n] : colours) groups.push_back(makeGroup(n, {(c >> 16) * n, (c >> 8 & 0xFF) * n, (c & 0xFF) * n}));
    return groups;
}

// ---------------------------------------------------------------------------------------
// Median-mean cut: the box with the largest count-weighted variance along its widest
// channel (the one of largest variance) is split across that channel at the box's mean;
// each box's colour is the mean of its pixels.

struct Box {
    std::size_t begin, end;  // its groups
    std::uint64_t count;
    std::array<std::uint64_t, 3> sum;
    int axis;         // the channel of largest variance
    double variance;  // count-weighted, along the axis; negative: cannot be split
};

Box makeBox(std::span<const Group> groups, std::size_t begin, std::size_t end) {
    Box box{begin, end, 0, {}, 0, -1};
    std::array<double, 3> weight{};
    for (std::size_t i = begin; i < end; ++i) {
        box.count += groups[i].count;
        for (int c = 0; c < 3; ++c) {
            box.sum[c] += groups[i].sum[c];
            weight[c] += groups[i].weight[c];
        }
    }
    if (end - begin < 2) return box;
    std::array<double, 3> variance{};
    for (int c = 0; c < 3; ++c) variance[c] = weight[c] - double(box.sum[c]) * double(box.sum[c]) / double(box.count);
    box.axis = static_cast<int>(std::ranges::max_element(variance) - variance.begin());
    box.variance = variance[box.axis];
    return box;
}

// Splits a box in place: groups whose mean lies at or below the box's mean on its axis
// first. An empty side (only possible through rounding) leaves the box unsplittable.
std::optional<std::pair<Box, Box>> split(std::vector<Group>& groups, const Box& box) {
    __extension__ typedef unsigned __int128 Wide;
    const int c = box.axis;
    const auto middle = std::partition(groups.begin() + box.begin, groups.begin() + box.end, [&](const Group& g) {
        return Wide{g.sum[c]} * box.count <= Wide{box.sum[c]} * g.count;
    });
    const auto at = static_cast<std::size_t>(middle - groups.begin());
    if (at == box.begin || at == box.end) return std::nullopt;
    return std::pair{makeBox(groups, box.begin, at), makeBox(groups, at, box.end)};
}

Palette medianMeanCut(std::vector<Group> groups, int colours) {
    std::vector<Box> boxes{makeBox(groups, 0, groups.size())};
    while (static_cast<int>(boxes.size()) < colours) {
        const auto widest = std::ranges::max_element(boxes, {}, &Box::variance);  // first of equals
        if (widest->variance <= 0) break;
        if (const auto halves = split(groups, *widest)) {
            *widest = halves->first;
            boxes.push_back(halves->second);
        } else {
            widest->variance = -1;
        }
    }
    Palette palette;
    for (const Box& box : boxes) {
        const auto mean = [&](int c) { return static_cast<std::uint8_t>((box.sum[c] + box.count / 2) / box.count); };
        palette.push_back({mean(0), mean(1), mean(2)});
    }
    return palette;
}

// ---------------------------------------------------------------------------------------
// Nearest palette colour by squared RGB distance, the lowest index among equals.
//
// Colour space is cut into cells at a few levels of fineness. A cell keeps, computed on
// first use, the palette entries that can be nearest to some colour in it: those whose
// least distance to the cell is at most the smallest greatest distance of any entry.
// These are found among the entries kept by the coarser cell around it, so the result
// is exact; a search then looks only at the entries of the finest cell.

class NearestColour {
public:
    explicit NearestColour(const Palette& palette) : palette_(palette) {
        for (std::size_t level = 0; level < levelBits.size(); ++level)
            cells_[level].resize(std::size_t{1} << (3 * levelBits[level]));
        pool_.reserve(std::size_t{1} << 14);
    }

    std::uint8_t operator()(int r, int g, int b) {
        const std::uint32_t list = cellList(levelBits.size() - 1, r, g, b);  // may move the pool
        const Entry* entry = pool_.data() + list;
        const Entry* const end = entry + entry[-1].index + 1;
        // Distance and index in one key: the least key is the nearest entry of lowest index.
        int best = std::numeric_limits<int>::max();
        for (; entry != end; ++entry) {
            const int dr = entry->r - r, dg = entry->g - g, db = entry->b - b;
            best = std::min(best, (dr * dr + dg * dg + db * db) << 8 | entry->index);
        }
        return static_cast<std::uint8_t>(best & 0xFF);
    }

private:
    static constexpr std::array<int, 3> levelBits{3, 4, 5};

    struct Entry {
        std::uint8_t r, g, b, index;
    };

    // A list of candidates lies in the pool after a head entry whose index holds the
    // list's length - 1; a cell holds its list's offset, 0 while not computed.
    std::uint32_t cellList(std::size_t level, int r, int g, int b) {
        const int bits = levelBits[level], shift = 8 - bits;
        std::uint32_t& ref = cells_[level][(std::size_t(r >> shift) << (2 * bits)) |
                                           (std::size_t(g >> shift) << bits) | std::size_t(b >> shift)];
        if (ref != 0) return ref;
        std::array<Entry, 256> from;
        std::size_t count = 0;
        if (level == 0) {
            for (; count < palette_.size(); ++count)
                from[count] = {palette_[count].r, palette_[count].g, palette_[count].b, static_cast<std::uint8_t>(count)};
        } else {
            // Copied out: appending to the pool may move it.
            const std::uint32_t list = cellList(level - 1, r, g, b);
            const Entry* parent = pool_.data() + list;
            count = std::size_t{parent[-1].index} + 1;
            std::copy(parent, parent + count, from.begin());
        }
        ref = appendCandidates(std::span(from).first(count), r >> shift << shift, g >> shift << shift,
                               b >> shift << shift, 1 << shift);
        return ref;
    }

    // The entries of `from` that can be nearest within the cell of the given low corner and side.
    std::uint32_t appendCandidates(std::span<const Entry> from, int r0, int g0, int b0, int side) {
        const auto axis = [side](int v, int low, int& least, int& greatest) {
            const int below = low - v, above = v - (low + side - 1);
            const int outside = below > 0 ? below : above > 0 ? above : 0;
            const int far = std::max(-below, -above);  // to the farther end
            least += outside * outside;
            greatest += far * far;
        };
        std::array<int, 256> least;
        int bound = std::numeric_limits<int>::max();
        for (std::size_t i = 0; i < from.size(); ++i) {
            int greatest = 0;
            least[i] = 0;
            axis(from[i].r, r0, least[i], greatest);
            axis(from[i].g, g0, least[i], greatest);
            axis(from[i].b, b0, least[i], greatest);
            bound = std::min(bound, greatest);
        }
        pool_.push_back({});
        const auto ref = static_cast<std::uint32_t>(pool_.size());
        for (std::size_t i = 0; i < from.size(); ++i)
            if (least[i] <= bound) pool_.push_back(from[i]);
        pool_[ref - 1].index = static_cast<std::uint8_t>(pool_.size() - ref - 1);
        return ref;
    }

    const Palette& palette_;
    std::vector<Entry> pool_;
    std::array<std::vector<std::uint32_t>, levelBits.size()> cells_;
};

// ---------------------------------------------------------------------------------------
// Mapping pixels onto the palette.

std::vector<std::uint8_t> mapNearest(std::span<const std::uint8_t> px, const Palette& palette) {
    NearestColour nearest(palette);
    std::vector<std::uint8_t> indices(px.size() / 3);
    std::uint32_t lastColour = ~0u;  // no colour
    std::uint8_t lastIndex = 0;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        const std::uint8_t* p = px.data() + 3 * i;
        if (packed(p) != lastColour) lastColour = packed(p), lastIndex = nearest(p[0], p[1], p[2]);
        indices[i] = lastIndex;
    }
    return indices;
}

// Floyd-Steinberg, every row left to right (on photographs this measured a little closer
// to the source than serpentine order). Errors are kept in sixteenths and passed on in
// full, so an area's mean colour is kept; the corrected colour is clamped to 0..255, which
// bounds every error by 255. The errors bound for the next pixel and for the row below
// stay in locals until final, so the chain from pixel to pixel does not go through memory.
std::vector<std::uint8_t> mapDithered(std::span<const std::uint8_t> px, int width, int height,
                                      const Palette& palette) {
    NearestColour nearest(palette);
    std::vector<std::uint8_t> indices(px.size() / 3);
    const std::size_t w = static_cast<std::size_t>(width);
    if (w == 0) return indices;
    std::vector<int> above(3 * w), below(3 * w);
    const std::uint8_t* p = px.data();
    std::uint8_t* out = indices.data();
    for (int y = 0; y < height; ++y) {
        // ahead: 7/16 of the last error, for the next pixel; pending: what the row below
        // has so far under this pixel; last: 1/16 of the last error, for the row below at
        // the next pixel.
        std::array<int, 3> ahead{}, pending{}, last{};
        for (std::size_t x = 0; x < w; ++x, p += 3, ++out) {
            std::array<int, 3> v;
            for (int c = 0; c < 3; ++c) v[c] = std::clamp(p[c] + ((above[3 * x + c] + ahead[c] + 8) >> 4), 0, 255);
            const std::uint8_t index = nearest(v[0], v[1], v[2]);
            *out = index;
            const std::array<int, 3> q{palette[index].r, palette[index].g, palette[index].b};
            for (int c = 0; c < 3; ++c) {
                const int error = v[c] - q[c];
                ahead[c] = 7 * error;
                if (x > 0) below[3 * (x - 1) + c] = pending[c] + 3 * error;
                pending[c] = last[c] + 5 * error;
                last[c] = error;
            }
        }
        for (int c = 0; c < 3; ++c) below[3 * (w - 1) + c] = pending[c];
        std::swap(above, below);
    }
    return indices;
}

}  // namespace

std::pair<ImageY8, ImageRGB8> palettize(const PaletteOptions& options, const ImageRGB8& image) {
    const int colours = std::clamp(options.paletteColorCount, 1, 256);
    const std::span<const std::uint8_t> px = image.data();
    const int w = image.width(), h = image.height();
    if (const auto exact = ExactColours::find(px, colours))
        return {ImageY8(w, h, exact->indices(px)), paletteImage(exact->palette())};

    std::vector<Group> groups = image.pixelCount() <= std::size_t{1} << 24 ? reducedHistogram<std::uint32_t>(px)
                                                                           : reducedHistogram<std::uint64_t>(px);
    if (static_cast<int>(groups.size()) < colours) groups = exactHistogram(px);
    const Palette palette = medianMeanCut(std::move(groups), colours);
    auto indices = options.enableImageDithering ? mapDithered(px, w, h, palette) : mapNearest(px, palette);
    return {ImageY8(w, h, std::move(indices)), paletteImage(palette)};
}

}  // namespace Codec::Picture
