// Bad input for every reader: empty, cut short, foreign, declaring more than it holds,
// and BLP1 level tables that overlap, repeat or point where they should not.
#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Codec/Picture/Blp.hpp"
#include "Codec/Picture/Bmp.hpp"
#include "Codec/Picture/FileIO.hpp"
#include "Codec/Picture/Gif.hpp"
#include "Codec/Picture/Jpeg.hpp"
#include "Codec/Picture/Png.hpp"
#include "Codec/Picture/Tiff.hpp"
#include "test_support.hpp"

namespace {

using namespace Codec::Picture;
using testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------
// Readers and inputs.

using Decode = std::function<std::expected<DynamicImage, std::string>(const Bytes&)>;

// One row per format. The name doubles as a key: the foreign-input loop compares it with the
// fixture names to leave out a reader's own file, so names must be unique.
struct Reader {
    std::string name;
    Decode decode;
    std::string fixture;  // a valid file of the format, under tests/data
};

// BLP decodes write their structure rendering; the tests only want the result.
std::expected<DynamicImage, std::string> quietBlp(const Bytes& bytes) {
    // gtest keeps one stderr capture open at a time, so the capture is ended here before
    // returning, and its text is dropped. A capture left open would abort the next CaptureStderr
    // call.
    testing::internal::CaptureStderr();
    auto image = Blp::decodeBlp(ByteString::copyOf(bytes));
    testing::internal::GetCapturedStderr();
    return image;
}

// Built on the first call and shared afterwards. Callers index by address against this one vector,
// so it must stay a static returned by reference, and its order decides the order of the fixtures.
const std::vector<Reader>& readers() {
    static const std::vector<Reader> all = {
        {"PNG", [](const Bytes& b) { return decodePng(b); }, "png/rgba16.png"},
        {"JPEG", [](const Bytes& b) { return decodeJpeg(b); }, "jpeg/progressive.jpg"},
        {"TIFF", [](const Bytes& b) { return decodeTiff(b); }, "tiff/grey16_lzw.tif"},
        {"GIF", [](const Bytes& b) { return decodeGif(b); }, "gif/interlaced.gif"},
        {"BMP", [](const Bytes& b) { return decodeBmp(b); }, "bmp/rle8.bmp"},
        {"BLP1", quietBlp, "peer/writer-palette-8x4.blp"},
    };
    return all;
}

// `relative` is taken from the test data directory that the ORVANE_TEST_DATA macro names. The copy
// into a plain vector lets tests cut and join the bytes freely.
Bytes readData(const std::string& relative) {
    const ByteString bytes = readWholeFile(std::string(ORVANE_TEST_DATA) + "/" + relative);
    return Bytes(bytes.begin(), bytes.end());
}

// Taking `a` by value lets a chain such as le16(42) + le32(8) + ... extend one temporary buffer
// and move it on, while a named left operand is copied and stays unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Each cast keeps the low 8 bits of its shifted value, lowest byte first: 1180 is 0x049C and
// becomes 9C 04 00 00. The result does not depend on the host's byte order.
Bytes le32(std::uint32_t v) {
    return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}
// Takes 32 bits so that callers need no cast, but keeps the low 16 only; a value above 65535 loses
// its upper half without notice.
Bytes le16(std::uint32_t v) { return {std::uint8_t(v), std::uint8_t(v >> 8)}; }
// Highest byte first, as PNG stores chunk lengths, sizes and checksums.
Bytes be32(std::uint32_t v) {
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }
// Distinct values show in a decoded result which file byte was read. They wrap after 255, so
// counting(0, 1000) repeats 0 to 255, and counting(10, 12) gives 10 to 21.
Bytes counting(std::uint8_t from, std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(from + i);
    return b;
}

// Gives each reader the empty file, its own fixture cut at four places, and then the fixtures of
// the other formats together with the malformed BLP2 files.
TEST(BadInput, EveryReaderRefusesEmptyCutAndForeignInput) {
    std::vector<std::pair<std::string, Bytes>> fixtures;
    // The readers' fixtures go in first and in reader order, so that fixture i belongs to reader
    // i. The BLP2 files must come after them, since a directory is listed in no fixed order.
    for (const Reader& r : readers()) fixtures.emplace_back(r.name, readData(r.fixture));
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ORVANE_TEST_DATA) + "/peer")) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("blp2-malformed-")) fixtures.emplace_back(name, readData("peer/" + name));
    }
    // Pins the number of BLP2 files at seven. Without it, a missing or renamed file would silently
    // shrink the test.
    ASSERT_EQ(fixtures.size(), readers().size() + 7);

    for (const Reader& reader : readers()) {
        SCOPED_TRACE(reader.name);
        const auto refused = [&](const Bytes& input, const std::string& what) {
            const auto image = reader.decode(input);
            // ASSERT returns from this lambda only, so one accepted input does not stop the
            // remaining checks, yet error() is not reached when there is an image instead of an
            // error.
            ASSERT_FALSE(image) << what << " decoded";
            EXPECT_FALSE(image.error().empty()) << what;
        };
        refused({}, "the empty file");
        // The reader's distance from the start of the static vector is its index, which is also
        // the index of its fixture. This holds because `reader` is a reference into that vector
        // and not a copy.
        const Bytes& own = fixtures[static_cast<std::size_t>(&reader - readers().data())].second;
        // The fixed cuts fall within or soon after the leading headers, the half cut further into
        // the data. A fixture must be at least 20 bytes long, or the iterator range would run past
        // its end.
        for (const std::size_t cut : {std::size_t{1}, std::size_t{7}, std::size_t{20}, own.size() / 2}) {
            refused(Bytes(own.begin(), own.begin() + static_cast<std::ptrdiff_t>(cut)), "cut at " + std::to_string(cut));
        }
        for (const auto& [name, bytes] : fixtures) {
            // BLP2 entries carry their file names, which match no reader's name, so the BLP1
            // reader gets them too.
            if (name != reader.name) refused(bytes, name);
        }
    }
}

