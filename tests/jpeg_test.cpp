/*
 * Decodes stored, edited and hand-built JPEG streams, encodes generated images, and checks the
 * pixels, kinds, sizes, metadata or error text that come back. Expected pixels come from formulas,
 * from a PNG of the same texture, from an undamaged twin stream or from the image that was
 * encoded. Damaged streams are made by finding a segment with `findMarker` and cutting, patching
 * or inserting at an offset counted from it, so those offsets depend on the segment layouts of the
 * fixture files. Exact comparisons go through `expectPixels` with a tolerance, while lossy round
 * trips go through `psnr`. The tests share no changing state and can run in any order.
 */
#include "Codec/Picture/Jpeg.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/Png.hpp"
#include "test_support.hpp"

namespace Codec::Picture {
namespace {

using namespace TestSupport;

// Peak signal-to-noise ratio of two equally long 8-bit component runs, in dB.
double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The length comes from `a` alone, so `b` must be at least as long. With every component off
    // by 8 the mean square is 64, and 10 * log10(65025 / 64) is about 30.1 dB, just over the 30
    // that the round trips ask for.
    double squared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) squared += (a[i] - b[i]) * (a[i] - b[i]);
    // Equal runs would divide by zero below; 99 lies above the thresholds used here. Two empty
    // runs end here as well, which is why `bytesOf` records its own failure when it has to return
    // an empty span.
    if (squared == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squared);
}

// The components of an 8-bit image of any kind.
std::span<const std::uint8_t> bytesOf(const DynamicImage& image) {
    // The span borrows the image's storage, so the image has to outlive it: pass a named image,
    // not a temporary.
    return std::visit(
        [](const auto& img) -> std::span<const std::uint8_t> {
            if constexpr (std::is_same_v<typename std::decay_t<decltype(img)>::Component, std::uint8_t>) {
                return img.data();
            } else {
                // ADD_FAILURE records the failure and carries on, which a function with a return
                // value needs; the FAIL and ASSERT macros return void.
                ADD_FAILURE() << "not an 8-bit image";
                return {};
            }
        },
        image);
}

// Offset of the first marker `code` (0xFF code) before the scan data, or nothing.
std::optional<std::size_t> findMarker(std::span<const std::uint8_t> jpeg, std::uint8_t code) {
    // The walk starts behind the two-byte start marker. A segment's big-endian length counts its
    // own two bytes but not the marker, so the step is 2 + length: a length of 00 43 (67) moves on
    // by 69. The loop condition keeps the four bytes read inside the input, and a byte other than
    // 0xFF where a marker is due ends the search.
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        // This comparison has to come before the stop at 0xDA, or a search for the scan header
        // itself would find nothing.
        if (jpeg[at + 1] == code) return at;
        if (jpeg[at + 1] == 0xDA) break;
        // The shift binds tighter than the bitwise or, so the high byte is moved first and then
        // joined with the low one.
        at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return std::nullopt;
}

struct FixtureCase {
    const char* file;
    const char* kind;
    int width;
    int height;
    std::function<Components(int x, int y)> expected;  // in the decoded kind's components; RGB for YCbCr8
    int tolerance;
    // No value means that the metadata must be empty altogether, not merely lack a resolution. For
    // the grey file, 118 * 2.54 = 299.72 dots per inch is expected as 299, with the fraction
    // dropped.
    std::optional<std::int64_t> dpi;
};

// The formulas are those generate.py made the files from.
const FixtureCase fixtureCases[] = {
    {"progressive.jpg", "ImageYCbCr8", 24, 16, [](int x, int y) { return Components{x * 10.0, y * 15.0, 128}; }, 4,
     300},
    // 118 dots per centimetre.
    {"grey.jpg", "ImageY8", 16, 8, [](int x, int) { return Components{x * 16.0}; }, 4, 299},
    // An Adobe CMYK file stores 255 - ink, so reading it inverted gives the ink back.
    {"cmyk.jpg", "ImageCMYK8", 16, 8, [](int x, int y) { return Components{x * 16.0, y * 32.0, 200, 40}; }, 4,
     std::nullopt},
};

