// Paths and the directory-tree walk shared by the commands, and the failure type of a
// command.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace Texmill {

// A command failed with a message; main prints "<program>: user error (<message>)".
class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The last component of a path: the text after the last "/" or "\", or after a drive
// prefix such as "C:".
std::string_view lastComponent(std::string_view path);

// The last component's text from its last dot, dot included; empty without a dot.
// "dir/a.b.PNG" -> ".PNG", "dir.x/readme" -> "", ".blp" -> ".blp".
std::string_view pathExtension(std::string_view path);

// The last component without its extension: "dir/a.b.PNG" -> "a.b", ".blp" -> "".
std::string_view pathBaseName(std::string_view path);

enum class Descent { IntoSubdirectories, RootOnly };

namespace detail {
void walkTree(const std::string& root, Descent descent, const std::function<bool(const std::string&)>& select,
              const std::function<void(const std::string&)>& visit);
}

// Visits the files of a tree: a directory's files in listing order, then its
// subdirectories in listing order, depth first. Paths are built as directory + "/" +
// name from the root exactly as given. For every file path that `select` accepts,
// acc = step(acc, path); the result is the accumulator after the last step. "." and ".."
// are never entered, nor a directory the walk is already inside (a link cycle). A
// directory that cannot be listed, or a failing step, ends the walk with its exception.
template <class Acc, class Select, class Step>
Acc walkFiles(const std::string& root, Select&& select, Step&& step, Acc initial,
              Descent descent = Descent::IntoSubdirectories) {
    Acc acc = std::move(initial);
    detail::walkTree(root, descent, select, [&](const std::string& path) { acc = step(std::move(acc), path); });
    return acc;
}

}  // namespace Texmill
