// Helpers the image codec tests share: fixture files, small images, pixel comparisons and
// damaged inputs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <functional>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#endif

#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/FileIO.hpp"
#include "Codec/Picture/Types.hpp"

namespace Codec::Picture::TestSupport {

using Bytes = std::vector<std::uint8_t>;
using Components = std::vector<double>;

// ---------------------------------------------------------------------------------------
// Files and names.

// A path below tests/data.
inline std::string dataPath(const std::string& relative) { return std::string(ORVANE_TEST_DATA) + "/" + relative; }

// The bytes of a file. Throws IoError.
inline Bytes fileBytes(const std::string& path) {
    const ByteString bytes = readWholeFile(path);
    return Bytes(bytes.begin(), bytes.end());
}

inline Bytes dataBytes(const std::string& relative) { return fileBytes(dataPath(relative)); }

// A test name from a file name: whatever is not a letter or a digit becomes '_'.
inline std::string testName(std::string file) {
    for (char& c : file) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return file;
}

// ---------------------------------------------------------------------------------------
// Small images.

// A width x 1 image holding the pixels in order.
template <class Px> Image<Px> row(const std::vector<Px>& pixels) {
    return generateImage<Px>(static_cast<int>(pixels.size()), 1, [&](int x, int) { return pixels[x]; });
}

// The pixels row by row.
template <class Px> std::vector<Px> pixelsOf(const Image<Px>& image) {
    std::vector<Px> out;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) out.push_back(image.pixelAt(x, y));
    }
    return out;
}

template <class Px> Components componentsOf(const Px& pixel) {
    ComponentOf<Px> c[componentCount<Px>];
    storePixel(pixel, c);
    return Components(std::begin(c), std::end(c));
}

// The components of pixel (x, y), whatever the kind.
inline Components componentsAt(const DynamicImage& image, int x, int y) {
    return std::visit([&](const auto& i) { return componentsOf(i.pixelAt(x, y)); }, image);
}

inline bool hasAlpha(const DynamicImage& image) {
    return std::holds_alternative<ImageYA8>(image) || std::holds_alternative<ImageYA16>(image) ||
           std::holds_alternative<ImageRGBA8>(image) || std::holds_alternative<ImageRGBA16>(image);
}

// YCbCr8 as RGB8, any other kind as it is.
inline DynamicImage ycbcrAsRgb(const DynamicImage& image) {
    const auto* ycbcr = std::get_if<ImageYCbCr8>(&image);
    return ycbcr != nullptr ? DynamicImage(convertImage(*ycbcr)) : image;
}

inline PixelRGBA8 opaque(PixelRGB8 c) { return {c.r, c.g, c.b, 255}; }

// The palette fixtures that tests/data/{bmp,gif,tiff}/generate.sh make: colour
// (x / 3 + y) % 16 of these sixteen at (x, y).
inline constexpr PixelRGB8 sixteenColours[] = {{0, 0, 0},     {255, 0, 0},     {0, 255, 0},    {0, 0, 255},
                                               {255, 255, 0}, {0, 255, 255},   {255, 0, 255},  {255, 255, 255},
                                               {128, 64, 32}, {32, 64, 128},   {200, 100, 50}, {50, 100, 200},
                                               {10, 20, 30},  {250, 240, 230}, {90, 90, 90},   {170, 170, 170}};
inline PixelRGB8 paletteStripe(int x, int y) { return sixteenColours[(x / 3 + y) % 16]; }

// ---------------------------------------------------------------------------------------
// Pixel comparisons. Each reports the first three pixels that differ.

// Fails for every pixel of a width x height area for which `mismatch` describes a
// difference (an empty text: none).
inline void expectEveryPixel(int width, int height, const std::function<std::string(int x, int y)>& mismatch) {
    int mismatches = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::string difference = mismatch(x, y);
            if (!difference.empty() && ++mismatches <= 3) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")" << difference;
            }
        }
    }
}

// Every pixel's own components against `expected` within `tolerance`.
inline void expectPixels(const DynamicImage& image, double tolerance,
                         const std::function<Components(int x, int y)>& expected) {
    expectEveryPixel(dynamicWidth(image), dynamicHeight(image), [&](int x, int y) -> std::string {
        const Components got = componentsAt(image, x, y), want = expected(x, y);
        bool close = got.size() == want.size();
        for (std::size_t c = 0; close && c < got.size(); ++c) close = std::abs(got[c] - want[c]) <= tolerance;
        if (close) return {};
        return " differs: got " + testing::PrintToString(got) + " want " + testing::PrintToString(want);
    });
}

