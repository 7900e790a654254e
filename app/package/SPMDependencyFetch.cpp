// Asking a dependency's git repository for its released versions.
#include "package/SPMDependency.h"
#include "platform/ErrorSentence.h"

#include <cstdio>

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/TarveloError.h"
#include "platform/GlobalQueue.h"
#include "platform/PrivateFiles.h"
#include "platform/Settings.h"
#include "tasks/CallLimit.h"
#include "tasks/GitConfinement.h"
#include "tasks/ShellCommand.h"

namespace Tarvelo {

namespace {

// The longest one version listing may take, in seconds.
const Settings::Key kListingTimeLimit{"git.versions.timeLimit", "60", {1, 86400}};
// How many version listings may hold workers of the global queue at once;
// the others wait for their turn without holding one.
constexpr int kListingsAtOnce = 2;

// The most a listing may print: a repository's tags, one line of about 60
// bytes each, so hundreds of thousands of tags fit.
constexpr CallLimit::OutputCap kListingCap{16 * 1024 * 1024, "a list of tags"};

// Prints the reason and hands it to the completion with no versions.
void listingFailed(const std::string& reason, const SPMDependency::VersionsCompletion& completion) {
    std::string line = "Exception while listing tags: " + reason + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    completion({}, reason);
}
} // namespace

void SPMDependency::fetchVersions(int limit, VersionsCompletion completion) const {
    std::string repository = url;
    GlobalQueue::asyncLimited(versionListingKind, kListingsAtOnce, [repository, limit,
                                                                     completion = std::move(completion)] {
        if (!isAcceptedRepositoryURL(repository)) {
            // Never hand git a text it could take for an option or a helper.
            const std::string reason =
                "The repository URL \"" + repository + "\" was refused: it is not an https, ssh, git or file URL.";
            listingFailed(TarveloLib::elidedValuesForDisplay(reason), completion);
            return;
        }
        std::string output;
        try {
            // ls-remote reads the configuration of the repository it stands
            // in (an address rewritten by "insteadOf", a "core.sshCommand"):
            // it runs in an empty private folder of its own, and git looks
            // for no repository above it.
            const TarveloLib::PrivateFolder emptyFolder = PrivateFiles::makeFolder(PrivateFiles::gitPurpose);
            CallLimit::run(kListingTimeLimit, "git ls-remote " + TarveloLib::elidedForDisplay(repository),
                           CallLimit::networkAdvice, "git", {"ls-remote", "--tags", "--", repository},
                           GitConfinement::confinedTo(emptyFolder.path()), false, emptyFolder.path(),
                           [&output](const std::string& piece) { output += piece; }, kListingCap);
        } catch (const std::exception& error) {
            listingFailed(errorSentence(error), completion);
            return;
        }
        completion(versionsFromTagListing(output, limit), std::string());
    });
}

} // namespace Tarvelo
