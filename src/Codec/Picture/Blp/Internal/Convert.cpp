#include "Codec/Picture/Blp/Internal/Convert.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "Codec/Picture/ColorConvert.hpp"

namespace Codec::Picture::Blp::Internal {

namespace {

// ---------------------------------------------------------------------------------------
// Channel formulas.

// rint(v) as a 64-bit integer reduced to its low bits; 0 when v is not finite or its
// rounded magnitude reaches 2^63 (the conversion would be undefined there).
template <class C, class F> C storedModulo(F v) {
    const F r = std::nearbyint(v);
    if (!std::isfinite(r) || std::fabs(r) >= F(9223372036854775808.0)) return 0;
    return static_cast<C>(static_cast<std::uint64_t>(static_cast<std::int64_t>(r)));
}

// Single precision throughout: the product is a float, and so is its rounding.
std::uint16_t floatTo16(float v) { return storedModulo<std::uint16_t>(v * 65535.0f); }
std::uint8_t f8(float v) { return storedModulo<std::uint8_t>(v * 255.0f); }

// rint(v * 255.0 / 65535.0) in double precision: the quotient is never near a tie, so
// the codec layer's exact integer narrowing gives the same value.
std::uint8_t w8(std::uint16_t v) { return narrow16To8(v); }

// s(channel * 256.0 / alpha) in double precision for every (alpha, channel): the exact
// results, one lookup per channel where pixels are taken one at a time.
using SaturationTable = std::array<std::array<std::uint8_t, 256>, 256>;

const SaturationTable& saturationTable() {
    static const SaturationTable table = [] {
        SaturationTable t{};
        for (int a = 0; a < 256; ++a) {
            for (int c = 0; c < 256; ++c) {
                const double q = (c * 256.0) / a;
                const double r = std::nearbyint(q);
                t[a][c] = !std::isfinite(q) || r < 0.0 ? 0 : r >= 255.0 ? 255 : static_cast<std::uint8_t>(r);
            }
        }
        return t;
    }();
    return table;
}

// ---------------------------------------------------------------------------------------
// The two conversions every JPEG level goes through, four pixels at a time where SSE2
// exists (always on x86-64), one at a time for the rest. A decoded level is converted
// in a pass of its own, so this runs at memory speed or it shows beside libjpeg.

void cmyk8Pixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i, src += 4, dst += 4) {
        const unsigned k = src[3];
        dst[0] = static_cast<std::uint8_t>((src[2] * k) >> 8);
        dst[1] = static_cast<std::uint8_t>((src[1] * k) >> 8);
        dst[2] = static_cast<std::uint8_t>((src[0] * k) >> 8);
        dst[3] = static_cast<std::uint8_t>(k);
    }
}

void blpCmyk8Pixels(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    const SaturationTable& table = saturationTable();
    for (std::size_t i = 0; i < n; ++i, src += 4, dst += 4) {
        const auto& row = table[src[3]];
        dst[0] = row[src[2]];
        dst[1] = row[src[1]];
        dst[2] = row[src[0]];
        dst[3] = src[3];
    }
}

#if defined(__SSE2__)

// Two pixels widened to 16-bit lanes: (C, M, Y, K) to (Y*K, M*K, C*K) >> 8 and K.
__m128i cmyk8Pair(__m128i p) {
    const __m128i colour = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
    const __m128i k = _mm_shufflehi_epi16(_mm_shufflelo_epi16(p, 0xFF), 0xFF);
    const __m128i scaled = _mm_srli_epi16(_mm_mullo_epi16(p, k), 8);
    const __m128i swapped = _mm_shufflehi_epi16(_mm_shufflelo_epi16(scaled, 0xC6), 0xC6);
    return _mm_or_si128(_mm_and_si128(swapped, colour), _mm_andnot_si128(colour, k));
}

void cmyk8Components(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    const __m128i zero = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        const __m128i low = cmyk8Pair(_mm_unpacklo_epi8(v, zero)), high = cmyk8Pair(_mm_unpackhi_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_packus_epi16(low, high));
    }
    cmyk8Pixels(src + 4 * i, dst + 4 * i, n - i);
}

