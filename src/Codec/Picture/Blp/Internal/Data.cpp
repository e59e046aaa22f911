/*
 * Gives checked access to the payload held in a BlpExt and turns the BLP1 structure types into
 * text in two forms. The display form writes out every byte and pixel in a record-like syntax,
 * while the rendering form replaces byte strings and palettes by their sizes. Both are built from
 * small appenders that add to the end of a string handed down by reference, so a nested value
 * lands directly inside its parent's text. Thin wrappers and a macro at the end expose them as one
 * set of overloads per type. No state is kept between calls, and misuse is reported by throwing
 * BlpDataError.
 */
#include "Codec/Picture/Blp/Internal/Data.hpp"

#include <array>

namespace Codec::Picture::Blp::Internal {

// ---------------------------------------------------------------------------------------
// Misuse.

BlpDataError::BlpDataError(const std::string& message, const std::string& place)
    : std::logic_error(message + place), messageLength_(message.size()) {}

// The result starts with a line feed, because BlpDataError joins it directly to the end of the
// message.
std::string placeLines(const std::source_location& place) {
    // The path from the project's root, whichever directory the build ran in.
    std::string_view file = place.file_name();
    // Searching from the end picks the last match, so a checkout that itself lies below some other
    // src/Codec/ directory still gives the project's own path:
    // "/a/src/Codec/b/src/Codec/Picture/X.cpp" becomes "src/Codec/Picture/X.cpp". Without a match
    // the path stays whole.
    const std::size_t root = file.rfind("src/Codec/");
    if (root != std::string_view::npos) file.remove_prefix(root);
    return "\nCallStack:\n  raised at " + std::string(file) + ":" + std::to_string(place.line()) + ":" +
           std::to_string(place.column()) + " in liborvane:Codec.Picture.Blp.Internal.Data";
}

// The location reported is the one the caller passes in, not the throw below. Message and place
// travel as separate arguments because BlpDataError records the length of the message alone.
void throwEnumError(const std::string& message, const std::source_location& definedAt) {
    throw BlpDataError(message, placeLines(definedAt));
}

// ---------------------------------------------------------------------------------------
// Payload field access.

namespace {

// The reference returned points into `ext` and nothing is copied, so what the accessors below
// return must not be used after `ext` is destroyed or assigned another payload.
template <class Variant>
const Variant& selectRecord(const BlpExt& ext, const char* field) {
    // std::get_if gives null when another alternative is held, which leads to the BlpDataError
    // below instead of std::bad_variant_access.
    if (const Variant* variant = std::get_if<Variant>(&ext)) return *variant;
    throw BlpDataError(std::string("No match in record selector ") + field, "");
}

}  // namespace

// The string passed along is the field name that appears in the error text, so it has to be kept
// in step with the accessor's name. The same goes for the five accessors after it.
const ByteString& blpJpegHeader(const BlpExt& ext) {
    return selectRecord<BlpJpeg>(ext, "blpJpegHeader").blpJpegHeader;
}
const std::vector<ByteString>& blpJpegData(const BlpExt& ext) {
    return selectRecord<BlpJpeg>(ext, "blpJpegData").blpJpegData;
}
const std::vector<PixelRGBA8>& blpU1Palette(const BlpExt& ext) {
    return selectRecord<BlpUncompressed1>(ext, "blpU1Palette").blpU1Palette;
}
const std::vector<std::pair<ByteString, ByteString>>& blpU1MipMaps(const BlpExt& ext) {
    return selectRecord<BlpUncompressed1>(ext, "blpU1MipMaps").blpU1MipMaps;
}
const std::vector<PixelRGBA8>& blpU2Palette(const BlpExt& ext) {
    return selectRecord<BlpUncompressed2>(ext, "blpU2Palette").blpU2Palette;
}
const std::vector<ByteString>& blpU2MipMaps(const BlpExt& ext) {
    return selectRecord<BlpUncompressed2>(ext, "blpU2MipMaps").blpU2MipMaps;
}

// ---------------------------------------------------------------------------------------
// Names shared by both text forms.

namespace {

// Only the JPEG value is tested; whatever else the variable holds gets the second name.
std::string_view nameOf(BlpCompression value) {
    return value == BlpCompression::BlpCompressionJPEG ? "BlpCompressionJPEG" : "BlpCompressionUncompressed";
}
std::string_view nameOf(BlpFlag) { return "BlpFlagAlphaChannel"; }
std::string_view nameOf(BlpPictureType value) {
    switch (value) {
        case BlpPictureType::JPEGType: return "JPEGType";
        case BlpPictureType::UncompressedWithAlpha: return "UncompressedWithAlpha";
        case BlpPictureType::UncompressedWithoutAlpha: return "UncompressedWithoutAlpha";
    }
    // Reached when the value matches none of the cases, which a cast from an integer can bring
    // about.
    return "";
}

// "[a,b,c]", each element written by `write` appending to the text.
template <class T, class Write>
void appendSequence(std::string& out, const std::vector<T>& values, Write&& write) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        // The comma goes before each element but the first, so an empty vector gives "[]" and
        // there is no trailing comma.
        if (i > 0) out += ',';
        write(out, values[i]);
    }
    out += ']';
}