TEST(BadInput, Blp2FilesAreRefusedAsBlp1WithoutARendering) {
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ORVANE_TEST_DATA) + "/peer")) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("blp2-malformed-")) continue;
        testing::internal::CaptureStderr();
        const auto levels = Blp::decodeBlpMipmaps(readWholeFile(entry.path().string()));
        // Reading the capture also ends it, so this has to come before the ASSERT below, which may
        // leave the test. An empty text shows that the version tag was refused before any
        // rendering was written.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << name;
        ASSERT_FALSE(levels) << name;
        EXPECT_EQ(levels.error(), "BLP1 version tag: string") << name;
    }
}

// ---------------------------------------------------------------------------------------
// Tiny files that declare huge images. Each reader must refuse them before allocating,
// naming the declared size: beyond the pixel cap, or within it but far beyond what the
// file's bytes can hold.

Bytes pngChunk(std::string_view type, const Bytes& data) {
    // The PNG checksum covers the type and the data but not the length, and the length counts the
    // data alone. Both must be right, or a reader could refuse the chunk for that instead of the
    // image size.
    Bytes typed = text(type) + data;
    const auto crc = static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size())));
    return be32(static_cast<std::uint32_t>(data.size())) + typed + be32(crc);
}

// An 8-bit RGB file, well formed except that its pixel data inflates to just 64 bytes. At
// 10000x10000 the rows would need 10000 * (1 + 30000) bytes, counting one filter byte per row.
Bytes png(std::uint32_t w, std::uint32_t h) {
    Bytes raw(64, 0), packed(compressBound(raw.size()));
    // compress() reads this as the room in `packed` and overwrites it with the bytes used, hence
    // the resize after it.
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, raw.data(), raw.size());
    packed.resize(packedSize);
    return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'} +
           pngChunk("IHDR", be32(w) + be32(h) + Bytes{8, 2, 0, 0, 0}) + pngChunk("IDAT", packed) +
           pngChunk("IEND", {});
}

