// The base of every stored object, its identifier and the entity kinds.
//
// Objects are made in a ManagedObjectContext (ManagedObjectContext.h), which
// owns them; code holds plain pointers. A pointer stays valid while the
// object is registered in its context and, after the object is deleted,
// until the next successful save after the one that removed it from the
// file (so observers of the save still see it). Whoever must keep a deleted
// object longer takes a strong reference with retained().
//
// Thread safety: objects belong to the main thread, like their context.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace Tarvelo {

class ManagedObjectContext;

// The nine entities of the store, in model order.
enum class EntityKind : std::uint8_t {
    ModelItem,
    GroupItem,
    RootItem,
    SectionItem,
    LeafItem,
    ProjectItem,
    DeploymentItem,
    TaskGroup,
    TaskItem,
};
inline constexpr int entityKindCount = 9;

// The entity's name ("ProjectItem", ...).
const char* entityName(EntityKind kind) noexcept;
std::optional<EntityKind> entityKindNamed(std::string_view name) noexcept;
// Whether `kind` is `base` or one of its sub-entities.
bool entityIsKindOf(EntityKind kind, EntityKind base) noexcept;

// Points in time as the store keeps them (nanoseconds since 1970, UTC).
using Date = std::chrono::system_clock::time_point;

// Identifies one object for the life of the store: the entity and a number
// that is never given to another object of the store. The text form is
//   x-store://Model/<Entity>/<number>
// and is what outlines and other persistent references keep.
class ManagedObjectID {
public:
    ManagedObjectID() = default;
    ManagedObjectID(EntityKind entity, std::int64_t key) : entity_(entity), key_(key) {}

    EntityKind entity() const noexcept { return entity_; }
    std::int64_t key() const noexcept { return key_; }
    bool isValid() const noexcept { return key_ > 0; }

    std::string uriRepresentation() const;
    // The identifier written by uriRepresentation, or none for any other text.
    static std::optional<ManagedObjectID> fromURIRepresentation(std::string_view text);

    bool operator==(const ManagedObjectID& other) const noexcept {
        return entity_ == other.entity_ && key_ == other.key_;
    }
    bool operator!=(const ManagedObjectID& other) const noexcept { return !(*this == other); }
    bool operator<(const ManagedObjectID& other) const noexcept {
        return key_ != other.key_ ? key_ < other.key_ : entity_ < other.entity_;
    }

private:
    EntityKind entity_ = EntityKind::ModelItem;
    std::int64_t key_ = 0;
};

class ManagedObject : public std::enable_shared_from_this<ManagedObject> {
public:
    virtual ~ManagedObject();
    ManagedObject(const ManagedObject&) = delete;
    ManagedObject& operator=(const ManagedObject&) = delete;

    EntityKind entity() const noexcept { return id_.entity(); }
    const char* entityName() const noexcept { return Tarvelo::entityName(entity()); }
    const ManagedObjectID& objectID() const noexcept { return id_; }

    // The context that holds the object; null once its deletion is saved.
    ManagedObjectContext* managedObjectContext() const noexcept { return context_; }

    // Inserted since the last save.
    bool isInserted() const noexcept { return flags_ & inserted; }
    // Changed since the last save (attributes or relationships).
    bool isUpdated() const noexcept { return flags_ & updated; }
    // Deleted from its context (the deletion may not be saved yet).
    bool isDeleted() const noexcept { return flags_ & deleted; }

    // A strong reference that keeps the object alive beyond its deletion.
    std::shared_ptr<ManagedObject> retained() { return shared_from_this(); }

protected:
    ManagedObject() = default;

    // Records a change of an attribute or relationship of this object.
    void willChange();
    // False for an object that is deleted or has no context: changes to it
    // are ignored.
    bool isLive() const noexcept { return context_ != nullptr && !(flags_ & deleted); }

private:
    friend class ManagedObjectContext;
    friend class SQLiteStore;

    enum Flag : std::uint8_t {
        inserted = 1,
        updated = 2,
        deleted = 4,
        pendingInserted = 8,
        pendingUpdated = 16,
        pendingDeleted = 32,
        savedUpdated = 64,
    };

    ManagedObjectContext* context_ = nullptr;
    ManagedObjectID id_;
    std::uint8_t flags_ = 0;
};

// The object as T when it is of class T (or a subclass), else null.
template <class T> T* objectAs(ManagedObject* object) {
    return object != nullptr && entityIsKindOf(object->entity(), T::entityKind) ? static_cast<T*>(object) : nullptr;
}
template <class T> const T* objectAs(const ManagedObject* object) {
    return object != nullptr && entityIsKindOf(object->entity(), T::entityKind) ? static_cast<const T*>(object) : nullptr;
}

} // namespace Tarvelo

template <> struct std::hash<Tarvelo::ManagedObjectID> {
    std::size_t operator()(const Tarvelo::ManagedObjectID& id) const noexcept {
        return std::hash<std::int64_t>()(id.key());
    }
};
