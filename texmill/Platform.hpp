// The few platform calls of texmill: program name and arguments, interrupts, existence
// tests, directory listing, directory creation and file copies. Everything else goes
// through the library. Platform.posix.cpp and Platform.windows.cpp implement them,
// Platform.cpp what is common; the build compiles the one for its platform. Paths are
// UTF-8 on Windows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Texmill {

// argv[0] without its directory; on Windows also without ".exe" (any case).
std::string programName(const std::string& invokedAs);

// The program's arguments, argv[0] first. On Windows they come from the wide command line
// as UTF-8: the narrow argv holds them in the ANSI code page, which loses characters.
std::vector<std::string> programArguments(int argc, char** argv);

// From now on SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the
// console) first remove the temporary files of the writes in progress, then end the process
// as they would have. A signal ignored when the program started stays ignored.
void removeTemporariesOnInterrupt();

// The characters that end a directory in a path: "/", on Windows also "\".
std::string_view pathSeparators();

// Both tests follow links and give false when the test itself fails; they never throw.
bool isExistingDirectory(const std::string& path);
// Anything that exists and is not a directory.
bool isExistingFile(const std::string& path);

// Every entry name of a directory in the platform's order, "." and ".." included where
// the platform lists them. Throws Codec::Picture::IoError naming the directory.
std::vector<std::string> listDirectory(const std::string& path);

// Identifies a directory across the different paths that reach it: device and inode on
// POSIX, volume serial number and file index on Windows.
struct DirectoryId {
    std::uint64_t device;
    std::uint64_t inode;
    bool operator==(const DirectoryId&) const = default;
};
// Empty when the path cannot be examined.
std::optional<DirectoryId> directoryId(const std::string& path);

// Creates one directory whose parent exists; an existing directory is left as it is.
// Throws IoError naming the path.
void createDirectory(const std::string& path);

// Creates the directory and its missing parents; an existing directory is left as it is.
// Throws IoError naming the path.
void createDirectories(const std::string& path);

// Copies a file byte for byte, written by writeFileAtomically (FileIO.hpp): a regular
// destination is replaced only when the copy is complete, and on failure it keeps its
// content. Throws IoError.
void copyFile(const std::string& from, const std::string& to);

}  // namespace Texmill
