#include "widgets/TypedPath.h"

#include "TarveloLib/File.h"
#include "TarveloLib/TextUtilities.h"

namespace Tarvelo {

std::string storedTypedPath(const std::string& typed) {
    std::string path = TarveloLib::trimmed(typed);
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