// ---------------------------------------------------------------------------------------
// Display form.

constexpr std::array<std::string_view, 32> controlNames = {
    "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "a",   "b",   "t",   "n",   "v",   "f",  "r",  "SO", "SI",
    "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS", "GS", "RS", "US"};

bool isDigitByte(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Writes the bytes as a quoted literal that stays unambiguous when read back. The bytes 1, 'A',
// 200, '5' become "\SOHA\200\&5": a control name, a plain letter, a decimal escape, and "\&" to
// end the number before the digit 5.
void appendEscaped(std::string& out, const ByteString& bytes) {
    out += '"';
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const std::uint8_t byte = bytes[i];
        // Guards both looks at bytes[i + 1] below, which would otherwise run past the end on the
        // last byte.
        const bool hasNext = i + 1 < bytes.size();
        // The quote and the backslash are themselves within 32 to 126, so they must be tested
        // before the printable range or they would go out unescaped.
        if (byte == '"') {
            out += "\\\"";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte >= 32 && byte <= 126) {
            out += static_cast<char>(byte);
        } else if (byte < 32) {
            out += '\\';
            // The branch condition keeps the index within the table's 32 entries.
            out += controlNames[byte];
            // "\SO" then "H" would read back as "\SOH".
            if (byte == 14 && hasNext && bytes[i + 1] == 'H') out += "\\&";
        } else if (byte == 127) {
            out += "\\DEL";
        } else {
            // Only 128 to 255 are left here, so the decimal escape has three digits.
            out += '\\';
            out += std::to_string(byte);
            // A digit right after a numeric escape would extend the number.
            if (hasNext && isDigitByte(bytes[i + 1])) out += "\\&";
        }
    }
    out += '"';
}

void appendPixel(std::string& out, const PixelRGBA8& px) {
    // std::to_string takes the 8-bit channels as integers, so they appear as numbers and not as
    // characters: "PixelRGBA8 1 2 3 255".
    out += "PixelRGBA8 " + std::to_string(px.r) + " " + std::to_string(px.g) + " " + std::to_string(px.b) + " " +
           std::to_string(px.a);
}

void appendPalette(std::string& out, const std::vector<PixelRGBA8>& palette) {
    appendSequence(out, palette, appendPixel);
}

void appendByteStrings(std::string& out, const std::vector<ByteString>& values) {
    appendSequence(out, values, appendEscaped);
}

void appendPair(std::string& out, const std::pair<ByteString, ByteString>& pair) {
    out += '(';
    appendEscaped(out, pair.first);
    out += ',';
    appendEscaped(out, pair.second);
    out += ')';
}

void appendDisplay(std::string& out, int precedence, const BlpExt& value) {
    // Precedence 11 or more means the value stands as an argument and needs parentheses; at 10 or
    // less the braces are enough. The same test is repeated at the end so that the two always pair
    // up.
    if (precedence >= 11) out += '(';
    if (const auto* jpeg = std::get_if<BlpJpeg>(&value)) {
        out += "BlpJpeg {blpJpegHeader = ";
        appendEscaped(out, jpeg->blpJpegHeader);
        out += ", blpJpegData = ";
        appendByteStrings(out, jpeg->blpJpegData);
    } else if (const auto* u1 = std::get_if<BlpUncompressed1>(&value)) {
        out += "BlpUncompressed1 {blpU1Palette = ";
        appendPalette(out, u1->blpU1Palette);
        out += ", blpU1MipMaps = ";
        appendSequence(out, u1->blpU1MipMaps, appendPair);
    } else {
        const auto& u2 = std::get<BlpUncompressed2>(value);
        out += "BlpUncompressed2 {blpU2Palette = ";
        appendPalette(out, u2.blpU2Palette);
        out += ", blpU2MipMaps = ";
        appendByteStrings(out, u2.blpU2MipMaps);
    }
    out += '}';
    if (precedence >= 11) out += ')';
}

