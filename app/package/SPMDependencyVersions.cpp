// Listing the released versions of a dependency from its git repository.
#include "package/SPMDependency.h"

#include <algorithm>
#include <regex>
#include <set>

namespace Tarvelo {

std::vector<SPMDepVersion> SPMDependency::versionsFromTagListing(const std::string& lsRemoteOutput, int limit) {
    static const std::regex tagExpression(R"(refs/tags/([0-9]*\.[0-9]*\.[0-9]*))", std::regex::ECMAScript);
    // A tag and its peeled line ("^{}") name the same text: count it once.
    std::set<std::string> captures;
    for (auto it = std::sregex_iterator(lsRemoteOutput.begin(), lsRemoteOutput.end(), tagExpression);
         it != std::sregex_iterator(); ++it) {
        captures.insert((*it)[1].str());
    }
    std::vector<SPMDepVersion> versions;
    versions.reserve(captures.size());
    for (const std::string& text : captures)
        versions.emplace_back(text);
    std::stable_sort(versions.begin(), versions.end(),
                     [](const SPMDepVersion& a, const SPMDepVersion& b) { return b.lessThan(a); });
    if (limit >= 0 && versions.size() > static_cast<size_t>(limit))
        versions.resize(static_cast<size_t>(limit));
    return versions;
}

} // namespace Tarvelo
