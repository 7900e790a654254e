#pragma once
// The owner table of one project file: every registered object by id, and
// the full path of every file reference the reader reached from the main
// group. It also holds the typed object lookups of PBXObject, which need
// the table complete.

#include <functional>
#include <memory_resource>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "model/ObjectTable.h"
#include "model/PBXObject.h"
#include "model/SourceTree.h"

namespace pbxtool {

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

using FullPathTable = std::unordered_map<std::string, Path, TextHash, std::equal_to<>>;

class Arena;

class AllObjects {
public:
    // Objects made by makeObject come from `arena` when one is given (and
    // then must not outlive this table, which keeps the arena alive).
    explicit AllObjects(std::shared_ptr<Arena> arena = nullptr);
    ~AllObjects();
    AllObjects(const AllObjects&) = delete;
    AllObjects& operator=(const AllObjects&) = delete;

    // Declared before the objects, so it goes after them.
    const std::shared_ptr<Arena> arena;

    // Registered objects by id, in the order they were registered; the table
    // owns them, and its memory comes from the arena when there is one. Add
    // through registerObject.
    ObjectTable dict;
    // Full path of each file reference reached from the main group.
    FullPathTable fullFilePaths;

    // A new object of the class the dictionary's "isa" names (a plain
    // PBXObject for a missing, non-text or unknown "isa"); not registered.
    std::shared_ptr<PBXObject> makeObject(std::string id, Dict dict);

    // Registers the object under its id, replacing one of that id.
    void registerObject(std::shared_ptr<PBXObject> object);

    // The registered object under the id, or null.
    std::shared_ptr<PBXObject> registered(std::string_view id) const;

    // Always an object of class T: the registered one when it is a T;
    // otherwise a new, unregistered T with a copy of the registered object's
    // dictionary, or with an empty dictionary when no object has the id.
    template <typename T>
    std::shared_ptr<T> object(std::string_view id) {
        auto it = dict.find(id);
        if (it != dict.end()) {
            if (it->second->isKindOf(T::kClass)) return std::static_pointer_cast<T>(it->second);
            return std::make_shared<T>(std::string(id), it->second->dict(), this);
        }
        return std::make_shared<T>(std::string(id), Dict(), this);
    }

    // Every registered build phase (of any build-phase class), in the order
    // they were registered.
    std::vector<std::shared_ptr<PBXBuildPhase>> buildPhases() const;
};

// Stores every entry of `source` into `target`, replacing entries of equal id.
void mergeFullPaths(FullPathTable& target, const FullPathTable& source);

}  // namespace pbxtool

namespace pbxtool {

template <typename T>
std::shared_ptr<T> PBXObject::optionalObject(std::string_view key) const {
    const Value* v = dict_.find(key);
    if (!v || !v->isString()) return nullptr;
    return allObjects_->object<T>(*v->asString());
}

template <typename T>
std::shared_ptr<T> PBXObject::object(std::string_view key) const {
    return optionalObject<T>(key);
}

template <typename T>
std::vector<std::shared_ptr<T>> PBXObject::objects(std::string_view key) const {
    std::vector<std::shared_ptr<T>> result;
    const Value* v = dict_.find(key);
    if (!v || !v->isArrayOfStrings()) return result;
    const Array& ids = *v->asArray();
    result.reserve(ids.size());
    for (const Value& id : ids) result.push_back(allObjects_->object<T>(*id.asString()));
    return result;
}

}  // namespace pbxtool