// The grey JPEG fixture with the size in its frame header replaced.
Bytes jpeg(std::uint16_t w, std::uint16_t h) { return TestSupport::withFrameSize(readData("jpeg/grey.jpg"), w, h); }

// An uncompressed 8-bit grey TIFF with one strip of 4 bytes.
Bytes tiff(std::uint32_t w, std::uint32_t h) {
    // One 12-byte directory entry: id, type, a count of 1 and a four-byte value field. A 16-bit
    // value fills the first two bytes of that field and zeros pad the rest.
    const auto tag = [](std::uint32_t id, std::uint32_t type, std::uint32_t value) {
        return le16(id) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
    };
    // `pixels` is the offset of the strip: 8 header bytes, 2 for the entry count, 9 * 12 for the
    // entries and 4 for the next-directory offset make 122. `entries` must match the number of
    // tags below, or the offset is wrong.
    constexpr std::uint32_t shortType = 3, longType = 4, entries = 9, pixels = 8 + 2 + entries * 12 + 4;
    // Entries stand in ascending id order, as TIFF requires. Rows per strip (278) equals the
    // height, so one strip claims the whole image while its byte count (279) says 4.
    return text("II") + le16(42) + le32(8) + le16(entries) + tag(256, longType, w) + tag(257, longType, h) +
           tag(258, shortType, 8) + tag(259, shortType, 1) + tag(262, shortType, 1) + tag(273, longType, pixels) +
           tag(277, shortType, 1) + tag(278, longType, h) + tag(279, longType, 4) + le32(0) + Bytes(4, 0);
}

// The logical screen and the single image block both declare w x h, so the two sizes agree and
// only the two bytes of compressed data fall short.
Bytes gif(std::uint16_t w, std::uint16_t h) {
    return text("GIF89a") + le16(w) + le16(h) + Bytes{0x80, 0, 0} + Bytes{0, 0, 0, 255, 255, 255} + Bytes{0x2C} +
           le16(0) + le16(0) + le16(w) + le16(h) + Bytes{0, 2, 2, 0x44, 0x01, 0, 0x3B};
}

// The pixels start at 54, after a 14-byte file header and a 40-byte info header, and 4 pixel bytes
// bring the file to 58. Height is a signed field in BMP, so 0x80000000 has the magnitude
// 2147483648, one more than an int holds.
Bytes bmp(std::uint32_t w, std::uint32_t h) {
    return text("BM") + le32(58) + le32(0) + le32(54) + le32(40) + le32(w) + le32(h) + le16(1) + le16(24) + le32(0) +
           le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0) + Bytes(4, 0);
}

// ---------------------------------------------------------------------------------------
// BLP1 files: the fixed part, then the payload head (JPEG header or palette), then data.

struct Blp1 {
    // As used here, 1 goes with a palette and index bytes, and 0 with a JPEG header and JPEG data.
    std::uint32_t compression = 1;
    std::uint32_t width = 2, height = 2;
    // blp1() declares 8 alpha bits for type 3 and none for other types.
    std::uint32_t type = 5;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;  // (offset, size) from slot 0
};

// The fixed part is 7 * 4 = 28 bytes plus two tables of 16 * 4, so `head` starts at 156. After a
// palette of 1024 bytes the data starts at 1180; after a JPEG header length and n header bytes it
// starts at 160 + n.
Bytes blp1(const Blp1& f, const Bytes& head, const Bytes& data) {
    Bytes b = text("BLP1") + le32(f.compression) + le32(f.type == 3 ? 8 : 0) + le32(f.width) + le32(f.height) +
              le32(f.type) + le32(5);
    // All offsets come first, then all sizes. Slots not given are written as zero, and entries
    // after the sixteenth are ignored.
    for (std::size_t i = 0; i < 16; ++i) b = b + le32(i < f.slots.size() ? f.slots[i].first : 0);
    for (std::size_t i = 0; i < 16; ++i) b = b + le32(i < f.slots.size() ? f.slots[i].second : 0);
    return b + head + data;
}

