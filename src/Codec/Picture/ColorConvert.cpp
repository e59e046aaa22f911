/*
 * Converts whole images and single pixels between colour kinds, with the arithmetic kept in small
 * helpers that both forms call, so they round alike. convertRGBA8 dispatches on the kind held by
 * the variant through ToRGBA8, whose overloads map pixels one by one or chain the other
 * conversions. Kinds without alpha come out with alpha 255. The results are returned as images of
 * the same width and height, and no state is kept between calls.
 */
#include "Codec/Picture/ColorConvert.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace Codec::Picture {

namespace {

// ---------------------------------------------------------------------------------------
// Formulas, each written once.

// Float component to an integer one: clamped to [0, 1] (NaN counts as 0), then
// rint(v * max) in single precision.
template <class C> C floatToComponent(float v) {
    // ~ works on a promoted int, so the outer cast is what brings the value back to 255 or 65535.
    constexpr float max = static_cast<float>(C(~C{0}));
    // Written as a negated comparison because every comparison with NaN is false; v <= 0 would let
    // NaN through to the cast.
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return C(~C{0});
    // nearbyint follows the current rounding mode, by default ties to even: 0.5 for 8 bits is
    // 127.5 and gives 128.
    return static_cast<C>(std::nearbyint(v * max));
}

// (max - c) * (max - k) / max, rounded. The quotient is never halfway (max is odd), so
// adding max / 2 before dividing rounds exactly; the product fits 32 bits for max 65535.
template <class C> C cmykToRgbComponent(C c, C k) {
    constexpr std::uint32_t max = C(~C{0});
    // For 8 bits with c = 100 and k = 50 this is 155 * 205 = 31775; adding 127 and dividing by 255
    // gives 125. For 16 bits the largest sum is 65535 * 65535 + 32767 = 4294868992, still below
    // 2^32.
    const std::uint32_t p = (max - c) * (max - k);
    return static_cast<C>((p + max / 2) / max);
}

// Branch-free min/max keep the whole-image loop vectorisable.
inline std::uint8_t clampRound8(double v) {
    // The cast truncates, so adding 0.5 rounds to nearest. Clamping has to come first: the largest
    // value is then 255.5, which truncates to 255 and cannot wrap.
    return static_cast<std::uint8_t>(static_cast<int>(std::min(std::max(v, 0.0), 255.0) + 0.5));
}

// JFIF full range: Cb and Cr centred on 128.
inline PixelRGB8 ycbcrToRgb(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    const double dcb = cb - 128.0;
    const double dcr = cr - 128.0;
    // With y = 100, cb = 128 and cr = 228, dcb is 0 and dcr is 100, so red is 240.2, green 28.59
    // and blue 100, stored as 240, 29 and 100.
    return {clampRound8(y + 1.402 * dcr), clampRound8(y - 0.344136 * dcb - 0.714136 * dcr),
            clampRound8(y + 1.772 * dcb)};
}

// Each ink is combined with black separately. No ink at all gives 255 in every channel, and k =
// 255 gives 0 whatever the other inks are.
inline PixelRGB8 cmykToRgb(const PixelCMYK8& p) {
    return {cmykToRgbComponent(p.c, p.k), cmykToRgbComponent(p.m, p.k), cmykToRgbComponent(p.y, p.k)};
}

inline PixelRGB16 cmykToRgb(const PixelCMYK16& p) {
    return {cmykToRgbComponent(p.c, p.k), cmykToRgbComponent(p.m, p.k), cmykToRgbComponent(p.y, p.k)};
}

// ---------------------------------------------------------------------------------------
// Per-kind pixel maps to RGBA8.

PixelRGBA8 grey(std::uint8_t y, std::uint8_t a = 255) { return {y, y, y, a}; }
PixelRGBA8 opaque(const PixelRGB8& p) { return {p.r, p.g, p.b, 255}; }

// Visitor for convertRGBA8. std::visit needs a call operator for every alternative of
// DynamicImage, so a kind added there needs an overload here.
struct ToRGBA8 {
    ImageRGBA8 operator()(const ImageY8& i) const {
        return pixelMap<PixelRGBA8>([](PixelY8 p) { return grey(p.y); }, i);
    }
    // narrow16To8 rounds instead of dropping the low byte: 128 gives 0, 129 gives 1 and 65535
    // gives 255.
    ImageRGBA8 operator()(const ImageY16& i) const {
        return pixelMap<PixelRGBA8>([](PixelY16 p) { return grey(narrow16To8(p.y)); }, i);
    }
    ImageRGBA8 operator()(const ImageYF& i) const {
        return pixelMap<PixelRGBA8>([](PixelYF p) { return grey(floatToComponent<std::uint8_t>(p.y)); }, i);
    }
    ImageRGBA8 operator()(const ImageYA8& i) const {
        return pixelMap<PixelRGBA8>([](PixelYA8 p) { return grey(p.y, p.a); }, i);
    }
    ImageRGBA8 operator()(const ImageYA16& i) const {
        return pixelMap<PixelRGBA8>([](PixelYA16 p) { return grey(narrow16To8(p.y), narrow16To8(p.a)); }, i);
    }
    ImageRGBA8 operator()(const ImageRGB8& i) const { return promoteImage(i); }
    ImageRGBA8 operator()(const ImageRGB16& i) const {
        return pixelMap<PixelRGBA8>(
            [](PixelRGB16 p) { return PixelRGBA8{narrow16To8(p.r), narrow16To8(p.g), narrow16To8(p.b), 255}; }, i);
    }
    ImageRGBA8 operator()(const ImageRGBF& i) const {
        return pixelMap<PixelRGBA8>(
            [](PixelRGBF p) {
                return PixelRGBA8{floatToComponent<std::uint8_t>(p.r), floatToComponent<std::uint8_t>(p.g),
                                  floatToComponent<std::uint8_t>(p.b), 255};
            },
            i);
    }
    ImageRGBA8 operator()(const ImageRGBA8& i) const { return i; }
    ImageRGBA8 operator()(const ImageRGBA16& i) const {
        return pixelMap<PixelRGBA8>(
            [](PixelRGBA16 p) {
                return PixelRGBA8{narrow16To8(p.r), narrow16To8(p.g), narrow16To8(p.b), narrow16To8(p.a)};
            },
            i);
    }
    // Goes through RGB8 in two passes; the promotion supplies the opaque alpha.
    ImageRGBA8 operator()(const ImageYCbCr8& i) const { return promoteImage(convertImage(i)); }
    ImageRGBA8 operator()(const ImageCMYK8& i) const {
        return pixelMap<PixelRGBA8>([](PixelCMYK8 p) { return opaque(cmykToRgb(p)); }, i);
    }
    ImageRGBA8 operator()(const ImageCMYK16& i) const {
        return pixelMap<PixelRGBA8>(
            [](PixelCMYK16 p) {
                // The ink product is taken at 16 bits and only the result is narrowed. Narrowing
                // the inks first would round before the multiplication and could change the
                // result.
                const PixelRGB16 c = cmykToRgb(p);
                return PixelRGBA8{narrow16To8(c.r), narrow16To8(c.g), narrow16To8(c.b), 255};
            },
            i);
    }
};

// Components are interleaved four to a pixel, so starting at the component's offset and stepping
// by 4 stays on one channel: component 3 reads bytes 3, 7, 11 and so on. The component must be 0
// to 3, which is not checked here.
ImageY8 componentPlane(int component, const ImageRGBA8& image) {
    const auto in = image.data();
    std::vector<std::uint8_t> out(image.pixelCount());
    const std::uint8_t* src = in.data() + component;
    for (std::size_t i = 0, n = out.size(); i < n; ++i) out[i] = src[4 * i];
    return ImageY8(image.width(), image.height(), std::move(out));
}

}  // namespace

