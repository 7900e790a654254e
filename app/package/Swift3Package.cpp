#include "package/Swift3Package.h"

#include "package/SwiftLiteral.h"

namespace Tarvelo {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// The list under the key when it is a list of dictionaries only.
std::vector<const JSONObject*> dictionaryList(const JSONObject& dump, const char* key) {
    std::vector<const JSONObject*> result;
    const JSONValue* value = dump.find(key);
    if (!value || !value->asArray())
        return result;
    for (const JSONValue& element : *value->asArray()) {
        if (!element.asObject())
            return {};
        result.push_back(element.asObject());
    }
    return result;
}

bool holdsNonEmptyList(const JSONObject& dump, const char* key) {
    const JSONValue* value = dump.find(key);
    return value && value->asArray() && !value->asArray()->empty();
}

} // namespace

namespace {

// A dependency entry whose "version" is missing, not a dictionary, or holds
// neither bound as text.
bool hasNoBounds(const JSONObject& entry) {
    const TarveloLib::JSONValue* version = entry.find("version");
    const JSONObject* bounds = version ? version->asObject() : nullptr;
    if (bounds == nullptr)
        return true;
    const TarveloLib::JSONValue* lower = bounds->find("lowerBound");
    const TarveloLib::JSONValue* upper = bounds->find("upperBound");
    return !(lower && lower->asString()) && !(upper && upper->asString());
}

} // namespace

std::vector<SPMDependency> Swift3Package::spmDependencies() const {
    std::vector<SPMDependency> result;
    for (const JSONObject* entry : dictionaryList(dump_, "dependencies"))
        result.push_back(SPMDependency::initWithDictionary(*entry));
    return result;
}

void Swift3Package::setSpmDependencies(const std::vector<SPMDependency>& dependencies) {
    JSONArray entries;
    entries.reserve(dependencies.size());
    for (const SPMDependency& dependency : dependencies)
        entries.emplace_back(dependency.dumpDictionary());
    dump_.set("dependencies", std::move(entries));
}

std::string Swift3Package::name() const {
    return TarveloLib::typedValue(dump_, "name", "");
}

void Swift3Package::setName(const std::string& name) {
    dump_.set("name", name);
}

std::vector<PackageProvider> Swift3Package::providers() const {
    std::vector<PackageProvider> result;
    for (const JSONObject* entry : dictionaryList(dump_, "providers")) {
        if (std::optional<PackageProvider> provider = PackageProvider::fromDumpEntry(*entry))
            result.push_back(std::move(*provider));
    }
    return result;
}

std::vector<std::string> Swift3Package::unreproducibleParts() const {
    std::vector<std::string> parts;
    if (holdsNonEmptyList(dump_, "targets"))
        parts.push_back("targets");
    if (holdsNonEmptyList(dump_, "exclude"))
        parts.push_back("exclude");
    // The tools-3 writer has no providers section: a save would drop them.
    if (holdsNonEmptyList(dump_, "providers"))
        parts.push_back("providers");
    return parts;
}

std::string Swift3Package::manifestTextAt(std::time_t date) const {
    std::string text = "// Generated automatically by Tarvelo Divozuved\n";
    text += "// Date: " + ManifestClock::dateText(date) + "\n";
    text += "import PackageDescription\n";
    text += "let package = Package(\n";
    text += "\tname: " + swiftStringLiteral(name()) + ",\n";
    text += "\ttargets: [],\n";
    text += "\tdependencies: [\n";
    const std::vector<const JSONObject*> entries = dictionaryList(dump_, "dependencies");
    const std::vector<SPMDependency> dependencies = spmDependencies();
    for (size_t i = 0; i < dependencies.size(); ++i) {
        const SPMDependency& dependency = dependencies[i];
        // Without a version (none in the dump, or null bounds as a dependency
        // added in the editor has): any release of the first major version,
        // as the tools-4 writer has it; Version(0,0,0) would pin exactly 0.0.0.
        const bool unversioned = !dependency.version || (i < entries.size() && hasNoBounds(*entries[i]));
        std::string argument = unversioned ? "majorVersion: 0" : dependency.version->swift3ManifestArgument();
        text += "\t\t.Package(url: " + swiftStringLiteral(dependency.url) + ", " + argument + "),\n";
    }
    text += "\t]\n";
    text += ")\n";
    return text;
}

} // namespace Tarvelo
