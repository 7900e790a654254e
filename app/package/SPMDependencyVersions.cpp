// Listing the released versions of a dependency from its git repository.
#include "package/SPMDependency.h"

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

namespace Tarvelo {

namespace {

// The longest version tag that is listed; a longer one (from a repository
// anyone can push tags to) is skipped.
constexpr size_t longestVersionTag = 256;

// The version after every "refs/tags/": digits, ".", digits, ".", digits
// (each run of digits possibly empty), whatever follows ("1.2.3^{}" and
// "1.2.3-beta" give "1.2.3"). One pass over the text.
std::set<std::string> versionTagsOf(const std::string& listing) {
    static constexpr std::string_view marker = "refs/tags/";
    std::set<std::string> tags;
    for (size_t at = listing.find(marker); at != std::string::npos; at = listing.find(marker, at)) {
        at += marker.size();
        size_t end = at;
        bool matched = true;
        for (int number = 0; number < 3 && matched; ++number) {
            while (end < listing.size() && listing[end] >= '0' && listing[end] <= '9')
                ++end;
            if (number < 2) {
                matched = end < listing.size() && listing[end] == '.';
                end += matched ? 1 : 0;
            }
        }
        if (matched && end - at <= longestVersionTag)
            tags.insert(listing.substr(at, end - at));
    }
    return tags;
}

} // namespace

std::vector<SPMDepVersion> SPMDependency::versionsFromTagListing(const std::string& lsRemoteOutput, int limit) {
    // A tag and its peeled line ("^{}") name the same text: count it once.
    const std::set<std::string> captures = versionTagsOf(lsRemoteOutput);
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