// Entry i is grey i, so a decoded pixel's red shows which index byte it came from.
Bytes greyPalette() {
    Bytes p;
    // Equal colour bytes make the result independent of their order. The fourth byte is 0, so a
    // decoder taking alpha from the palette would show up as a level that is not opaque.
    for (int i = 0; i < 256; ++i) p = p + Bytes{std::uint8_t(i), std::uint8_t(i), std::uint8_t(i), 0};
    return p;
}

Bytes palettized(const Blp1& f, const Bytes& data) { return blp1(f, greyPalette(), data); }

// A JPEG file whose one level is `stream` split after byte `split` into header and data.
Bytes blpJpeg(const Bytes& stream, std::size_t split) {
    const Bytes header(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(split));
    const Bytes data(stream.begin() + static_cast<std::ptrdiff_t>(split), stream.end());
    // 156 bytes of fixed part, 4 for the header length, then the header itself: a split at 100
    // puts the level at 260.
    const auto offset = static_cast<std::uint32_t>(160 + split);
    return blp1({.compression = 0, .type = 2, .slots = {{offset, static_cast<std::uint32_t>(data.size())}}},
                le32(static_cast<std::uint32_t>(split)) + header, data);
}

// One file and the reader that must refuse it. Unlike Reader, it carries the finished bytes, since
// the declared size differs from row to row.
struct HugeRow {
    std::string name;
    std::function<std::expected<DynamicImage, std::string>(const Bytes&)> decode;
    Bytes file;
    std::string size;  // as the message must name it
};

TEST(BadInput, TinyFilesDeclaringHugeImagesAreRefusedNamingTheSize) {
    const Decode pngs = [](const Bytes& b) { return decodePng(b); };
    const Decode jpegs = [](const Bytes& b) { return decodeJpeg(b); };
    const Decode tiffs = [](const Bytes& b) { return decodeTiff(b); };
    const Decode gifs = [](const Bytes& b) { return decodeGif(b); };
    const Decode bmps = [](const Bytes& b) { return decodeBmp(b); };
    // The cap is 2^28 = 268435456 pixels. 100000x100000 is 10^10 and exceeds it, while 10000x10000
    // is 10^8 and passes, so there the refusal has to come from comparing the size with the file's
    // bytes.
    const std::vector<HugeRow> rows = {
        {"PNG beyond the cap", pngs, png(100000, 100000), "100000x100000"},
        {"PNG beyond its data", pngs, png(10000, 10000), "10000x10000"},
        {"JPEG beyond the cap", jpegs, jpeg(65500, 65500), "65500x65500"},
        {"JPEG beyond its data", jpegs, jpeg(10000, 10000), "10000x10000"},
        {"TIFF beyond the cap", tiffs, tiff(100000, 100000), "100000x100000"},
        {"TIFF beyond its data", tiffs, tiff(10000, 10000), "10000x10000"},
        {"GIF beyond the cap", gifs, gif(65535, 65535), "65535x65535"},
        {"GIF beyond its data", gifs, gif(10000, 10000), "10000x10000"},
        {"BMP beyond the cap", bmps, bmp(100000, 100000), "100000x100000"},
        {"BMP beyond its data", bmps, bmp(10000, 10000), "10000x10000"},
        {"BMP of a side beyond int and no pixel", bmps, bmp(0, 0x80000000u), "0x2147483648"},
        {"BLP1 palettized beyond the cap", quietBlp,
         palettized({.width = 4294967295u, .height = 4294967295u, .slots = {{1180, 4}}}, Bytes(4, 0)),
         "4294967295x4294967295"},
        {"BLP1 palettized beyond its data", quietBlp,
         palettized({.width = 10000, .height = 10000, .slots = {{1180, 4}}}, Bytes(4, 0)), "10000x10000"},
        {"BLP1 JPEG level beyond the cap", quietBlp, blpJpeg(jpeg(65500, 65500), 100), "65500x65500"},
        {"BLP1 JPEG level beyond its data", quietBlp, blpJpeg(jpeg(10000, 10000), 100), "10000x10000"},
    };
    for (const HugeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Guards the premise that the file is tiny. The largest palettized one has 1180 + 4 = 1184
        // bytes.
        EXPECT_LT(row.file.size(), std::size_t{1300});
        const auto image = row.decode(row.file);
        // The streamed text is evaluated only when the assertion fails, which is when `image`
        // holds a value, so dereferencing it is valid there.
        ASSERT_FALSE(image) << "decoded as " << dynamicWidth(*image) << "x" << dynamicHeight(*image);
        EXPECT_THAT(image.error(), HasSubstr(row.size));
    }
}

