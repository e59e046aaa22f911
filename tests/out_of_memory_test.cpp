// Memory running out at every stage of a decode or an encode, in a child process whose
// address space is limited: the BLP1 decoders give their error value, the encoders throw
// std::bad_alloc as a C++ exception (also from inside libjpeg, or from a callback that a
// C library called), and nothing crashes or aborts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Gif.hpp"
#include "Codec/Picture/Jpeg.hpp"
#include "Codec/Picture/Png.hpp"
#include "Codec/Picture/Tiff.hpp"
#include "test_support.hpp"

namespace Codec::Picture {
namespace {

using namespace TestSupport;

// Detail everywhere, so that no encoder has an easy time of it.
ImageRGBA8 texture(int side) {
    return generateImage<PixelRGBA8>(side, side, [](int x, int y) {
        const auto wave = [&](double f) { return static_cast<std::uint8_t>(128 + 120 * std::sin(f * x + 0.3 * y * f)); };
        return PixelRGBA8{wave(0.31), wave(0.17), static_cast<std::uint8_t>(x * y), wave(0.05)};
    });
}

template <class T> Ending endingOf(const std::expected<T, std::string>& result) {
    return result ? Ending::Returned : Ending::ReturnedError;
}

// A call without an error value: it returns or throws.
template <class Call> std::function<Ending()> returning(Call call) {
    return [call] {
        (void)call();
        return Ending::Returned;
    };
}

struct Row {
    std::string name;
    std::function<Ending()> call;
    std::set<Ending> allowed;  // besides returning
};

TEST(OutOfMemory, EveryStageFailsAsTheApiSays) {
    if (!addressSpaceCanBeLimited) GTEST_SKIP() << "no address-space limit in this build";
#if !defined(_WIN32)
    const DynamicImage image = texture(128);
    const ByteString jpegBlp = ByteString::fromVector(Blp::encodeBlpJpeg(90, 8, image));
    const ByteString paletteBlp = ByteString::fromVector(Blp::encodeBlpUncompressedWithAlpha(8, image));
    testing::internal::CaptureStderr();  // the decoders' renderings, from every child
    const auto decoded = Blp::decodeBlpMipmaps(paletteBlp);
    ASSERT_TRUE(decoded.has_value() && decoded->size() == 8);
    const ImageRGBA8 deferred = std::get<ImageRGBA8>(decoded->front());
    const ImageY8 lazy = ImageY8::deferred(64, 64, [] { return std::vector<std::uint8_t>(64 * 64, 7); });

    const std::set<Ending> errorValue = {Ending::ReturnedError}, badAlloc = {Ending::BadAlloc};
    const std::vector<Row> rows = {
        {"decodeBlpMipmaps of JPEG levels", [&] { return endingOf(Blp::decodeBlpMipmaps(jpegBlp)); }, errorValue},
        {"decodeBlpMipmaps of palettized levels", [&] { return endingOf(Blp::decodeBlpMipmaps(paletteBlp)); },
         errorValue},
        {"decodeBlp of JPEG levels", [&] { return endingOf(Blp::decodeBlp(jpegBlp)); }, errorValue},
        {"an image computed on first use", returning([&] { return lazy.data().size(); }), badAlloc},
        {"a palettized level's pixels, computed on first use", returning([&] { return deferred.data().size(); }),
         badAlloc},
        {"encodeBlpJpeg", returning([&] { return Blp::encodeBlpJpeg(90, 8, image); }), badAlloc},
        {"encodeBlpUncompressedWithAlpha", returning([&] { return Blp::encodeBlpUncompressedWithAlpha(8, image); }),
         badAlloc},
        {"encodeJpegAtQuality", returning([&] { return encodeJpegAtQuality(90, image); }), badAlloc},
        // Their C libraries' own allocations fail with the library's message.
        {"encodeTiff", returning([&] { return encodeTiff(image); }), {Ending::BadAlloc, Ending::OtherException}},
        {"encodeGif", [&] { return endingOf(encodeGif(image)); }, {Ending::BadAlloc, Ending::ReturnedError}},
        {"encodePng", [&] { return endingOf(encodePng(image)); }, {Ending::BadAlloc, Ending::ReturnedError}},
    };
    std::vector<std::vector<Ending>> swept;
    for (const Row& row : rows) swept.push_back(endingsAsMemoryGrows(row.call));
    testing::internal::GetCapturedStderr();

    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(rows[r].name);
        const std::vector<Ending>& endings = swept[r];
        ASSERT_EQ(endings.back(), Ending::Returned) << "never returned";
        EXPECT_NE(endings.front(), Ending::Returned) << "memory never ran out";
        for (std::size_t i = 0; i < endings.size(); ++i) {
            EXPECT_TRUE(endings[i] == Ending::Returned || rows[r].allowed.contains(endings[i]))
                << "step " << i << " " << nameOf(endings[i]);
        }
    }
#endif
}

}  // namespace
}  // namespace Codec::Picture
