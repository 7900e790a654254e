/*
 * Gives each PBX class its name and base class through one table indexed by PBXClass, and
 * implements the typed accessors of the object classes. Each accessor reads its key from the
 * object's dictionary on the first call and keeps the result in a per-field cache. Object-valued
 * accessors resolve ids through the owner table, which must be complete by then. releaseCaches
 * calls the base version first, then resets the caches that hold objects, so cycles of shared
 * pointers can be broken.
 */
#include "model/PBXObject.h"

#include <array>

namespace pbxtool {

namespace {
// One row per class: the class it derives from and the name className returns.
struct ClassInfo {
    PBXClass base;
    const char* name;
};

// Indexed by PBXClass.
constexpr std::array<ClassInfo, 27> kClasses = {{
    {PBXClass::PBXObject, "PBXObject"},
    {PBXClass::PBXObject, "PBXContainer"},
    {PBXClass::PBXContainer, "PBXProject"},
    {PBXClass::PBXObject, "PBXContainerItem"},
    {PBXClass::PBXContainerItem, "PBXContainerItemProxy"},
    {PBXClass::PBXContainerItem, "PBXProjectItem"},
    {PBXClass::PBXProjectItem, "PBXBuildFile"},
    {PBXClass::PBXProjectItem, "PBXBuildPhase"},
    {PBXClass::PBXBuildPhase, "PBXCopyFilesBuildPhase"},
    {PBXClass::PBXBuildPhase, "PBXFrameworksBuildPhase"},
    {PBXClass::PBXBuildPhase, "PBXHeadersBuildPhase"},
    {PBXClass::PBXBuildPhase, "PBXResourcesBuildPhase"},
    {PBXClass::PBXBuildPhase, "PBXShellScriptBuildPhase"},
    {PBXClass::PBXBuildPhase, "PBXSourcesBuildPhase"},
    {PBXClass::PBXProjectItem, "PBXBuildStyle"},
    {PBXClass::PBXBuildStyle, "XCBuildConfiguration"},
    {PBXClass::PBXProjectItem, "PBXTarget"},
    {PBXClass::PBXTarget, "PBXAggregateTarget"},
    {PBXClass::PBXTarget, "PBXNativeTarget"},
    {PBXClass::PBXProjectItem, "PBXTargetDependency"},
    {PBXClass::PBXProjectItem, "XCConfigurationList"},
    {PBXClass::PBXContainerItem, "PBXReference"},
    {PBXClass::PBXReference, "PBXFileReference"},
    {PBXClass::PBXReference, "PBXReferenceProxy"},
    {PBXClass::PBXReference, "PBXGroup"},
    {PBXClass::PBXGroup, "PBXVariantGroup"},
    {PBXClass::PBXReference, "XCVersionGroup"},
}};
}  // namespace

// The rows must follow the order of the PBXClass enumerators, because the enum value is used
// directly as the index. PBXObject's row names PBXObject as its own base.
PBXClass baseClassOf(PBXClass cls) { return kClasses[static_cast<std::size_t>(cls)].base; }

const char* className(PBXClass cls) { return kClasses[static_cast<std::size_t>(cls)].name; }

// Walks base links upward until it meets the ancestor or the root. For example, PBXVariantGroup
// against PBXReference goes PBXVariantGroup, PBXGroup, PBXReference and returns true. PBXBuildFile
// against PBXTarget goes through PBXProjectItem and PBXContainerItem to PBXObject and returns
// false.
bool isSubclassOf(PBXClass cls, PBXClass ancestor) {
    for (;;) {
        if (cls == ancestor) return true;
        // This test comes after the equality test, so every class counts as a PBXObject. Without
        // this stop the loop would never end, since PBXObject is its own base.
        if (cls == PBXClass::PBXObject) return false;
        cls = baseClassOf(cls);
    }
}

// --- PBXObject -----------------------------------------------------------

const std::optional<std::string>& PBXObject::isa() {
    // Filled from the dictionary on the first call. A missing or non-text isa is cached as nullopt
    // as well.
    return isa_.get([&] { return string("isa"); });
}

std::optional<std::string_view> PBXObject::isaView() const {
    // Because this method is const, it only reads a cache that isa() has already filled; otherwise
    // it reads the dictionary and leaves the cache empty. The returned view points into the cache
    // or the dictionary and lasts only while they are unchanged.
    if (const auto* cached = isa_.peek()) {
        if (!*cached) return std::nullopt;
        return std::string_view(**cached);
    }
    const Value* v = dict_.find("isa");
    if (v && v->isString()) return std::string_view(*v->asString());
    return std::nullopt;
}

std::optional<std::string> PBXObject::string(std::string_view key) const {
    const Value* v = dict_.find(key);
    // Returns a copy, so the result stays valid if the dictionary changes.
    if (v && v->isString()) return std::string(std::string_view(*v->asString()));
    return std::nullopt;
}

std::optional<bool> PBXObject::boolean(std::string_view key) const {
    const Value* v = dict_.find(key);
    if (!v || !v->isString()) return std::nullopt;
    // Only the texts "0" and "1" count. Any other text, such as "YES", and any non-text value
    // gives nullopt.
    if (*v->asString() == "0") return false;
    if (*v->asString() == "1") return true;
    return std::nullopt;
}

std::optional<std::vector<std::string>> PBXObject::strings(std::string_view key) const {
    const Value* v = dict_.find(key);
    // The whole array must be text: one non-text element makes the result nullopt rather than a
    // shorter list.
    if (!v || !v->isArrayOfStrings()) return std::nullopt;
    std::vector<std::string> result;
    for (const Value& e : *v->asArray()) result.emplace_back(std::string_view(*e.asString()));
    return result;
}

// --- PBXProject ----------------------------------------------------------

const std::optional<std::string>& PBXProject::developmentRegion() {
    return developmentRegion_.get([&] { return string("developmentRegion"); });
}
const std::optional<bool>& PBXProject::hasScannedForEncodings() {
    return hasScannedForEncodings_.get([&] { return boolean("hasScannedForEncodings"); });
}
const std::optional<std::vector<std::string>>& PBXProject::knownRegions() {
    return knownRegions_.get([&] { return strings("knownRegions"); });
}
const std::vector<std::shared_ptr<PBXNativeTarget>>& PBXProject::targets() {
    return targets_.get([&] { return objects<PBXNativeTarget>("targets"); });
}
std::shared_ptr<PBXGroup> PBXProject::mainGroup() {
    return mainGroup_.get([&] { return object<PBXGroup>("mainGroup"); });
}
std::shared_ptr<XCConfigurationList> PBXProject::buildConfigurationList() {
    return buildConfigurationList_.get([&] { return object<XCConfigurationList>("buildConfigurationList"); });
}
// Only the caches holding objects are reset; the region, flag and known-regions caches keep their
// values.
void PBXProject::releaseCaches() {
    PBXContainer::releaseCaches();
    targets_.reset();
    mainGroup_.reset();
    buildConfigurationList_.reset();
}

// --- build files and phases ----------------------------------------------

std::shared_ptr<PBXReference> PBXBuildFile::fileRef() {
    // Uses optionalObject, so a build file with no text fileRef gives null.
    return fileRef_.get([&] { return optionalObject<PBXReference>("fileRef"); });
}
void PBXBuildFile::releaseCaches() {
    PBXProjectItem::releaseCaches();
    fileRef_.reset();
}

const std::vector<std::shared_ptr<PBXBuildFile>>& PBXBuildPhase::files() {
    return files_.get([&] { return objects<PBXBuildFile>("files"); });
}
void PBXBuildPhase::releaseCaches() {
    PBXProjectItem::releaseCaches();
    files_.reset();
}

const std::optional<std::string>& PBXCopyFilesBuildPhase::name() {
    return name_.get([&] { return string("name"); });
}

const std::optional<std::string>& PBXShellScriptBuildPhase::name() {
    return name_.get([&] { return string("name"); });
}
const std::optional<std::string>& PBXShellScriptBuildPhase::shellScript() {
    return shellScript_.get([&] { return string("shellScript"); });
}

const std::optional<std::string>& XCBuildConfiguration::name() {
    return name_.get([&] { return string("name"); });
}

// --- targets -------------------------------------------------------------

std::shared_ptr<XCConfigurationList> PBXTarget::buildConfigurationList() {
    return buildConfigurationList_.get([&] { return object<XCConfigurationList>("buildConfigurationList"); });
}
const std::optional<std::string>& PBXTarget::name() {
    return name_.get([&] { return string("name"); });
}
const std::optional<std::string>& PBXTarget::productName() {
    return productName_.get([&] { return string("productName"); });
}
const std::optional<std::string>& PBXTarget::productType() {
    return productType_.get([&] { return string("productType"); });
}
const std::vector<std::shared_ptr<PBXBuildPhase>>& PBXTarget::buildPhases() {
    return buildPhases_.get([&] { return objects<PBXBuildPhase>("buildPhases"); });
}
void PBXTarget::releaseCaches() {
    PBXProjectItem::releaseCaches();
    buildConfigurationList_.reset();
    buildPhases_.reset();
}

// --- references ----------------------------------------------------------

const std::optional<std::string>& PBXReference::name() {
    return name_.get([&] { return string("name"); });
}
const std::optional<std::string>& PBXReference::path() {
    return path_.get([&] { return string("path"); });
}
const std::optional<SourceTree>& PBXReference::sourceTree() {
    // A missing sourceTree gives nullopt. Otherwise the text goes to SourceTree::fromText, and its
    // answer is cached as it is.
    return sourceTree_.get([&]() -> std::optional<SourceTree> {
        auto text = string("sourceTree");
        if (!text) return std::nullopt;
        return SourceTree::fromText(*text);
    });
}

const std::optional<Path>& PBXFileReference::fullPath() {
    // Looks up this reference's own id in the owner's full-path table and caches the answer from
    // the first call, so it should be called only after the reader has filled fullFilePaths.
    return fullPath_.get([&]() -> std::optional<Path> {
        auto it = allObjects()->fullFilePaths.find(id());
        if (it == allObjects()->fullFilePaths.end()) return std::nullopt;
        return it->second;
    });
}

std::shared_ptr<PBXContainerItemProxy> PBXReferenceProxy::remoteRef() {
    return remoteRef_.get([&] { return object<PBXContainerItemProxy>("remoteRef"); });
}
void PBXReferenceProxy::releaseCaches() {
    PBXReference::releaseCaches();
    remoteRef_.reset();
}

const std::vector<std::shared_ptr<PBXReference>>& PBXGroup::children() {
    return children_.get([&] { return objects<PBXReference>("children"); });
}
const std::vector<std::shared_ptr<PBXGroup>>& PBXGroup::subGroups() {
    // Filters children() and keeps their order, which also fills the children cache. For example,
    // children [group A, file B, group C] give subGroups [A, C].
    return subGroups_.get([&] {
        std::vector<std::shared_ptr<PBXGroup>> result;
        for (const auto& child : children())
            if (auto g = objectAs<PBXGroup>(child)) result.push_back(g);
        return result;
    });
}
const std::vector<std::shared_ptr<PBXFileReference>>& PBXGroup::fileRefs() {
    return fileRefs_.get([&] {
        std::vector<std::shared_ptr<PBXFileReference>> result;
        for (const auto& child : children())
            if (auto f = objectAs<PBXFileReference>(child)) result.push_back(f);
        return result;
    });
}
// The derived lists are reset along with children because they hold the same objects and would
// otherwise keep a group that lists itself alive.
void PBXGroup::releaseCaches() {
    PBXReference::releaseCaches();
    children_.reset();
    subGroups_.reset();
    fileRefs_.reset();
}

}  // namespace pbxtool