TEST(JpegDecode, FixturesGiveTheirKindPixelsAndDpi) {
    for (const auto& c : fixtureCases) {
        SCOPED_TRACE(c.file);
        const auto decoded = decodeJpegWithMetadata(dataBytes(std::string("jpeg/") + c.file));
        // An ASSERT leaves the whole test body, so a fixture that fails to decode also keeps those
        // after it from running. It must precede the dereference below.
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        const auto& [image, metadata] = *decoded;
        EXPECT_EQ(dynamicKindName(image), c.kind);
        ASSERT_EQ(dynamicWidth(image), c.width);
        ASSERT_EQ(dynamicHeight(image), c.height);
        // Grey and CMYK images go through `ycbcrAsRgb` too; their formulas are written in their
        // own components, so they must come out of it unchanged.
        expectPixels(ycbcrAsRgb(image), c.tolerance, c.expected);
        if (c.dpi) {
            EXPECT_EQ(metadata.lookup(DpiX{}), MetadataValue(Int{*c.dpi}));
            EXPECT_EQ(metadata.lookup(DpiY{}), MetadataValue(Int{*c.dpi}));
        } else {
            EXPECT_TRUE(metadata.empty());
        }
    }
}

// The game's texture: one level stream is the shared header followed by the level's bytes.
std::vector<std::uint8_t> blpLevelStream(const std::vector<std::uint8_t>& blp) {
    // Reads four bytes, lowest first: 1C 02 00 00 gives 0x21C = 540. `at` throws if the file is
    // too short for the field.
    const auto word = [&](std::size_t at) {
        return std::uint32_t{blp.at(at)} | std::uint32_t{blp.at(at + 1)} << 8 | std::uint32_t{blp.at(at + 2)} << 16 |
               std::uint32_t{blp.at(at + 3)} << 24;
    };
    // In a BLP1 file the level offsets start at 28 and the level sizes at 92, sixteen words each,
    // so these two belong to the first, largest level. The shared header's length follows at 156
    // and its bytes at 160.
    const std::uint32_t headerSize = word(156), offset = word(28), size = word(92);
    std::vector<std::uint8_t> stream(blp.begin() + 160, blp.begin() + 160 + headerSize);
    stream.insert(stream.end(), blp.begin() + offset, blp.begin() + offset + size);
    return stream;
}

TEST(JpegDecode, GameTextureAgreesWithAnIndependentReader) {
    const auto decoded = decodeJpeg(blpLevelStream(dataBytes("peer/blp1_jpeg.blp")));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const auto* cmyk = std::get_if<ImageCMYK8>(&*decoded);
    ASSERT_NE(cmyk, nullptr) << dynamicKindName(*decoded);
    ASSERT_EQ(cmyk->width(), 256);
    ASSERT_EQ(cmyk->height(), 256);
    const auto reference = readPng(dataPath("peer/blp1_jpeg.png"));
    ASSERT_TRUE(reference.has_value()) << reference.error();
    const auto& rgb = std::get<ImageRGB8>(*reference);
    const ImageRGB8 shown = pixelMap<PixelRGB8>(
        [](PixelCMYK8 p) {
            // The colour order is reversed: `y` gives red, `m` green and `c` blue, each scaled by
            // `k`. With `k` at 255 the integer division takes off up to one step, 200 * 255 / 256
            // = 199, which the tolerance of 2 below allows for.
            return PixelRGB8{std::uint8_t(p.y * p.k / 256), std::uint8_t(p.m * p.k / 256), std::uint8_t(p.c * p.k / 256)};
        },
        *cmyk);
    expectPixels(shown, 2, [&](int x, int y) { return componentsOf(rgb.pixelAt(x, y)); });
    const PixelCMYK8 p = cmyk->pixelAt(100, 100);
    EXPECT_EQ(p.k, 255) << "the texture is opaque";
}

