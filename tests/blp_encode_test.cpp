/*
 * Checks the way from an image to BLP bytes and onto disk: toBlpStruct and toBlpExt build the
 * structure, encodeBlp lays it out, and the writeBlp functions put the result in a file. Writer
 * tests use made-up payloads of known lengths and byte values and read the output back at fixed
 * offsets with wordAt and words. Structure and round-trip tests start from computed images and
 * decode again, with exact equality for palettes of few colours and a tolerance for photos in
 * JPEG, which loses detail. File tests run in a fresh directory of their own, so a count of its
 * entries reveals leftovers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Blp/Internal/Convert.hpp"
#include "Codec/Picture/Blp/Internal/Encoder.hpp"
#include "Codec/Picture/ColorConvert.hpp"
#include "Codec/Picture/Jpeg.hpp"
#include "test_support.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp;
using namespace Codec::Picture::Blp::Internal;
using TestSupport::expectEveryPixel;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

ByteString bytesOfLength(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return ByteString::fromVector(std::move(b));
}

std::uint32_t wordAt(const Bytes& file, std::size_t at) {
    // Little-endian. The top byte is widened before the shift because a byte of 128 or more
    // shifted by 24 as an int would reach the sign bit; the lower three fit an int. The caller
    // must make sure that four bytes exist from this position on.
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | std::uint32_t{file[at + 3]} << 24;
}

std::vector<std::uint32_t> words(const Bytes& file, std::size_t at, std::size_t count) {
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back(wordAt(file, at + 4 * i));
    return out;
}

// The first values followed by copies of the last one, 16 in all.
std::vector<std::uint32_t> padded(std::vector<std::uint32_t> values) {
    // The writer fills unused slots with the last stored value, so {170, 270, 320} expects 320 in
    // the other thirteen too. No values at all expect sixteen zeros.
    values.resize(16, values.empty() ? 0 : values.back());
    return values;
}

BlpStruct structOf(BlpCompression compression, BlpPictureType type, BlpExt ext) {
    // A size of 8x4 serves all payloads: the writer takes the level lengths from the payload and
    // does not compare them with the size, as levels of 100, 50 and 20 bytes show.
    return BlpStruct{compression, {}, 8, 4, type, 5, std::move(ext)};
}

BlpStruct jpegStruct(std::size_t header, const std::vector<std::size_t>& levels) {
    BlpJpeg ext{bytesOfLength(header, 200), {}};
    for (std::size_t i = 0; i < levels.size(); ++i) ext.blpJpegData.push_back(bytesOfLength(levels[i], 10 * i));
    return structOf(BlpCompression::BlpCompressionJPEG, BlpPictureType::JPEGType, ext);
}

BlpStruct u2Struct(const std::vector<std::size_t>& levels, std::size_t paletteSize = 256) {
    BlpUncompressed2 ext{std::vector<PixelRGBA8>(paletteSize, PixelRGBA8{1, 2, 3, 255}), {}};
    for (std::size_t size : levels) ext.blpU2MipMaps.push_back(bytesOfLength(size));
    return structOf(BlpCompression::BlpCompressionUncompressed, BlpPictureType::UncompressedWithoutAlpha, ext);
}

// ---------------------------------------------------------------------------------------
// The writer.

TEST(BlpWriter, LevelTablesAndFileLength) {
    struct Row {
        const char* name;
        BlpStruct blp;
        std::int64_t n;
        std::vector<std::uint32_t> offsets, sizes;
        std::size_t length;
    };
    BlpUncompressed1 u1{{}, {{bytesOfLength(16, 0), bytesOfLength(16, 100)}}};
    // Levels begin after 156 bytes of header words and tables plus the shared part: a length word
    // and the header for JPEG, so 156 + 4 + 10 = 170, or 256 palette entries of 4 bytes, so 156 +
    // 1024 = 1180. A level with alpha is listed under one size, 16 + 16 = 32. A level of 0 bytes
    // leaves the next offset unchanged, and a count of 0 or less stores no level but still writes
    // the shared part.
    const std::vector<Row> rows = {
        {"jpeg, three levels", jpegStruct(10, {100, 50, 20}), 3, padded({170, 270, 320}), padded({100, 50, 20}), 340},
        {"jpeg, empty header", jpegStruct(0, {5}), 1, padded({160}), padded({5}), 165},
        {"palette, more levels asked than held", u2Struct({64, 16}), 5, padded({1180, 1244}), padded({64, 16}), 1260},
        {"palette with alpha", structOf(BlpCompression::BlpCompressionUncompressed,
                                        BlpPictureType::UncompressedWithAlpha, u1),
         1, padded({1180}), padded({32}), 1212},
        {"four levels, two stored", u2Struct({4, 3, 2, 1}), 2, padded({1180, 1184}), padded({4, 3}), 1187},
        {"eighteen levels, all stored, sixteen listed",
         jpegStruct(0, std::vector<std::size_t>(18, 1)), 20,
         {160, 161, 162, 163, 164, 165, 166, 167, 168, 169, 170, 171, 172, 173, 174, 175},
         std::vector<std::uint32_t>(16, 1), 178},
        {"a level of 0 bytes", jpegStruct(0, {0, 5}), 2, padded({160, 160}), padded({0, 5}), 165},
        {"no level stored (n = 0)", u2Struct({64, 16}), 0, padded({}), padded({}), 1180},
        {"no level stored (n < 0)", jpegStruct(7, {9}), -4, padded({}), padded({}), 167},
        {"no level in the payload", u2Struct({}), 3, padded({}), padded({}), 1180},
    };
    for (const Row& row : rows) {
        const Bytes file = encodeBlp(row.n, row.blp);
        // The magic and six words take 28 bytes; the offsets follow in sixteen slots up to 92 and
        // the sizes in sixteen more up to 156.
        EXPECT_EQ(words(file, 28, 16), row.offsets) << row.name;
        EXPECT_EQ(words(file, 92, 16), row.sizes) << row.name;
        EXPECT_EQ(file.size(), row.length) << row.name;
    }
}

TEST(BlpWriter, HeaderWords) {
    struct Row {
        BlpCompression compression;
        BlpPictureType type;
        std::size_t flags;
        std::vector<std::uint32_t> expected;  // compression, flags, width, height, type, subtype
    };
    // A flag adds 8 each time it is listed, so the same flag twice gives 16. Width 70000 does not
    // fit 16 bits, which shows that the full word is written. The payload is a palette in all
    // three rows, the JPEG one included, so the words follow the compression and type fields and
    // not the payload.
    const std::vector<Row> rows = {
        {BlpCompression::BlpCompressionJPEG, BlpPictureType::JPEGType, 0, {0, 0, 70000, 3, 2, 9}},
        {BlpCompression::BlpCompressionUncompressed, BlpPictureType::UncompressedWithAlpha, 1, {1, 8, 70000, 3, 3, 9}},
        {BlpCompression::BlpCompressionUncompressed, BlpPictureType::UncompressedWithoutAlpha, 2,
         {1, 16, 70000, 3, 5, 9}},
    };
    for (const Row& row : rows) {
        const BlpStruct blp{row.compression,
                            std::vector<BlpFlag>(row.flags, BlpFlag::BlpFlagAlphaChannel),
                            70000,
                            3,
                            row.type,
                            9,
                            BlpUncompressed2{}};
        const Bytes file = encodeBlp(1, blp);
        EXPECT_EQ(Bytes(file.begin(), file.begin() + 4), (Bytes{'B', 'L', 'P', '1'}));
        EXPECT_EQ(words(file, 4, 6), row.expected);
    }
}

TEST(BlpWriter, PayloadLayout) {
    // JPEG: header length word, header, then the stored levels back to back.
    const BlpStruct jpeg = jpegStruct(10, {100, 50, 20});
    const Bytes j = encodeBlp(3, jpeg);
    const auto& ext = std::get<BlpJpeg>(jpeg.blpExt);
    EXPECT_EQ(wordAt(j, 156), 10u);
    EXPECT_EQ(Bytes(j.begin() + 160, j.begin() + 170), Bytes(ext.blpJpegHeader.begin(), ext.blpJpegHeader.end()));
    Bytes levels;
    for (const ByteString& l : ext.blpJpegData) levels.insert(levels.end(), l.begin(), l.end());
    EXPECT_EQ(Bytes(j.begin() + 170, j.end()), levels);

    // With alpha: each level's index bytes, then its alpha bytes.
    const BlpUncompressed1 u1{{}, {{bytesOfLength(4, 1), bytesOfLength(4, 50)}, {bytesOfLength(1, 9), bytesOfLength(1, 60)}}};
    const Bytes a = encodeBlp(
        2, structOf(BlpCompression::BlpCompressionUncompressed, BlpPictureType::UncompressedWithAlpha, u1));
    // The levels start at 1180, after a full palette that is written even though u1 holds no
    // entries. Level 0 gives 1 to 4 and its alpha 50 to 53, then level 1 gives 9 and 60.
    EXPECT_EQ(Bytes(a.begin() + 1180, a.end()), (Bytes{1, 2, 3, 4, 50, 51, 52, 53, 9, 60}));
}

TEST(BlpWriter, PaletteIsPaddedOrCutTo256Entries) {
    struct Row {
        std::size_t entries;
        PixelRGBA8 entry2, entry255;
    };
    // Of 3 entries the last is index 2, and entry 255 must be zero filling; of 300 the ones past
    // index 255 are dropped. The file stays at 1180 bytes in both cases, which keeps the level
    // offsets valid.
    for (const Row& row : std::vector<Row>{{3, {1, 2, 3, 255}, {0, 0, 0, 0}}, {300, {1, 2, 3, 255}, {1, 2, 3, 255}}}) {
        BlpStruct blp = u2Struct({}, row.entries);
        auto& palette = std::get<BlpUncompressed2>(blp.blpExt).blpU2Palette;
        palette[0] = {10, 20, 30, 40};
        const Bytes file = encodeBlp(1, blp);
        ASSERT_EQ(file.size(), 1180u) << row.entries;
        const auto entry = [&](std::size_t i) {
            return PixelRGBA8{file[156 + 4 * i], file[157 + 4 * i], file[158 + 4 * i], file[159 + 4 * i]};
        };
        EXPECT_EQ(entry(0), (PixelRGBA8{10, 20, 30, 40})) << row.entries;
        EXPECT_EQ(entry(2), row.entry2) << row.entries;
        EXPECT_EQ(entry(255), row.entry255) << row.entries;
    }
}

TEST(BlpWriter, FieldsThatDoNotFit32BitsFailBeforeAnyByteIsWritten) {
    // Views that claim more bytes than their buffer holds: the writer must refuse them from
    // the sizes alone, without touching the bytes.
    const auto buffer = std::make_shared<Bytes>(16);
    const auto huge = [&](std::uint64_t n) { return ByteString(buffer, buffer->data(), static_cast<std::size_t>(n)); };
    // Each size in the offset row fits 32 bits, but the second level would begin at 160 +
    // 4294967196 = 4294967356, past the largest value of 4294967295. 5 GiB is too large by itself,
    // whether as a level or as the header.
    const std::uint64_t almost4GiB = (std::uint64_t{4} << 30) - 100, fiveGiB = std::uint64_t{5} << 30;
    struct Row {
        const char* name;
        BlpJpeg ext;
    };
    const std::vector<Row> rows = {
        {"size", BlpJpeg{{}, {huge(fiveGiB)}}},
        {"offset", BlpJpeg{{}, {huge(almost4GiB), huge(1)}}},
        {"header length", BlpJpeg{huge(fiveGiB), {}}},
    };
    for (const Row& row : rows) {
        std::size_t handed = 0;
        const BlpStruct blp = structOf(BlpCompression::BlpCompressionJPEG, BlpPictureType::JPEGType, row.ext);
        // All fields must be worked out before the first chunk is passed on, or a caller that
        // streams to a file would be left with a partial one.
        EXPECT_THROW(blpEncoder(16, blp, [&](std::span<const std::uint8_t> c) { handed += c.size(); }),
                     std::length_error)
            << row.name;
        EXPECT_EQ(handed, 0u) << row.name;
    }
}

TEST(BlpWriter, StorableLayoutOfRgba8) {
    EXPECT_EQ(StorableRGBA8::sizeOf, 4u);
    EXPECT_EQ(StorableRGBA8::alignment, 4u);
    std::uint8_t raw[13] = {};
    StorableRGBA8::poke(raw, {1, 2, 3, 4});
    // Offset 5 leaves byte 4 untouched, so it stays 0. The next call counts in elements of 4
    // bytes: 1 + 2 * 4 is byte 9, directly after this pixel, and that one ends with the last byte
    // of the array.
    StorableRGBA8::pokeByteOff(raw, 5, {5, 6, 7, 8});  // unaligned
    StorableRGBA8::pokeElemOff(raw + 1, 2, {9, 10, 11, 12});
    EXPECT_EQ(Bytes(raw, raw + 13), (Bytes{1, 2, 3, 4, 0, 5, 6, 7, 8, 9, 10, 11, 12}));
    // On a little-endian machine the low byte 0x01 comes first in memory, so the copy reads as 1,
    // 2, 3, 4.
    const std::uint32_t word = 0x04030201;
    std::memcpy(raw, &word, 4);
    EXPECT_EQ(StorableRGBA8::peek(raw), (PixelRGBA8{1, 2, 3, 4}));  // c1 is the word's low byte
    EXPECT_EQ(StorableRGBA8::peekByteOff(raw, 5), (PixelRGBA8{5, 6, 7, 8}));
    EXPECT_EQ(StorableRGBA8::peekElemOff(raw + 1, 2), (PixelRGBA8{9, 10, 11, 12}));
}

// ---------------------------------------------------------------------------------------
// Image to structure.

TEST(BlpScanHeader, LongestCommonBeginningUpToTheLimit) {
    const ByteString s1000 = bytesOfLength(1000);
    const ByteString s700 = bytesOfLength(700), s100 = bytesOfLength(100);
    Bytes third(s700.begin(), s700.end());
    // One flipped bit at index 200 leaves exactly 200 equal bytes in front of it. It sits in the
    // third stream, so a scan that compared just the first two would return 624.
    third[200] ^= 1;
    struct Row {
        const char* name;
        std::int64_t limit;
        std::vector<ByteString> streams;
        std::size_t expected;
    };
    // The result is as long as the smallest of the limit, the shortest stream and the position of
    // the first difference. A single stream agrees with itself, so 1000 bytes give 624 and 100
    // give 100; a negative limit acts as 0.
    const std::vector<Row> rows = {
        {"no streams", 624, {}, 0},
        {"one long stream", 624, {s1000}, 624},
        {"one short stream", 624, {s100}, 100},
        {"agree in two bytes", 624, {ByteString::fromVector({1, 2, 3, 4}), ByteString::fromVector({1, 2, 9, 4})}, 2},
        {"one a prefix of the other", 624, {ByteString::fromVector({1, 2, 3}), ByteString::fromVector({1, 2, 3, 4})}, 3},
        {"first bytes differ", 624, {ByteString::fromVector({1, 2}), ByteString::fromVector({2, 2})}, 0},
        {"two equal streams", 624, {s1000, s1000}, 624},
        {"third stream differs at 200", 624, {s700, s700, ByteString::fromVector(third)}, 200},
        {"limit 0", 0, {s1000, s1000}, 0},
        {"negative limit", -5, {s100}, 0},
    };
    for (const Row& row : rows) {
        const ByteString header = scanHeader(row.limit, row.streams);
        ASSERT_EQ(header.size(), row.expected) << row.name;
        if (!row.streams.empty()) {
            EXPECT_EQ(header, row.streams[0].take(row.expected)) << row.name;
        }
    }
}

template <class Px> DynamicImage blankOf() { return Image<Px>(2, 2, std::vector<ComponentOf<Px>>(4 * componentCount<Px>)); }

TEST(BlpToStruct, HeaderFieldsFollowTheImageKind) {
    struct Row {
        DynamicImage image;
        bool alpha;
    };
    // Alpha follows the kind: YA and RGBA have it, while CMYK does not in spite of its four
    // channels. The pixel values play no part, so an RGBA image that is transparent throughout
    // still counts as one with alpha.
    const std::vector<Row> rows = {
        {blankOf<PixelY8>(), false},     {blankOf<PixelY16>(), false},    {blankOf<PixelYF>(), false},
        {blankOf<PixelYA8>(), true},     {blankOf<PixelYA16>(), true},    {blankOf<PixelRGB8>(), false},
        {blankOf<PixelRGB16>(), false},  {blankOf<PixelRGBF>(), false},   {blankOf<PixelRGBA8>(), true},
        {blankOf<PixelRGBA16>(), true},  {blankOf<PixelYCbCr8>(), false}, {blankOf<PixelCMYK8>(), false},
        {blankOf<PixelCMYK16>(), false},
    };
    for (const Row& row : rows) {
        const BlpStruct blp = toBlpStruct(BlpCompression::BlpCompressionUncompressed, 100, 0, row.image);
        const auto kind = dynamicKindName(row.image);
        EXPECT_EQ(blp.blpFlags.size(), row.alpha ? 1u : 0u) << kind;
        EXPECT_EQ(blp.blpPictureType,
                  row.alpha ? BlpPictureType::UncompressedWithAlpha : BlpPictureType::UncompressedWithoutAlpha)
            << kind;
        EXPECT_EQ(blp.blpExt.index(), row.alpha ? 1u : 2u) << kind;  // BlpUncompressed1 or 2
        EXPECT_EQ(blp.blpWidth, 2u);
        EXPECT_EQ(blp.blpHeight, 2u);
        EXPECT_EQ(blp.blpPictureSubType, 5u);
    }
}

// A photo-like RGB image: smooth gradients, edges and some texture.
ImageRGB8 photo(int w, int h) {
    return generateImage<PixelRGB8>(w, h, [](int x, int y) {
        const double v = 128 + 60 * std::sin(x / 5.0) * std::cos(y / 7.0) + ((x * 7 + y * 13) % 11);
        // Clamping has to come before the cast, since converting a double beyond the range of a
        // byte is undefined; blue, for example, is 256 at x = 1, y = 0.
        const auto c = [](double d) { return static_cast<std::uint8_t>(std::clamp(d, 0.0, 255.0)); };
        return PixelRGB8{c(v), c(x * 3 + (y > 40 ? 60 : 0)), c(255 - y * 2 + x)};
    });
}

ImageRGBA8 withAlpha(const ImageRGB8& image, std::uint8_t alpha) {
    return pixelMap<PixelRGBA8>([=](PixelRGB8 p) { return PixelRGBA8{p.r, p.g, p.b, alpha}; }, image);
}

// The whole stream of level i of a JPEG payload.
Bytes jpegStream(const BlpJpeg& ext, std::size_t i) {
    Bytes s(ext.blpJpegHeader.begin(), ext.blpJpegHeader.end());
    s.insert(s.end(), ext.blpJpegData[i].begin(), ext.blpJpegData[i].end());
    return s;
}

ImageRGBA8 decodeStream(const Bytes& stream) {
    auto decoded = decodeJpegWithMetadata(stream);
    EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error());
    // A level's four JPEG components come back as CMYK8 but stand for blue, green, red and alpha,
    // so convertCMYK8Image restores the pixels by reordering.
    return convertCMYK8Image(std::get<ImageCMYK8>(decoded->first));
}

TEST(BlpToStruct, JpegPayloadHasOneEntryPerChainLevelAndKeepsAlphaOnlyWhenAsked) {
    const ImageRGBA8 image = withAlpha(photo(64, 64), 0);
    const BlpStruct blp = toBlpStruct(BlpCompression::BlpCompressionJPEG, 90, 0, DynamicImage(withAlpha(photo(64, 64), 128)));
    EXPECT_EQ(blp.blpPictureType, BlpPictureType::UncompressedWithAlpha);
    EXPECT_EQ(blp.blpFlags, std::vector<BlpFlag>{BlpFlag::BlpFlagAlphaChannel});
    const auto& ext = std::get<BlpJpeg>(blp.blpExt);
    ASSERT_EQ(ext.blpJpegData.size(), 7u);
    EXPECT_LE(ext.blpJpegHeader.size(), 624u);
    for (std::size_t i = 0; i < 7; ++i) {
        const ImageRGBA8 level = decodeStream(jpegStream(ext, i));
        EXPECT_EQ(level.width(), 64 >> i);
        // JPEG changes values slightly, so the alpha of 128 is accepted within 3.
        EXPECT_NEAR(level.pixelAt(0, 0).a, 128, 3) << "level " << i;
    }

    // Without an alpha picture type the levels are encoded opaque, whatever the alpha.
    const auto opaque = std::get<BlpJpeg>(
        toBlpExt(BlpCompression::BlpCompressionJPEG, BlpPictureType::UncompressedWithoutAlpha, 90, 1, image));
    // The source alpha is 0 here, so a value near 255 can only come from the encoder replacing it.
    EXPECT_NEAR(decodeStream(jpegStream(opaque, 0)).pixelAt(5, 5).a, 255, 1);
}

TEST(BlpToStruct, JpegQualityIsTakenModulo256) {
    const ImageRGBA8 image = withAlpha(photo(16, 16), 255);
    // The quality is cut to its low byte: 300 - 256 = 44, and -1 becomes 255.
    for (const auto& [quality, q8] : std::vector<std::pair<std::int64_t, std::uint8_t>>{{90, 90}, {300, 44}, {-1, 255}}) {
        const auto ext = std::get<BlpJpeg>(
            toBlpExt(BlpCompression::BlpCompressionJPEG, BlpPictureType::UncompressedWithAlpha, quality, 1, image));
        // The reduced quality steers the compression and is also recorded in the metadata, so both
        // must agree for the bytes to match.
        const Bytes expected = encodeDirectJpegAtQualityWithMetadata(
            q8, Metadatas::singleton(Unknown{"JPEG Quality"}, Int{q8}), toBlpCMYK8(image));
        EXPECT_EQ(jpegStream(ext, 0), expected) << quality;
    }
}

TEST(BlpToStruct, EveryJpegLevelKeepsBytesOfItsOwn) {
    // A 1x1 image, or a count of 1, makes all streams equal; the shared header must still
    // leave every level at least one byte, or a reader finds no level at all.
    struct Row {
        int side;
        std::int64_t n;
        std::size_t entries, stored;
    };
    // The entries field is the length of the whole chain, side 40 giving 40, 20, 10, 5, 2, 1, and
    // does not depend on n. The stored field is how many of them the file holds, the smaller of
    // entries and n.
    for (const Row& row : std::vector<Row>{{1, 1, 1, 1}, {1, 16, 1, 1}, {4, 1, 3, 1}, {40, 6, 6, 6}}) {
        const DynamicImage image = withAlpha(photo(row.side, row.side), 255);
        const BlpStruct blp = toBlpStruct(BlpCompression::BlpCompressionJPEG, 90, row.n, image);
        const auto& ext = std::get<BlpJpeg>(blp.blpExt);
        ASSERT_EQ(ext.blpJpegData.size(), row.entries) << row.side << " n=" << row.n;
        for (std::size_t i = 0; i < row.entries; ++i) {
            EXPECT_FALSE(ext.blpJpegData[i].empty()) << row.side << " n=" << row.n << " entry " << i;
        }
        if (row.n == 1) {
            // With a count of 1 the later entries repeat the first stream, so for side 4 the third
            // entry is not a 1x1 image.
            EXPECT_EQ(jpegStream(ext, row.entries - 1), jpegStream(ext, 0));
        }

        testing::internal::CaptureStderr();
        const auto levels = decodeBlpMipmaps(ByteString::fromVector(encodeBlpJpeg(90, row.n, image)));
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(levels.has_value()) << levels.error();
        EXPECT_EQ(levels->size(), row.stored) << row.side << " n=" << row.n;
    }
}

TEST(BlpToStruct, PaletteEntriesAreBlueGreenRed255) {
    const ImageRGBA8 image(1, 1, {10, 20, 30, 7});
    const auto ext = std::get<BlpUncompressed1>(
        toBlpExt(BlpCompression::BlpCompressionUncompressed, BlpPictureType::UncompressedWithAlpha, 100, 0, image));
    ASSERT_FALSE(ext.blpU1Palette.empty());
    // {10, 20, 30, 7} turns into {30, 20, 10, 255}: red and blue change places, and the fourth
    // byte is 255 whatever the alpha, which goes to the alpha plane instead.
    EXPECT_EQ(ext.blpU1Palette[0], (PixelRGBA8{30, 20, 10, 255}));
    ASSERT_EQ(ext.blpU1MipMaps.size(), 1u);
    EXPECT_EQ(ext.blpU1MipMaps[0].second, ByteString::fromVector({7}));  // alpha passes unquantised
}

// ---------------------------------------------------------------------------------------
// Encoding functions.

TEST(BlpMipMapsUpTo, LevelCounts) {
    struct Row {
        int w, h;
        std::int64_t minimum, expected;
    };
    // The rows agree with the base-2 logarithm of the smaller side over the minimum, rounded up:
    // 100x50 gives log2(50) = 5.6, so 6, and 256 with 3 gives log2(85.3) = 6.4, so 7. A minimum
    // below 1 counts as 1, a minimum above the side gives a negative result, such as -2 for 4 with
    // 16, and an image without pixels gives 0.
    const std::vector<Row> rows = {
        {256, 256, 1, 8}, {256, 256, 2, 7}, {256, 256, 3, 7}, {256, 256, 4, 6}, {256, 256, 0, 8},
        {256, 256, -7, 8}, {100, 50, 1, 6}, {3, 3, 1, 2},     {3, 3, 2, 1},     {64, 32, 8, 2},
        {4, 4, 16, -2},   {1, 1, 1, 0},     {1, 1, 2, -1},    {300, 1, 1, 0},   {0, 5, 1, 0},
        {0, 0, 4, 0},
    };
    for (const Row& row : rows) {
        const DynamicImage image = ImageY8(row.w, row.h, Bytes(static_cast<std::size_t>(row.w) * row.h));
        EXPECT_EQ(mipMapsUpTo(row.minimum, image), row.expected) << row.w << "x" << row.h << " m=" << row.minimum;
    }
}

TEST(BlpEncode, EntryPointsAgreeWithTheStructureAndTheWriter) {
    const DynamicImage rgb = photo(20, 12), rgba = withAlpha(photo(20, 12), 99);
    for (const DynamicImage& image : {rgb, rgba}) {
        const Bytes with = encodeBlpUncompressedWithAlpha(3, image);
        // Both functions give the same bytes, for RGB and RGBA alike: whether an alpha plane is
        // written depends on the image kind, not on the function called.
        EXPECT_EQ(with, encodeBlpUncompressedWithoutAlpha(3, image));
        EXPECT_EQ(with, encodeBlp(3, toBlpStruct(BlpCompression::BlpCompressionUncompressed, 100, 3, image)));
        EXPECT_EQ(encodeBlpJpeg(70, 2, image),
                  encodeBlp(2, toBlpStruct(BlpCompression::BlpCompressionJPEG, 70, 2, image)));
    }
    // A count of 0 or less stores no level.
    EXPECT_EQ(encodeBlpUncompressedWithAlpha(0, rgb).size(), 1180u);
}

std::vector<DynamicImage> decodeQuietly(const Bytes& file) {
    testing::internal::CaptureStderr();
    auto levels = decodeBlpMipmaps(ByteString::fromVector(file));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(levels.has_value()) << levels.error();
    // After a failure the empty list lets the caller's own size assertion end the test before a
    // level is read.
    return levels ? *levels : std::vector<DynamicImage>{};
}

std::vector<std::uint8_t> rgbaBytes(const DynamicImage& image) {
    const auto data = std::get<ImageRGBA8>(image).data();
    return {data.begin(), data.end()};
}

TEST(BlpRoundTrip, PalettizedIsExactForFewColoursAtEveryLevel) {
    // 37x21 with 200 colours; alpha varies independently of the colour.
    const ImageRGBA8 source = generateImage<PixelRGBA8>(37, 21, [](int x, int y) {
        // All three colour channels are computed from c, so there are at most 200 colours, fewer
        // than the 256 palette entries, and none has to be approximated. Alpha has a plane of its
        // own and may take any value.
        const int c = (x * 3 + y * 5) % 200;
        return PixelRGBA8{static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(255 - c),
                          static_cast<std::uint8_t>(c * 7 % 256), static_cast<std::uint8_t>((x * 40 + y) % 256)};
    });
    const ImageRGBA8 opaque = pixelMap<PixelRGBA8>([](PixelRGBA8 p) { return PixelRGBA8{p.r, p.g, p.b, 255}; }, source);
    const DynamicImage rgb = pixelMap<PixelRGB8>([](PixelRGBA8 p) { return PixelRGB8{p.r, p.g, p.b}; }, source);
    struct Row {
        const char* name;
        DynamicImage image;
        ImageRGBA8 expected;  // a file without alpha plane decodes opaque
    };
    for (const Row& row : std::vector<Row>{{"with alpha", source, source}, {"without alpha", rgb, opaque}}) {
        const auto levels = decodeQuietly(encodeBlpUncompressedWithAlpha(16, row.image));
        const auto expected = createMipMapsIndexed(row.expected);
        ASSERT_EQ(levels.size(), expected.size()) << row.name;  // 37x21 down to 1x1
        for (std::size_t k = 0; k < levels.size(); ++k) {
            EXPECT_EQ(dynamicWidth(levels[k]), expected[k].width()) << row.name << " level " << k;
            EXPECT_EQ(dynamicHeight(levels[k]), expected[k].height()) << row.name << " level " << k;
            EXPECT_EQ(rgbaBytes(levels[k]), Bytes(expected[k].data().begin(), expected[k].data().end()))
                << row.name << " level " << k;
        }
    }
}

// Peak signal-to-noise ratio of the colour channels over the pixels whose source alpha
// is at least `minimumAlpha`.
double colourPsnr(const ImageRGBA8& decoded, const ImageRGBA8& source, int minimumAlpha = 0) {
    double squared = 0;
    std::size_t samples = 0;
    for (int y = 0; y < source.height(); ++y) {
        for (int x = 0; x < source.width(); ++x) {
            const PixelRGBA8 d = decoded.pixelAt(x, y), s = source.pixelAt(x, y);
            if (s.a < minimumAlpha) continue;
            // The bytes are promoted to int before subtracting, so a negative difference does not
            // wrap.
            for (const auto& [a, b] : {std::pair{d.r, s.r}, {d.g, s.g}, {d.b, s.b}}) squared += (a - b) * (a - b);
            samples += 3;
        }
    }
    // A mean squared error of 25, or 5 steps in every channel, gives 10 * log10(65025 / 25) = 34
    // decibels; 30 decibels allow an error of about 8 steps. Equal images divide by zero, which
    // gives infinity, and without a counted pixel the result is NaN, which fails the comparisons
    // made with it.
    return 10 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(samples)));
}

TEST(BlpRoundTrip, JpegKeepsAPhotoAbove30Decibels) {
    const ImageRGB8 source = photo(64, 64);
    // For 64x64 the result of mipMapsUpTo is 6, used here as a number of levels, so the chain ends
    // at 2x2 and the 1x1 image is left out.
    const auto levels = decodeQuietly(encodeBlpJpeg(90, mipMapsUpTo(1, source), source));
    ASSERT_EQ(levels.size(), 6u);  // 64 down to 2
    EXPECT_EQ(dynamicWidth(levels[5]), 2);
    const ImageRGBA8& decoded = std::get<ImageRGBA8>(levels[0]);
    for (std::size_t i = 0; i < source.pixelCount(); ++i) ASSERT_GE(decoded.data()[4 * i + 3], 250) << "pixel " << i;
    EXPECT_GT(colourPsnr(decoded, withAlpha(source, 255)), 30.0);
}

TEST(BlpRoundTrip, JpegKeepsTheColourOfSemiTransparentPixels) {
    // An icon with soft edges: alpha falls from the centre outwards while the colour
    // stays bright, so most edge pixels have colour channels above their alpha.
    const ImageRGB8 colour = photo(64, 64);
    const ImageRGBA8 icon = generateImage<PixelRGBA8>(64, 64, [&](int x, int y) {
        const PixelRGB8 c = colour.pixelAt(x, y);
        // 31.5 is the middle between pixels 0 and 63. Alpha is 255 up to a distance of 5 and 0
        // from 33.3 on; the corners, 44.5 away, would be at -101 without the clamp.
        const double distance = std::hypot(x - 31.5, y - 31.5);
        return PixelRGBA8{c.r, c.g, c.b, static_cast<std::uint8_t>(std::clamp(300.0 - 9.0 * distance, 0.0, 255.0))};
    });
    const ImageRGBA8 white = generateImage<PixelRGBA8>(16, 16, [](int, int) { return PixelRGBA8{255, 255, 255, 255}; });
    const auto decode = [](const ImageRGBA8& image) {
        testing::internal::CaptureStderr();
        auto decoded = decodeBlp(ByteString::fromVector(encodeBlpJpeg(90, mipMapsUpTo(1, image), image)));
        testing::internal::GetCapturedStderr();
        EXPECT_TRUE(decoded.has_value()) << decoded.error();
        return decoded ? std::get<ImageRGBA8>(*decoded) : ImageRGBA8();
    };

    const ImageRGBA8 decoded = decode(icon);
    ASSERT_EQ(decoded.width(), 64);
    EXPECT_GT(colourPsnr(decoded, icon, 24), 30.0);
    expectEveryPixel(64, 64, [&](int x, int y) {
        const int error = std::abs(decoded.pixelAt(x, y).a - icon.pixelAt(x, y).a);
        // An empty string marks a pixel as good; other text describes what is wrong with it.
        return error <= 8 ? std::string{} : " alpha is off by " + std::to_string(error);
    });
    const ImageRGBA8 whiteBack = decode(white);
    ASSERT_EQ(whiteBack.width(), 16);
    expectEveryPixel(16, 16, [&](int x, int y) {
        const PixelRGBA8 p = whiteBack.pixelAt(x, y);
        return p == PixelRGBA8{255, 255, 255, 255} ? std::string{}
                                                   : " is " + std::to_string(p.r) + "," + std::to_string(p.g) + "," +
                                                         std::to_string(p.b) + "," + std::to_string(p.a);
    });
}

// ---------------------------------------------------------------------------------------
// Writing files.

class BlpWrite : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        for (int attempt = 0; dir.empty(); ++attempt) {
            ASSERT_LT(attempt, 100);
            const fs::path candidate = fs::temp_directory_path() / ("blp-write-" + std::to_string(random()));
            // create_directory returns false when the directory is already there, so dir is set
            // only to one this test has made, and TearDown can remove it whole. After 100 failed
            // attempts the assertion gives up.
            if (fs::create_directory(candidate)) dir = candidate;
        }
    }
    void TearDown() override { fs::remove_all(dir); }

    static Bytes contentOf(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {})); }

    fs::path dir;
};

// An image the JPEG encoder refuses, to make encoding fail after the file was opened.
const DynamicImage unencodable = ImageRGBA8(0, 0, {});

TEST_F(BlpWrite, WritesTheEncodedBytesOverAnExistingFile) {
    const fs::path target = dir / "out.blp";
    // The unnamed stream closes at the end of the statement, so the old content is in the file
    // before the writer runs.
    std::ofstream(target) << "old content that is longer than nothing";
    const DynamicImage image = withAlpha(photo(8, 8), 200);
    writeBlpUncompressedWithAlpha(target.string(), 0, image);
    EXPECT_EQ(contentOf(target), encodeBlpUncompressedWithAlpha(0, image));
    writeBlpJpeg(target.string(), 80, 2, image);
    EXPECT_EQ(contentOf(target), encodeBlpJpeg(80, 2, image));
    writeBlpUncompressedWithoutAlpha(target.string(), 1, image);
    EXPECT_EQ(contentOf(target), encodeBlpUncompressedWithoutAlpha(1, image));
    EXPECT_EQ(entries(), 1u);  // no temporary left behind
}

TEST_F(BlpWrite, AFailedEncodeKeepsTheOldContent) {
    const fs::path target = dir / "out.blp";
    std::ofstream(target) << "old";
    EXPECT_ANY_THROW(writeBlpJpeg(target.string(), 90, 0, unencodable));
    EXPECT_EQ(contentOf(target), (Bytes{'o', 'l', 'd'}));
    // The failed write must not leave a second file beside the target.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(BlpWrite, AnUnwritableDestinationFailsBeforeEncoding) {
    // The encode would throw something else; IoError shows the destination was tried first.
    fs::create_directory(dir / "sub");
    EXPECT_THROW(writeBlpJpeg((dir / "sub").string(), 90, 0, unencodable), IoError);
    // A missing parent directory is not created, as the entry count at the end confirms: it finds
    // sub alone.
    EXPECT_THROW(writeBlpJpeg((dir / "missing" / "out.blp").string(), 90, 0, unencodable), IoError);
    EXPECT_TRUE(fs::is_directory(dir / "sub"));
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
