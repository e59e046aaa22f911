// Pixel-kind conversions of the BLP1 decoder and encoder.
//
// Every function is a pure map over pixels: the result is a new image of the input's
// width and height whose pixel (x, y) depends only on input pixel (x, y); the input is
// never changed and keeps its own buffer. None of them fails.
//
// Words used below: rint is round to nearest, ties to even, in the precision named;
// "stored modulo 2^n" keeps the low n bits of rint(v) as a 64-bit integer, and gives 0
// when v is not finite or rounds to a magnitude of 2^63 or more.
#pragma once

#include "Codec/Picture/Types.hpp"

namespace Codec::Picture::Blp::Internal {

// A kind that every output format accepts. Y8, Y16, YA8, YA16, RGB8, RGB16, RGBA8 and
// RGBA16 come back unchanged (sharing their buffer); YF and RGBF become RGB16 through
// convertFloatImage16, YCbCr8 becomes RGB8, CMYK8 becomes RGBA8 through convertCMYK8Image
// and CMYK16 becomes RGBA16 through convertCMYK16Image. The output kind and size are
// known at once; converted pixels are computed the first time they are used.
DynamicImage toPngRepresentable(const DynamicImage& image);

// Each channel times 65535 in single precision, rint in single precision, stored modulo
// 65536: no clamping, so 1.5 wraps to 32766 and infinity, NaN and 1e30 give 0.
ImageRGB16 convertFloatImage16(const ImageRGBF& image);

// (C, M, Y, K) to (R, G, B, A) = (Y, M, C, K): a JPEG level stores blue, green, red and
// alpha as they stand, straight (not premultiplied), as game textures and viewers do.
ImageRGBA8 convertCMYK8Image(const ImageCMYK8& image);

// (C, M, Y, K) to R = Y*K div 65535, G = M*K div 65535, B = C*K div 65535, A = 65535.
ImageRGBA16 convertCMYK16Image(const ImageCMYK16& image);

// (R, G, B, A) to (C, M, Y, K) = (B, G, R, A), the exact inverse of convertCMYK8Image. A
// fully transparent pixel keeps its colour, which filtering and art tools rely on.
ImageCMYK8 toBlpCMYK8(const ImageRGBA8& image);

// Any image as blue, green, red, alpha in the R, G, B, A channels of an RGBA8 image.
// 16-bit channels narrow by rint(v*255/65535), float channels by rint(v*255) in single
// precision stored modulo 256; kinds without alpha get alpha 0. YCbCr8 and CMYK16 go
// through the codec layer's convertImage first, CMYK8 through its convertPixel.
ImageRGBA8 toBlpUncompressable(const DynamicImage& image);

}  // namespace Codec::Picture::Blp::Internal
