/*
 * Turns the typed model of a tools-4 package into manifest text and converts its dependencies to
 * and from the editor's SPMDependency entries. setSpmDependencies maps each editor entry through
 * Dependency::fromSPMDependency, and spmDependencies maps back, giving non-range requirements
 * equal bounds, which fromSPMDependency again reads as exact or branch. manifestTextAt builds the
 * text from each record's manifestText through listSection. unreproducibleParts lists what that
 * text would lose, so a caller can warn before saving.
 */
#include "package/Swift4Package.h"

#include "TarveloLib/TextUtilities.h"
#include "package/SwiftLiteral.h"

#include <string_view>

namespace Tarvelo {

using TarveloLib::joined;

namespace {

// Item needs a manifestText method. With two items the result is "products:
// [\n\t\t<first>,\n\t\t<second>\n\t]". An empty list still yields "label: [\n\n\t]", because
// joining nothing gives "".
template <typename Item>
std::string listSection(const std::string& label, const std::vector<Item>& items) {
    std::vector<std::string> lines;
    lines.reserve(items.size());
    for (const Item& item : items)
        lines.push_back("\t\t" + item.manifestText());
    return label + ": [\n" + joined(lines, ",\n") + "\n\t]";
}

// A full revision: exactly 40 characters that TarveloLib::decodeHex accepts. Shorter abbreviated
// hashes fail and are treated as branch names by fromSPMDependency.
bool isRevision(const std::string& text) {
    return text.size() == 40 && TarveloLib::decodeHex(text).has_value();
}

// "1.2.3-beta.1+build.5" passes. "1.2" fails because the second number is not followed by ".".
// "1.2.3-" fails because the pre-release part needs at least one character after "-". "1.2.3."
// fails because "." is neither "-" nor "+". Leading zeros such as "01.2.3" are accepted.
bool isSemanticVersion(const std::string& text) {
    // number.number.number, then an optional "-" pre-release and an
    // optional "+" build part, each of letters, digits, "." and "-".
    static constexpr TarveloLib::CharacterSet digits("0-9");
    static constexpr TarveloLib::CharacterSet labelCharacters("0-9A-Za-z.-");
    std::string_view rest(text);
    // Each pass reads one run of digits; only the first two numbers must be followed by a "." that
    // is consumed, so after the loop rest starts just past the third number.
    for (int number = 0; number < 3; ++number) {
        size_t length = 0;
        while (length < rest.size() && digits.contains(rest[length]))
            ++length;
        if (length == 0)
            return false;
        rest.remove_prefix(length);
        if (number < 2) {
            if (rest.empty() || rest.front() != '.')
                return false;
            rest.remove_prefix(1);
        }
    }
    // With no "+", substr(0, npos) makes the whole rest the pre-release part.
    const size_t plus = rest.find('+');
    std::string_view preRelease = rest.substr(0, plus);
    if (!preRelease.empty() && (preRelease.front() != '-' || preRelease.size() < 2 ||
                                !labelCharacters.containsAll(preRelease.substr(1))))
        return false;
    if (plus == std::string_view::npos)
        return true;
    std::string_view build = rest.substr(plus + 1);
    return !build.empty() && labelCharacters.containsAll(build);
}

} // namespace

// Values outside the listed cases fall through to "4.2" after the switch.
std::string toolsVersionText(ToolChainVersion toolChain) {
    switch (toolChain.value()) {
    case ToolChainVersion::swift30: return "3.0";
    case ToolChainVersion::swift31: return "3.1";
    case ToolChainVersion::swift40: return "4.0";
    case ToolChainVersion::swift403: return "4.0";
    case ToolChainVersion::swift41: return "4.1";
    case ToolChainVersion::swift421: return "4.2";
    }
    return "4.2";
}

// Requirements and dependencies ---------------------------------------------

Swift4Package::Dependency::Requirement Swift4Package::Dependency::Requirement::range(std::string lower, std::string upper) {
    Requirement requirement;
    requirement.kind = Kind::range;
    requirement.lowerBound = std::move(lower);
    requirement.upperBound = std::move(upper);
    return requirement;
}

Swift4Package::Dependency::Requirement Swift4Package::Dependency::Requirement::exact(std::string identifier) {
    Requirement requirement;
    requirement.kind = Kind::exact;
    requirement.identifier = std::move(identifier);
    return requirement;
}

Swift4Package::Dependency::Requirement Swift4Package::Dependency::Requirement::branch(std::string name) {
    Requirement requirement;
    requirement.kind = Kind::branch;
    requirement.identifier = std::move(name);
    return requirement;
}

// Only the fields of the kind in use are compared: a range compares its two bounds, exact and
// branch compare identifier. Leftover text in the other fields never affects equality.
bool Swift4Package::Dependency::Requirement::operator==(const Requirement& other) const {
    if (kind != other.kind)
        return false;
    if (kind == Kind::range)
        return lowerBound == other.lowerBound && upperBound == other.upperBound;
    return identifier == other.identifier;
}

// The fall-through empty text is reached only for a kind outside the three enumerators.
std::string Swift4Package::Dependency::Requirement::manifestText() const {
    switch (kind) {
    case Kind::range: return swiftStringLiteral(lowerBound) + "..<" + swiftStringLiteral(upperBound);
    case Kind::exact: return ".exact(" + swiftStringLiteral(identifier) + ")";
    case Kind::branch: return ".branch(" + swiftStringLiteral(identifier) + ")";
    }
    return {};
}

std::string Swift4Package::Dependency::manifestText() const {
    return ".package(url: " + swiftStringLiteral(url) + ", " + requirement.manifestText() + ")";
}

Swift4Package::Dependency Swift4Package::Dependency::fromSPMDependency(const SPMDependency& dependency) {
    Dependency result;
    result.url = dependency.url;
    // Also the fallback spmDependencies relies on: a new dependency from the editor with no
    // version becomes "0.0.0"..<"1.0.0".
    if (!dependency.version) {
        // Any release of the first major version.
        result.requirement = Requirement::range("0.0.0", "1.0.0");
        return result;
    }
    const SPMDepVersion& lower = dependency.version->lower;
    const SPMDepVersion& upper = dependency.version->upper;
    // Equal bounds are how spmDependencies encodes exact and branch requirements, so this branch
    // undoes that encoding. For example, "1.2.3" gives .exact, a 40-character hex revision gives
    // .exact, and "develop" gives .branch.
    if (lower.string == upper.string) {
        if (isRevision(lower.string) || isSemanticVersion(lower.string))
            result.requirement = Requirement::exact(lower.string);
        else
            result.requirement = Requirement::branch(lower.string);
        return result;
    }
    std::string upperText = upper.string;
    int64_t lowerMajor = lower.majorNumber();
    // When the upper bound has the lower's major and maximal minor and patch numbers, it becomes
    // the next major. With lower "1.4.0" and upper 1.max.max, the range is "1.4.0"..<"2.0.0". The
    // lowerMajor check keeps + 1 from running past SPMDepVersion::max.
    if (upper.minorNumber() == SPMDepVersion::max && upper.patchNumber() == SPMDepVersion::max &&
        upper.majorNumber() == lowerMajor && lowerMajor != SPMDepVersion::max) {
        upperText = std::to_string(lowerMajor + 1) + ".0.0";
    }
    result.requirement = Requirement::range(lower.string, upperText);
    return result;
}

// Targets and products -------------------------------------------------------

std::string Swift4Package::Target::Dependency::manifestText() const {
    switch (kind) {
    case Kind::byName: return swiftStringLiteral(name);
    case Kind::target: return ".target(name: " + swiftStringLiteral(name) + ")";
    case Kind::product: return ".product(name: " + swiftStringLiteral(name) + ")";
    }
    return {};
}

// An explicit "type" of "regular" or "test" decides before isTest. Any other type text falls back
// to isTest.
bool Swift4Package::Target::isTestTarget() const {
    if (type && *type == "regular")
        return false;
    if (type && *type == "test")
        return true;
    return isTest.value_or(false);
}

std::string Swift4Package::Target::manifestText() const {
    std::vector<std::string> dependencyTexts;
    for (const Dependency& dependency : dependencies)
        dependencyTexts.push_back(dependency.manifestText());
    return std::string(isTestTarget() ? ".testTarget(name: " : ".target(name: ") + swiftStringLiteral(name) +
           ", dependencies: [" + joined(dependencyTexts, ", ") + "])";
}

std::string Swift4Package::Product::manifestText() const {
    std::vector<std::string> targetTexts;
    for (const std::string& target : targets)
        targetTexts.push_back(swiftStringLiteral(target));
    std::string targetList = "targets: [" + joined(targetTexts, ", ") + "])";
    // An executable writes no type, whatever "type" holds, which is why unreproducibleParts skips
    // executables.
    if (productType == "executable")
        return ".executable(name: " + swiftStringLiteral(name) + ", " + targetList;
    // A missing type and "static" both produce a plain .library. Any other type is written as
    // ".<type>", so it must be a Swift identifier; unreproducibleParts reports those that are not.
    if (!type || *type == "static")
        return ".library(name: " + swiftStringLiteral(name) + ", " + targetList;
    return ".library(name: " + swiftStringLiteral(name) + ", type: ." + *type + ", " + targetList;
}

// The package -----------------------------------------------------------------

std::vector<SPMDependency> Swift4Package::spmDependencies() const {
    std::vector<SPMDependency> result;
    result.reserve(dependencies_.size());
    // The name derived from the URL fills both of the first two SPMDependency fields. Category and
    // icon take the SPMDependency defaults, since the tools-4 model stores neither.
    for (const Dependency& dependency : dependencies_) {
        std::string name = dependencyNameFromURL(dependency.url);
        const Dependency::Requirement& requirement = dependency.requirement;
        SPMDepVersionRange version =
            requirement.kind == Dependency::Requirement::Kind::range
                ? SPMDepVersionRange(SPMDepVersion(requirement.lowerBound), SPMDepVersion(requirement.upperBound))
                : SPMDepVersionRange(SPMDepVersion(requirement.identifier), SPMDepVersion(requirement.identifier));
        result.emplace_back(name, name, dependency.url, SPMDependency::defaultCategory, version, false,
                            SPMDependency::defaultIcon);
    }
    return result;
}

void Swift4Package::setSpmDependencies(const std::vector<SPMDependency>& dependencies) {
    std::vector<Dependency> converted;
    converted.reserve(dependencies.size());
    for (const SPMDependency& dependency : dependencies)
        converted.push_back(Dependency::fromSPMDependency(dependency));
    dependencies_ = std::move(converted);
}

std::vector<PackageProvider> Swift4Package::providers() const {
    return providers_.value_or(std::vector<PackageProvider>());
}

// Each entry is a short label for a field this writer drops or cannot spell, for example "target
// App: path" or "product Kit: type weird-type". An empty result means manifestTextAt reproduces
// everything the model holds.
std::vector<std::string> Swift4Package::unreproducibleParts() const {
    std::vector<std::string> parts;
    for (const Target& target : targets_) {
        std::string prefix = "target " + target.name + ": ";
        if (target.path)
            parts.push_back(prefix + "path");
        if (target.publicHeadersPath)
            parts.push_back(prefix + "publicHeadersPath");
        if (target.sources)
            parts.push_back(prefix + "sources");
        if (!target.exclude.empty())
            parts.push_back(prefix + "exclude");
        // Types other than "regular" and "test" are dropped, because Target::manifestText writes
        // only .target or .testTarget.
        if (target.type && *target.type != "regular" && *target.type != "test")
            parts.push_back(prefix + "type " + *target.type);
        for (const Target::Dependency& dependency : target.dependencies) {
            // Target::Dependency::manifestText never writes a product's package.
            if (dependency.kind == Target::Dependency::Kind::product && dependency.package)
                parts.push_back(prefix + "package of product " + dependency.name);
        }
    }
    for (const Product& product : products_) {
        if (product.productType != "executable" && product.type && *product.type != "static" &&
            !isSwiftIdentifier(*product.type))
            parts.push_back("product " + product.name + ": type " + *product.type);
    }
    if (providers_) {
        for (const PackageProvider& provider : *providers_) {
            if (!isSwiftIdentifier(provider.name))
                parts.push_back("provider " + provider.name);
        }
    }
    if (cLanguageStandard_)
        parts.push_back("cLanguageStandard");
    if (cxxLanguageStandard_)
        parts.push_back("cxxLanguageStandard");
    if (setsSwiftLanguageVersions_)
        parts.push_back("swiftLanguageVersions");
    return parts;
}

std::string Swift4Package::toolsVersionText() const {
    // A tools-4 model needs the tools-4 description API.
    return toolChain_.isTools3() ? std::string("4.0") : Tarvelo::toolsVersionText(toolChain_);
}

// Sections are written in a fixed order: name, optional pkgConfig, non-empty providers, non-empty
// products, dependencies, then non-empty targets. Dependencies are written even when empty.
std::string Swift4Package::manifestTextAt(std::time_t date) const {
    std::vector<std::string> sections;
    sections.push_back("name: " + swiftStringLiteral(name_));
    if (pkgConfig_)
        sections.push_back("pkgConfig: " + swiftStringLiteral(*pkgConfig_));
    if (providers_ && !providers_->empty())
        sections.push_back(listSection("providers", *providers_));
    if (!products_.empty())
        sections.push_back(listSection("products", products_));
    sections.push_back(listSection("dependencies", dependencies_));
    if (!targets_.empty())
        sections.push_back(listSection("targets", targets_));
    // One tab before each section, so the section's closing "]" sits one tab in and its items two
    // tabs in, as laid out by listSection.
    for (std::string& section : sections)
        section.insert(0, "\t");
    return "// swift-tools-version:" + toolsVersionText() +
           "\n// Generated automatically by Tarvelo Divozuved\n// Date: " + ManifestClock::dateText(date) +
           "\nimport PackageDescription\n\nlet package = Package(\n" + joined(sections, ",\n") + "\n)";
}

} // namespace Tarvelo
