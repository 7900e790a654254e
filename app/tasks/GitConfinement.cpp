/*
 * Builds the environment that stops git's repository search at a given folder, naming its parent
 * as GIT_CEILING_DIRECTORIES.
 */
#include "tasks/GitConfinement.h"

#include "TarveloLib/FileReplacement.h"

#include <cstdlib>

namespace Tarvelo::GitConfinement {

std::string realPathOf(const std::string& path) {
    // With a null buffer realpath allocates the result, which is freed below.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string text(resolved);
    std::free(resolved);
    return text;
}

ShellCommand::ExtraEnvironment confinedTo(const std::string& folder) {
    std::string real = realPathOf(folder);
    if (real.empty()) {
        real = folder;
        // Trailing slashes are dropped so "/a/b/" yields parent "/a"; "/" stays as it is.
        while (real.size() > 1 && real.back() == '/')
            real.pop_back();
    }
    return {{"GIT_CEILING_DIRECTORIES", TarveloLib::folderOfPath(real)}};
}

} // namespace Tarvelo::GitConfinement
