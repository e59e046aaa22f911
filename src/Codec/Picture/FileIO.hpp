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

// Writes the bytes that `produce` hands over to `path`, deciding by what the path names
// (links followed, a dangling one too, so the file finally named is written and the links
// stay):
// - nothing, or a regular file that opening for writing accepts: a temporary file beside
//   that file receives the bytes and is renamed over it once `produce` has handed over every
//   byte; a replaced file's permission bits are kept, a new one gets 0666 less the umask. On
//   any failure, IoError or whatever `produce` throws, the temporary is removed and an
//   existing file keeps its content;
// - a regular file that opening for writing refuses (no permission, a read-only attribute),
//   a directory, or "": IoError of that open;
// - anything else (a device such as /dev/null or NUL, a pipe): opened and written in place,
//   never renamed over; a failure may leave part of the bytes written to it.
// The destination is opened, or its temporary created, before `produce` runs, so a
// destination that cannot be written fails before any work.
void writeFileAtomically(const std::string& path, const std::function<void(const ByteSink&)>& produce);

// The same for bytes already in memory.
void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes);

// Removes the temporary files of the writes in progress, for the handler of a signal (on
// Windows, of a console event) that then ends the process; async-signal-safe on POSIX.
// Writes that create their temporary afterwards remove it themselves and fail, as the
// process is ending.
void removeLiveTemporaries() noexcept;

}  // namespace Codec::Picture
