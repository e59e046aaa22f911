// Pixel maps and conversions between pixel kinds.
//
// Formulas, each written once in ColorConvert.cpp:
// - 16 to 8 bits: rint(v * 255 / 65535); 8 to 16 bits: v * 257.
// - YCbCr8 to RGB8: JFIF (full range, Cb and Cr centred on 128), rounded and clamped.
// - CMYK to RGB: R = (max - C) * (max - K) / max, and so on, rounded.
// - float to integer components: clamp to [0, 1], then rint(v * max).
// - grey to RGB: R = G = B = Y; adding alpha gives the opaque maximum.
#pragma once

#include <cstdint>
#include <utility>

#include "Codec/Picture/Types.hpp"

namespace Codec::Picture {

// Component formulas shared by the conversions here and by the BLP conversions.

// 16 to 8 bits, rint(v * 255 / 65535). v / 257 is never halfway between two integers,
// so adding half the divisor before dividing rounds exactly.
constexpr std::uint8_t narrow16To8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }
constexpr std::uint16_t widen8To16(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257u); }

// The image of f applied to every pixel, same size.
template <class To, class From, class F> Image<To> pixelMap(F&& f, const Image<From>& image) {
    const auto in = image.data();
    std::vector<ComponentOf<To>> out(image.pixelCount() * componentCount<To>);
    const ComponentOf<From>* src = in.data();
    ComponentOf<To>* dst = out.data();
    for (std::size_t i = 0, n = image.pixelCount(); i < n; ++i) {
        storePixel<To>(f(loadPixel<From>(src)), dst);
        src += componentCount<From>;
        dst += componentCount<To>;
    }
    return Image<To>(image.width(), image.height(), std::move(out));
}

// Any image as RGBA8.
ImageRGBA8 convertRGBA8(const DynamicImage& image);

// Widening promotions.
ImageRGBF promoteImage(const ImageYF& image);
ImageRGB8 promoteImage(const ImageY8& image);
ImageRGBA8 promoteImage(const ImageRGB8& image);

// The codec layer's own conversions.
ImageRGB8 convertImage(const ImageYCbCr8& image);
ImageRGB16 convertImage(const ImageCMYK16& image);
ImageRGB8 convertImage(const ImageCMYK8& image);
PixelRGB8 convertPixel(const PixelCMYK8& pixel);
PixelRGB16 convertPixel(const PixelCMYK16& pixel);
PixelRGB8 convertPixel(const PixelYCbCr8& pixel);

// RGBA8 without its alpha.
inline PixelRGB8 dropTransparency(const PixelRGBA8& p) { return {p.r, p.g, p.b}; }
inline PixelRGB16 dropTransparency(const PixelRGBA16& p) { return {p.r, p.g, p.b}; }

// One component of every pixel as a one-byte plane; component must be below 4.
ImageY8 extractComponent(int component, const ImageRGBA8& image);
// The same without the range check (component < 4 is the caller's promise).
ImageY8 unsafeExtractComponent(int component, const ImageRGBA8& image);

}  // namespace Codec::Picture