// ---------------------------------------------------------------------------------------

ImageRGBA8 convertRGBA8(const DynamicImage& image) { return std::visit(ToRGBA8{}, image); }

// Copies the float as it is, without clamping, so values outside [0, 1] survive.
ImageRGBF promoteImage(const ImageYF& image) {
    return pixelMap<PixelRGBF>([](PixelYF p) { return PixelRGBF{p.y, p.y, p.y}; }, image);
}

ImageRGB8 promoteImage(const ImageY8& image) {
    return pixelMap<PixelRGB8>([](PixelY8 p) { return PixelRGB8{p.y, p.y, p.y}; }, image);
}

ImageRGBA8 promoteImage(const ImageRGB8& image) {
    const auto in = image.data();
    std::vector<std::uint8_t> out(image.pixelCount() * 4);
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.data();
    // The two pointers advance at different rates, 3 bytes read for 4 written, which is why the
    // output is sized from the pixel count and not from the input size.
    for (std::size_t i = 0, n = image.pixelCount(); i < n; ++i, src += 3, dst += 4) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
        dst[3] = 255;
    }
    return ImageRGBA8(image.width(), image.height(), std::move(out));
}

ImageRGB8 convertImage(const ImageYCbCr8& image) {
    const auto in = image.data();
    // Both kinds have three one-byte components, so the input size is also the output size.
    std::vector<std::uint8_t> out(in.size());
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.data();
    for (std::size_t i = 0, n = image.pixelCount(); i < n; ++i, src += 3, dst += 3) {
        const PixelRGB8 p = ycbcrToRgb(src[0], src[1], src[2]);
        dst[0] = p.r;
        dst[1] = p.g;
        dst[2] = p.b;
    }
    return ImageRGB8(image.width(), image.height(), std::move(out));
}

ImageRGB16 convertImage(const ImageCMYK16& image) {
    return pixelMap<PixelRGB16>([](PixelCMYK16 p) { return cmykToRgb(p); }, image);
}

ImageRGB8 convertImage(const ImageCMYK8& image) {
    return pixelMap<PixelRGB8>([](PixelCMYK8 p) { return cmykToRgb(p); }, image);
}

PixelRGB8 convertPixel(const PixelCMYK8& pixel) { return cmykToRgb(pixel); }
PixelRGB16 convertPixel(const PixelCMYK16& pixel) { return cmykToRgb(pixel); }
PixelRGB8 convertPixel(const PixelYCbCr8& pixel) { return ycbcrToRgb(pixel.y, pixel.cb, pixel.cr); }

ImageY8 extractComponent(int component, const ImageRGBA8& image) {
    // The component is signed, so negative values need their own test; they would otherwise place
    // the read pointer before the buffer.
    if (component < 0 || component >= 4) {
        throw std::out_of_range("extractComponent: component " + std::to_string(component) +
                                " of a 4-component pixel");
    }
    return componentPlane(component, image);
}

ImageY8 unsafeExtractComponent(int component, const ImageRGBA8& image) { return componentPlane(component, image); }

}  // namespace Codec::Picture
