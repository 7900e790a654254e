// Asking a dependency's git repository for its released versions.
#include "package/SPMDependency.h"
#include "tasks/ErrorSentence.h"

#include <cstdio>

#include "TarveloLib/TarveloError.h"
#include "platform/GlobalQueue.h"
#include "tasks/ShellCommand.h"

namespace Tarvelo {

namespace {
void reportListingFailure(const std::string& description) {
    std::string line = "Exception while listing tags: " + description + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}
} // namespace

void SPMDependency::fetchVersions(int limit, std::function<void(std::vector<SPMDepVersion>)> completion) const {
    std::string repository = url;
    GlobalQueue::async([repository, limit, completion = std::move(completion)] {
        if (!isAcceptedRepositoryURL(repository)) {
            // Never hand git a text it could take for an option or a helper.
            reportListingFailure("refused repository URL \"" + repository + "\"");
            completion({});
            return;
        }
        std::string output;
        try {
            ShellCommand::run("git", {"ls-remote", "--tags", "--", repository}, {}, true, false, std::nullopt,
                              [&output](const std::string& piece) { output += piece; });
        } catch (const std::exception& error) {
            reportListingFailure(errorSentence(error));
            completion({});
            return;
        }
        completion(versionsFromTagListing(output, limit));
    });
}

} // namespace Tarvelo