void appendDisplay(std::string& out, int precedence, const BlpStruct& value) {
    if (precedence >= 11) out += '(';
    out += "BlpStruct {blpCompression = ";
    out += nameOf(value.blpCompression);
    out += ", blpFlags = ";
    appendSequence(out, value.blpFlags, [](std::string& o, BlpFlag f) { o += nameOf(f); });
    out += ", blpWidth = " + std::to_string(value.blpWidth);
    out += ", blpHeight = " + std::to_string(value.blpHeight);
    out += ", blpPictureType = ";
    out += nameOf(value.blpPictureType);
    out += ", blpPictureSubType = " + std::to_string(value.blpPictureSubType);
    out += ", blpExt = ";
    // Precedence 0 whatever the outer one is: a field's value is already delimited by the braces,
    // so the payload gets no parentheses of its own.
    appendDisplay(out, 0, value.blpExt);
    out += '}';
    if (precedence >= 11) out += ')';
}

// A bare name needs no parentheses at any precedence, so that argument is ignored.
template <class E>
void appendDisplay(std::string& out, int, E value)
    requires BlpEnum<E>
{
    out += nameOf(value);
}

// Must stay below all appendDisplay overloads. They live in an unnamed namespace, which
// argument-dependent lookup does not search, so the template sees only those declared before it.
// The same holds for the rendering templates further down.
template <class T> std::string displayFollowedBy(int precedence, const T& value, std::string following) {
    std::string out;
    appendDisplay(out, precedence, value);
    return out + following;
}

template <class T> std::string displayListFollowedBy(const std::vector<T>& values, std::string following) {
    std::string out;
    // Brackets and commas already separate the elements, hence precedence 0:
    // "[JPEGType,UncompressedWithAlpha]".
    appendSequence(out, values, [](std::string& o, const T& v) { appendDisplay(o, 0, v); });
    return out + following;
}

// ---------------------------------------------------------------------------------------
// Structure rendering.

void appendLength(std::string& out, const ByteString& bytes) {
    // Only the size is written, so the text stays short however large the level is: 1024 bytes
    // give "<bslength 1024>".
    out += "<bslength " + std::to_string(bytes.size()) + ">";
}

void appendCount(std::string& out, const std::vector<PixelRGBA8>& palette) {
    // Counts palette entries, not bytes: 256 colours give 256, although each has four channels.
    out += "<veclength " + std::to_string(palette.size()) + ">";
}

// Level sequences separate their elements with ", ", unlike the generic sequence form.
template <class T, class Write>
void appendLevels(std::string& out, const std::vector<T>& levels, Write&& write) {
    for (std::size_t i = 0; i < levels.size(); ++i) {
        if (i > 0) out += ", ";
        write(out, levels[i]);
    }
    // Closes the bracket that the caller opened as part of its field label, so the two must be
    // changed together. Without levels the combined text is "[]" and a line feed.
    out += "]\n";
}

void appendLengthPair(std::string& out, const std::pair<ByteString, ByteString>& pair) {
    out += '(';
    appendLength(out, pair.first);
    out += ", ";
    appendLength(out, pair.second);
    out += ')';
}

