#include "Codec/Picture/Blp/Internal/Parser.hpp"

namespace Codec::Picture::Blp::Internal {

std::string composeFailure(const ParseFailure& failure) {
    std::string text;
    for (const std::string& label : failure.labels) text += (text.empty() ? "" : " > ") + label;
    return text.empty() ? failure.message : text + ": " + failure.message;
}

ByteString Cursor::advance(std::int64_t n) {
    ByteString bytes = input_.slice(static_cast<std::size_t>(position_), static_cast<std::size_t>(n));
    position_ += n;
    return bytes;
}

std::expected<BlpStruct, std::string> parseBlp(const ByteString& bytes) { return runParser(blpParser, bytes); }

Parsed<BlpStruct> blpParser(Cursor&) { return std::unexpected(ParseFailure{{}, "not implemented yet"}); }

}  // namespace Codec::Picture::Blp::Internal
