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
// those colours, in the order they first appear (rows top to bottom, pixels left to
// right), and every index is exact; otherwise a median-cut palette (boxes split along
// their widest channel at the mean) of at most that many colours and, with dithering,
// Floyd-Steinberg error diffusion onto the nearest palette colour. Deterministic. A
// colour count outside 1..256 is taken as the nearer bound; an image without pixels gives
// an empty index plane and a 0 x 1 palette. The results share no buffer with the image.
std::pair<ImageY8, ImageRGB8> palettize(const PaletteOptions& options, const ImageRGB8& image);

}  // namespace Codec::Picture
