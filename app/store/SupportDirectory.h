// The application's own folders under one support root, made on demand.
//
// Thread safety: everything here may be used from any thread; two threads
// making the same folder at once both end with the folder present.
#pragma once

#include "TarveloLib/Dir.h"

#include <array>
#include <string>

namespace Tarvelo {

class SupportDirectory {
public:
    enum Folder { dependencies, projects, deployments, aws, swiftlets, logs };

    // The support root, "~" unexpanded.
    static constexpr const char* root = "~/Library/Tarvelo/TarveloDivozuved";

    static constexpr std::array<Folder, 6> allFolders{dependencies, projects, deployments, aws, swiftlets, logs};

    // The folder's name ("dependencies", ..., "logs").
    static const char* rawValue(Folder folder) noexcept;

    // root + "/" + the folder name, "~" unexpanded.
    static std::string path(Folder folder);

    // The folder, made first (with missing parents, mode 0755) when absent.
    // Never fails: an error of the creation is dropped and shows in the
    // caller's own file operations.
    static TarveloLib::Dir dir(Folder folder);
};

} // namespace Tarvelo
