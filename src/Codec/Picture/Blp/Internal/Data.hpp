// The BLP1 data model: one parsed or encoded texture and its payload.
//
// Every value is immutable once built. The byte strings of a structure made by the
// reader are views into the one buffer of the input file, which they keep alive; the
// palette is the only part copied out of it.
//
// Besides the types this module holds their operations: payload field access, the
// enumerations' bounds, stepping and hashes, and two text forms of every type: the
// one-line display form (showsPrec, show, showList) and the multi-line structure
// rendering (showb, showt and relatives), which writes only lengths and counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Codec/Picture/ByteString.hpp"
#include "Codec/Picture/Types.hpp"

namespace Codec::Picture::Blp::Internal {

using Codec::Picture::ByteString;
using Codec::Picture::PixelRGBA8;

// ---------------------------------------------------------------------------------------
// Misuse of a data-model operation.

// Thrown by an operation applied where it has no result (a payload field of another
// variant, the successor of the last enumeration value, an index out of range). what()
// is the bare message followed, for enumeration failures, by lines naming the place
// where the enumeration is defined; message() is the bare message alone.
class BlpDataError : public std::logic_error {
public:
    BlpDataError(const std::string& message, const std::string& place);
    std::string_view message() const noexcept { return {what(), messageLength_}; }

private:
    std::size_t messageLength_;
};

// The lines naming a place in this library, as they follow an enumeration failure.
std::string placeLines(const std::source_location& place);

// ---------------------------------------------------------------------------------------
// Enumerations. Each records its name, its largest index and where it is defined; the
// record shares the definition's line so that the place it names is the definition.

template <class E> struct EnumInfo;

#define ORVANE_BLP_ENUM_INFO(E, lastIndex)                                                  \
    template <> struct EnumInfo<E> {                                                        \
        static constexpr std::string_view name = #E;                                        \
        static constexpr std::int64_t last = lastIndex;                                     \
        static constexpr std::source_location definedAt = std::source_location::current(); \
    }

enum class BlpCompression : std::uint8_t { BlpCompressionJPEG, BlpCompressionUncompressed }; ORVANE_BLP_ENUM_INFO(BlpCompression, 1);
enum class BlpFlag : std::uint8_t { BlpFlagAlphaChannel }; ORVANE_BLP_ENUM_INFO(BlpFlag, 0);
enum class BlpPictureType : std::uint8_t { JPEGType, UncompressedWithAlpha, UncompressedWithoutAlpha }; ORVANE_BLP_ENUM_INFO(BlpPictureType, 2);

#undef ORVANE_BLP_ENUM_INFO

template <class E>
concept BlpEnum = requires { EnumInfo<E>::last; };

// ---------------------------------------------------------------------------------------
// Records.

// JPEG levels: header followed by a level's bytes is that level's whole JPEG stream.
struct BlpJpeg {
    ByteString blpJpegHeader;
    std::vector<ByteString> blpJpegData;
};

// Palettized levels with an alpha plane: per level (index bytes, alpha bytes).
// Palette entries hold the four stored bytes (blue, green, red, fourth) in field order.
struct BlpUncompressed1 {
    std::vector<PixelRGBA8> blpU1Palette;
    std::vector<std::pair<ByteString, ByteString>> blpU1MipMaps;
};

// Palettized levels without alpha plane: per level the index bytes.
struct BlpUncompressed2 {
    std::vector<PixelRGBA8> blpU2Palette;
    std::vector<ByteString> blpU2MipMaps;
};

using BlpExt = std::variant<BlpJpeg, BlpUncompressed1, BlpUncompressed2>;

struct BlpStruct {
    BlpCompression blpCompression;
    std::vector<BlpFlag> blpFlags;
    std::uint32_t blpWidth;
    std::uint32_t blpHeight;
    BlpPictureType blpPictureType;
    std::uint32_t blpPictureSubType;
    BlpExt blpExt;
};

// ---------------------------------------------------------------------------------------
// Payload field access. Each returns a reference into `ext`; applied to another variant
// it throws BlpDataError "No match in record selector <field>".

const ByteString& blpJpegHeader(const BlpExt& ext);
const std::vector<ByteString>& blpJpegData(const BlpExt& ext);
const std::vector<PixelRGBA8>& blpU1Palette(const BlpExt& ext);
const std::vector<std::pair<ByteString, ByteString>>& blpU1MipMaps(const BlpExt& ext);
const std::vector<PixelRGBA8>& blpU2Palette(const BlpExt& ext);
const std::vector<ByteString>& blpU2MipMaps(const BlpExt& ext);

// ---------------------------------------------------------------------------------------
// Enumeration operations. Values compare by index (==, <=> of the enum class). Every
// failure throws BlpDataError whose what() names the enumeration's definition.

[[noreturn]] void throwEnumError(const std::string& message, const std::source_location& definedAt);

template <BlpEnum E> constexpr E minBound() { return static_cast<E>(0); }
template <BlpEnum E> constexpr E maxBound() { return static_cast<E>(EnumInfo<E>::last); }

template <BlpEnum E> constexpr std::int64_t fromEnum(E v) { return static_cast<std::int64_t>(v); }

template <BlpEnum E> E toEnum(std::int64_t n) {
    if (n < 0 || n > EnumInfo<E>::last) {
        throwEnumError("toEnum{" + std::string(EnumInfo<E>::name) + "}: tag (" + std::to_string(n) +
                           ") is outside of enumeration's range (0," + std::to_string(EnumInfo<E>::last) + ")",
                       EnumInfo<E>::definedAt);
    }
    return static_cast<E>(n);
}

template <BlpEnum E> E succ(E v) {
    if (fromEnum(v) == EnumInfo<E>::last) {
        throwEnumError("succ{" + std::string(EnumInfo<E>::name) + "}: tried to take `succ' of last tag in enumeration",
                       EnumInfo<E>::definedAt);
    }
    return static_cast<E>(fromEnum(v) + 1);
}

template <BlpEnum E> E pred(E v) {
    if (fromEnum(v) == 0) {
        throwEnumError("pred{" + std::string(EnumInfo<E>::name) + "}: tried to take `pred' of first tag in enumeration",
                       EnumInfo<E>::definedAt);
    }
    return static_cast<E>(fromEnum(v) - 1);
}

// Indices i(a) .. last, and i(a) .. i(c) (empty when i(c) < i(a)).
template <BlpEnum E> std::vector<E> enumFromTo(E a, E c) {
    std::vector<E> values;
    for (std::int64_t i = fromEnum(a); i <= fromEnum(c); ++i) values.push_back(static_cast<E>(i));
    return values;
}
template <BlpEnum E> std::vector<E> enumFrom(E a) { return enumFromTo(a, maxBound<E>()); }

// A stepped sequence of values, produced on demand: `count` values from index `first` in
// steps of `step`, or without end when endless().
template <BlpEnum E> class EnumSteps {
public:
    static constexpr std::int64_t endlessCount = -1;

    class iterator {
    public:
        using value_type = E;
        using difference_type = std::ptrdiff_t;

        iterator() = default;
        iterator(const EnumSteps* steps, std::int64_t position) : steps_(steps), position_(position) {}

        E operator*() const { return static_cast<E>(steps_->first_ + position_ * steps_->step_); }
        iterator& operator++() {
            ++position_;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++position_;
            return before;
        }
        bool operator==(const iterator& other) const = default;
        bool operator==(std::default_sentinel_t) const {
            return !steps_->endless() && position_ >= steps_->count_;
        }

    private:
        const EnumSteps* steps_ = nullptr;
        std::int64_t position_ = 0;
    };

    constexpr EnumSteps(std::int64_t first, std::int64_t step, std::int64_t count)
        : first_(first), step_(step), count_(count) {}

    bool endless() const { return count_ == endlessCount; }
    // The number of values; endlessCount when there is no end.
    std::int64_t count() const { return count_; }

    iterator begin() const { return iterator(this, 0); }
    std::default_sentinel_t end() const { return {}; }

    // The first n values, or all of them when there are fewer.
    std::vector<E> take(std::int64_t n) const {
        std::vector<E> values;
        for (std::int64_t i = 0; i < n && (endless() || i < count_); ++i) {
            values.push_back(static_cast<E>(first_ + i * step_));
        }
        return values;
    }

private:
    std::int64_t first_;
    std::int64_t step_;
    std::int64_t count_;
};

namespace detail {
// x, x + d, ... for as long as the index does not pass y; endless when d = 0 and x <= y.
template <BlpEnum E> EnumSteps<E> steppedFrom(std::int64_t x, std::int64_t next, std::int64_t y) {
    const std::int64_t d = next - x;
    if (d == 0) return EnumSteps<E>(x, 0, y >= x ? EnumSteps<E>::endlessCount : 0);
    if (d > 0) return EnumSteps<E>(x, d, y >= x ? (y - x) / d + 1 : 0);
    return EnumSteps<E>(x, d, y <= x ? (x - y) / -d + 1 : 0);
}
}  // namespace detail

// From a through b up to the last value (i(a) <= i(b)) or down to the first (i(a) > i(b)).
template <BlpEnum E> EnumSteps<E> enumFromThen(E a, E b) {
    return detail::steppedFrom<E>(fromEnum(a), fromEnum(b), fromEnum(a) <= fromEnum(b) ? EnumInfo<E>::last : 0);
}
// From a through b with end index i(c).
template <BlpEnum E> EnumSteps<E> enumFromThenTo(E a, E b, E c) {
    return detail::steppedFrom<E>(fromEnum(a), fromEnum(b), fromEnum(c));
}

// The hashing dependency's default salt.
inline constexpr std::int64_t defaultSalt = -2578643520546668380;

// Wrapping arithmetic on the 64-bit patterns: (s * P xor index) * P, or s * P for the
// single-value BlpFlag, P = 16777619.
template <BlpEnum E> constexpr std::int64_t hashWithSalt(std::int64_t salt, E v) {
    constexpr std::uint64_t prime = 16777619;
    const std::uint64_t salted = static_cast<std::uint64_t>(salt) * prime;
    if constexpr (EnumInfo<E>::last == 0) {
        return static_cast<std::int64_t>(salted);
    } else {
        return static_cast<std::int64_t>((salted ^ static_cast<std::uint64_t>(fromEnum(v))) * prime);
    }
}
template <BlpEnum E> constexpr std::int64_t hash(E v) { return hashWithSalt(defaultSalt, v); }

// ---------------------------------------------------------------------------------------
// Display form: one line; enumerations by name, records in record syntax with their field
// labels, byte strings quoted and escaped, sequences as [a,b]. `precedence` 11 or more
// wraps a record in parentheses. Each result is the form followed by `following`.

std::string showsPrec(int precedence, BlpCompression value, std::string following);
std::string showsPrec(int precedence, BlpFlag value, std::string following);
std::string showsPrec(int precedence, BlpPictureType value, std::string following);
std::string showsPrec(int precedence, const BlpExt& value, std::string following);
std::string showsPrec(int precedence, const BlpStruct& value, std::string following);

std::string show(BlpCompression value);
std::string show(BlpFlag value);
std::string show(BlpPictureType value);
std::string show(const BlpExt& value);
std::string show(const BlpStruct& value);

std::string showList(const std::vector<BlpCompression>& values, std::string following);
std::string showList(const std::vector<BlpFlag>& values, std::string following);
std::string showList(const std::vector<BlpPictureType>& values, std::string following);
std::string showList(const std::vector<BlpExt>& values, std::string following);
std::string showList(const std::vector<BlpStruct>& values, std::string following);

// showList(values, "").
std::string show(const std::vector<BlpCompression>& values);
std::string show(const std::vector<BlpFlag>& values);
std::string show(const std::vector<BlpPictureType>& values);
std::string show(const std::vector<BlpExt>& values);
std::string show(const std::vector<BlpStruct>& values);

// ---------------------------------------------------------------------------------------
// Structure rendering: several lines ending in line feeds, the last without one; byte
// strings and palettes appear only as their lengths. The precedence is ignored. The b
// forms append to `out`, the t forms return the text; both give the same characters.

void showb(std::string& out, BlpCompression value);
void showb(std::string& out, BlpFlag value);
void showb(std::string& out, BlpPictureType value);
void showb(std::string& out, const BlpExt& value);
void showb(std::string& out, const BlpStruct& value);

void showbPrec(std::string& out, int precedence, BlpCompression value);
void showbPrec(std::string& out, int precedence, BlpFlag value);
void showbPrec(std::string& out, int precedence, BlpPictureType value);
void showbPrec(std::string& out, int precedence, const BlpExt& value);
void showbPrec(std::string& out, int precedence, const BlpStruct& value);

void showbList(std::string& out, const std::vector<BlpCompression>& values);
void showbList(std::string& out, const std::vector<BlpFlag>& values);
void showbList(std::string& out, const std::vector<BlpPictureType>& values);
void showbList(std::string& out, const std::vector<BlpExt>& values);
void showbList(std::string& out, const std::vector<BlpStruct>& values);

std::string showt(BlpCompression value);
std::string showt(BlpFlag value);
std::string showt(BlpPictureType value);
std::string showt(const BlpExt& value);
std::string showt(const BlpStruct& value);

std::string showtPrec(int precedence, BlpCompression value);
std::string showtPrec(int precedence, BlpFlag value);
std::string showtPrec(int precedence, BlpPictureType value);
std::string showtPrec(int precedence, const BlpExt& value);
std::string showtPrec(int precedence, const BlpStruct& value);

std::string showtList(const std::vector<BlpCompression>& values);
std::string showtList(const std::vector<BlpFlag>& values);
std::string showtList(const std::vector<BlpPictureType>& values);
std::string showtList(const std::vector<BlpExt>& values);
std::string showtList(const std::vector<BlpStruct>& values);

}  // namespace Codec::Picture::Blp::Internal
