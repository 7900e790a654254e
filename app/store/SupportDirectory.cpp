/*
 * Maps each support folder to its name, joins that name onto the support root, and hands back a
 * Dir after trying to create the folder.
 */
#include "store/SupportDirectory.h"

namespace Tarvelo {

const char* SupportDirectory::rawValue(Folder folder) noexcept {
    switch (folder) {
    case dependencies: return "dependencies";
    case projects: return "projects";
    case deployments: return "deployments";
    case aws: return "aws";
    case swiftlets: return "swiftlets";
    case logs: return "logs";
    }
    // Reached only for a value outside the six enumerators, such as a cast integer; path() then
    // yields the root followed by a bare slash.
    return "";
}

std::string SupportDirectory::path(Folder folder) { return std::string(root) + "/" + rawValue(folder); }

TarveloLib::Dir SupportDirectory::dir(Folder folder) {
    TarveloLib::Dir directory(path(folder));
    try {
        directory.create(TarveloLib::File::PermissionMode::ownerAll | TarveloLib::File::PermissionMode::groupReadExecute |
                         TarveloLib::File::PermissionMode::othersReadExecute);
    } catch (...) {
    }
    // The Dir is returned even when create() threw.
    return directory;
}

} // namespace Tarvelo
