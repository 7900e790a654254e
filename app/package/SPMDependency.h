// A package dependency in the one shape the application handles outside the
// manifest: editor items, catalogue entries and the dependency lists of both
// kinds of package.
//
// Plain value; fetchVersions runs on the global queue (see below).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TarveloLib/JSONValue.h"
#include "package/SPMDepVersion.h"

namespace Tarvelo {

class SPMDependency {
public:
    static constexpr const char* defaultIcon = "gear_grey";
    static constexpr const char* defaultCategory = "No Category";
    static constexpr const char* registryMarker = "_QVJSONObjectRegistry_SPMDependency";

    // An empty icon is replaced by defaultIcon.
    SPMDependency(std::string id, std::string name, std::string url, std::string category,
                  std::optional<SPMDepVersionRange> version, bool enabled, std::string icon);

    // From a parsed catalogue file or an entry of a tools-3 dump's
    // "dependencies" list. Never fails: a missing or mistyped key gets its
    // default (url "none", name from the url, id the name, category
    // "No Category", icon "gear_grey", no version); enabled is false.
    static SPMDependency initWithDictionary(const TarveloLib::JSONObject& dictionary);

    // The catalogue file form: "id", "name", "url", "category", "icon" and
    // "__id" (the registry marker), all text.
    TarveloLib::JSONObject jsonDictionary() const;

    // The tools-3 dump form: the five texts and "version" holding
    // "lowerBound" and "upperBound" (display texts, or null for both when
    // there is no version).
    TarveloLib::JSONObject dumpDictionary() const;

    // Lists the released versions of the dependency's repository
    // (git ls-remote --tags) on the global queue and calls the completion
    // there, once, with the versions newest first, at most `limit` of them
    // (-1: all), and "" as the failure. A failing git, or a repository URL
    // that is not an https, ssh, git or file URL (for instance one starting
    // with "-"), prints "Exception while listing tags: " with the reason and
    // gives an empty list with that reason as the failure, a sentence for the
    // user (git's own first error line, or the missing program and its
    // package); a refused URL runs nothing. Returns at once.
    //
    // git gets the setting "git.versions.timeLimit" (seconds): at that limit
    // it is ended with its session and the failure says so, naming the
    // setting. At most two listings run at once (versionListingKind); the
    // others wait without holding a worker of the global queue.
    using VersionsCompletion = std::function<void(std::vector<SPMDepVersion> versions, std::string failure)>;
    void fetchVersions(int limit, VersionsCompletion completion) const;
    static constexpr const char* versionListingKind = "git ls-remote";

    // The versions in `lsRemoteOutput` (the text printed by git ls-remote
    // --tags), newest first, at most `limit` of them (-1: all).
    static std::vector<SPMDepVersion> versionsFromTagListing(const std::string& lsRemoteOutput, int limit);

    // Whether git may be given this repository URL: "https://", "ssh://",
    // "git://" or "file://" followed by something, or the short ssh form
    // "[user@]host:path". Never a text starting with "-".
    static bool isAcceptedRepositoryURL(const std::string& url);

    // The address with its scheme in lower case ("HTTPS://h/r" ->
    // "https://h/r"): a scheme's case does not matter, but git looks its
    // transport up by the scheme as written. Other text is returned as it is.
    static std::string withLowercaseScheme(const std::string& url);

    // For an address git would fetch without authenticating the server
    // ("http://" and "git://", scheme in any case): why it is refused, as a
    // clause that starts with the kind of address ("a git:// address is not
    // authenticated, so anyone on the way could change what is fetched");
    // none for other addresses.
    static std::optional<std::string> unauthenticatedAddressReason(const std::string& url);

    std::string id;
    std::string name;
    std::string url;
    std::string category;
    std::optional<SPMDepVersionRange> version;
    bool enabled = false;
    std::string icon;

    bool operator==(const SPMDependency&) const = default;
};

// The last path component of a repository URL (a trailing "/" ignored)
// without its extension: ".../org/Repo.git" gives "Repo".
std::string dependencyNameFromURL(const std::string& url);

} // namespace Tarvelo
