#include "platform/PrivateFiles.h"

#include "platform/SecretStore.h"
#include "platform/UserDefaults.h"

#include "TarveloLib/File.h"
#include "TarveloLib/FileReplacement.h"

#include <cstdlib>
#include <set>

#include <sys/stat.h>

namespace Tarvelo::PrivateFiles {

namespace {

constexpr const char* kPrivateSupportRoot = "~/Library/Tarvelo/TarveloDivozuved";
constexpr const char* kPrivateFolderMark = "QV-";

std::string privateFolderPrefix(const std::string& purpose) {
    return std::string(kPrivateFolderMark) + purpose + "-";
}

std::string containingFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string base() {
    const char* temporary = std::getenv("TMPDIR");
    if (temporary != nullptr && temporary[0] == '/') {
        struct stat info {};
        if (::stat(temporary, &info) == 0 && S_ISDIR(info.st_mode)) {
            std::string folder(temporary);
            while (folder.size() > 1 && folder.back() == '/')
                folder.pop_back();
            return folder;
        }
    }
    return TarveloLib::detail::expandingTilde(kPrivateSupportRoot);
}

TarveloLib::PrivateFolder makeFolder(const std::string& purpose) {
    return TarveloLib::PrivateFolder::create(base(), privateFolderPrefix(purpose));
}

std::vector<std::string> sweepAtStart(std::time_t now) {
    std::vector<std::string> removed = TarveloLib::removeStalePrivateFolders(
        base(),
        {privateFolderPrefix(parametersPurpose), privateFolderPrefix(stackPurpose), privateFolderPrefix(packagePurpose),
         privateFolderPrefix(deployPurpose)},
        now);
    std::set<std::string> folders{
        TarveloLib::detail::expandingTilde(kPrivateSupportRoot),
        containingFolder(SecretStore().filePath()),
        containingFolder(UserDefaults::filePath()),
        TarveloLib::detail::expandingTilde("~/.aws"),
        TarveloLib::detail::expandingTilde("~/.ssh"),
    };
    for (const std::string& folder : folders) {
        std::vector<std::string> files = TarveloLib::removeStaleTemporaryFiles(folder, {}, now);
        removed.insert(removed.end(), files.begin(), files.end());
    }
    return removed;
}

} // namespace Tarvelo::PrivateFiles