// Four pixels of toBlpCMYK8 in single precision: channel * (256 / alpha), rounded to
// nearest even by the conversion, saturated by the packs. This equals the double
// formula: below 255.5 a quotient 256c/a is never a tie (a tie needs an odd divisor of c
// of at least 2c) and lies at least 1/510 from one, far beyond float's error; a = 0
// gives infinity or NaN, which convert to INT_MIN and saturate to 0.
__m128i blpCmyk8Quad(__m128i v) {
    const __m128i byte = _mm_set1_epi32(255);
    const __m128i a = _mm_srli_epi32(v, 24);
    const __m128 scale = _mm_div_ps(_mm_set1_ps(256.0f), _mm_cvtepi32_ps(a));
    const auto quotient = [&](__m128i c) { return _mm_cvtps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(c), scale)); };
    const __m128i r = quotient(_mm_and_si128(v, byte));
    const __m128i g = quotient(_mm_and_si128(_mm_srli_epi32(v, 8), byte));
    const __m128i b = quotient(_mm_and_si128(_mm_srli_epi32(v, 16), byte));
    // Bytes b0..b3 g0..g3 r0..r3 a0..a3, then interleaved back into pixels.
    const __m128i planar = _mm_packus_epi16(_mm_packs_epi32(b, g), _mm_packs_epi32(r, a));
    const __m128i bg = _mm_unpacklo_epi8(planar, _mm_srli_si128(planar, 4));
    const __m128i ra = _mm_unpacklo_epi8(_mm_srli_si128(planar, 8), _mm_srli_si128(planar, 12));
    return _mm_unpacklo_epi16(bg, ra);
}

void blpCmyk8Components(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) {
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), blpCmyk8Quad(v));
    }
    blpCmyk8Pixels(src + 4 * i, dst + 4 * i, n - i);
}

#else

void cmyk8Components(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) { cmyk8Pixels(src, dst, n); }
void blpCmyk8Components(const std::uint8_t* src, std::uint8_t* dst, std::size_t n) { blpCmyk8Pixels(src, dst, n); }

#endif

// ---------------------------------------------------------------------------------------
// Component buffers, so that a conversion can be run now or deferred.

std::vector<std::uint16_t> float16Components(const ImageRGBF& image) {
    const auto in = image.data();
    std::vector<std::uint16_t> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = floatTo16(in[i]);
    return out;
}

std::vector<std::uint8_t> cmyk8Components(const ImageCMYK8& image) {
    const auto in = image.data();
    std::vector<std::uint8_t> out(in.size());
    cmyk8Components(in.data(), out.data(), image.pixelCount());
    return out;
}

std::vector<std::uint16_t> cmyk16Components(const ImageCMYK16& image) {
    const auto in = image.data();
    std::vector<std::uint16_t> out(in.size());
    const std::uint16_t* src = in.data();
    std::uint16_t* dst = out.data();
    for (std::size_t i = 0, n = image.pixelCount(); i < n; ++i, src += 4, dst += 4) {
        const std::uint32_t k = src[3];
        dst[0] = static_cast<std::uint16_t>(src[2] * k / 65535u);
        dst[1] = static_cast<std::uint16_t>(src[1] * k / 65535u);
        dst[2] = static_cast<std::uint16_t>(src[0] * k / 65535u);
        dst[3] = 65535;
    }
    return out;
}

template <class C> std::vector<C> copyComponents(std::span<const C> data) { return {data.begin(), data.end()}; }

template <class Px, class F> Image<Px> deferredLike(const auto& source, F make) {
    return Image<Px>::deferred(source.width(), source.height(), std::move(make));
}

// ---------------------------------------------------------------------------------------

struct PngRepresentable {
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
        return deferredLike<PixelRGBA8>(i, [i] { return cmyk8Components(i); });
    }
    DynamicImage operator()(const ImageCMYK16& i) const {
        return deferredLike<PixelRGBA16>(i, [i] { return cmyk16Components(i); });
    }
    template <class Px> DynamicImage operator()(const Image<Px>& i) const { return i; }
};

PixelRGBA8 bgr0(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {b, g, r, 0}; }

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
    return ImageRGBA8(image.width(), image.height(), cmyk8Components(image));
}

ImageRGBA16 convertCMYK16Image(const ImageCMYK16& image) {
    return ImageRGBA16(image.width(), image.height(), cmyk16Components(image));
}

ImageCMYK8 toBlpCMYK8(const ImageRGBA8& image) {
    const auto in = image.data();
    std::vector<std::uint8_t> out(in.size());
    blpCmyk8Components(in.data(), out.data(), image.pixelCount());
    return ImageCMYK8(image.width(), image.height(), std::move(out));
}

ImageRGBA8 toBlpUncompressable(const DynamicImage& image) { return std::visit(Uncompressable{}, image); }

}  // namespace Codec::Picture::Blp::Internal
