/*
 * Splits paths into last component, extension and base name, and runs the directory walk behind
 * walkFiles. The path functions build on lastComponent and return views into the caller's text. In
 * the walk, enter lists one directory, visits its files and hands each subdirectory to descend,
 * which checks it against the stack of open directories before calling enter again.
 */
#include "texmill/File.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "texmill/Platform.hpp"

namespace Texmill {

std::string_view lastComponent(std::string_view path) {
    const auto separator = path.find_last_of("/\\");
    if (separator != std::string_view::npos) return path.substr(separator + 1);
    // Reached without a separator, so "C:pic.blp" gives "pic.blp", while "C:/pic.blp" was already
    // cut at the slash.
    const bool drive = path.size() >= 2 && path[1] == ':' &&
                       ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
    return drive ? path.substr(2) : path;
}

std::string_view pathExtension(std::string_view path) {
    const std::string_view name = lastComponent(path);
    const auto dot = name.find_last_of('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot);
}

std::string_view pathBaseName(std::string_view path) {
    const std::string_view name = lastComponent(path);
    // The extension is a suffix of the name, so the difference cannot go below zero; for ".blp" it
    // is 4 - 4 and the base name is empty.
    return name.substr(0, name.size() - pathExtension(name).size());
}

namespace detail {

namespace {

struct Walk {
    Descent descent;
    const std::function<bool(const std::string&)>& select;
    const std::function<void(const std::string&)>& visit;
    std::vector<DirectoryId> inside;  // the directories on the current path from the root

    void enter(const std::string& directory) {
        const std::vector<std::string> names = listDirectory(directory);
        std::vector<std::string> directories;
        std::vector<std::string> files;
        for (const std::string& name : names) {
            std::string path = directory + "/" + name;
            if (isExistingDirectory(path)) {
                if (name != "." && name != "..") directories.push_back(std::move(path));
            } else if (isExistingFile(path)) {
                files.push_back(std::move(path));
            }
        }
        for (const std::string& file : files) {
            if (select(file)) visit(file);
        }
        if (descent == Descent::RootOnly) return;
        for (const std::string& subdirectory : directories) descend(subdirectory);
    }

    void descend(const std::string& directory) {
        const std::optional<DirectoryId> id = directoryId(directory);
        // Compares with the ancestors alone, so a directory reached through two sibling links is
        // walked twice, but a link to an ancestor is not followed.
        if (!id || std::find(inside.begin(), inside.end(), *id) != inside.end()) return;
        inside.push_back(*id);
        enter(directory);
        inside.pop_back();
    }
};

}  // namespace

void walkTree(const std::string& root, Descent descent, const std::function<bool(const std::string&)>& select,
              const std::function<void(const std::string&)>& visit) {
    Walk walk{descent, select, visit, {}};
    // Without the root on the stack, a link back to it would be walked once more.
    if (const std::optional<DirectoryId> id = directoryId(root)) walk.inside.push_back(*id);
    walk.enter(root);
}

}  // namespace detail

}  // namespace Texmill
