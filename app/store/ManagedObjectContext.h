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
#include "store/SQLiteStore.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tarvelo {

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

    // Whether something is not in the file yet: changes since the last save,
    // or a sliced save that has not committed.
    bool hasChanges() const noexcept;

    // Writes every insertion, change and deletion since the last save in one
    // transaction. Without changes it does nothing (the file is not touched).
    // A failure rolls the transaction back, leaves the file and the pending
    // changes as they were and throws TarveloLib::TarveloError. A sliced
    // save still going on is finished first (its outcome goes to its own
    // callback).
    void save();

    // The same save without holding the main thread for long: the rows are
    // written a slice at a time (see setSaveSliceBudget), one slice per turn
    // of the main queue, in one transaction that commits in the last slice.
    // `done` runs on the main thread with null on success or the error of a
    // failed save (the changes are pending again, as after save()). Objects
    // stay usable meanwhile: what changes after its row was written goes
    // with the next save. A request while a sliced save runs is joined
    // to a further save after it. Without a pending-changes scheduler the
    // whole save runs at once.
    using SaveCompletion = std::function<void(std::exception_ptr error)>;
    void saveInSlices(SaveCompletion done = {});
    // Whether a sliced save has not committed yet.
    bool isSaving() const noexcept { return job_ != nullptr; }
    // How long one slice of a sliced save may work (5 ms by default).
    void setSaveSliceBudget(std::chrono::microseconds budget) { sliceBudget_ = budget; }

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
    // Takes the object read from the file into the table of its entity.
    void registerLoaded(std::shared_ptr<ManagedObject> object);
    void noteUpdated(ManagedObject* object);
    void notePending();
    void applyDeleteRules(ManagedObject* object);
    void post(const char* name, Changes changes);
    void startJob();
    void runJobSlice();
    void finishJob(std::exception_ptr error);
    void completeJobNow();
    void finalizeCommitted(SQLiteStore::SaveJob& job);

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

    // The sliced save in progress, the callbacks waiting for it and for
    // the save asked for while it ran.
    std::unique_ptr<SQLiteStore::SaveJob> job_;
    std::vector<SaveCompletion> jobWaiters_, nextWaiters_;
    bool saveAgain_ = false;
    std::chrono::microseconds sliceBudget_{5000};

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
