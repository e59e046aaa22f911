// Metadata that travels with an image through the format readers and writers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace Codec::Picture {

// Keys: DPI values, and free-form keys named by a text.
struct DpiX { bool operator==(const DpiX&) const = default; };
struct DpiY { bool operator==(const DpiY&) const = default; };
struct Unknown {
    std::string name;
    bool operator==(const Unknown&) const = default;
};
using MetadataKey = std::variant<DpiX, DpiY, Unknown>;

// Values.
struct Int {
    std::int64_t value;
    bool operator==(const Int&) const = default;
};
struct Double {
    double value;
    bool operator==(const Double&) const = default;
};
struct String {
    std::string value;
    bool operator==(const String&) const = default;
};
using MetadataValue = std::variant<Int, Double, String>;

// A small keyed collection; a key appears at most once.
class Metadatas {
public:
    Metadatas() = default;

    // A collection of exactly one entry.
    static Metadatas singleton(MetadataKey key, MetadataValue value) {
        Metadatas m;
        return m.insert(std::move(key), std::move(value));
    }

    // This collection with `key` set to `value`.
    Metadatas insert(MetadataKey key, MetadataValue value) const {
        Metadatas m = *this;
        for (auto& entry : m.entries_) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return m;
            }
        }
        m.entries_.emplace_back(std::move(key), std::move(value));
        return m;
    }

    std::optional<MetadataValue> lookup(const MetadataKey& key) const {
        for (const auto& entry : entries_) {
            if (entry.first == key) return entry.second;
        }
        return std::nullopt;
    }

    const std::vector<std::pair<MetadataKey, MetadataValue>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

private:
    std::vector<std::pair<MetadataKey, MetadataValue>> entries_;
};

}  // namespace Codec::Picture