// ---------------------------------------------------------------------------------------
// BLP1 level tables through the decoder. A level is read from its offset only when that
// lies ahead of what was read before; it must then be decoded from its own bytes alone.

// Every level as "WxH" and its pixels' red values, alpha values where not all 255 (other
// kinds than RGBA8 as "WxH kind"); or the error.
// `item` after `text`, with `separator` between them when `text` is not empty.
void append(std::string& text, const char* separator, const std::string& item) {
    if (!text.empty()) text += separator;
    text += item;
}

// Turns a decode into one string, so that a table row can state sizes, pixels or the error in a
// single comparison.
std::string levelsOf(const Bytes& file) {
    testing::internal::CaptureStderr();
    const auto levels = Blp::decodeBlpMipmaps(ByteString::copyOf(file));
    testing::internal::GetCapturedStderr();
    if (!levels) return "error: " + levels.error();
    std::string out;
    for (const DynamicImage& level : *levels) {
        append(out, " ", std::to_string(dynamicWidth(level)) + "x" + std::to_string(dynamicHeight(level)));
        const auto* image = std::get_if<ImageRGBA8>(&level);
        if (image == nullptr) {
            append(out, " ", std::string(dynamicKindName(level)));
            continue;
        }
        std::string reds, alphas;
        bool opaque = true;
        // Steps over four components per RGBA8 pixel: offset 0 is red, which equals the index byte
        // under greyPalette(), and offset 3 is alpha.
        for (std::size_t i = 0; i < image->data().size(); i += 4) {
            append(reds, ",", std::to_string(image->data()[i]));
            append(alphas, ",", std::to_string(image->data()[i + 3]));
            opaque = opaque && image->data()[i + 3] == 255;
        }
        append(out, " ", reds);
        // Alphas are printed for the whole level once a single one differs from 255, so an
        // expected text without " a " also asserts full opacity.
        if (!opaque) append(out, " a ", alphas);
    }
    return out;
}

struct LayoutRow {
    std::string name;
    Bytes file;
    std::string expected;
};

