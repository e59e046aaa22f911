/*
 * Converts images between the library's pixel kinds and the blue-first sample order of BLP data.
 * Two visitors do the choosing by kind: one turns decoded images into kinds a PNG can hold, the
 * other turns a source image into the four-byte raster for the palettized path. The first wraps
 * its work in deferred images that compute their components later, while the named conversions
 * near the end run the same component helpers at once. Float and CMYK samples are rescaled by the
 * channel formulas at the top.
 */
#include "Codec/Picture/Blp/Internal/Convert.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

#include "Codec/Picture/ColorConvert.hpp"

namespace Codec::Picture::Blp::Internal {

namespace {

// ---------------------------------------------------------------------------------------
// Channel formulas.

// rint(v) as a 64-bit integer reduced to its low bits; 0 when v is not finite or its
// rounded magnitude reaches 2^63 (the conversion would be undefined there).
template <class C, class F> C storedModulo(F v) {
    // Under the default rounding mode ties go to the even neighbour, so 382.5 becomes 382.
    const F r = std::nearbyint(v);
    if (!std::isfinite(r) || std::fabs(r) >= F(9223372036854775808.0)) return 0;
    // The signed step comes first because converting a negative floating value straight to an
    // unsigned type is undefined. Through int64, -1 becomes all ones and its low byte is 255.
    return static_cast<C>(static_cast<std::uint64_t>(static_cast<std::int64_t>(r)));
}

// Single precision throughout: the product is a float, and so is its rounding.
std::uint16_t floatTo16(float v) { return storedModulo<std::uint16_t>(v * 65535.0f); }
// Values outside 0 to 1 wrap instead of clamping: 1.5 gives 382.5, rounds to 382 and is stored as
// 382 - 256 = 126.
std::uint8_t f8(float v) { return storedModulo<std::uint8_t>(v * 255.0f); }

// rint(v * 255.0 / 65535.0) in double precision: the quotient is never near a tie, so
// the codec layer's exact integer narrowing gives the same value.
std::uint8_t w8(std::uint16_t v) { return narrow16To8(v); }

// ---------------------------------------------------------------------------------------
// Both directions of the four-channel JPEG convention: samples are stored blue, green,
// red, alpha, straight, so reading and writing are the same swap of the first and third
// byte. The loop is one the compiler turns into vector code; it runs over every JPEG
// level and would show beside libjpeg otherwise.

void swapFirstAndThird(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    // n counts pixels, not bytes. All four bytes are read before the first is written, so src and
    // dst may also be the same buffer.
    for (std::size_t i = 0; i < n; ++i, src += 4, dst += 4) {
        const std::uint8_t first = src[0], second = src[1], third = src[2], fourth = src[3];
        dst[0] = third;
        dst[1] = second;
        dst[2] = first;
        dst[3] = fourth;
    }
}

// ---------------------------------------------------------------------------------------
// Component buffers, so that a conversion can be run now or deferred.

std::vector<std::uint16_t> float16Components(const ImageRGBF& image) {
    const auto in = image.data();
    std::vector<std::uint16_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = floatTo16(in[i]);
    return out;
}

// The assertion ties the pixel count to the buffer: four one-byte components per pixel make the
// output exactly four times pixelCount().
template <class Px> std::vector<std::uint8_t> swappedComponents(const Image<Px>& image) {
    static_assert(componentCount<Px> == 4 && sizeof(ComponentOf<Px>) == 1);
    const auto in = image.data();
    std::vector<std::uint8_t> out(in.size());
    swapFirstAndThird(in.data(), out.data(), image.pixelCount());
    return out;
}

std::vector<std::uint16_t> cmyk16Components(const ImageCMYK16& image) {
    const auto in = image.data();
    std::vector<std::uint16_t> out(in.size());
    const std::uint16_t* src = in.data();
    std::uint16_t* dst = out.data();
    for (std::size_t i = 0, n = image.pixelCount(); i < n; ++i, src += 4, dst += 4) {
        // The fourth sample scales the other three: 65535 keeps them, 0 gives black. Holding it as
        // 32-bit unsigned keeps the product in range, since 65535 * 65535 is 4294836225; two
        // uint16_t operands would multiply as int and overflow. The division truncates: 40000 *
        // 32768 / 65535 gives 20000.
        const std::uint32_t k = src[3];
        dst[0] = static_cast<std::uint16_t>(src[2] * k / 65535u);
        dst[1] = static_cast<std::uint16_t>(src[1] * k / 65535u);
        dst[2] = static_cast<std::uint16_t>(src[0] * k / 65535u);
        // The fourth sample is already spent as the multiplier, so the result is opaque.
        dst[3] = 65535;
    }
    return out;
}

// The copy lets components outlive the image they came from, which may be a temporary.
template <class C> std::vector<C> copyComponents(std::span<const C> data) { return {data.begin(), data.end()}; }

// Only the size is read now. make must return width * height * components of Px, and must own what
// it reads, hence the by-value captures in the callers.
template <class Px, class F> Image<Px> deferredLike(const auto& source, F make) {
    return Image<Px>::deferred(source.width(), source.height(), std::move(make));
}

// ---------------------------------------------------------------------------------------

struct PngRepresentable {
    // Gray is promoted to three equal float channels first, so it shares the RGB scaling.
    DynamicImage operator()(const ImageYF& i) const {
        return deferredLike<PixelRGB16>(i, [i] { return float16Components(promoteImage(i)); });
    }
    DynamicImage operator()(const ImageRGBF& i) const {
        return deferredLike<PixelRGB16>(i, [i] { return float16Components(i); });
    }
    DynamicImage operator()(const ImageYCbCr8& i) const {
        return deferredLike<PixelRGB8>(i, [i] { return copyComponents(convertImage(i).data()); });
    }
    DynamicImage operator()(const ImageCMYK8& i) const {
        return deferredLike<PixelRGBA8>(i, [i] { return swappedComponents(i); });
    }
    DynamicImage operator()(const ImageCMYK16& i) const {
        return deferredLike<PixelRGBA16>(i, [i] { return cmyk16Components(i); });
    }
    // The exact overloads above win over this template, so it takes just the remaining kinds and
    // returns them unchanged.
    template <class Px> DynamicImage operator()(const Image<Px>& i) const { return i; }
};

// Red 200, green 10, blue 5 is stored as {5, 10, 200, 0}; the zero marks no alpha, and
// paletteWords in the decoder ignores that byte.
PixelRGBA8 bgr0(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {b, g, r, 0}; }

// Kinds with alpha carry it in the fourth byte, the others put 0 there. Unlike PngRepresentable
// there is no catch-all, so a kind added to DynamicImage needs its own overload.
struct Uncompressable {
    ImageRGBA8 operator()(const ImageY8& i) const {
        return pixelMap<PixelRGBA8>([](PixelY8 p) { return bgr0(p.y, p.y, p.y); }, i);
    }
    ImageRGBA8 operator()(const ImageY16& i) const {
        return pixelMap<PixelRGBA8>([](PixelY16 p) { return bgr0(w8(p.y), w8(p.y), w8(p.y)); }, i);
    }
    ImageRGBA8 operator()(const ImageYF& i) const {
        return pixelMap<PixelRGBA8>([](PixelYF p) { return bgr0(f8(p.y), f8(p.y), f8(p.y)); }, i);
    }
    // Gray channels are equal, so blue-first order needs no swap.
    ImageRGBA8 operator()(const ImageYA8& i) const {
        return pixelMap<PixelRGBA8>([](PixelYA8 p) { return PixelRGBA8{p.y, p.y, p.y, p.a}; }, i);
    }
    ImageRGBA8 operator()(const ImageYA16& i) const {
        return pixelMap<PixelRGBA8>(
            [](PixelYA16 p) { return PixelRGBA8{w8(p.y), w8(p.y), w8(p.y), w8(p.a)}; }, i);
    }
    ImageRGBA8 operator()(const ImageRGB8& i) const { return fromRGB8(i); }
    ImageRGBA8 operator()(const ImageRGB16& i) const { return fromRGB16(i); }
    ImageRGBA8 operator()(const ImageRGBF& i) const {
        return pixelMap<PixelRGBA8>([](PixelRGBF p) { return bgr0(f8(p.r), f8(p.g), f8(p.b)); }, i);
    }
    ImageRGBA8 operator()(const ImageRGBA8& i) const {
        return pixelMap<PixelRGBA8>([](PixelRGBA8 p) { return PixelRGBA8{p.b, p.g, p.r, p.a}; }, i);
    }
    ImageRGBA8 operator()(const ImageRGBA16& i) const {
        return pixelMap<PixelRGBA8>(
            [](PixelRGBA16 p) { return PixelRGBA8{w8(p.b), w8(p.g), w8(p.r), w8(p.a)}; }, i);
    }
    ImageRGBA8 operator()(const ImageYCbCr8& i) const { return fromRGB8(convertImage(i)); }
    // Here the samples are treated as real CMYK and converted to RGB, whereas toPngRepresentable
    // takes the same kind as stored blue, green, red, alpha.
    ImageRGBA8 operator()(const ImageCMYK8& i) const {
        return pixelMap<PixelRGBA8>(
            [](PixelCMYK8 p) {
                const PixelRGB8 c = convertPixel(p);
                return bgr0(c.r, c.g, c.b);
            },
            i);
    }
    ImageRGBA8 operator()(const ImageCMYK16& i) const { return fromRGB16(convertImage(i)); }