// Whether the colour of a pixel that `expected` makes fully transparent is compared.
enum class TransparentColour { Compared, Ignored };

// Every pixel as RGBA8 against `expected` within `tolerance` per colour channel; alpha
// exactly, and only when the image has an alpha channel.
inline void expectRgbaPixels(const DynamicImage& image, double tolerance,
                             const std::function<PixelRGBA8(int x, int y)>& expected,
                             TransparentColour transparent = TransparentColour::Compared) {
    const ImageRGBA8 rgba = convertRGBA8(image);
    const bool alpha = hasAlpha(image);
    expectEveryPixel(rgba.width(), rgba.height(), [&](int x, int y) -> std::string {
        const PixelRGBA8 got = rgba.pixelAt(x, y), want = expected(x, y);
        const bool hidden = transparent == TransparentColour::Ignored && alpha && want.a == 0;
        const bool close =
            (hidden || (std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
                        std::abs(got.b - want.b) <= tolerance)) &&
            (!alpha || got.a == want.a);
        if (close) return {};
        const auto text = [](PixelRGBA8 p) {
            return std::to_string(p.r) + "," + std::to_string(p.g) + "," + std::to_string(p.b) + "," +
                   std::to_string(p.a);
        };
        return ": got " + text(got) + " want " + text(want);
    });
}

// A fixture file and what decoding it gives: the kind, the size and every pixel by a
// formula (`Pixel` is Components for expectPixels, PixelRGBA8 for expectRgbaPixels).
template <class Pixel> struct FixtureCase {
    std::string file;
    std::string kind;
    int width, height;
    std::function<Pixel(int x, int y)> pixel;
    double tolerance = 0;
    friend void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }
};

template <class Pixel>
void expectDecoded(const std::expected<DynamicImage, std::string>& image, const FixtureCase<Pixel>& c,
                   TransparentColour transparent = TransparentColour::Compared) {
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(dynamicKindName(*image), c.kind);
    ASSERT_EQ(dynamicWidth(*image), c.width);
    ASSERT_EQ(dynamicHeight(*image), c.height);
    if constexpr (std::is_same_v<Pixel, PixelRGBA8>) {
        expectRgbaPixels(*image, c.tolerance, c.pixel, transparent);
    } else {
        expectPixels(*image, c.tolerance, c.pixel);
    }
}

// An image a writer and its reader take round, and the kind it comes back as where the
// format changes it.
struct RoundTripCase {
    std::string name;
    DynamicImage image;
    std::string decodedKind = {};
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

// ---------------------------------------------------------------------------------------
// Damaged inputs.

// `result` is an error whose text starts with `prefix` and holds `part`; an empty text
// never passes.
template <class T>
testing::AssertionResult failsWith(const std::expected<T, std::string>& result, std::string_view part,
                                   std::string_view prefix = {}) {
    if (result) return testing::AssertionFailure() << "succeeded";
    const std::string& text = result.error();
    if (text.empty() || !text.starts_with(prefix) || text.find(part) == std::string::npos) {
        return testing::AssertionFailure() << "failed with \"" << text << "\", wanted a text starting with \"" << prefix
                                           << "\" and holding \"" << part << "\"";
    }
    return testing::AssertionSuccess();
}

// An input a decoder must refuse. Its bytes are made when the test runs; `reason` is a
// part of the error text where the failure's cause matters.
struct DamageCase {
    std::string name;
    std::function<Bytes()> bytes;
    std::string reason = {};
    friend void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }
};

template <class Decode>
void expectRefused(const DamageCase& c, Decode decode, std::string_view prefix = {}) {
    EXPECT_TRUE(failsWith(decode(c.bytes()), c.reason, prefix));
}

template <class Decode>
void expectRefused(std::span<const DamageCase> cases, Decode decode, std::string_view prefix = {}) {
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(c, decode, prefix);
    }
}

// The first `size` bytes, in a buffer of their own so that the sanitizer build sees any
// read past them.
inline Bytes cut(const Bytes& bytes, std::size_t size) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(size, bytes.size())));
}

inline Bytes flipped(Bytes bytes, std::size_t at, std::uint8_t mask) {
    bytes.at(at) ^= mask;
    return bytes;
}

// Every `step`-th cut short of the whole, the empty one first.
template <class Use> void forEachCut(const Bytes& bytes, std::size_t step, Use&& use) {
    for (std::size_t size = 0; size < bytes.size(); size += step) use(cut(bytes, size));
}

