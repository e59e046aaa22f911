// What each platform's FileIO file (FileIO.posix.cpp, FileIO.windows.cpp) gives the shared
// FileIO.cpp: the output a write goes to, chosen by what the destination is.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace Codec::Picture::Platform {

// Where the bytes of one write go. Destroyed without finish(), it takes back what it can: a
// temporary is removed, while what reached a device in place stays there.
class Output {
public:
    virtual ~Output() = default;
    // Throws IoError naming the destination.
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    // Puts the bytes written in place. Throws IoError.
    virtual void finish() = 0;
};

// Decides how a write to `path` goes, by what it names, and opens its output before any
// byte is produced. Throws IoError when the destination cannot be written.
std::unique_ptr<Output> openOutput(const std::string& path);

}  // namespace Codec::Picture::Platform