TEST(JpegDecode, DamagedGameTextureFailsWithLibjpegsMessage) {
    EXPECT_TRUE(failsWith(decodeJpeg(blpLevelStream(dataBytes("peer/blp1_jpeg2.blp"))), "Corrupt JPEG data"));
}

// `bytes` with `insert` placed at `at`.
Bytes inserted(Bytes bytes, std::size_t at, const Bytes& insert) {
    // Works on its own copy, so a fixture can be reused for the next case. The new bytes go in
    // front of the byte now at `at`; an `at` equal to the size appends them.
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), insert.begin(), insert.end());
    return bytes;
}

TEST(JpegDecode, DamagedBytesGiveLibjpegsMessage) {
    const auto good = dataBytes("jpeg/grey.jpg");
    // Dereferenced unchecked: the fixture must have a scan header that the segment walk can reach.
    const std::size_t scan = *findMarker(good, 0xDA);
    const auto spliced = [&](std::size_t at, Bytes insert) {
        // `at` and `insert` are copied because the returned function is called after `spliced` has
        // returned; `good` is borrowed and has to stay alive until the cases have run.
        return [&good, at, insert] { return inserted(good, at, insert); };
    };
    // An offset of `good.size() - 2` is the place of the end marker. Cutting there removes just
    // that marker, and the garbage row puts a restart marker and a stray byte right before it.
    const DamageCase cases[] = {
        {"empty", [] { return Bytes{}; }, "Empty input file"},
        {"start marker only", [&] { return cut(good, 2); }, "Premature end of JPEG file"},
        {"cut in the tables", [&] { return cut(good, 40); }, "Premature end of JPEG file"},
        {"cut before the scan", [&] { return cut(good, scan); }, "Premature end of JPEG file"},
        {"cut in the scan data", [&] { return cut(good, scan + 20); }, "Premature end of JPEG file"},
        {"end marker missing", [&] { return cut(good, good.size() - 2); }, "Premature end of JPEG file"},
        {"not a JPEG", [] { return Bytes{'G', 'I', 'F', '8', '9', 'a'}; }, "Not a JPEG file"},
        {"garbage in the scan data", spliced(good.size() - 2, {0xFF, 0xD0, 0x55}), "Corrupt JPEG data"},
    };
    expectRefused(cases, decodeJpeg);
}

// ---------------------------------------------------------------------------------------
// libjpeg's warnings: damage it works around. Those after which every pixel is still
// decoded from the file's data pass; those after which some would be made up fail.

Bytes patchedByte(Bytes bytes, std::size_t at, std::uint8_t value) {
    // `at` makes an offset past the end throw instead of writing outside the copy.
    bytes.at(at) = value;
    return bytes;
}