// How a sweep damages a file: which cuts, and which bytes are set to which values.
struct DamageSweep {
    std::size_t cutStep = 1;
    std::size_t changeStep = 1;
    std::size_t changeLimit = std::numeric_limits<std::size_t>::max();  // offsets below it are changed
    std::vector<std::uint8_t> values;
};

// Decodes every damaged copy the sweep makes of `bytes`; only a crash, or a read outside
// the bytes in the sanitizer build, fails.
template <class Decode> void decodeEveryDamage(const Bytes& bytes, const DamageSweep& sweep, Decode decode) {
    forEachCut(bytes, sweep.cutStep, [&](const Bytes& damaged) { (void)decode(damaged); });
    for (std::size_t at = 0; at < std::min(bytes.size(), sweep.changeLimit); at += sweep.changeStep) {
        for (const std::uint8_t value : sweep.values) {
            Bytes changed = bytes;
            changed[at] = value;
            (void)decode(changed);
        }
    }
}

// `jpeg` with the size in its first baseline frame header (SOF0) replaced.
inline Bytes withFrameSize(Bytes jpeg, std::uint16_t width, std::uint16_t height) {
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8), jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8), jpeg[i + 8] = static_cast<std::uint8_t>(width);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no baseline frame header";
    return jpeg;
}

// ---------------------------------------------------------------------------------------
// Running out of memory, in a child process whose address space is limited. The sanitizers
// reserve terabytes of it, and Windows has no fork: there the tests skip.

#if defined(__SANITIZE_ADDRESS__) || defined(_WIN32)
inline constexpr bool addressSpaceCanBeLimited = false;
#else
inline constexpr bool addressSpaceCanBeLimited = true;
#endif

// How a call ended. Crashed: by a signal (an abort among them), or not at all.
enum class Ending { Returned, ReturnedError, BadAlloc, OtherException, Crashed };

inline const char* nameOf(Ending ending) {
    static const char* const names[] = {"returned", "returned an error", "threw std::bad_alloc",
                                        "threw another exception", "crashed"};
    return names[static_cast<int>(ending)];
}

#if !defined(_WIN32)
// Limits the address space to what the process holds now and takes up the free memory the
// heap holds, which would otherwise serve allocations without growing it. The limit can
// be raised again; false when it cannot be set.
inline bool holdAddressSpace(rlimit& limit) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    ::getrlimit(RLIMIT_AS, &limit);
    limit.rlim_cur = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) return false;
    for (std::size_t size = std::size_t{1} << 20; size >= 16; size /= 4) {
        void* volatile taken = nullptr;
        do {
            taken = std::malloc(size);
        } while (taken != nullptr);
    }
    return true;
}

// How `call` ends in a child process whose address space may grow by `headroom` bytes
// beyond what it holds when the limit is set. `call` must not use GoogleTest's assertions.
inline Ending endingWithin(std::size_t headroom, const std::function<Ending()>& call) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) return Ending::Crashed;
    if (child == 0) {
        int ending = static_cast<int>(Ending::Crashed);
        try {
            rlimit limit{};
            if (holdAddressSpace(limit)) {
                limit.rlim_cur += headroom;
                if (::setrlimit(RLIMIT_AS, &limit) == 0) ending = static_cast<int>(call());
            }
        } catch (const std::bad_alloc&) {
            ending = static_cast<int>(Ending::BadAlloc);
        } catch (...) {
            ending = static_cast<int>(Ending::OtherException);
        }
        std::fflush(nullptr);
        ::_exit(ending);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Ending::Crashed;
    const int ending = WEXITSTATUS(status);
    return ending <= static_cast<int>(Ending::Crashed) ? static_cast<Ending>(ending) : Ending::Crashed;
}

// How `call` ends with every headroom from none up in `steps` equal steps to the least
// that lets it return (found by doubling from 64 KiB, up to 1 GiB), so that memory runs
// out at every stage of it; the last ending is the return.
inline std::vector<Ending> endingsAsMemoryGrows(const std::function<Ending()>& call, int steps = 48) {
    std::size_t enough = std::size_t{1} << 16;
    while (endingWithin(enough, call) != Ending::Returned) {
        if (enough >= std::size_t{1} << 30) return {Ending::Crashed};
        enough *= 2;
    }
    std::vector<Ending> endings;
    for (int i = 0; i < steps; ++i) endings.push_back(endingWithin(enough / steps * i, call));
    endings.push_back(Ending::Returned);
    return endings;
}
#endif

}  // namespace Codec::Picture::TestSupport
