/*
 * Groups BLP files by a few header values and keeps one sample path and a count for each group. A
 * directory walk threads a table through a step that parses a file and updates its kind's entry.
 * Saving then sorts the finished table by a key derived from the kind's hash, copies the samples
 * and prints the counts. Collection has to come first, since the copies are made from the paths it
 * recorded.
 */
#include "texmill/Statistics.hpp"

#include <algorithm>
#include <iostream>

#include "Codec/Picture/Blp/Internal/Parser.hpp"
#include "Codec/Picture/FileIO.hpp"
#include "texmill/File.hpp"
#include "texmill/Platform.hpp"

namespace Texmill {

namespace Blp = Codec::Picture::Blp::Internal;

std::uint64_t kindHash(const Kind& kind) {
    constexpr std::uint64_t prime = 16777619;
    // Unsigned arithmetic, so an overflowing product wraps modulo 2^64.
    const auto combine = [](std::uint64_t h, std::uint64_t x) { return (h * prime) ^ x; };
    const auto salted = [](std::uint64_t h, auto value) {
        return static_cast<std::uint64_t>(Blp::hashWithSalt(static_cast<std::int64_t>(h), value));
    };
    // The hashing dependency's rule for a tuple: the first value's hash, then each further
    // value salted with the running hash; a sequence hashes its elements, then its length.
    std::uint64_t h = static_cast<std::uint64_t>(Blp::hash(kind.compression));
    for (const Blp::BlpFlag flag : kind.flags) h = salted(h, flag);
    h = combine(h, kind.flags.size());
    h = salted(h, kind.pictureType);
    return combine(h, kind.pictureSubType);
}

std::string kindName(const Kind& kind) {
    return Blp::show(kind.compression) + "-" + Blp::show(kind.flags) + "-" + Blp::show(kind.pictureType) + "-" +
           std::to_string(kind.pictureSubType);
}

namespace {

// Takes the lowest hex digit first and shifts it up, so it ends as the highest. All 16 digits are
// moved, leading zeros included: 0x12 becomes 0x2100000000000000.
std::uint64_t digitsReversed(std::uint64_t h) {
    std::uint64_t reversed = 0;
    for (int i = 0; i < 16; ++i, h >>= 4) reversed = (reversed << 4) | (h & 0xF);
    return reversed;
}

Kind kindOf(const Blp::BlpStruct& blp) {
    return Kind{blp.blpCompression, blp.blpFlags, blp.blpPictureType, blp.blpPictureSubType};
}

KindTable counted(KindTable table, const std::string& path) {
    std::cout << "Sampling " << path << '\n';
    const auto parsed = Blp::parseBlp(Codec::Picture::readWholeFile(path));
    if (!parsed) throw UserError(path + ": " + parsed.error());
    const std::size_t known = table.size();
    // An existing entry is left untouched, so the first path and firstSeen stay. A new one starts
    // at count 0 and the increment below makes it 1; the first kind gets firstSeen 0, the next 1.
    auto [entry, inserted] = table.try_emplace(kindOf(*parsed), KindEntry{path, 0, known});
    entry->second.count += 1;
    return table;
}

}  // namespace

std::vector<std::pair<Kind, KindEntry>> reportOrder(const KindTable& table) {
    std::vector<std::pair<Kind, KindEntry>> entries(table.begin(), table.end());
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const std::uint64_t ka = digitsReversed(kindHash(a.first));
        const std::uint64_t kb = digitsReversed(kindHash(b.first));
        // firstSeen differs between kinds, so equal hashes still sort the same way whatever order
        // the unordered map yields.
        return ka != kb ? ka < kb : a.second.firstSeen < b.second.firstSeen;
    });
    return entries;
}

KindTable collectSamples(const std::string& directory) {
    if (!isExistingDirectory(directory)) throw UserError("Provided directory " + directory + " doesn't exists!");
    // The empty table is the walk's starting value, and counted takes and returns it by value for
    // each accepted file.
    return walkFiles(
        directory, [](const std::string& path) { return pathExtension(path) == ".blp"; }, counted, KindTable{});
}

void saveSamples(const std::string& outputPath, const KindTable& table) {
    createDirectories(outputPath);
    for (const auto& [kind, entry] : reportOrder(table)) {
        const std::string name = kindName(kind);
        const std::string base(pathBaseName(entry.samplePath));
        copyFile(entry.samplePath, outputPath + "/" + base + "-" + name + ".blp");
        std::cout << name << ": " << entry.count << " images\n";
    }
}

}  // namespace Texmill