TEST(BadInput, Blp1LevelTablesDecodeFromTheBytesTheyReach) {
    // The file therefore ends at 1192, and a pixel of value v came from offset 1170 + v.
    const Bytes tail = counting(10, 12);  // bytes 10, 11, ... from offset 1180
    std::vector<std::pair<std::uint32_t, std::uint32_t>> repeated(16, {1180, 4});
    const Bytes grey = readData("jpeg/grey.jpg");
    // An offset behind the read position is not followed: after {1180, 4} the slot {1181, 1} reads
    // byte 1184, value 14. With alpha, half the size rounded down is the index count: 9 gives 4
    // indices and then alphas, 7 gives 3 and is too short, and 20 gives 10 indices but leaves 2
    // bytes for alpha.
    const std::vector<LayoutRow> rows = {
        {"offset into the fixed part", palettized({.slots = {{8, 4}}}, tail), "2x2 10,11,12,13"},
        {"offset into the palette", palettized({.slots = {{300, 4}}}, tail), "2x2 10,11,12,13"},
        {"overlapping levels follow each other", palettized({.slots = {{1180, 4}, {1181, 1}}}, tail),
         "2x2 10,11,12,13 1x1 14"},
        {"second level before the first", palettized({.slots = {{1184, 4}, {1180, 1}}}, tail),
         "2x2 14,15,16,17 1x1 18"},
        {"one pair in every slot is one level", palettized({.slots = repeated}, tail), "2x2 10,11,12,13"},
        {"level short of its pixels, bytes after it", palettized({.slots = {{1180, 3}}}, tail),
         "error: Level 0 of 2x2 pixels needs 4 index bytes, the file holds 3"},
        {"alpha level short of its pixels", palettized({.type = 3, .slots = {{1180, 7}}}, tail),
         "error: Level 0 of 2x2 pixels needs 4 index bytes, the file holds 3"},
        {"odd alpha level", palettized({.type = 3, .slots = {{1180, 9}}}, tail), "2x2 10,11,12,13 a 14,15,16,17"},
        {"offset past the end", palettized({.slots = {{5000, 4}}}, tail), "error: not enough input"},
        {"offset at the end", palettized({.slots = {{1192, 1}}}, tail), "error: index list: not enough input"},
        {"size past the end", palettized({.slots = {{1180, 13}}}, tail), "error: index list: not enough input"},
        {"alpha past the end", palettized({.type = 3, .slots = {{1180, 20}}}, tail),
         "error: alpha list: not enough input"},
        {"index past the end at the largest size", palettized({.type = 3, .slots = {{1180, 4294967295u}}}, tail),
         "error: index list: not enough input"},
        {"largest offset and size", palettized({.slots = {{4294967295u, 4294967295u}}}, tail),
         "error: not enough input"},
        {"no palette", blp1({.slots = {{1180, 4}}}, counting(0, 1000), {}), "error: not enough input"},
        {"JPEG level offset into its header", blp1({.compression = 0, .type = 2, .slots = {{20, 71}}},
                                                    le32(100) + Bytes(grey.begin(), grey.begin() + 100),
                                                    Bytes(grey.begin() + 100, grey.end())),
         "16x8 ImageY8"},
        {"JPEG header past the end", blp1({.compression = 0, .type = 2, .slots = {}}, le32(4294967295u), grey),
         "error: blp jpeg > jpeg header: not enough input"},
        {"JPEG level past the end", blp1({.compression = 0, .type = 2, .slots = {{160, 172}}}, le32(0), grey),
         "error: blp jpeg: not enough input"},
    };
    for (const LayoutRow& row : rows) EXPECT_EQ(levelsOf(row.file), row.expected) << row.name;
}

TEST(BadInput, Blp1JpegLevelsThatAreNotJpegFailWithTheDecodersMessage) {
    const Bytes grey = readData("jpeg/grey.jpg");
    // Keeps the start of the stream but ends it early; the layout rows above need 100 + 71 bytes
    // for the whole image.
    Bytes cut(grey.begin(), grey.begin() + 120);
    for (const Bytes& level : {text("not a JPEG stream"), cut, Bytes{0xFF, 0xD8}}) {
        // The shared header has length 0, so the level starts right after that length, at 160, and
        // has to stand as a JPEG stream by itself.
        const std::string got = levelsOf(
            blp1({.compression = 0, .type = 2, .slots = {{160, static_cast<std::uint32_t>(level.size())}}}, le32(0),
                 level));
        // "error: " is 7 characters long, so a longer text means the decoder gave a message of its
        // own. The wording is left open.
        EXPECT_TRUE(got.starts_with("error: ") && got.size() > 7) << got;
    }
}

}  // namespace
