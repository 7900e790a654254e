#include "widgets/TypedPath.h"

#include "TarveloLib/File.h"
#include "TarveloLib/TextUtilities.h"

#include <sys/stat.h>

namespace Tarvelo {

namespace {

// The absolute form of a path that is not empty.
std::string absolutePath(std::string path) {
    path = TarveloLib::detail::expandingTilde(path);
    if (path.empty() || path.front() != '/') {
        // "~nobody-known/x" stays unexpanded; like any relative path it is
        // taken in the home folder.
        const std::string home = TarveloLib::detail::expandingTilde("~");
        if (!home.empty() && home.front() == '/')
            path = home + (home.back() == '/' ? "" : "/") + path;
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// Whether something (a dangling link included) stands at the path.
bool namesSomething(const std::string& path) {
    struct stat status{};
    return ::lstat(path.c_str(), &status) == 0;
}

} // namespace

std::string storedTypedPath(const std::string& typed) {
    if (typed.empty())
        return typed;
    const std::string path = TarveloLib::trimmed(typed);
    if (path.empty())
        return path;
    if (path.size() != typed.size()) {
        const std::string whole = absolutePath(typed);
        if (namesSomething(whole))
            return whole;
    }
    return absolutePath(path);
}

} // namespace Tarvelo
