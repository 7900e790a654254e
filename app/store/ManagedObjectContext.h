// The one in-memory context of the store: it owns every object, tracks what
// was inserted, changed and deleted since the last save, and writes all of it
// to the database file in one transaction.
//
// Notifications (posted through NotificationCenter::defaultCenter(); the
// notification's object is a std::shared_ptr<const ManagedObjectContext::Changes>,
// read it with changesOf):
//  - objectsDidChangeNotification: the objects inserted, changed and deleted
//    since the last such notification. Changes are gathered and announced
//    once per turn of the main queue (processPendingChanges, run through the
//    pending-changes scheduler) and always before a save writes.
//  - didSaveNotification: after a successful save, the objects it inserted,
//    changed and deleted in the file.
//
// Thread safety: none. The context and its objects are used on the main
// thread only; other threads get plain values read there.
#pragma once

#include "store/Entities.h"
#include "store/ManagedObject.h"
#include "store/ObjectTable.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tarvelo {

class SQLiteStore;
struct Notification;

class ManagedObjectContext {
public:
    static constexpr const char* didSaveNotification = "NSManagedObjectContextDidSaveNotification";
    static constexpr const char* objectsDidChangeNotification = "NSManagedObjectContextObjectsDidChangeNotification";

    // Objects named by a notification stay valid while it is delivered (the
    // deleted ones until the next save); use retained() to keep one longer.
    using ObjectList = std::vector<ManagedObject*>;

    // What a notification carries.
    struct Changes {
        ManagedObjectContext* context = nullptr;
        ObjectList inserted;
        ObjectList updated;
        ObjectList deleted;

        // Whether the list holds the object (by identity).
        static bool contains(const ObjectList& list, const ManagedObject* object) {
            return std::find(list.begin(), list.end(), object) != list.end();
        }
    };
    // The changes a store notification carries, or null for any other
    // notification.
    static const Changes* changesOf(const Notification& notification);
    // Runs the given work later on the main thread (one turn of the main queue).
    using Scheduler = std::function<void(std::function<void()>)>;

    // The context works on the given open store (not owned; it outlives the
    // context).
    explicit ManagedObjectContext(SQLiteStore& store);
    ~ManagedObjectContext();
    ManagedObjectContext(const ManagedObjectContext&) = delete;
    ManagedObjectContext& operator=(const ManagedObjectContext&) = delete;

    // A new object of entity T, inserted (not saved).
    template <class T> T* insertNewObject() { return static_cast<T*>(insert(T::entityKind)); }
    ManagedObject* insert(EntityKind kind);

    // Deletes the object: it leaves every relationship (a group's items and a
    // task group's lines are deleted with it) and the file at the next save.
    // Deleting an object inserted since the last save just forgets it.
    void deleteObject(ManagedObject* object);

    // Every object of entity T and its sub-entities, oldest first, that the
    // predicate (when given) accepts.
    template <class T>
    std::vector<T*> fetch(const std::function<bool(const T&)>& predicate = {}) const {
        std::vector<T*> result;
        for (ManagedObject* object : objectsOfKind(T::entityKind)) {
            T* typed = static_cast<T*>(object);
            if (!predicate || predicate(*typed))
                result.push_back(typed);
        }
        return result;
    }
    std::vector<ManagedObject*> objectsOfKind(EntityKind kind) const;
    std::size_t countOfKind(EntityKind kind) const;

    // The registered object with that identifier, or null (also for a
    // deleted one).
    ManagedObject* existingObject(const ManagedObjectID& id) const;
    // The identifier of a URI text form, or none when the text is not one.
    std::optional<ManagedObjectID> managedObjectIDForURIRepresentation(std::string_view text) const {
        return ManagedObjectID::fromURIRepresentation(text);
    }

    bool hasChanges() const noexcept;

    // Writes every insertion, change and deletion since the last save in one
    // transaction. Without changes it does nothing (the file is not touched).
    // A failure rolls the transaction back, leaves the file and the pending
    // changes as they were and throws TarveloLib::TarveloError.
    void save();

    // Announces the changes gathered since the last announcement
    // (objectsDidChangeNotification); nothing when there are none.
    void processPendingChanges();

    // How the pending-changes announcement is scheduled after the first
    // change of a turn. Without a scheduler, changes are announced only by
    // save and explicit processPendingChanges calls.
    void setPendingChangesScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

    SQLiteStore& store() noexcept { return store_; }

private:
    friend class ManagedObject;
    friend class SQLiteStore;

    using Registry = ObjectTable<ManagedObject>;

    std::shared_ptr<ManagedObject> make(EntityKind kind);
    void registerLoaded(const std::shared_ptr<ManagedObject>& object);
    void noteUpdated(ManagedObject* object);
    void notePending();
    void applyDeleteRules(ManagedObject* object);
    void post(const char* name, Changes changes);

    SQLiteStore& store_;
    Registry registry_[entityKindCount];
    std::int64_t nextKey_ = 1;

    // Since the last save (lazily filtered by the objects' flags). Deques:
    // a long run adds a million lines between two saves, and they grow in
    // small blocks instead of copying everything when full.
    std::deque<ManagedObject*> inserted_;
    std::deque<ManagedObject*> updated_;
    std::size_t insertedCount_ = 0, updatedCount_ = 0;
    std::vector<std::shared_ptr<ManagedObject>> deleted_;   // keeps deleted objects alive until saved
    std::vector<std::shared_ptr<ManagedObject>> forgotten_; // inserted and deleted again before a save
    // Since the last announcement.
    ObjectList pendingInserted_, pendingUpdated_, pendingDeleted_;
    bool announcementScheduled_ = false;
    // Deleted objects of the last save, kept alive until the next one.
    std::vector<std::shared_ptr<ManagedObject>> graveyard_;

    Scheduler scheduler_;
    std::shared_ptr<ManagedObjectContext*> self_ = std::make_shared<ManagedObjectContext*>(this);
    std::thread::id owner_ = std::this_thread::get_id(); // the thread that made the context
};

} // namespace Tarvelo

namespace Tarvelo {

// Every object of class T in the context, in fetch order; the empty list when
// the fetch fails.
template <class T> std::vector<T*> fetchAllItems(ManagedObjectContext& context) {
    try {
        return context.fetch<T>();
    } catch (...) {
        return {};
    }
}

} // namespace Tarvelo
