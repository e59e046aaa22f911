// Colour quantisation: an RGB8 image to at most N palette colours and an index plane.
#pragma once

#include <utility>

#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

enum class PaletteCreationMethod { MedianMeanCut };

struct PaletteOptions {
    PaletteCreationMethod paletteCreationMethod = PaletteCreationMethod::MedianMeanCut;
    bool enableImageDithering = true;
    int paletteColorCount = 256;  // 1 to 256
};

// The index plane (one byte per pixel, the image's size) and the palette (a width x 1
// RGB8 image whose pixels are the palette colours, in index order).
//
// When the image has no more distinct colours than asked for, the palette is exactly
// those colours and every index is exact; otherwise a median-cut palette (boxes split
// along their widest channel at the mean) and, with dithering, Floyd-Steinberg error
// diffusion onto the nearest palette colour. Deterministic.
std::pair<ImageY8, ImageRGB8> palettize(const PaletteOptions& options, const ImageRGB8& image);

}  // namespace Codec::Picture
