// The dependency catalogue: the packages the project editor offers for
// adding, one JSON file per entry in the "dependencies" support folder,
// grouped by their "category" in the order categories are first met.
//
// The folder is a git clone of the catalogue repository whose address is the
// setting "dependencies.catalogue.address"; the warm-up pulls it at launch.
// git runs only in the application's own clone: the folder is the top of
// its own repository and its remote is the address, and git never looks for
// a repository above the folder. A folder that is empty or holds only the
// shipped entries (below) becomes a clone of the address (cloned beside it
// first, then swapped in); any other folder is left as it is. For the swap
// the folder is claimed (locked, recorded in the ownership journal) and set
// aside beside itself, never into the work folder a start's sweep removes:
// what a run that ends during the swap leaves, the next warm-up puts back,
// or, once the clone took the folder's place, removes when it holds only
// the shipped entries and otherwise keeps beside and names. A clone or
// pull that fails, or a folder left alone, is told to the user
// (FileProblems), and the folder keeps what it holds. With no address set,
// the folder is filled from the catalogue that ships with the application
// (the shipped source below), so the catalogue works offline; files already
// there are left alone.
//
// Catalogue file keys: "url" (default "none"), "name" (default the url's
// last path component without extension), "id" (default the name),
// "category" (default "No Category"), "icon" (default "gear_grey"),
// "version" (an object). Only top-level regular files ending in ".json"
// count; anything else with such a name (a FIFO, a device) is skipped
// without being opened for long, and the user is told once.
//
// Thread safety: the shared catalogue is read and replaced under a lock, so
// readers see a whole catalogue; the warm-up runs once per process (a second
// caller waits for the first). git runs with the folder as its working
// folder; the process's working directory never changes.
#pragma once

#include "package/SPMDependency.h"

#include <chrono>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo {

// An error without content: stops a folder walk at its first entry, ends a
// task that already reported its own failure line.
struct NoBiggie : std::exception {
    const char* what() const noexcept override { return ""; }
};

using DependencyCategory = std::pair<std::string, std::vector<SPMDependency>>;
using DependencyList = std::vector<DependencyCategory>;

class DependencyCatalogue {
public:
    // The name of the setting that holds the catalogue repository's address.
    static constexpr const char* addressSetting = "dependencies.catalogue.address";
    static std::string repositoryAddress();
    // The name of the setting that bounds each git call of the catalogue
    // (seconds, 1 to 86400, default 900: a clone over a slow network), and
    // its value. At the limit git is ended with everything it started, the
    // folder stays as it was and the failure is told as the others are.
    static constexpr const char* timeLimitSetting = "dependencies.catalogue.timeLimit";
    static std::chrono::milliseconds gitTimeLimit();

    // The shared catalogue (a copy) and its replacement as one step.
    static DependencyList catalogue();
    static void setCatalogue(DependencyList catalogue);

    // The catalogue folder, made when missing ("~" expanded, ends in "/").
    static std::string folderPath();

    // The catalogue in a folder: unreadable files, bad JSON and non-objects
    // are skipped; a folder that cannot be listed gives an empty catalogue.
    static DependencyList loadFolder(const std::string& folder);
    // Loads the catalogue folder and replaces the shared catalogue. Reads
    // files: never on the main thread.
    static void loadAvailableDependencies();
    // Adds one entry (just written with writeCatalogueEntry) to the shared
    // catalogue, in its category, without reading the folder; an entry with
    // the same id is replaced.
    static void addEntry(const SPMDependency& entry);

    // The warm-up on its first call in the process (clone, pull or shipped
    // content, then load); always true. Later calls answer at once.
    static bool initiallizeInitialDeps();
    // The warm-up itself, without the once-guard (tests run it directly).
    // It begins with settleLeftSwap.
    static void warmUp();
    // Puts back, or keeps beside and names, what a run that ended during the
    // swap set aside (above), also what earlier versions set aside inside
    // the work folder; called at start before the sweep of what ended runs
    // left, which removes the work folder whole.
    static void settleLeftSwap();

    // Writes the entry as "<id>.json" in the catalogue folder (compact JSON,
    // mode 0600 whatever the umask, an existing file is emptied first).
    // Throws TarveloError.
    static void writeCatalogueEntry(const SPMDependency& entry);

    // A new entry id: a random UUID in upper-case text.
    static std::string newEntryId();

    // The shipped catalogue files as (file name, JSON text) pairs. The
    // application hands in its compiled-in resources; none by default.
    using ShippedSource = std::function<std::vector<std::pair<std::string, std::string>>()>;
    static void setShippedSource(ShippedSource source);

    // The search of the available list: entries whose lower-cased name, or
    // else url ("https://" and "http://" removed, "/" made a blank), holds
    // one of the blank-separated lower-cased words; a category whose name
    // holds a word shows with no entries. No words: empty. The categories of
    // the result are added to `found` when given.
    static DependencyList filter(const DependencyList& catalogue, const std::string& text,
                                 std::set<std::string>* found = nullptr);

    // Every entry of a list, category after category.
    static std::vector<SPMDependency> allEntries(const DependencyList& list);

    // Test seam: the steps of the swap that puts a fresh clone in the
    // folder's place, each handed to the hook right before or after its
    // rename with where the folder is set aside (a test ends the process
    // there, as a kill would).
    enum class SwapStep { movingAside, movedAside, puttingBack, putBack, movingCloneIn, movedCloneIn };
    using SwapHook = std::function<void(SwapStep, const std::string& aside)>;
    static void setSwapHookForTesting(SwapHook hook);
};

} // namespace Tarvelo
