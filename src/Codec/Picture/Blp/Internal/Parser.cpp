/*
 * Turns the bytes of a BLP1 texture file into its header fields, palette and per-level byte lists,
 * without decoding pixels. Control runs from parseBlp through runParser into blpParser, which
 * reads a fixed-order header and two 16-entry tables, lets levelList pair them up, and hands the
 * levels to one of three body parsers. The steps share one Cursor, so their call order is the file
 * layout, and a level is reached by skipping forward from wherever the previous read ended. The
 * first failure travels straight up through the callers, gaining a label at each labelled step,
 * until composeFailure turns it into text.
 */
#include "Codec/Picture/Blp/Internal/Parser.hpp"

#include <algorithm>
#include <string_view>

namespace Codec::Picture::Blp::Internal {

// Labels {"blp jpeg", "jpeg header"} with the message "not enough input" become "blp jpeg > jpeg
// header: not enough input".
std::string composeFailure(const ParseFailure& failure) {
    std::string text;
    for (const std::string& label : failure.labels) text += (text.empty() ? "" : " > ") + label;
    return text.empty() ? failure.message : text + ": " + failure.message;
}

// The slice is taken before the position moves, so a throw leaves the cursor where it was.
ByteString Cursor::advance(std::int64_t n) {
    ByteString bytes = input_.slice(static_cast<std::size_t>(position_), static_cast<std::size_t>(n));
    position_ += n;
    return bytes;
}

namespace {

// ---------------------------------------------------------------------------------------
// Primitive steps and labels.

std::unexpected<ParseFailure> failure(std::string message) {
    return std::unexpected(ParseFailure{{}, std::move(message)});
}

std::unexpected<ParseFailure> failedReading(const std::string& what) { return failure("Failed reading: " + what); }

// Runs `step` and, when it fails, puts `label` in front of the failure's labels.
template <class Step> auto labelled(std::string_view label, Cursor& cursor, Step&& step) {
    // Inner steps fail first and outer ones add their label later, so inserting at the front gives
    // outermost-first order. Success passes through untouched.
    auto result = step(cursor);
    if (!result) result.error().labels.insert(result.error().labels.begin(), std::string(label));
    return result;
}

Parsed<ByteString> take(Cursor& cursor, std::int64_t n) {
    // Comparing against what remains, before advancing, lets a 32-bit size from the file be tried
    // as it is: one that is too large fails here with nothing allocated. A negative n would pass
    // this test, so callers must pass zero or more.
    if (cursor.remaining() < n) return failure("not enough input");
    return cursor.advance(n);
}

// n dwords read as one step.
Parsed<std::vector<std::uint32_t>> dwords(Cursor& cursor, int n) {
    std::vector<std::uint32_t> values;
    for (int i = 0; i < n; ++i) {
        Parsed<std::uint32_t> value = dword(cursor);
        // A failure partway drops the values read so far. The message does not say which dword was
        // short; the caller's label names the table.
        if (!value) return std::unexpected(std::move(value.error()));
        values.push_back(*value);
    }
    return values;
}

// 256 entries of four bytes each, first stored byte in the first component.
Parsed<std::vector<PixelRGBA8>> paletteParser(Cursor& cursor) {
    std::vector<PixelRGBA8> palette;
    palette.reserve(256);
    // The count is fixed, so a palette always takes 1024 bytes. It carries no label of its own,
    // and neither do the two uncompressed parsers, so a short palette is reported as plain "not
    // enough input".
    for (int i = 0; i < 256; ++i) {
        Parsed<ByteString> entry = take(cursor, 4);
        if (!entry) return std::unexpected(std::move(entry.error()));
        const ByteString& b = *entry;
        palette.push_back(PixelRGBA8{b[0], b[1], b[2], b[3]});
    }
    return palette;
}

// skipToOffset, then `size` bytes.
Parsed<ByteString> levelAt(Cursor& cursor, std::uint32_t offset, std::int64_t size) {
    // The skip comes first because a stored offset counts from the start of the file, while take
    // reads from the current position.
    if (auto skipped = skipToOffset(cursor, offset); !skipped) return std::unexpected(std::move(skipped.error()));
    return take(cursor, size);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Level list.

LevelList levelList(const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& sizes) {
    LevelList levels;
    // Stops at the shorter table. Dropping slots means an index in the result need not be the slot
    // number in the file: offsets {1180, 1180, 5000} with sizes {64, 64, 0} give the single level
    // (1180, 64).
    for (std::size_t i = 0; i < offsets.size() && i < sizes.size(); ++i) {
        const std::pair level{offsets[i], sizes[i]};
        // A repeat must match in both offset and size; the same offset with another size stays as
        // a separate level. The linear search is cheap because blpParser passes 16 slots.
        if (level.second != 0 && std::find(levels.begin(), levels.end(), level) == levels.end()) {
            levels.push_back(level);
        }
    }
    return levels;
}

// ---------------------------------------------------------------------------------------
// Reading steps.

Parsed<ByteString> blpVersion(Cursor& cursor) {
    return labelled("BLP1 version tag", cursor, [](Cursor& c) -> Parsed<ByteString> {
        static constexpr std::string_view tag = "BLP1";
        // Looks ahead without moving the cursor, so it advances after a full match and not before.
        const ByteString ahead = c.input().drop(static_cast<std::size_t>(c.position())).take(tag.size());
        const bool matches = std::equal(ahead.begin(), ahead.end(), tag.begin());
        // The mismatch test runs before the length test. A file holding just "BL" matches as far
        // as it goes and reports "not enough input", while "BX" reports "string".
        if (!matches) return failure("string");
        if (ahead.size() < tag.size()) return failure("not enough input");
        return c.advance(static_cast<std::int64_t>(tag.size()));
    });
}

Parsed<std::uint32_t> dword(Cursor& cursor) {
    Parsed<ByteString> bytes = take(cursor, 4);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const ByteString& b = *bytes;
    // Little-endian. Each byte is widened to unsigned before its shift, since a byte of 0x80 or
    // more shifted by 24 would not fit a signed int.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

std::int64_t getPos(const Cursor& cursor) { return cursor.position(); }

Parsed<std::monostate> skipToOffset(Cursor& cursor, std::int64_t offset) {
    // At position 1180, an offset of 1200 skips 20 bytes. An offset of 1180 or less gives no
    // positive distance, so the cursor stays and the next read starts at 1180.
    const std::int64_t distance = offset - getPos(cursor);
    if (distance > 0) {
        if (auto skipped = take(cursor, distance); !skipped) return std::unexpected(std::move(skipped.error()));
    }
    return std::monostate{};
}

Parsed<BlpCompression> compressionParser(Cursor& cursor) {
    return labelled("compression", cursor, [](Cursor& c) -> Parsed<BlpCompression> {
        Parsed<std::uint32_t> code = dword(c);
        if (!code) return std::unexpected(std::move(code.error()));
        // An unlisted code stops the parse here, because blpParser needs the compression to choose
        // how the rest is read. Code 7 reads "compression: Failed reading: Unknown compression 7".
        switch (*code) {
            case 0: return BlpCompression::BlpCompressionJPEG;
            case 1: return BlpCompression::BlpCompressionUncompressed;
            default: return failedReading("Unknown compression " + std::to_string(*code));
        }
    });
}

Parsed<std::vector<BlpFlag>> flagsParser(Cursor& cursor) {
    return labelled("flags", cursor, [](Cursor& c) -> Parsed<std::vector<BlpFlag>> {
        Parsed<std::uint32_t> flags = dword(c);
        if (!flags) return std::unexpected(std::move(flags.error()));
        // One bit is tested and the others are ignored without an error: a value of 9 gives the
        // alpha flag, 7 gives an empty list.
        if ((*flags & 0x8u) != 0) return std::vector<BlpFlag>{BlpFlag::BlpFlagAlphaChannel};
        return std::vector<BlpFlag>{};
    });
}

Parsed<BlpPictureType> pictureTypeParser(Cursor& cursor) {
    return labelled("picture type", cursor, [](Cursor& c) -> Parsed<BlpPictureType> {
        Parsed<std::uint32_t> code = dword(c);
        if (!code) return std::unexpected(std::move(code.error()));
        // Codes 3 and 4 merge into one type, so the result no longer tells them apart. The code
        // must be a listed one even for JPEG compression, where blpParser does not use it to pick
        // the body parser.
        switch (*code) {
            case 2: return BlpPictureType::JPEGType;
            case 3:
            case 4: return BlpPictureType::UncompressedWithAlpha;
            case 5: return BlpPictureType::UncompressedWithoutAlpha;
            default: return failedReading("Unknown picture type " + std::to_string(*code));
        }
    });
}

Parsed<BlpExt> blpJpegParser(Cursor& cursor, const LevelList& levels) {
    return labelled("blp jpeg", cursor, [&levels](Cursor& c) -> Parsed<BlpExt> {
        // Nested labels give "blp jpeg > jpeg header size" when the size itself is cut short.
        Parsed<std::uint32_t> headerSize = labelled("jpeg header size", c, dword);
        if (!headerSize) return std::unexpected(std::move(headerSize.error()));
        Parsed<ByteString> header =
            labelled("jpeg header", c, [size = *headerSize](Cursor& h) { return take(h, size); });
        if (!header) return std::unexpected(std::move(header.error()));
        std::vector<ByteString> data;
        // The header is stored once and apart from the level data, so a consumer has to join the
        // two to get a level's full stream.
        for (const auto& [offset, size] : levels) {
            Parsed<ByteString> level = levelAt(c, offset, size);
            if (!level) return std::unexpected(std::move(level.error()));
            data.push_back(*level);
        }
        return BlpJpeg{*header, std::move(data)};
    });
}

// Body with alpha: each level's size covers two equal lists, the palette indices and then the
// alphas. A size of 128 means 64 indices followed directly by 64 alphas.
Parsed<BlpExt> blpUncompressed1Parser(Cursor& cursor, const LevelList& levels) {
    Parsed<std::vector<PixelRGBA8>> palette = paletteParser(cursor);
    if (!palette) return std::unexpected(std::move(palette.error()));
    std::vector<std::pair<ByteString, ByteString>> mipMaps;
    for (const auto& [offset, size] : levels) {
        if (auto skipped = skipToOffset(cursor, offset); !skipped) return std::unexpected(std::move(skipped.error()));
        // An odd size leaves its last byte unread.
        const std::int64_t half = size / 2;
        Parsed<ByteString> indices = labelled("index list", cursor, [half](Cursor& c) { return take(c, half); });
        if (!indices) return std::unexpected(std::move(indices.error()));
        Parsed<ByteString> alphas = labelled("alpha list", cursor, [half](Cursor& c) { return take(c, half); });
        if (!alphas) return std::unexpected(std::move(alphas.error()));
        mipMaps.emplace_back(*indices, *alphas);
    }
    return BlpUncompressed1{std::move(*palette), std::move(mipMaps)};
}

// Body without alpha: the whole level size is one list of indices, where blpUncompressed1Parser
// would split it in half.
Parsed<BlpExt> blpUncompressed2Parser(Cursor& cursor, const LevelList& levels) {
    Parsed<std::vector<PixelRGBA8>> palette = paletteParser(cursor);
    if (!palette) return std::unexpected(std::move(palette.error()));
    std::vector<ByteString> mipMaps;
    for (const auto& [offset, size] : levels) {
        if (auto skipped = skipToOffset(cursor, offset); !skipped) return std::unexpected(std::move(skipped.error()));
        Parsed<ByteString> indices =
            labelled("index list", cursor, [size = size](Cursor& c) { return take(c, size); });
        if (!indices) return std::unexpected(std::move(indices.error()));
        mipMaps.push_back(*indices);
    }
    return BlpUncompressed2{std::move(*palette), std::move(mipMaps)};
}

// The fields before the body take 156 bytes: the tag, six dwords and two tables of 16 dwords.
// After a 1024-byte palette the cursor therefore stands at 1180.
Parsed<BlpStruct> blpParser(Cursor& cursor) {
    if (auto version = blpVersion(cursor); !version) return std::unexpected(std::move(version.error()));
    Parsed<BlpCompression> compression = compressionParser(cursor);
    if (!compression) return std::unexpected(std::move(compression.error()));
    Parsed<std::vector<BlpFlag>> flags = flagsParser(cursor);
    if (!flags) return std::unexpected(std::move(flags.error()));
    Parsed<std::uint32_t> width = labelled("width", cursor, dword);
    if (!width) return std::unexpected(std::move(width.error()));
    Parsed<std::uint32_t> height = labelled("height", cursor, dword);
    if (!height) return std::unexpected(std::move(height.error()));
    Parsed<BlpPictureType> pictureType = pictureTypeParser(cursor);
    if (!pictureType) return std::unexpected(std::move(pictureType.error()));
    Parsed<std::uint32_t> subType = labelled("picture subtype", cursor, dword);
    if (!subType) return std::unexpected(std::move(subType.error()));
    auto sixteen = [](Cursor& c) { return dwords(c, 16); };
    Parsed<std::vector<std::uint32_t>> offsets = labelled("mipmaps offsets", cursor, sixteen);
    if (!offsets) return std::unexpected(std::move(offsets.error()));
    Parsed<std::vector<std::uint32_t>> sizes = labelled("mipmaps sizes", cursor, sixteen);
    if (!sizes) return std::unexpected(std::move(sizes.error()));
    // Both tables must be complete before any level can be located, since offset and size sit in
    // separate tables.
    const LevelList levels = levelList(*offsets, *sizes);

    Parsed<BlpExt> ext = [&]() -> Parsed<BlpExt> {
        // Compression decides first, so a JPEG file goes to blpJpegParser whatever its picture
        // type. The picture type matters for uncompressed files, where the JPEG type is a
        // contradiction and fails.
        if (*compression == BlpCompression::BlpCompressionJPEG) return blpJpegParser(cursor, levels);
        switch (*pictureType) {
            case BlpPictureType::JPEGType: return failedReading("JPEG type with Uncompressed type mix");
            case BlpPictureType::UncompressedWithAlpha: return blpUncompressed1Parser(cursor, levels);
            case BlpPictureType::UncompressedWithoutAlpha: return blpUncompressed2Parser(cursor, levels);
        }
        // pictureTypeParser yields just the three types handled above; this return gives the
        // lambda a result on every path.
        return failedReading("unknown picture type");
    }();
    if (!ext) return std::unexpected(std::move(ext.error()));
    return BlpStruct{*compression, std::move(*flags), *width, *height, *pictureType, *subType, std::move(*ext)};
}

std::expected<BlpStruct, std::string> parseBlp(const ByteString& bytes) { return runParser(blpParser, bytes); }

}  // namespace Codec::Picture::Blp::Internal
