// The few platform calls of texmill: program name, existence tests, directory listing,
// directory creation and file copies. Everything else goes through the library.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Texmill {

// argv[0] without its directory.
std::string programName(const std::string& invokedAs);

// Both tests follow links and give false when the test itself fails; they never throw.
bool isExistingDirectory(const std::string& path);
// Anything that exists and is not a directory.
bool isExistingFile(const std::string& path);

// Every entry name of a directory, "." and ".." included, in the platform's order.
// Throws Codec::Picture::IoError naming the directory.
std::vector<std::string> listDirectory(const std::string& path);

// Identifies a directory across the different paths that reach it.
struct DirectoryId {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const DirectoryId&) const = default;
};
// Empty when the path cannot be examined.
std::optional<DirectoryId> directoryId(const std::string& path);

// Creates the directory and its missing parents; an existing directory is left as it is.
// Throws IoError naming the path.
void createDirectories(const std::string& path);

// Copies a file byte for byte. The destination is replaced only when the copy is
// complete; on failure it keeps its content. Throws IoError.
void copyFile(const std::string& from, const std::string& to);

}  // namespace Texmill