// A 16x8 grey baseline stream of two flat blocks (every pixel 128) with a restart marker
// between them; `beforeRestart` goes between the first block's data and the marker.
Bytes restartStream(const Bytes& beforeRestart = {}, std::uint8_t restart = 0xD0) {
    Bytes b = {0xFF, 0xD8};
    const auto segment = [&](std::uint8_t marker, Bytes body) {
        // The length field counts itself but not the marker: the 65-byte quantiser body gets 67,
        // written as 00 43.
        const auto length = static_cast<std::uint16_t>(body.size() + 2);
        b.insert(b.end(), {0xFF, marker, std::uint8_t(length >> 8), std::uint8_t(length)});
        b.insert(b.end(), body.begin(), body.end());
    };
    // The first byte holds precision and table number, here 8-bit table 0, and 64 steps of 1
    // follow.
    Bytes quantisers(65, 1);
    quantisers[0] = 0;
    segment(0xDB, quantisers);
    // In order: 8 bits per sample, height 8, width 16, one component with number 1, sampling 1x1
    // and quantiser table 0. With that sampling a coded unit is one 8x8 block, so the image is
    // exactly two units.
    segment(0xC0, {8, 0, 8, 0, 16, 1, 1, 0x11, 0});
    // One code of one bit in each table: a DC difference of 0, and the end of the block.
    for (const std::uint8_t table : {0x00, 0x10}) {
        // A table body is its class and number, sixteen counts of codes by length, then the
        // symbols. A single code of length 1 is the bit 0, and it stands for the symbol 0.
        Bytes huffman(17, 0);
        huffman[0] = table;
        huffman[1] = 1;
        huffman.push_back(0);
        segment(0xC4, huffman);
    }
    segment(0xDD, {0, 1});  // a restart after every block
    segment(0xDA, {1, 1, 0x00, 0, 63, 0});
    // Each block is the bits 00, padded with ones to a byte.
    b.push_back(0x3F);
    b.insert(b.end(), beforeRestart.begin(), beforeRestart.end());
    // A restart sets the DC prediction back to 0, so the second block decodes on its own to the
    // same flat 128. Restart markers count up from 0xD0, so another value for `restart` is out of
    // sequence.
    b.insert(b.end(), {0xFF, restart, 0x3F, 0xFF, 0xD9});
    return b;
}

TEST(JpegWarnings, HarmlessOnesGiveThePixelsOfTheUndamagedStream) {
    const Bytes grey = dataBytes("jpeg/grey.jpg");
    const Bytes cmyk = dataBytes("jpeg/cmyk.jpg");
    // The offsets are taken from the undamaged files. Each row edits a fresh copy, so an insertion
    // in one row does not shift the offsets of another.
    const std::size_t jfif = *findMarker(grey, 0xE0), tables = *findMarker(grey, 0xDB), scan = *findMarker(grey, 0xDA);
    const std::size_t adobe = *findMarker(cmyk, 0xEE);
    // The transform byte follows marker (2), length (2), the name (5), version (2) and two flag
    // words (4), which makes offset 15. If it were not 2, patching it to 7 below would not have to
    // give the same pixels.
    ASSERT_EQ(cmyk[adobe + 15], 2) << "the fixture's Adobe transform: YCCK";
    // 18 is the length field (2), the identifier (12) and the four bytes added below.
    Bytes icc = {0xFF, 0xE2, 0, 18};
    // The explicit length of 12 keeps the zero byte that ends the identifier; a view built from
    // the literal alone would stop before it.
    for (const char c : std::string_view("ICC_PROFILE\0", 12)) icc.push_back(std::uint8_t(c));
    icc.insert(icc.end(), {0, 0, 0xAB, 0xCD});  // sequence number 0 of 0 chunks: no ICC reader takes it
    struct Row {
        const char* name;
        Bytes damaged, undamaged;
    };
    // Offset 9 in the JFIF segment is the major version, behind marker, length and the five-byte
    // name. In the one-component scan header, offset 8 is the end of the spectral selection, which
    // a sequential scan has at 63.
    const Row rows[] = {
        {"padding before a table segment", inserted(grey, tables, {0, 0}), grey},
        {"bytes before the scan header", inserted(grey, scan, {1, 2, 3}), grey},
        {"unknown JFIF revision", patchedByte(grey, jfif + 9, 2), grey},
        {"damaged ICC marker", inserted(grey, tables, icc), grey},
        {"unknown Adobe transform", patchedByte(cmyk, adobe + 15, 7), cmyk},
        {"zero spectral selection in a sequential scan", patchedByte(grey, scan + 8, 0), grey},
        {"restart markers in place", restartStream(), restartStream()},
    };
    // As a lambda, a failed ASSERT ends just the current row and the remaining rows still run.
    const auto samePixels = [](const Row& row) {
        SCOPED_TRACE(row.name);
        const auto damaged = decodeJpeg(row.damaged);
        const auto undamaged = decodeJpeg(row.undamaged);
        ASSERT_TRUE(undamaged.has_value()) << undamaged.error();
        ASSERT_TRUE(damaged.has_value()) << damaged.error();
        EXPECT_EQ(dynamicKindName(*damaged), dynamicKindName(*undamaged));
        ASSERT_EQ(dynamicWidth(*damaged), dynamicWidth(*undamaged));
        ASSERT_EQ(dynamicHeight(*damaged), dynamicHeight(*undamaged));
        expectPixels(*damaged, 0, [&](int x, int y) { return componentsAt(*undamaged, x, y); });
    };
    for (const Row& row : rows) samePixels(row);
    // The last row compares a stream with itself, which would also hold if both decoded wrongly
    // alike; this pins the actual value.
    expectPixels(decodeJpeg(restartStream()).value(), 0, [](int, int) { return Components{128}; });
}

