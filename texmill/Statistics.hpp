// The stats command's two phases: counting the BLP1 files of a tree per kind, and saving
// one sample of each kind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "Codec/Picture/Blp/Internal/Data.hpp"

namespace Texmill {

// The header values that make a file's kind.
struct Kind {
    Codec::Picture::Blp::Internal::BlpCompression compression;
    std::vector<Codec::Picture::Blp::Internal::BlpFlag> flags;
    Codec::Picture::Blp::Internal::BlpPictureType pictureType;
    std::uint32_t pictureSubType;
    bool operator==(const Kind&) const = default;
};

// The hash of the four values taken as one tuple, as the report's order needs it.
std::uint64_t kindHash(const Kind& kind);

// "BlpCompressionJPEG-[BlpFlagAlphaChannel]-JPEGType-5".
std::string kindName(const Kind& kind);

struct KindHasher {
    std::size_t operator()(const Kind& kind) const { return static_cast<std::size_t>(kindHash(kind)); }
};

struct KindEntry {
    std::string samplePath;  // the first file of the kind met in the walk
    std::size_t count;
    std::size_t firstSeen;  // how many kinds were known before this one
};

using KindTable = std::unordered_map<Kind, KindEntry, KindHasher>;

// The kinds in report order: by kind hash with its hexadecimal digits reversed, then by
// first appearance.
std::vector<std::pair<Kind, KindEntry>> reportOrder(const KindTable& table);

// Walks a directory for ".blp" files, printing "Sampling <path>" before reading each.
// Throws UserError for a missing directory or a file that does not parse, IoError.
KindTable collectSamples(const std::string& directory);

// Creates the output directory, copies each kind's sample into it as
// "<base name>-<kind name>.blp" and prints "<kind name>: <count> images". Throws IoError.
void saveSamples(const std::string& outputPath, const KindTable& table);

}  // namespace Texmill
