/*
 * Pins down the behaviour of the parsed texture's data types: which accessor fits which variant,
 * how the three enumerations map to indexes, step and hash, and what the errors say. Failure tests
 * go through misuse, which runs a callable, checks the layout of the exception text and hands back
 * the bare message for comparison. Most of the rest is table driven, with each row computing its
 * actual value while the table is built.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <ranges>
#include <string>
#include <vector>

#include "Codec/Picture/Blp/Internal/Data.hpp"

namespace {

using namespace Codec::Picture;
using namespace Codec::Picture::Blp::Internal;
using C = BlpCompression;
using F = BlpFlag;
using T = BlpPictureType;

// The bare message of the BlpDataError that `f` throws, after checking that what() is the
// message followed by `placeMarker` (empty: nothing follows).
std::string misuse(const std::function<void()>& f, const std::string& placeMarker) {
    try {
        f();
    } catch (const BlpDataError& e) {
        const std::string what = e.what();
        const std::string message(e.message());
        EXPECT_TRUE(what.starts_with(message)) << what;
        if (placeMarker.empty()) {
            EXPECT_EQ(what, message);
        } else {
            // The search starts behind the message, so a marker that occurs inside the message
            // itself does not count.
            EXPECT_NE(what.find(placeMarker, message.size()), std::string::npos) << what;
        }
        return message;
    }
    // Reached only when f returns normally. The empty string then makes the caller's comparison
    // fail as well; exceptions of other types pass through to the test framework.
    ADD_FAILURE() << "no BlpDataError";
    return "";
}

TEST(BlpExtAccessors, SucceedOnTheirVariantOnly) {
    const ByteString bytes = ByteString::fromText("abc");
    const std::vector<PixelRGBA8> palette = {{1, 2, 3, 4}};
    const BlpExt jpeg = BlpJpeg{bytes, {bytes, bytes}};
    const BlpExt u1 = BlpUncompressed1{palette, {{bytes, bytes}}};
    const BlpExt u2 = BlpUncompressed2{palette, {bytes}};

    // Addresses are compared, not values, to show that the accessors return references into the
    // variant rather than copies.
    EXPECT_EQ(&blpJpegHeader(jpeg), &std::get<BlpJpeg>(jpeg).blpJpegHeader);
    EXPECT_EQ(&blpJpegData(jpeg), &std::get<BlpJpeg>(jpeg).blpJpegData);
    EXPECT_EQ(&blpU1Palette(u1), &std::get<BlpUncompressed1>(u1).blpU1Palette);
    EXPECT_EQ(&blpU1MipMaps(u1), &std::get<BlpUncompressed1>(u1).blpU1MipMaps);
    EXPECT_EQ(&blpU2Palette(u2), &std::get<BlpUncompressed2>(u2).blpU2Palette);
    EXPECT_EQ(&blpU2MipMaps(u2), &std::get<BlpUncompressed2>(u2).blpU2MipMaps);

    struct Row {
        const BlpExt* ext;
        std::function<void(const BlpExt&)> access;
        const char* field;
    };
    const std::vector<Row> rows = {
        {&u1, [](const BlpExt& e) { blpJpegHeader(e); }, "blpJpegHeader"},
        {&u2, [](const BlpExt& e) { blpJpegData(e); }, "blpJpegData"},
        {&u2, [](const BlpExt& e) { blpU1Palette(e); }, "blpU1Palette"},
        {&jpeg, [](const BlpExt& e) { blpU1MipMaps(e); }, "blpU1MipMaps"},
        {&u1, [](const BlpExt& e) { blpU2Palette(e); }, "blpU2Palette"},
        {&jpeg, [](const BlpExt& e) { blpU2MipMaps(e); }, "blpU2MipMaps"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(misuse([&] { row.access(*row.ext); }, ""), std::string("No match in record selector ") + row.field);
    }
}

// The indexes follow declaration order from 0 and drive comparison, succ and pred. BlpFlag has a
// single value, so its lower and upper bounds coincide.
TEST(BlpEnums, IndicesAndBounds) {
    EXPECT_EQ(fromEnum(T::UncompressedWithoutAlpha), 2);
    EXPECT_EQ(fromEnum(T::JPEGType), 0);
    EXPECT_EQ(toEnum<C>(1), C::BlpCompressionUncompressed);
    EXPECT_EQ(maxBound<C>(), C::BlpCompressionUncompressed);
    EXPECT_EQ(maxBound<T>(), T::UncompressedWithoutAlpha);
    EXPECT_EQ(minBound<F>(), maxBound<F>());
    EXPECT_LT(T::UncompressedWithAlpha, T::UncompressedWithoutAlpha);
    EXPECT_EQ(succ(T::JPEGType), T::UncompressedWithAlpha);
    EXPECT_EQ(pred(C::BlpCompressionUncompressed), C::BlpCompressionJPEG);
}

// The failure message, and the place lines naming the line of the enumeration's definition.
template <class E> void expectEnumFailure(const std::function<void()>& f, const std::string& expected) {
    const std::source_location& at = EnumInfo<E>::definedAt;
    const std::string marker = "src/Codec/Picture/Blp/Internal/Data.hpp:" + std::to_string(at.line()) + ":";
    // f runs once for each marker, so it must fail the same way every time.
    EXPECT_EQ(misuse(f, marker), expected);
    EXPECT_EQ(misuse(f, "Codec.Picture.Blp.Internal.Data"), expected);

    std::ifstream source(at.file_name());
    std::string line;
    // Lines count from 1, so after at.line() reads the variable holds the defining line itself.
    // The source file must be readable at run time: if it cannot be opened, line stays empty and
    // the check fails. The space after the name stops a longer name with the same beginning from
    // matching.
    for (std::uint_least32_t n = 0; n < at.line(); ++n) std::getline(source, line);
    EXPECT_NE(line.find("enum class " + std::string(EnumInfo<E>::name) + " "), std::string::npos) << line;
}

// With its single tag, BlpFlag fails for both succ and pred. The range printed by toEnum is the
// first and last valid index, so a tag is rejected on either side of it.
TEST(BlpEnums, MisuseNamesTheEnumeration) {
    expectEnumFailure<C>([] { succ(C::BlpCompressionUncompressed); },
                         "succ{BlpCompression}: tried to take `succ' of last tag in enumeration");
    expectEnumFailure<F>([] { succ(F::BlpFlagAlphaChannel); },
                         "succ{BlpFlag}: tried to take `succ' of last tag in enumeration");
    expectEnumFailure<T>([] { succ(T::UncompressedWithoutAlpha); },
                         "succ{BlpPictureType}: tried to take `succ' of last tag in enumeration");
    expectEnumFailure<C>([] { pred(C::BlpCompressionJPEG); },
                         "pred{BlpCompression}: tried to take `pred' of first tag in enumeration");
    expectEnumFailure<F>([] { pred(F::BlpFlagAlphaChannel); },
                         "pred{BlpFlag}: tried to take `pred' of first tag in enumeration");
    expectEnumFailure<T>([] { pred(T::JPEGType); },
                         "pred{BlpPictureType}: tried to take `pred' of first tag in enumeration");
    expectEnumFailure<C>([] { toEnum<C>(2); },
                         "toEnum{BlpCompression}: tag (2) is outside of enumeration's range (0,1)");
    expectEnumFailure<F>([] { toEnum<F>(-1); }, "toEnum{BlpFlag}: tag (-1) is outside of enumeration's range (0,0)");
    expectEnumFailure<T>([] { toEnum<T>(3); },
                         "toEnum{BlpPictureType}: tag (3) is outside of enumeration's range (0,2)");
}

TEST(BlpEnums, Enumerations) {
    struct Row {
        const char* name;
        std::vector<T> actual;
        std::vector<T> expected;
    };
    const T J = T::JPEGType, A = T::UncompressedWithAlpha, N = T::UncompressedWithoutAlpha;
    // For finite sequences only, as the loop runs until steps ends by itself.
    auto all = [](const EnumSteps<T>& steps) {
        EXPECT_FALSE(steps.endless());
        std::vector<T> values;
        for (T t : steps) values.push_back(t);
        return values;
    };
    // The second argument fixes the step and the third the last index allowed. From N (2) through
    // A (1) the step is -1 and gives 2, 1, 0. From A through J towards N the step is -1 but the
    // end 2 lies above the start 1, so nothing is produced; an end equal to the start gives just
    // the start.
    const std::vector<Row> rows = {
        {"enumFrom", enumFrom(A), {A, N}},
        {"enumFromTo", enumFromTo(J, A), {J, A}},
        {"enumFromTo backwards", enumFromTo(N, J), {}},
        {"enumFromThen down", all(enumFromThen(N, A)), {N, A, J}},
        {"enumFromThen up by two", all(enumFromThen(J, N)), {J, N}},
        {"enumFromThen up by one", all(enumFromThen(J, A)), {J, A, N}},
        {"enumFromThenTo end before the step", all(enumFromThenTo(J, A, J)), {J}},
        {"enumFromThenTo end beyond a downward step", all(enumFromThenTo(A, J, N)), {}},
        {"enumFromThenTo up, end before the start", all(enumFromThenTo(A, N, J)), {}},
        {"enumFromThenTo down to the end", all(enumFromThenTo(N, A, A)), {N, A}},
        {"enumFromThenTo same, end behind", all(enumFromThenTo(N, N, A)), {}},
        {"enumFromThenTo down, end at the start", all(enumFromThenTo(A, J, A)), {A}},
        {"enumFromThenTo up, end at the start", all(enumFromThenTo(A, N, A)), {A}},
    };
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
    EXPECT_EQ(enumFrom(F::BlpFlagAlphaChannel), std::vector<F>{F::BlpFlagAlphaChannel});
}

// Equal first and second values give step 0, which never passes an end that is not below the
// start. Only a bounded prefix may be read, hence the two forms of take.
TEST(BlpEnums, SteppingInPlaceNeverEnds) {
    const auto flags = enumFromThen(F::BlpFlagAlphaChannel, F::BlpFlagAlphaChannel);
    EXPECT_TRUE(flags.endless());
    EXPECT_EQ(flags.take(4), std::vector<F>(4, F::BlpFlagAlphaChannel));

    const auto types = enumFromThenTo(T::UncompressedWithAlpha, T::UncompressedWithAlpha, T::UncompressedWithoutAlpha);
    std::vector<T> first;
    for (T t : types | std::views::take(1000)) first.push_back(t);
    EXPECT_EQ(first, std::vector<T>(1000, T::UncompressedWithAlpha));
}

TEST(BlpEnums, Hashes) {
    struct Row {
        const char* name;
        std::int64_t actual;
        std::int64_t expected;
    };
    // The salted values of the first and third enumerations fit ((salt * 16777619) xor index) *
    // 16777619. For salt 1 and index 1 that is 16777618 * 16777619 = 281488482531542. The flag,
    // having one tag, fits salt * 16777619 alone. Only the index counts, not the type, so JPEG and
    // JPEGType hash alike.
    const std::vector<Row> rows = {
        {"hash JPEG", hash(C::BlpCompressionJPEG), -7234408896634655932},
        {"hash Uncompressed", hash(C::BlpCompressionUncompressed), -7234408896617878313},
        {"hash JPEGType", hash(T::JPEGType), -7234408896634655932},
        {"hash WithAlpha", hash(T::UncompressedWithAlpha), -7234408896617878313},
        {"hash WithoutAlpha", hash(T::UncompressedWithoutAlpha), -7234408896601100694},
        {"hash flag", hash(F::BlpFlagAlphaChannel), 839657738087498284},
        {"salt 0 JPEG", hashWithSalt(0, C::BlpCompressionJPEG), 0},
        {"salt 0 JPEGType", hashWithSalt(0, T::JPEGType), 0},
        {"salt 0 flag", hashWithSalt(0, F::BlpFlagAlphaChannel), 0},
        {"salt 0 WithAlpha", hashWithSalt(0, T::UncompressedWithAlpha), 16777619},
        {"salt 0 WithoutAlpha", hashWithSalt(0, T::UncompressedWithoutAlpha), 33555238},
        {"salt 1 JPEG", hashWithSalt(1, C::BlpCompressionJPEG), 281488499309161},
        {"salt 1 Uncompressed", hashWithSalt(1, C::BlpCompressionUncompressed), 281488482531542},
        {"salt 1 flag", hashWithSalt(1, F::BlpFlagAlphaChannel), 16777619},
        {"salt -1 WithoutAlpha", hashWithSalt(-1, T::UncompressedWithoutAlpha), -281488465753923},
    };
    for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.name;
}

}  // namespace