TEST(JpegWarnings, OnesThatMakeUpPixelsFailWithLibjpegsMessage) {
    const Bytes grey = dataBytes("jpeg/grey.jpg");
    // The header of a one-component scan takes 10 bytes: marker 2, length 2, count 1, component 2
    // and three parameters. Entropy-coded data starts right behind it.
    const std::size_t data = *findMarker(grey, 0xDA) + 10;
    // Within scan data FF 00 stands for a plain data byte FF, so the inserted FF 00 FF 00 reads as
    // sixteen one bits and not as markers. The restart rows build their own stream, because its
    // block boundary is at a known byte.
    const DamageCase cases[] = {
        {"data cut short", [&] { return cut(grey, data + 4); }, "Premature end of JPEG file"},
        // Sixteen one bits: no Huffman code is all ones.
        {"code not in the table", [&] { return inserted(grey, data, {0xFF, 0x00, 0xFF, 0x00}); }, "bad Huffman code"},
        // The first block's decoding ended before these: it may have gone out of step.
        {"bytes before a restart marker", [] { return restartStream({1, 2, 3, 4, 5, 6, 7, 8}); },
         "8 extraneous bytes before marker 0xd0"},
        {"bytes after the scan data", [&] { return inserted(grey, grey.size() - 2, Bytes(8, 0x55)); },
         "extraneous bytes before marker 0xd9"},
        {"restart marker out of order", [] { return restartStream({}, 0xD3); }, "found marker 0xd3 instead of RST0"},
    };
    expectRefused(cases, decodeJpeg);
}

// Some flipped bytes still make a valid stream; none may crash or read outside the input.
TEST(JpegDecode, EveryCutFailsAndFlippedBytesNeverCrash) {
    for (const char* file : {"jpeg/grey.jpg", "jpeg/progressive.jpg"}) {
        SCOPED_TRACE(file);
        const auto good = dataBytes(file);
        // A step of 1 tries the cuts byte by byte, so even a stream lacking just its last byte has
        // to be refused.
        forEachCut(good, 1, [](const Bytes& damaged) {
            EXPECT_FALSE(decodeJpeg(damaged).has_value()) << "cut at " << damaged.size();
        });
        for (std::size_t at = 0; at < good.size(); ++at) {
            const auto image = decodeJpeg(flipped(good, at, 0x10));
            // Either outcome is accepted, but it has to be usable: an image with a width, or an
            // error with a text.
            if (image) {
                EXPECT_GT(dynamicWidth(*image), 0);
            } else {
                EXPECT_FALSE(image.error().empty());
            }
        }
    }
}

TEST(JpegDecode, RefusesDeclaredSizesBeyondTheLimitOrTheData) {
    const auto withSize = [](std::uint16_t width, std::uint16_t height) {
        return withFrameSize(dataBytes("jpeg/grey.jpg"), width, height);
    };
    struct Case {
        std::uint16_t width, height;
        const char* messagePart;
    };
    // The two sizes reach different checks. 60000x60000 is 3.6 billion pixels and over the limit;
    // 16000x16000 is 256 million, passes the limit, and is refused because the small file's data
    // could not fill it.
    for (const Case& c : {Case{60000, 60000, "exceeds the limit"}, Case{16000, 16000, "cannot hold a 16000x16000"}}) {
        EXPECT_TRUE(failsWith(decodeJpeg(withSize(c.width, c.height)), c.messagePart));
    }
}

