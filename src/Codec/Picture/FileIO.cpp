// What FileIO.hpp promises on every platform; the system calls are in FileIO.posix.cpp and
// FileIO.windows.cpp, of which the build compiles the one for its platform.
#include "Codec/Picture/FileIO.hpp"

#include "Codec/Picture/FileIO.platform.hpp"

namespace Codec::Picture {

void writeFileAtomically(const std::string& path, const std::function<void(const ByteSink&)>& produce) {
    const std::unique_ptr<Platform::Output> output = Platform::openOutput(path);
    produce([&](std::span<const std::uint8_t> chunk) { output->write(chunk); });
    output->finish();
}

void writeFileAtomically(const std::string& path, std::span<const std::uint8_t> bytes) {
    writeFileAtomically(path, [bytes](const ByteSink& sink) { sink(bytes); });
}

}  // namespace Codec::Picture
