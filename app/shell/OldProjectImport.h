// The one-time import of the project files an earlier version kept in the
// support folder "projects": every "*.json" file names a project folder
// ("projectLocation") and its Xcode integration ("extraData" ->
// "xcodeIntegrate"). Each folder that the store does not hold yet and that
// holds a package becomes a project at the end of "Projects", named after
// its package, with the icon "tarvelo-project-icon-colour".
//
// The work is split so that nothing slow runs on the main thread:
//   1. main thread: knownProjectLocations() takes the locations the store
//      has (plain texts);
//   2. any thread: collect() reads the files and evaluates the manifests,
//      giving plain values only;
//   3. main thread: insert() makes the projects, sorted by name, and saves.
// A file that cannot be read or parsed, or whose manifest cannot be
// evaluated, is reported (printed on standard output and listed in
// `failures`, which the index window then shows in one alert) and skipped;
// the others are still imported. When the folder itself cannot be walked,
// nothing is imported.
//
// The flag "qv1.import.projects" (user defaults) records that the import ran;
// it is set on every path once the import starts, so it runs once per user.
#pragma once

#include "store/ManagedObjectContext.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Tarvelo {

class OldProjectImport {
public:
    static constexpr const char* flagKey = "qv1.import.projects";
    static constexpr const char* projectIcon = "tarvelo-project-icon-colour";

    // The package name of a folder; none when the folder holds no manifest.
    // Throws when the manifest cannot be evaluated.
    using PackageNameLoader = std::function<std::optional<std::string>(const std::string& folder)>;
    // loadPackage with the 4.2.1 toolchain.
    static PackageNameLoader defaultLoader();

    struct Candidate {
        std::string location;
        std::string name;
        bool integrateXcode = false;
    };
    struct Collected {
        std::vector<Candidate> projects;
        // "<file>: <error>" for every file skipped because of an error.
        std::vector<std::string> failures;
        // False when the folder could not be walked (then projects is empty).
        bool completed = true;
    };

    // The alert's text for what the import skipped: one line per failure
    // (at most ten, then how many more); "" when nothing failed.
    static std::string failuresMessage(const Collected& collected);

    // The projectLocation of every project in the context.
    static std::set<std::string> knownProjectLocations(ManagedObjectContext& context);

    // Reads every "*.json" entry of the folder (in the order the folder
    // lists them). Entries without "projectLocation", with a known location
    // or whose folder holds no manifest are skipped.
    static Collected collect(const std::string& folder, const std::set<std::string>& knownLocations,
                             const PackageNameLoader& loader);

    // Appends new projects for the candidates (sorted by name, plain byte
    // comparison) to the end of "Projects" and saves through `save`.
    // Locations the store has meanwhile are skipped. Nothing happens without
    // a "Projects" section.
    static std::vector<ProjectItem*> insert(ManagedObjectContext& context, std::vector<Candidate> candidates,
                                            const std::function<void()>& save);
};

} // namespace Tarvelo
