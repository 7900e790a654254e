#include "widgets/TypedPath.h"

#include "TarveloLib/File.h"

#include <cctype>

namespace Tarvelo {

std::string storedTypedPath(const std::string& typed) {
    size_t start = 0;
    size_t end = typed.size();
    while (start < end && std::isspace(static_cast<unsigned char>(typed[start])))
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(typed[end - 1])))
        --end;
    std::string path = typed.substr(start, end - start);
    if (path.empty())
        return path;
    path = TarveloLib::detail::expandingTilde(path);
    if (path.front() != '/') {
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

} // namespace Tarvelo
