// Whole-file input and output, the only file access of the library. Paths are passed to
// the system as they are on POSIX, and read as UTF-8 on Windows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Codec/Picture/ByteString.hpp"

namespace Codec::Picture {

// A failed input/output operation. what() is the platform's description of it and names
// the path, for example "in.blp: open: No such file or directory".
class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Receives the bytes of a file in order, one chunk at a time.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// The whole file as one byte string. Throws IoError.
ByteString readWholeFile(const std::string& path);

// Writes a file through a temporary file in the destination's directory, renamed over the
// destination only when `produce` has handed over every byte. The temporary is opened
// before `produce` runs, so an unwritable destination (or one that is a directory) fails
// before any work. On any failure, IoError or whatever `produce` throws, the temporary is
// removed and an existing destination keeps its content.
void writeFileAtomically(const std::string& path, const std::function<void(const ByteSink&)>& produce);

// The same for bytes already in memory.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

}  // namespace Codec::Picture
