// Pixels, images and dynamic images of the image codec layer.
//
// An Image<Pixel> is immutable: a width, a height and one contiguous buffer of
// components, rows top to bottom, pixels left to right, the components of a pixel next
// to each other. Copies share the buffer. A buffer may be deferred: its pixels are then
// computed the first time they are asked for, exactly once, also across threads.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace Codec::Picture {

// ---------------------------------------------------------------------------------------
// Pixel kinds. Components are declared in the order the kind names them.

struct PixelY8 {
    std::uint8_t y;
    bool operator==(const PixelY8&) const = default;
};
struct PixelY16 {
    std::uint16_t y;
    bool operator==(const PixelY16&) const = default;
};
struct PixelYF {
    float y;
    bool operator==(const PixelYF&) const = default;
};
struct PixelYA8 {
    std::uint8_t y, a;
    bool operator==(const PixelYA8&) const = default;
};
struct PixelYA16 {
    std::uint16_t y, a;
    bool operator==(const PixelYA16&) const = default;
};
struct PixelRGB8 {
    std::uint8_t r, g, b;
    bool operator==(const PixelRGB8&) const = default;
};
struct PixelRGB16 {
    std::uint16_t r, g, b;
    bool operator==(const PixelRGB16&) const = default;
};
struct PixelRGBF {
    float r, g, b;
    bool operator==(const PixelRGBF&) const = default;
};
struct PixelRGBA8 {
    std::uint8_t r, g, b, a;
    bool operator==(const PixelRGBA8&) const = default;
};
struct PixelRGBA16 {
    std::uint16_t r, g, b, a;
    bool operator==(const PixelRGBA16&) const = default;
};
struct PixelYCbCr8 {
    std::uint8_t y, cb, cr;
    bool operator==(const PixelYCbCr8&) const = default;
};
struct PixelCMYK8 {
    std::uint8_t c, m, y, k;
    bool operator==(const PixelCMYK8&) const = default;
};
struct PixelCMYK16 {
    std::uint16_t c, m, y, k;
    bool operator==(const PixelCMYK16&) const = default;
};

template <class Px> struct PixelTraits;
#define ORVANE_PIXEL_TRAITS(Px, Comp, N)                                              \
    template <> struct PixelTraits<Px> {                                              \
        using Component = Comp;                                                       \
        static constexpr int components = N;                                          \
    };                                                                                \
    static_assert(sizeof(Px) == sizeof(Comp) * (N));
ORVANE_PIXEL_TRAITS(PixelY8, std::uint8_t, 1)
ORVANE_PIXEL_TRAITS(PixelY16, std::uint16_t, 1)
ORVANE_PIXEL_TRAITS(PixelYF, float, 1)
ORVANE_PIXEL_TRAITS(PixelYA8, std::uint8_t, 2)
ORVANE_PIXEL_TRAITS(PixelYA16, std::uint16_t, 2)
ORVANE_PIXEL_TRAITS(PixelRGB8, std::uint8_t, 3)
ORVANE_PIXEL_TRAITS(PixelRGB16, std::uint16_t, 3)
ORVANE_PIXEL_TRAITS(PixelRGBF, float, 3)
ORVANE_PIXEL_TRAITS(PixelRGBA8, std::uint8_t, 4)
ORVANE_PIXEL_TRAITS(PixelRGBA16, std::uint16_t, 4)
ORVANE_PIXEL_TRAITS(PixelYCbCr8, std::uint8_t, 3)
ORVANE_PIXEL_TRAITS(PixelCMYK8, std::uint8_t, 4)
ORVANE_PIXEL_TRAITS(PixelCMYK16, std::uint16_t, 4)
#undef ORVANE_PIXEL_TRAITS

template <class Px> using ComponentOf = typename PixelTraits<Px>::Component;
template <class Px> inline constexpr int componentCount = PixelTraits<Px>::components;

// ---------------------------------------------------------------------------------------
// Size limits. Every decoder checks a declared size here before it allocates.

// The most pixels a decoded image may hold (2^28, 1 GiB as RGBA8).
inline constexpr std::uint64_t maxImagePixels = std::uint64_t{1} << 28;

// Number of components of a w x h image with `components` per pixel, or an error text
// naming the size when a side is negative or beyond what Image holds (INT_MAX), or the
// image holds more than maxImagePixels.
inline std::expected<std::size_t, std::string> checkedBufferSize(std::int64_t width,
                                                                 std::int64_t height,
                                                                 int components) {
    const auto refused = [&](const std::string& why) {
        return std::unexpected("Image of " + std::to_string(width) + "x" + std::to_string(height) + " pixels exceeds " +
                               why);
    };
    const auto overLimit = [&] { return refused("the limit of " + std::to_string(maxImagePixels) + " pixels"); };
    constexpr std::int64_t maxSide = std::numeric_limits<int>::max();
    if (width < 0 || height < 0) return overLimit();
    if (width > maxSide || height > maxSide) {
        // With the other side 0 there is no pixel, yet Image cannot hold the side.
        if (width == 0 || height == 0) return refused("the largest side of " + std::to_string(maxSide) + " pixels");
        return overLimit();
    }
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxImagePixels) return overLimit();
    return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
           static_cast<std::size_t>(components);
}

// ---------------------------------------------------------------------------------------
// Images.

namespace detail {
// A component buffer, given at once or computed on first use. Not std::call_once: it runs
// the maker inside pthread_once, and a maker that throws (std::bad_alloc) would unwind
// through that C frame.
template <class C>
class PixelBuffer {
public:
    explicit PixelBuffer(std::vector<C> data) : data_(std::move(data)), ready_(true) {}
    explicit PixelBuffer(std::function<std::vector<C>()> make) : make_(std::move(make)) {}

