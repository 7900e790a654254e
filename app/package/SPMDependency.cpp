/*
 * Builds, converts and checks package dependency values. initWithDictionary reads them from
 * catalogue or dump dictionaries, filling each missing key with a default, some defaults derived
 * from other keys. jsonDictionary and dumpDictionary write different subsets of the fields back
 * out. withLowercaseScheme normalises an address so that unauthenticatedAddressReason matches
 * schemes in any case, while isAcceptedRepositoryURL checks the address as written before git is
 * given it.
 */
#include "package/SPMDependency.h"

#include "TarveloLib/TextUtilities.h"

#include <utility>

namespace Tarvelo {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

SPMDependency::SPMDependency(std::string id_, std::string name_, std::string url_, std::string category_,
                             std::optional<SPMDepVersionRange> version_, bool enabled_, std::string icon_)
    : id(std::move(id_)), name(std::move(name_)), url(std::move(url_)), category(std::move(category_)),
      version(std::move(version_)), enabled(enabled_), icon(icon_.empty() ? std::string(defaultIcon) : std::move(icon_)) {}

std::string dependencyNameFromURL(const std::string& url) {
    return TarveloLib::pathDeletingExtension(TarveloLib::pathLastComponent(url));
}

// The url is read first because the name's default comes from it, and the name before id because
// id defaults to the name. A dictionary holding only the url ".../org/Repo.git" gets name and id
// "Repo". A "version" that is not an object leaves no version.
SPMDependency SPMDependency::initWithDictionary(const JSONObject& dictionary) {
    std::string url = TarveloLib::typedValue(dictionary, "url", "none");
    std::string name = TarveloLib::typedValue(dictionary, "name", dependencyNameFromURL(url).c_str());
    std::optional<SPMDepVersionRange> version;
    if (const JSONValue* value = dictionary.find("version"); value && value->asObject())
        version = SPMDepVersionRange::fromCatalogueEntry(*value->asObject());
    std::string id = TarveloLib::typedValue(dictionary, "id", name.c_str());
    std::string category = TarveloLib::typedValue(dictionary, "category", defaultCategory);
    std::string icon = TarveloLib::typedValue(dictionary, "icon", defaultIcon);
    return SPMDependency(std::move(id), std::move(name), std::move(url), std::move(category), std::move(version),
                         false, std::move(icon));
}

// Version and enabled are not written, so a dependency read back from this form has no version and
// is disabled.
JSONObject SPMDependency::jsonDictionary() const {
    JSONObject result;
    result.set("id", id);
    result.set("name", name);
    result.set("url", url);
    result.set("category", category);
    result.set("icon", icon);
    result.set("__id", registryMarker);
    return result;
}

// Bounds pass through SPMDepVersion::displayText, so a lower "1.2.0" is written as "1.2.x" and
// leading zeros are dropped.
JSONObject SPMDependency::dumpDictionary() const {
    JSONObject result;
    result.set("id", id);
    result.set("name", name);
    result.set("url", url);
    result.set("category", category);
    result.set("icon", icon);
    JSONObject bounds;
    if (version) {
        bounds.set("lowerBound", version->lower.displayText());
        bounds.set("upperBound", version->upper.displayText());
    } else {
        bounds.set("lowerBound", nullptr);
        bounds.set("upperBound", nullptr);
    }
    result.set("version", std::move(bounds));
    return result;
}

std::string SPMDependency::withLowercaseScheme(const std::string& url) {
    const size_t end = url.find("://");
    if (end == std::string::npos || end == 0)
        return url;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(url[0]))
        return url;
    for (size_t i = 1; i < end; ++i) {
        const char c = url[i];
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return url;
    }
    std::string lowered = url;
    for (size_t i = 0; i < end; ++i)
        if (lowered[i] >= 'A' && lowered[i] <= 'Z')
            lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
    return lowered;
}

std::optional<std::string> SPMDependency::unauthenticatedAddressReason(const std::string& url) {
    const std::string address = withLowercaseScheme(url);
    for (const auto& [scheme, named] : {std::pair{"http://", "an http://"}, std::pair{"git://", "a git://"}}) {
        if (address.starts_with(scheme))
            return std::string(named) +
                   " address is not authenticated, so anyone on the way could change what is fetched";
    }
    return std::nullopt;
}

bool SPMDependency::isAcceptedRepositoryURL(const std::string& url) {
    if (url.empty() || url[0] == '-')
        return false;
    for (char c : url) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    if (url.find("://") != std::string::npos) {
        for (const char* scheme : {"https://", "ssh://", "git://", "file://"}) {
            std::string prefix(scheme);
            if (url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0)
                return true;
        }
        return false;
    }
    // The short ssh form [user@]host:path. No "/" may come before the colon
    // (git would take the text as a local path) and the path may not begin
    // with a second colon (the "<helper>::<address>" form of remote helpers).
    size_t colon = url.find(':');
    if (colon == std::string::npos || colon + 1 >= url.size() || url[colon + 1] == ':')
        return false;
    std::string authority = url.substr(0, colon);
    // Only the first "@" splits, so "a@b@c:x" leaves "b@c" as the host, which the character rules
    // refuse.
    size_t at = authority.find('@');
    std::string user = at == std::string::npos ? std::string() : authority.substr(0, at);
    std::string host = at == std::string::npos ? authority : authority.substr(at + 1);
    // Each part must be non-empty and must not start with "-"; an underscore is allowed only in
    // the user name.
    auto allowed = [](const std::string& text, bool allowUnderscore) {
        if (text.empty() || text[0] == '-')
            return false;
        for (char c : text) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                      c == '-' || (allowUnderscore && c == '_');
            if (!ok)
                return false;
        }
        return true;
    };
    if (at != std::string::npos && !allowed(user, true))
        return false;
    return allowed(host, false);
}

} // namespace Tarvelo
