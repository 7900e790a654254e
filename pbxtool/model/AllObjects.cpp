/*
 * Builds and keeps the objects of one project. makeObject picks a class from the dictionary's
 * "isa" through a fixed table and allocates the object from the owner's arena when there is one.
 * registerObject files the object in the id table, and the lookups read that table back in
 * registration order. The destructor clears cached references between objects so that reference
 * cycles among them can be freed.
 */
#include "model/AllObjects.h"

#include "io/Arena.h"

namespace pbxtool {

namespace {

using Factory = std::shared_ptr<PBXObject> (*)(std::string, Dict, AllObjects*);

// Allocates the object and its shared-pointer control block together: from the owner's arena when
// it has one, otherwise with std::make_shared. Each object gets the owner pointer so its typed
// lookups can resolve ids later.
template <typename T>
std::shared_ptr<PBXObject> make(std::string id, Dict dict, AllObjects* owner) {
    if (owner->arena)
        return std::allocate_shared<T>(std::pmr::polymorphic_allocator<T>(owner->arena.get()), std::move(id),
                                       std::move(dict), owner);
    return std::make_shared<T>(std::move(id), std::move(dict), owner);
}

// The classes the reader creates by "isa" text. The abstract base classes
// have no row, so an object naming one becomes a plain PBXObject.
const std::unordered_map<std::string, Factory, TextHash, std::equal_to<>>& isaClasses() {
    // Built once, on the first call. The transparent TextHash and std::equal_to<> let makeObject
    // search it with a string_view of the isa text, without building a std::string.
    static const std::unordered_map<std::string, Factory, TextHash, std::equal_to<>> table = {
        {"PBXProject", &make<PBXProject>},
        {"PBXContainerItemProxy", &make<PBXContainerItemProxy>},
        {"PBXBuildFile", &make<PBXBuildFile>},
        {"PBXCopyFilesBuildPhase", &make<PBXCopyFilesBuildPhase>},
        {"PBXFrameworksBuildPhase", &make<PBXFrameworksBuildPhase>},
        {"PBXHeadersBuildPhase", &make<PBXHeadersBuildPhase>},
        {"PBXResourcesBuildPhase", &make<PBXResourcesBuildPhase>},
        {"PBXShellScriptBuildPhase", &make<PBXShellScriptBuildPhase>},
        {"PBXSourcesBuildPhase", &make<PBXSourcesBuildPhase>},
        {"PBXBuildStyle", &make<PBXBuildStyle>},
        {"XCBuildConfiguration", &make<XCBuildConfiguration>},
        {"PBXAggregateTarget", &make<PBXAggregateTarget>},
        {"PBXNativeTarget", &make<PBXNativeTarget>},
        {"PBXTargetDependency", &make<PBXTargetDependency>},
        {"XCConfigurationList", &make<XCConfigurationList>},
        {"PBXReference", &make<PBXReference>},
        {"PBXReferenceProxy", &make<PBXReferenceProxy>},
        {"PBXFileReference", &make<PBXFileReference>},
        {"PBXGroup", &make<PBXGroup>},
        {"PBXVariantGroup", &make<PBXVariantGroup>},
        {"XCVersionGroup", &make<XCVersionGroup>},
    };
    return table;
}

}  // namespace

// The id table takes its memory from the arena when there is one, and otherwise from the default
// pmr resource.
AllObjects::AllObjects(std::shared_ptr<Arena> arenaToUse)
    : arena(std::move(arenaToUse)),
      dict(arena ? static_cast<std::pmr::memory_resource*>(arena.get()) : std::pmr::get_default_resource()) {}

AllObjects::~AllObjects() {
    // Cached references may form cycles (a group listing itself); drop them.
    for (auto& entry : dict) {
        entry.second->releaseCaches();
        entry.second->registered_ = false;
    }
}

std::shared_ptr<PBXObject> AllObjects::makeObject(std::string id, Dict objectDict) {
    // Only a text isa is looked up. For example, isa "PBXGroup" gives a PBXGroup, while isa
    // "PBXTarget" (which has no row) or a non-text isa falls through to a plain PBXObject.
    if (const Value* isa = objectDict.find("isa"); isa && isa->isString()) {
        const auto& table = isaClasses();
        auto it = table.find(std::string_view(*isa->asString()));
        if (it != table.end()) return it->second(std::move(id), std::move(objectDict), this);
    }
    return make<PBXObject>(std::move(id), std::move(objectDict), this);
}

// `added` is taken before the move because try_emplace may leave `object` empty. The key views the
// id string inside the object, which lives as long as the table entry holds it.
void AllObjects::registerObject(std::shared_ptr<PBXObject> object) {
    // One look-up: the entry is made here unless the id has one already
    // (then `object` is left as it is).
    PBXObject* const added = object.get();
    auto [it, inserted] = dict.try_emplace(std::string_view(added->id()), std::move(object));
    if (inserted) {
        added->registered_ = true;
        return;
    }
    // Registering the same object again changes nothing.
    if (it->second == object) return;
    // The key views the old object's id: re-key the entry to the new one's.
    it->second->releaseCaches();
    it->second->registered_ = false;
    object->registered_ = true;
    // Re-keyed before the move below, because `object` is empty afterwards. The slot stays valid
    // because both ids are equal text and so hash alike.
    it->first = object->id();
    it->second = std::move(object);
}

std::shared_ptr<PBXObject> AllObjects::registered(std::string_view id) const {
    auto it = dict.find(id);
    return it == dict.end() ? nullptr : it->second;
}

// Keeps only build-phase kinds: a PBXShellScriptBuildPhase and a PBXSourcesBuildPhase both pass, a
// PBXBuildFile does not.
std::vector<std::shared_ptr<PBXBuildPhase>> AllObjects::buildPhases() const {
    std::vector<std::shared_ptr<PBXBuildPhase>> result;
    for (const auto& entry : dict)
        if (auto phase = objectAs<PBXBuildPhase>(entry.second)) result.push_back(phase);
    return result;
}

void mergeFullPaths(FullPathTable& target, const FullPathTable& source) {
    // insert_or_assign lets the source win: an id present in both tables ends with the source's
    // path.
    for (const auto& [id, path] : source) target.insert_or_assign(id, path);
}

}  // namespace pbxtool
