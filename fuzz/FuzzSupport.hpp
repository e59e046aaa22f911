// Shared by the fuzz targets: forcing every pixel of a result and checking its shape.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <type_traits>
#include <variant>

#include "Codec/Picture/Types.hpp"

namespace OrvaneFuzz {

// A broken invariant of a result: abort so the fuzzer keeps the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
}

// Computes a deferred buffer and reads every component, so a decoder that reads
// outside its input while it fills the buffer is caught here.
inline void forcePixels(const Codec::Picture::DynamicImage& image) {
    std::visit(
        [](const auto& img) {
            if (img.width() < 0 || img.height() < 0) fail("negative image side");
            const auto data = img.data();
            using Img = std::decay_t<decltype(img)>;
            if (data.size() != img.pixelCount() * static_cast<std::size_t>(Img::components)) {
                fail("pixel buffer does not match the image size");
            }
            volatile double sink = 0;
            for (const auto c : data) sink = sink + static_cast<double>(c);
        },
        image);
}

// The input's last byte chooses an API path. It stays part of the input, so real files
// used as seeds keep their trailer.
inline std::uint8_t selector(const std::uint8_t* data, std::size_t size) { return size == 0 ? 0 : data[size - 1]; }

// Images up to this many pixels are encoded again by the targets that do so; larger
// ones would only slow the fuzzer down.
inline constexpr std::size_t maxReencodePixels = std::size_t{1} << 16;

inline bool worthReencoding(const Codec::Picture::DynamicImage& image) {
    const int w = Codec::Picture::dynamicWidth(image), h = Codec::Picture::dynamicHeight(image);
    return w > 0 && h > 0 && static_cast<std::size_t>(w) * static_cast<std::size_t>(h) <= maxReencodePixels;
}

// An image written by a format's own writer must read back with its size.
inline void checkSameSize(const Codec::Picture::DynamicImage& a, const Codec::Picture::DynamicImage& b) {
    if (Codec::Picture::dynamicWidth(a) != Codec::Picture::dynamicWidth(b) ||
        Codec::Picture::dynamicHeight(a) != Codec::Picture::dynamicHeight(b)) {
        fail("an image written and read back changed its size");
    }
}

}  // namespace OrvaneFuzz