    static ImageRGBA8 fromRGB8(const ImageRGB8& i) {
        return pixelMap<PixelRGBA8>([](PixelRGB8 p) { return bgr0(p.r, p.g, p.b); }, i);
    }
    // Narrowing to 8 bits comes last, so CMYK16 is converted at full 16-bit precision.
    static ImageRGBA8 fromRGB16(const ImageRGB16& i) {
        return pixelMap<PixelRGBA8>([](PixelRGB16 p) { return bgr0(w8(p.r), w8(p.g), w8(p.b)); }, i);
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------

DynamicImage toPngRepresentable(const DynamicImage& image) { return std::visit(PngRepresentable{}, image); }

ImageRGB16 convertFloatImage16(const ImageRGBF& image) {
    return ImageRGB16(image.width(), image.height(), float16Components(image));
}

ImageRGBA8 convertCMYK8Image(const ImageCMYK8& image) {
    return ImageRGBA8(image.width(), image.height(), swappedComponents(image));
}

ImageRGBA16 convertCMYK16Image(const ImageCMYK16& image) {
    return ImageRGBA16(image.width(), image.height(), cmyk16Components(image));
}

// Inverse of convertCMYK8Image, because the swap undoes itself: {10, 20, 30, 40} becomes {30, 20,
// 10, 40} and back.
ImageCMYK8 toBlpCMYK8(const ImageRGBA8& image) {
    return ImageCMYK8(image.width(), image.height(), swappedComponents(image));
}

ImageRGBA8 toBlpUncompressable(const DynamicImage& image) { return std::visit(Uncompressable{}, image); }

}  // namespace Codec::Picture::Blp::Internal