TEST(JpegFrameSize, ComesFromTheFrameHeaderAsLibjpegFindsIt) {
    const Bytes grey = dataBytes("jpeg/grey.jpg");
    const std::size_t tables = *findMarker(grey, 0xDB), frame = *findMarker(grey, 0xC0);
    Bytes withoutFrame = grey;
    // Removes the marker (2) and a segment of length 11, that is 8 fixed bytes and 3 for the
    // single component. The scan header then comes with no frame header before it.
    withoutFrame.erase(withoutFrame.begin() + static_cast<std::ptrdiff_t>(frame),
                       withoutFrame.begin() + static_cast<std::ptrdiff_t>(frame + 2 + 11));
    using Size = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
    struct Row {
        const char* name;
        Bytes stream;
        Size size;
    };
    // Cutting at `frame + 6` leaves marker, length, precision and half of the height, so no size
    // can be read. In the row with bytes between segments, the two FF bytes run into the next
    // marker's own FF and count as fill.
    const Row rows[] = {
        {"baseline", grey, std::pair{16u, 8u}},
        {"progressive", dataBytes("jpeg/progressive.jpg"), std::pair{24u, 16u}},
        {"after an Adobe marker", dataBytes("jpeg/cmyk.jpg"), std::pair{16u, 8u}},
        {"declaring the largest size", withFrameSize(grey, 65535, 65535), std::pair{65535u, 65535u}},
        {"after bytes between segments", inserted(grey, tables, {0, 0xFF, 0xFF}), std::pair{16u, 8u}},
        {"cut before the frame header", cut(grey, frame + 6), std::nullopt},
        {"a scan before any frame header", withoutFrame, std::nullopt},
        {"not a JPEG", Bytes{'G', 'I', 'F', '8', '9', 'a'}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(jpegFrameSize(row.stream), row.size);
        // Split anywhere into a shared header and the rest, it reads the same.
        for (std::size_t split = 0; split <= row.stream.size(); ++split) {
            const std::span<const std::uint8_t> all(row.stream);
            ASSERT_EQ(jpegFrameSize(all.first(split), all.subspan(split)), row.size) << "split at " << split;
        }
    }
}

TEST(JpegDecode, UnreadableFileNamesThePath) {
    EXPECT_TRUE(failsWith(readJpeg(dataPath("jpeg/no-such-file.jpg")), "no-such-file.jpg"));
}

// A smooth picture with some detail, as textures are.
template <class Px> Image<Px> photo(int width, int height) {
    // The sum stays between 8 and 248, so the conversion to a byte cannot overflow. Adding `i` to
    // the phase makes the components differ, and `bit_cast` compiles only if the pixel is exactly
    // as large as the array.
    return generateImage<Px>(width, height, [](int x, int y) {
        std::array<std::uint8_t, componentCount<Px>> c{};
        for (int i = 0; i < componentCount<Px>; ++i) {
            c[i] = static_cast<std::uint8_t>(128 + 100 * std::sin(0.11 * x + 0.07 * y + i) + 20 * std::cos(0.5 * x * i));
        }
        return std::bit_cast<Px>(c);
    });
}

TEST(JpegRoundTrip, KindsComeBackCloseToTheInput) {
    // Neither side is a multiple of 8, so the blocks at the right and bottom edges are only partly
    // covered and the decoder has to crop them.
    constexpr int w = 37, h = 21;
    const auto rgba = photo<PixelRGBA8>(w, h);
    const auto rgbOfRgba = pixelMap<PixelRGB8>([](PixelRGBA8 p) { return dropTransparency(p); }, rgba);
    const auto grey = photo<PixelY8>(w, h);
    const auto rgb = photo<PixelRGB8>(w, h);
    const auto ycbcr = photo<PixelYCbCr8>(w, h);
    struct Case {
        const char* name;
        DynamicImage input;
        const char* decodedKind;
        DynamicImage expected;  // what the decoded image, in RGB where colour, should be close to
    };
    const Case cases[] = {
        {"Y8", grey, "ImageY8", grey},
        {"YA8", pixelMap<PixelYA8>([](PixelY8 p) { return PixelYA8{p.y, 7}; }, grey), "ImageY8", grey},
        {"RGB8", rgb, "ImageYCbCr8", rgb},
        {"RGBA8 drops alpha", rgba, "ImageYCbCr8", rgbOfRgba},
        {"YCbCr8", ycbcr, "ImageYCbCr8", ycbcr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decodeJpeg(encodeJpegAtQuality(90, c.input));
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(dynamicKindName(*decoded), c.decodedKind);
        ASSERT_EQ(dynamicWidth(*decoded), w);
        ASSERT_EQ(dynamicHeight(*decoded), h);
        // The YCbCr input is compared in its own components, since converting to RGB can clip
        // values that lie outside the RGB range. Grey images take the RGB path and pass through it
        // unchanged.
        const bool compareAsRgb = !std::holds_alternative<ImageYCbCr8>(c.expected);
        const DynamicImage got = compareAsRgb ? ycbcrAsRgb(*decoded) : *decoded;
        EXPECT_GT(psnr(bytesOf(got), bytesOf(c.expected)), 30.0);
    }
}

TEST(JpegDirect, FourComponentStreamRoundTripsWithoutMarkersOrSubsampling) {
    const auto cmyk = photo<PixelCMYK8>(40, 24);
    const auto bytes = encodeDirectJpegAtQualityWithMetadata(
        90, Metadatas::singleton(Unknown{"JPEG Quality"}, Int{90}), cmyk);
    EXPECT_FALSE(findMarker(bytes, 0xE0).has_value()) << "JFIF marker written";
    EXPECT_FALSE(findMarker(bytes, 0xEE).has_value()) << "Adobe marker written";
    // Finding the frame header also shows that the segment walk got this far, so the two missing
    // markers above were not missed because it stopped at once.
    const auto frame = findMarker(bytes, 0xC0);
    ASSERT_TRUE(frame.has_value()) << "not baseline";
    ASSERT_EQ(bytes[*frame + 9], 4) << "components";
    // The component count is at offset 9, after marker, length, precision, height and width. Three
    // bytes per component follow, number, sampling and table, so the sampling bytes are at 11, 14,
    // 17 and 20. 0x11 is 1x1: no component is reduced.
    for (int c = 0; c < 4; ++c) EXPECT_EQ(bytes[*frame + 11 + 3 * c], 0x11) << "sampling of component " << c;

    const auto decoded = decodeJpegWithMetadata(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    const auto* back = std::get_if<ImageCMYK8>(&decoded->first);
    ASSERT_NE(back, nullptr);
    EXPECT_GT(psnr(back->data(), cmyk.data()), 30.0);
    // The quality entry handed to the encoder does not come back as metadata.
    EXPECT_TRUE(decoded->second.empty());
}

// BLP1 levels share one JPEG header: with the Huffman tables ahead of the frame header,
// streams of one quality agree up to the bytes that give the image's size.
TEST(JpegDirect, StreamsOfOneQualityShareEverythingBeforeTheFrameSize) {
    const auto large = encodeDirectJpegAtQualityWithMetadata(90, {}, photo<PixelCMYK8>(40, 24));
    const auto small = encodeDirectJpegAtQualityWithMetadata(90, {}, photo<PixelCMYK8>(20, 12));
    const auto tables = findMarker(large, 0xC4);
    const auto frame = findMarker(large, 0xC0);
    ASSERT_TRUE(tables.has_value() && frame.has_value());
    EXPECT_LT(*tables, *frame);
    // Given both ends, `mismatch` stops at the shorter stream. The heights are 24 (00 18) and 12
    // (00 0C), so their high bytes still agree and the common part may run one byte past `frame +
    // 5`; hence the comparison with at least.
    const auto common = std::mismatch(large.begin(), large.end(), small.begin(), small.end()).first - large.begin();
    EXPECT_GE(common, static_cast<std::ptrdiff_t>(*frame + 5)) << "up to the frame header's height field";
}

// The direct encoder stores the components as they are: the same stream read as an Adobe
// file (which stores 255 - ink) gives the complements.
TEST(JpegDirect, StoresComponentsAsTheyAreWhichAnAdobeMarkerWouldInvert) {
    const ImageCMYK8 flat = generateImage<PixelCMYK8>(16, 8, [](int, int) { return PixelCMYK8{10, 60, 200, 250}; });
    auto bytes = encodeDirectJpegAtQualityWithMetadata(100, {}, flat);
    // The length 14 covers everything after the marker, and the final 0 says that no colour
    // transform was applied, so the marker changes the inversion and nothing else.
    const std::uint8_t adobe[] = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
    // Has to be decoded before the insertion below, which changes `bytes` itself.
    const auto plain = decodeJpeg(bytes);
    bytes.insert(bytes.begin() + 2, std::begin(adobe), std::end(adobe));
    const auto asAdobe = decodeJpeg(bytes);
    ASSERT_TRUE(plain.has_value()) << plain.error();
    ASSERT_TRUE(asAdobe.has_value()) << asAdobe.error();
    // One step of difference is allowed for rounding, even at quality 100. The bytes are widened
    // to int before subtracting, so a negative difference does not wrap.
    const auto near = [](PixelCMYK8 got, PixelCMYK8 want) {
        return std::abs(got.c - want.c) <= 1 && std::abs(got.m - want.m) <= 1 && std::abs(got.y - want.y) <= 1 &&
               std::abs(got.k - want.k) <= 1;
    };
    EXPECT_TRUE(near(std::get<ImageCMYK8>(*plain).pixelAt(5, 5), {10, 60, 200, 250}));
    // 255 - 10 = 245, 255 - 60 = 195, 255 - 200 = 55 and 255 - 250 = 5.
    EXPECT_TRUE(near(std::get<ImageCMYK8>(*asAdobe).pixelAt(5, 5), {245, 195, 55, 5}));
}

TEST(JpegEncode, QualityOutsideTheRangeActsAsItsBound) {
    const auto cmyk = photo<PixelCMYK8>(16, 16);
    // This quality is an unsigned byte, so 0 and 255 are the extremes that can be passed;
    // `encodeJpegAtQuality` also accepts negative and larger numbers.
    const auto direct = [&](std::uint8_t q) { return encodeDirectJpegAtQualityWithMetadata(q, {}, cmyk); };
    EXPECT_EQ(direct(0), direct(1));
    EXPECT_EQ(direct(255), direct(100));
    // Guards the equalities above, which would also hold if the quality had no effect.
    EXPECT_NE(direct(50), direct(100));
    const DynamicImage rgb = photo<PixelRGB8>(16, 16);
    EXPECT_EQ(encodeJpegAtQuality(-5, rgb), encodeJpegAtQuality(1, rgb));
    EXPECT_EQ(encodeJpegAtQuality(500, rgb), encodeJpegAtQuality(100, rgb));
}

TEST(JpegEncode, RefusesAnEmptyImage) {
    // Encoders report failure by throwing, unlike the decoders with their error value. One zero
    // dimension is enough for an image to count as empty, as with the 0x3 one below.
    EXPECT_THROW(encodeJpegAtQuality(90, ImageRGB8()), std::runtime_error);
    EXPECT_THROW(encodeDirectJpegAtQualityWithMetadata(90, {}, ImageCMYK8(0, 3, {})), std::runtime_error);
}

}  // namespace
}  // namespace Codec::Picture