    // A maker that throws leaves the buffer deferred, so a later call tries again.
    const std::vector<C>& get() const {
        if (!ready_.load(std::memory_order_acquire)) {
            const std::lock_guard lock(mutex_);
            if (!ready_.load(std::memory_order_relaxed)) {
                data_ = make_();
                make_ = nullptr;
                ready_.store(true, std::memory_order_release);
            }
        }
        return data_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::function<std::vector<C>()> make_;
    mutable std::vector<C> data_;
    mutable std::atomic<bool> ready_{false};
};
}  // namespace detail

template <class Px>
class Image {
public:
    using Pixel = Px;
    using Component = ComponentOf<Px>;
    static constexpr int components = componentCount<Px>;

    // An empty 0 x 0 image.
    Image() : Image(0, 0, std::vector<Component>{}) {}

    // Throws std::invalid_argument when the buffer does not hold width * height pixels.
    Image(int width, int height, std::vector<Component> data)
        : width_(width), height_(height) {
        if (width < 0 || height < 0 ||
            data.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * components) {
            throw std::invalid_argument("Image buffer does not match its size");
        }
        buffer_ = std::make_shared<const detail::PixelBuffer<Component>>(std::move(data));
    }

    // An image whose pixels `make` computes on first use; `make` must return exactly
    // width * height * components components.
    static Image deferred(int width, int height, std::function<std::vector<Component>()> make) {
        Image image;
        image.width_ = width;
        image.height_ = height;
        image.buffer_ = std::make_shared<const detail::PixelBuffer<Component>>(std::move(make));
        return image;
    }

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t pixelCount() const { return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_); }

    // All components, row by row. Computes a deferred buffer: what its maker throws
    // (std::bad_alloc when memory runs out) comes out here, and the next call tries again.
    std::span<const Component> data() const { return buffer_->get(); }

    Px pixelAt(int x, int y) const {
        std::array<Component, components> c;
        const Component* p = data().data() + (static_cast<std::size_t>(y) * width_ + x) * components;
        for (int i = 0; i < components; ++i) c[i] = p[i];
        return std::bit_cast<Px>(c);
    }

private:
    int width_ = 0;
    int height_ = 0;
    std::shared_ptr<const detail::PixelBuffer<Component>> buffer_;
};

// Writes one pixel's components into a buffer at `out`.
template <class Px> inline void storePixel(const Px& px, ComponentOf<Px>* out) {
    const auto c = std::bit_cast<std::array<ComponentOf<Px>, componentCount<Px>>>(px);
    for (int i = 0; i < componentCount<Px>; ++i) out[i] = c[i];
}

// Reads one pixel's components from a buffer at `in`.
template <class Px> inline Px loadPixel(const ComponentOf<Px>* in) {
    std::array<ComponentOf<Px>, componentCount<Px>> c;
    for (int i = 0; i < componentCount<Px>; ++i) c[i] = in[i];
    return std::bit_cast<Px>(c);
}

// An image made pixel by pixel: f(x, y) gives the pixel at (x, y).
template <class Px, class F> Image<Px> generateImage(int width, int height, F&& f) {
    std::vector<ComponentOf<Px>> data(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
                                      componentCount<Px>);
    ComponentOf<Px>* out = data.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, out += componentCount<Px>) storePixel<Px>(f(x, y), out);
    }
    return Image<Px>(width, height, std::move(data));
}

using ImageY8 = Image<PixelY8>;
using ImageY16 = Image<PixelY16>;
using ImageYF = Image<PixelYF>;
using ImageYA8 = Image<PixelYA8>;
using ImageYA16 = Image<PixelYA16>;
using ImageRGB8 = Image<PixelRGB8>;
using ImageRGB16 = Image<PixelRGB16>;
using ImageRGBF = Image<PixelRGBF>;
using ImageRGBA8 = Image<PixelRGBA8>;
using ImageRGBA16 = Image<PixelRGBA16>;
using ImageYCbCr8 = Image<PixelYCbCr8>;
using ImageCMYK8 = Image<PixelCMYK8>;
using ImageCMYK16 = Image<PixelCMYK16>;

// An image of any of the 13 kinds; the alternatives are in this order.
using DynamicImage = std::variant<ImageY8, ImageY16, ImageYF, ImageYA8, ImageYA16, ImageRGB8, ImageRGB16,
                                  ImageRGBF, ImageRGBA8, ImageRGBA16, ImageYCbCr8, ImageCMYK8, ImageCMYK16>;

inline int dynamicWidth(const DynamicImage& image) {
    return std::visit([](const auto& i) { return i.width(); }, image);
}
inline int dynamicHeight(const DynamicImage& image) {
    return std::visit([](const auto& i) { return i.height(); }, image);
}

// The kind's name: "ImageY8" ... "ImageCMYK16".
inline std::string_view dynamicKindName(const DynamicImage& image) {
    static constexpr std::string_view names[] = {"ImageY8",    "ImageY16",    "ImageYF",     "ImageYA8",   "ImageYA16",
                                                 "ImageRGB8",  "ImageRGB16",  "ImageRGBF",   "ImageRGBA8", "ImageRGBA16",
                                                 "ImageYCbCr8", "ImageCMYK8", "ImageCMYK16"};
    return names[image.index()];
}

}  // namespace Codec::Picture
