// What the platforms share of Platform.hpp; Platform.posix.cpp and Platform.windows.cpp
// hold the rest.
#include "texmill/Platform.hpp"

#include "Codec/Picture/FileIO.hpp"

namespace Texmill {

void createDirectories(const std::string& path) {
    if (isExistingDirectory(path)) return;
    // Parents first; a path of separators only, or without a parent, has nothing above it.
    const std::string_view separators = pathSeparators();
    const auto end = path.find_last_not_of(separators);
    if (end != std::string::npos) {
        const auto separator = path.find_last_of(separators, end);
        if (separator != std::string::npos) {
            const auto parentEnd = path.find_last_not_of(separators, separator);
            if (parentEnd != std::string::npos) createDirectories(path.substr(0, parentEnd + 1));
        }
    }
    createDirectory(path);
}

void copyFile(const std::string& from, const std::string& to) {
    const Codec::Picture::ByteString bytes = Codec::Picture::readWholeFile(from);
    Codec::Picture::writeFileAtomically(to, bytes.span());
}

}  // namespace Texmill
