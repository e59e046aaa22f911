// The BLP1 reader: the bytes of one whole file into a BlpStruct, or an error message.
//
// Reading steps run over a Cursor, the whole input and a position that only moves
// forward. A step either returns its value and leaves the cursor after what it read, or
// returns a ParseFailure (labels of the enclosing steps, outermost first, and a message);
// after a failure the cursor is not used again. Every byte string a step returns is a
// view into the input's buffer; nothing is allocated in a size read from the file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Codec/Picture/Blp/Internal/Data.hpp"
#include "Codec/Picture/ByteString.hpp"

namespace Codec::Picture::Blp::Internal {

struct ParseFailure {
    std::vector<std::string> labels;
    std::string message;
};

// The failure as one text: the labels joined by " > ", then ": " and the message, or the
// message alone when there is no label.
std::string composeFailure(const ParseFailure& failure);

// The input and the position of a run. The input is kept alive by the cursor.
class Cursor {
public:
    explicit Cursor(ByteString input) : input_(std::move(input)) {}

    const ByteString& input() const { return input_; }
    std::int64_t position() const { return position_; }
    std::int64_t remaining() const { return static_cast<std::int64_t>(input_.size()) - position_; }

    // The next n bytes as a view, moving past them. Throws std::out_of_range unless
    // 0 <= n <= remaining(); the reading steps check first.
    ByteString advance(std::int64_t n);

private:
    ByteString input_;
    std::int64_t position_ = 0;
};

template <class T> using Parsed = std::expected<T, ParseFailure>;

// (offset, size) of each stored level, in table order, without size-0 slots and repeats.
using LevelList = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

LevelList levelList(const std::vector<std::uint32_t>& offsets, const std::vector<std::uint32_t>& sizes);

// Runs a step from position 0 over the whole input, giving its value or the composed
// failure. parseBlp is runParser(blpParser, bytes).
template <class T> std::expected<T, std::string> runParser(Parsed<T> (*step)(Cursor&), const ByteString& bytes) {
    Cursor cursor(bytes);
    Parsed<T> result = step(cursor);
    if (!result) return std::unexpected(composeFailure(result.error()));
    return std::move(*result);
}

// Runs blpParser from position 0 over the whole input; the error is the composed failure.
std::expected<BlpStruct, std::string> parseBlp(const ByteString& bytes);

// The whole file structure, read from the cursor's position.
Parsed<BlpStruct> blpParser(Cursor& cursor);

// The reading steps of blpParser, in the order it calls them.
Parsed<ByteString> blpVersion(Cursor& cursor);
Parsed<std::uint32_t> dword(Cursor& cursor);
std::int64_t getPos(const Cursor& cursor);
Parsed<std::monostate> skipToOffset(Cursor& cursor, std::int64_t offset);
Parsed<BlpCompression> compressionParser(Cursor& cursor);
Parsed<std::vector<BlpFlag>> flagsParser(Cursor& cursor);
Parsed<BlpPictureType> pictureTypeParser(Cursor& cursor);
Parsed<BlpExt> blpJpegParser(Cursor& cursor, const LevelList& levels);
Parsed<BlpExt> blpUncompressed1Parser(Cursor& cursor, const LevelList& levels);
Parsed<BlpExt> blpUncompressed2Parser(Cursor& cursor, const LevelList& levels);

}  // namespace Codec::Picture::Blp::Internal
