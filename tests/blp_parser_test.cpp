/*
 * Builds BLP1 files byte by byte in memory, runs parseBlp on them and compares the outcome as
 * plain text. A Header becomes the fixed part, jpegFile or palettized brings it to a chosen total
 * length, and outcome turns the parse into a one-line layout or the error message. The layout
 * gives positions within the input, so the rows also check that parsed byte strings are views and
 * not copies. The final tests read files from the test data directory instead.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "Codec/Picture/Blp/Internal/Parser.hpp"
#include "Codec/Picture/FileIO.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp::Internal;

// ---------------------------------------------------------------------------------------
// A tiny builder of BLP1 bytes.

using Bytes = std::vector<std::uint8_t>;

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Little-endian: the casts keep the low eight bits of the shifted value, so 0x04030201 becomes the
// bytes 1, 2, 3, 4.
Bytes dw(std::uint32_t v) {
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// n bytes that differ from their neighbours, so a misplaced view shows.
Bytes filler(std::size_t n) {
    Bytes b(n);
    // Gives 1, 8, 15 and so on modulo 256; as 7 is odd, a value comes back only after 256 bytes.
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return b;
}

// The first n bytes, or the bytes followed by filler up to n.
Bytes sized(Bytes b, std::size_t n) {
    if (b.size() >= n) return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    return b + filler(n - b.size());
}

// The rows use designated initializers, which must follow the declaration order, so reordering
// these members breaks them. Fields left out describe an 8x4 picture of type 5 with compression 0
// and no levels.
struct Header {
    std::uint32_t compression = 0;
    std::uint32_t flags = 0;
    std::uint32_t width = 8;
    std::uint32_t height = 4;
    std::uint32_t type = 5;
    std::uint32_t subtype = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slots = {};  // (offset, size) from slot 0; the rest empty
};

// The 156-byte fixed part.
Bytes fixedPart(const Header& h) {
    Bytes b = text("BLP1") + dw(h.compression) + dw(h.flags) + dw(h.width) + dw(h.height) + dw(h.type) + dw(h.subtype);
    // Offsets and sizes are two separate tables, not pairs: the offsets fill bytes 28 to 91, the
    // sizes bytes 92 to 155. A slot without an entry is written as 0 in both.
    for (std::size_t i = 0; i < 16; ++i) b = b + dw(i < h.slots.size() ? h.slots[i].first : 0);
    for (std::size_t i = 0; i < 16; ++i) b = b + dw(i < h.slots.size() ? h.slots[i].second : 0);
    return b;
}

// A JPEG file whose header length is `headerLength`, `total` bytes long.
Bytes jpegFile(Header h, std::uint32_t headerLength, std::size_t total) {
    // The length word sits at 156, so JPEG header bytes start at 160. It is not checked against
    // total, which lets a row claim 4 GiB in a 400-byte file.
    return sized(fixedPart(h) + dw(headerLength), total);
}

// A palettized file `total` bytes long.
Bytes palettized(Header h, std::size_t total) {
    // Changes the by-value copy, not the caller's header. The 256 palette entries of four bytes
    // run from 156 to 1180, which is why levels are mostly placed from 1180 on.
    h.compression = 1;
    return sized(fixedPart(h), total);
}

// ---------------------------------------------------------------------------------------
// What a parse yields, as one comparable text: the header fields, then each byte string as
// "offset+length" within the input ("!" marks one that does not share the input's buffer).

std::string where(const ByteString& view, const ByteString& input) {
    const std::string shared = view.sharesBufferWith(input) ? "" : "!";
    return shared + std::to_string(view.data() - input.data()) + "+" + std::to_string(view.size());
}

// Writes the header fields, then the payload marked jpeg, u1 or u2, for example
// "BlpCompressionJPEG [] 8x4 JPEGType 0 jpeg 160+10 [170+20]". The expected strings depend on this
// exact format.
std::string layout(const BlpStruct& s, const ByteString& input) {
    std::string out = show(s.blpCompression) + " " + show(s.blpFlags) + " " + std::to_string(s.blpWidth) + "x" +
                      std::to_string(s.blpHeight) + " " + show(s.blpPictureType) + " " +
                      std::to_string(s.blpPictureSubType) + " ";
    auto join = [&](const auto& levels, auto&& one) {
        std::string list = "[";
        for (const auto& level : levels) {
            if (list.size() > 1) list += ' ';
            list += one(level);
        }
        return list + "]";
    };
    auto view = [&](const ByteString& b) { return where(b, input); };
    if (const auto* jpeg = std::get_if<BlpJpeg>(&s.blpExt)) {
        return out + "jpeg " + view(jpeg->blpJpegHeader) + " " + join(jpeg->blpJpegData, view);
    }
    if (const auto* u1 = std::get_if<BlpUncompressed1>(&s.blpExt)) {
        return out + "u1 " + std::to_string(u1->blpU1Palette.size()) + " " +
               join(u1->blpU1MipMaps, [&](const auto& p) { return view(p.first) + "," + view(p.second); });
    }
    // std::get throws when the payload is some other alternative, so a new kind in the variant
    // would fail the test here and not be printed as u2.
    const auto& u2 = std::get<BlpUncompressed2>(s.blpExt);
    return out + "u2 " + std::to_string(u2.blpU2Palette.size()) + " " + join(u2.blpU2MipMaps, view);
}

// The layout of a successful parse, or the error message.
std::string outcome(const Bytes& bytes) {
    // layout must get the same ByteString that was parsed, because the offsets are measured from
    // its buffer.
    const ByteString input = ByteString::fromVector(bytes);
    const auto result = parseBlp(input);
    return result ? layout(*result, input) : result.error();
}

struct Row {
    const char* name;
    Bytes input;
    std::string expected;
};

void expectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) EXPECT_EQ(outcome(row.input), row.expected) << row.name;
}

const Header jpegHeader{.compression = 0, .type = 2, .slots = {{170, 20}}};
const Header u1Header{.compression = 1, .flags = 8, .type = 3, .slots = {{1180, 8}}};
const Header u2Header{.compression = 1, .type = 5, .slots = {{1180, 4}}};

// ---------------------------------------------------------------------------------------

TEST(BlpParser, RefusesRejectedValues) {
    // A wrong value is reported at its own field even where later bytes are missing: tag plus
    // compression 2 is just 8 bytes, yet the message names the compression. "BLX" gets the tag
    // message, since further bytes could not turn it into "BLP1". Skipping to an offset equal to
    // the input's length succeeds; the failure then comes from reading the level, as "index list"
    // shows.
    expectRows({
        {"short input not a prefix", text("BLX"), "BLP1 version tag: string"},
        {"last tag byte differs", text("BLP2") + filler(200), "BLP1 version tag: string"},
        {"first tag byte differs", text("CLP1") + filler(200), "BLP1 version tag: string"},
        {"compression 2, rest missing", text("BLP1") + dw(2), "compression: Failed reading: Unknown compression 2"},
        {"largest compression", text("BLP1") + dw(4294967295u),
         "compression: Failed reading: Unknown compression 4294967295"},
        {"picture type 0", fixedPart({.type = 0}), "picture type: Failed reading: Unknown picture type 0"},
        {"picture type 6, rest missing", sized(fixedPart({.type = 6}), 24),
         "picture type: Failed reading: Unknown picture type 6"},
        {"palettized with JPEG type", palettized({.type = 2, .slots = {{1180, 4}}}, 1184),
         "Failed reading: JPEG type with Uncompressed type mix"},
        {"jpeg header length of 4 GiB", jpegFile(jpegHeader, 4294967295u, 400),
         "blp jpeg > jpeg header: not enough input"},
        {"jpeg level offset beyond the end", jpegFile({.slots = {{500, 1}}}, 0, 400), "blp jpeg: not enough input"},
        {"jpeg level at the input's end", jpegFile({.slots = {{400, 1}}}, 0, 400), "blp jpeg: not enough input"},
        {"alpha level at the input's end", palettized({.type = 3, .slots = {{1200, 2}}}, 1200),
         "index list: not enough input"},
        {"no alpha: data past the end", palettized(u2Header, 1183), "index list: not enough input"},
    });
}

// Every proper prefix of a file that ends with its last level fails in the field it cuts.
TEST(BlpParser, RefusesEveryTruncation) {
    struct Field {
        std::size_t end;
        std::string message;
    };
    const std::vector<Field> fixedFields = {
        {4, "BLP1 version tag: not enough input"}, {8, "compression: not enough input"},
        {12, "flags: not enough input"},           {16, "width: not enough input"},
        {20, "height: not enough input"},          {24, "picture type: not enough input"},
        {28, "picture subtype: not enough input"}, {92, "mipmaps offsets: not enough input"},
        {156, "mipmaps sizes: not enough input"},
    };
    auto sweep = [&](const char* name, const Bytes& file, std::vector<Field> fields) {
        fields.insert(fields.begin(), fixedFields.begin(), fixedFields.end());
        // The last field has to end with the file; this keeps field inside the vector in the loop
        // below, where n stays under file.size().
        ASSERT_EQ(fields.back().end, file.size());
        // field moves forward as n grows. At n = 4 the tag is complete, so the while loop steps on
        // and the compression message is expected.
        for (std::size_t n = 0, field = 0; n < file.size(); ++n) {
            while (n >= fields[field].end) ++field;
            EXPECT_EQ(outcome(sized(file, n)), fields[field].message) << name << " cut to " << n;
        }
        EXPECT_TRUE(parseBlp(ByteString::fromVector(file))) << name;
    };
    sweep("jpeg", jpegFile(jpegHeader, 10, 190),
          {{160, "blp jpeg > jpeg header size: not enough input"},
           {170, "blp jpeg > jpeg header: not enough input"},
           {190, "blp jpeg: not enough input"}});
    // The 8-byte level splits into 4 index and 4 alpha bytes, ending at 1184 and 1188; the 4-byte
    // level at 1200 splits into 2 and 2. Cuts in the palette and in the gap from 1188 to 1200 give
    // the bare message without a field name.
    sweep("alpha", palettized({.flags = 8, .type = 3, .slots = {{1180, 8}, {1200, 4}}}, 1204),
          {{1180, "not enough input"},
           {1184, "index list: not enough input"},
           {1188, "alpha list: not enough input"},
           {1200, "not enough input"},
           {1202, "index list: not enough input"},
           {1204, "alpha list: not enough input"}});
}

// The JPEG rows have header length 0 and no levels, so their payload text stays the same. Of the
// flags just bit 3 (value 8) counts: 0xFFFFFFFF yields one flag, 0xFFFFFFF7 none. Types 3 and 4
// both come out as UncompressedWithAlpha.
TEST(BlpParser, ReadsHeaderFields) {
    auto jpegWith = [](Header h) { return jpegFile(h, 0, 160); };
    const std::string jpeg = "BlpCompressionJPEG ";
    const std::string rest = " 8x4 UncompressedWithoutAlpha 0 jpeg 160+0 []";
    expectRows({
        {"flags 8", jpegWith({.flags = 8}), jpeg + "[BlpFlagAlphaChannel]" + rest},
        {"all flag bits", jpegWith({.flags = 0xFFFFFFFFu}), jpeg + "[BlpFlagAlphaChannel]" + rest},
        {"all flag bits but 3", jpegWith({.flags = 0xFFFFFFF7u}), jpeg + "[]" + rest},
        {"picture type 2", jpegWith({.type = 2}), jpeg + "[] 8x4 JPEGType 0 jpeg 160+0 []"},
        {"picture type 3", jpegWith({.type = 3}), jpeg + "[] 8x4 UncompressedWithAlpha 0 jpeg 160+0 []"},
        {"picture type 4", jpegWith({.type = 4}), jpeg + "[] 8x4 UncompressedWithAlpha 0 jpeg 160+0 []"},
        {"zero size", jpegWith({.width = 0, .height = 0}), jpeg + "[] 0x0 UncompressedWithoutAlpha 0 jpeg 160+0 []"},
        {"largest fields", jpegWith({.width = 4294967295u, .height = 4294967294u, .subtype = 4294967293u}),
         jpeg + "[] 4294967295x4294967294 UncompressedWithoutAlpha 4294967293 jpeg 160+0 []"},
        {"picture type 4, palettized", palettized({.type = 4}, 1180),
         "BlpCompressionUncompressed [] 8x4 UncompressedWithAlpha 0 u1 256 []"},
    });
}

// The parser reads forward from its position. An offset ahead of it skips the gap; one behind it
// is ignored, so {170, 10} followed by {175, 3} reads the second level at 180. Slots of 0, 0 and
// repeats of the same offset and size are dropped, while {170, 4} and {170, 8} count as two
// levels.
TEST(BlpParser, PlacesLevels) {
    const std::string jpeg = "BlpCompressionJPEG [] 8x4 JPEGType 0 jpeg ";
    const std::string u1 = "BlpCompressionUncompressed [BlpFlagAlphaChannel] 8x4 UncompressedWithAlpha 0 u1 256 ";
    const std::string u2 = "BlpCompressionUncompressed [] 8x4 UncompressedWithoutAlpha 0 u2 256 ";
    using Slots = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    auto jpegSlots = [](Slots slots, std::uint32_t headerLength, std::size_t total) {
        return jpegFile({.type = 2, .slots = std::move(slots)}, headerLength, total);
    };
    // A level's size is halved downwards: 7 bytes give 3 indices and 3 alphas, and the seventh
    // byte is passed over by the next level's offset, 1187. Size 1 gives two empty lists.
    auto alphaSlots = [](Slots slots, std::size_t total) {
        return palettized({.flags = 8, .type = 3, .slots = std::move(slots)}, total);
    };
    Slots repeated = {{200, 1}, {201, 2}, {203, 3}, {206, 4}};
    // Fills the table's 16 slots with copies of {206, 4}, which must appear once in the result.
    repeated.resize(16, repeated.back());
    expectRows({
        {"jpeg level ending at the input's end", jpegSlots({{170, 20}}, 10, 190), jpeg + "160+10 [170+20]"},
        {"empty jpeg header", jpegSlots({{160, 5}}, 0, 165), jpeg + "160+0 [160+5]"},
        {"gap before the level is skipped", jpegSlots({{300, 5}}, 0, 305), jpeg + "160+0 [300+5]"},
        {"trailing bytes ignored", jpegSlots({{170, 20}}, 10, 1190), jpeg + "160+10 [170+20]"},
        {"no levels", jpegSlots({}, 3, 163), jpeg + "160+3 []"},
        {"repeats of a pair dropped", jpegSlots(repeated, 0, 210), jpeg + "160+0 [200+1 201+2 203+3 206+4]"},
        {"empty slot 0", jpegSlots({{0, 0}, {170, 2}, {180, 3}}, 0, 183), jpeg + "160+0 [170+2 180+3]"},
        {"same offset, other size kept, read on", jpegSlots({{170, 4}, {170, 8}}, 0, 182),
         jpeg + "160+0 [170+4 174+8]"},
        {"overlapping level read after the previous", jpegSlots({{170, 10}, {175, 3}}, 0, 183),
         jpeg + "160+0 [170+10 180+3]"},
        {"offset into the header read from the position", jpegSlots({{8, 4}}, 10, 174), jpeg + "160+10 [170+4]"},
        {"compression 0 with picture type 5", jpegFile({.slots = {{160, 1}}}, 0, 161),
         "BlpCompressionJPEG [] 8x4 UncompressedWithoutAlpha 0 jpeg 160+0 [160+1]"},
        {"alpha levels", alphaSlots({{1180, 8}, {1200, 2}}, 1202),
         u1 + "[1180+4,1184+4 1200+1,1201+1]"},
        {"odd alpha level leaves its last byte", alphaSlots({{1180, 7}, {1187, 1}}, 1188),
         u1 + "[1180+3,1183+3 1187+0,1187+0]"},
        {"alpha level offset into the palette", alphaSlots({{200, 2}}, 1182),
         u1 + "[1180+1,1181+1]"},
        {"no alpha level fills the file", palettized(u2Header, 1184), u2 + "[1180+4]"},
        {"no alpha, no levels", palettized({.type = 5}, 1180), u2 + "[]"},
    });
}

TEST(BlpParser, CopiesPaletteEntriesAsStored) {
    Bytes palette;
    for (int i = 0; i < 256; ++i) {
        // The four bytes depend on i in different ways, so swapped channels show: entry 255 is
        // 255, 0, 7, 127.
        palette = palette + Bytes{std::uint8_t(i), std::uint8_t(255 - i), 7, std::uint8_t(i / 2)};
    }
    const ByteString input = ByteString::fromVector(fixedPart({.compression = 1, .type = 5}) + palette);
    const auto parsed = parseBlp(input);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& entries = blpU2Palette(parsed->blpExt);
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(entries[0], (PixelRGBA8{0, 255, 7, 0}));
    EXPECT_EQ(entries[255], (PixelRGBA8{255, 0, 7, 127}));
}

TEST(BlpParser, StepsComposeLikeParseBlp) {
    // Other callers run the same steps through runParser and get the same messages.
    const ByteString tooShort = ByteString::fromVector(text("BLP1") + dw(0) + Bytes{1});
    // Nine bytes hold the tag, the compression and one byte of the flags, so the third field runs
    // out.
    EXPECT_EQ(runParser(blpParser, tooShort).error(), "flags: not enough input");
    Cursor cursor(ByteString::fromVector(dw(0x04030201) + filler(8)));
    EXPECT_EQ(dword(cursor).value(), 0x04030201u);
    ASSERT_TRUE(skipToOffset(cursor, 2));  // behind the position: stays
    EXPECT_EQ(getPos(cursor), 4);
    ASSERT_TRUE(skipToOffset(cursor, 12));  // exactly the input's end
    EXPECT_EQ(getPos(cursor), 12);
    // One byte past the end fails. composeFailure turns the step's error into text, here with no
    // field name in front.
    EXPECT_EQ(composeFailure(skipToOffset(cursor, 13).error()), "not enough input");
}

// ---------------------------------------------------------------------------------------
// Files made by others.

ByteString peerFile(const std::string& name) { return readWholeFile(std::string(ORVANE_TEST_DATA) + "/peer/" + name); }

TEST(BlpParser, ReadsARealTexture) {
    const ByteString input = peerFile("blp1_jpeg.blp");
    const auto parsed = parseBlp(input);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(layout(*parsed, input),
              "BlpCompressionJPEG [] 256x256 UncompressedWithoutAlpha 0 jpeg 160+624 [784+8715]");
    // FF D8 is the JPEG start-of-image marker, so the header view must begin where a JPEG stream
    // begins.
    EXPECT_EQ(blpJpegHeader(parsed->blpExt).take(2), ByteString::copyOf(Bytes{0xFF, 0xD8}));
}

TEST(BlpParser, RefusesBlp2Files) {
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(ORVANE_TEST_DATA) + "/peer")) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("blp2-malformed-")) continue;
        ++seen;
        const auto parsed = parseBlp(peerFile(name));
        // An ASSERT, because the next line reads the error, which a successful parse would not
        // hold.
        ASSERT_FALSE(parsed) << name;
        EXPECT_EQ(parsed.error(), "BLP1 version tag: string") << name;
    }
    // Guards against an empty run: if the files were gone or renamed, the loop would check nothing
    // and still pass.
    EXPECT_EQ(seen, 7);
}

}  // namespace