void appendRendering(std::string& out, const BlpExt& value) {
    if (const auto* jpeg = std::get_if<BlpJpeg>(&value)) {
        out += "BlpJpeg { \n  blpJpegHeader = ";
        appendLength(out, jpeg->blpJpegHeader);
        out += "\n, blpJpegData = [";
        appendLevels(out, jpeg->blpJpegData, appendLength);
    } else if (const auto* u1 = std::get_if<BlpUncompressed1>(&value)) {
        out += "BlpUncompressed1 { \n  blpU1Palette = ";
        appendCount(out, u1->blpU1Palette);
        out += "\n, blpU1MipMaps = [";
        appendLevels(out, u1->blpU1MipMaps, appendLengthPair);
    } else {
        const auto& u2 = std::get<BlpUncompressed2>(value);
        out += "BlpUncompressed2 { \n  blpU2Palette = ";
        appendCount(out, u2.blpU2Palette);
        out += "\n, blpU2MipMaps = [";
        appendLevels(out, u2.blpU2MipMaps, appendLength);
    }
    // appendLevels has just ended the line in each branch, so this brace starts a new one without
    // a line feed here.
    out += '}';
}

void appendRendering(std::string& out, const BlpStruct& value) {
    out += "BlpStruct {\n  blpCompression = ";
    out += nameOf(value.blpCompression);
    out += "\n, blpFlags = ";
    // Flags use the generic form with a bare comma, even in this rendering; only level sequences
    // have a space after it.
    appendSequence(out, value.blpFlags, [](std::string& o, BlpFlag f) { o += nameOf(f); });
    out += "\n, blpWidth = " + std::to_string(value.blpWidth);
    out += "\n, blpHeight = " + std::to_string(value.blpHeight);
    out += "\n, blpPictureType = ";
    out += nameOf(value.blpPictureType);
    out += "\n, blpPictureSubType = " + std::to_string(value.blpPictureSubType);
    out += "\n, blpExt = ";
    appendRendering(out, value.blpExt);
    // The payload ends with its brace and no line feed, so one is added here. Nothing follows the
    // last brace, which leaves ending the line to whoever prints the text.
    out += "\n}";
}

template <class E>
void appendRendering(std::string& out, E value)
    requires BlpEnum<E>
{
    out += nameOf(value);
}

template <class T> void appendRenderingList(std::string& out, const std::vector<T>& values) {
    appendSequence(out, values, [](std::string& o, const T& v) { appendRendering(o, v); });
}

template <class T> std::string renderingOf(const T& value) {
    std::string out;
    appendRendering(out, value);
    return out;
}

template <class T> std::string renderingListOf(const std::vector<T>& values) {
    std::string out;
    appendRenderingList(out, values);
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The overloads of both forms for the five types.

#define ORVANE_BLP_TEXT_FORMS(Param, T)                                                                    \
    std::string showsPrec(int precedence, Param value, std::string following) {                           \
        return displayFollowedBy(precedence, value, std::move(following));                                 \
    }                                                                                                      \
    std::string show(Param value) { return displayFollowedBy(0, value, ""); }                              \
    std::string showList(const std::vector<T>& values, std::string following) {                            \
        return displayListFollowedBy(values, std::move(following));                                        \
    }                                                                                                      \
    std::string show(const std::vector<T>& values) { return displayListFollowedBy(values, ""); }           \
    void showb(std::string& out, Param value) { appendRendering(out, value); }                             \
    void showbPrec(std::string& out, int, Param value) { appendRendering(out, value); }                    \
    void showbList(std::string& out, const std::vector<T>& values) { appendRenderingList(out, values); }   \
    std::string showt(Param value) { return renderingOf(value); }                                          \
    std::string showtPrec(int, Param value) { return renderingOf(value); }                                 \
    std::string showtList(const std::vector<T>& values) { return renderingListOf(values); }

// The first argument is how a value is passed, the second the element type of the lists:
// enumerations go by value, the two larger types by reference. showsPrec honours the precedence,
// whereas showbPrec and showtPrec ignore it, so a rendering is never parenthesised. The showb
// family appends to the caller's string and keeps what is already there; the showt family returns
// a new one.
ORVANE_BLP_TEXT_FORMS(BlpCompression, BlpCompression)
ORVANE_BLP_TEXT_FORMS(BlpFlag, BlpFlag)
ORVANE_BLP_TEXT_FORMS(BlpPictureType, BlpPictureType)
ORVANE_BLP_TEXT_FORMS(const BlpExt&, BlpExt)
ORVANE_BLP_TEXT_FORMS(const BlpStruct&, BlpStruct)

#undef ORVANE_BLP_TEXT_FORMS

}  // namespace Codec::Picture::Blp::Internal
