#include "store/ManagedObjectContext.h"

#include "store/SQLiteStore.h"

#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <thread>

namespace Tarvelo {

namespace {

// The entity constructors are protected: objects are made only here.
template <class T> struct Made final : T {};
template <class T> std::shared_ptr<ManagedObject> madeObject() { return std::make_shared<Made<T>>(); }

} // namespace

ManagedObjectContext::ManagedObjectContext(SQLiteStore& store) : store_(store) {}

ManagedObjectContext::~ManagedObjectContext() {
    // A sliced save still going on completes (what was asked to be
    // saved is saved); its callbacks are not called any more.
    if (job_) {
        jobWaiters_.clear();
        nextWaiters_.clear();
        saveAgain_ = false;
        try {
            completeJobNow();
        } catch (...) {
        }
    }
    // Objects that outlive the context (held through retained()) must not
    // reach back into it.
    for (auto& registry : registry_)
        registry.forEach([](ManagedObject* object) { object->context_ = nullptr; });
    for (auto& object : deleted_)
        object->context_ = nullptr;
}

std::shared_ptr<ManagedObject> ManagedObjectContext::make(EntityKind kind) {
    switch (kind) {
    case EntityKind::ModelItem: return madeObject<ModelItem>();
    case EntityKind::GroupItem: return madeObject<GroupItem>();
    case EntityKind::RootItem: return madeObject<RootItem>();
    case EntityKind::SectionItem: return madeObject<SectionItem>();
    case EntityKind::LeafItem: return madeObject<LeafItem>();
    case EntityKind::ProjectItem: return madeObject<ProjectItem>();
    case EntityKind::DeploymentItem: return madeObject<DeploymentItem>();
    case EntityKind::TaskGroup: return madeObject<TaskGroup>();
    case EntityKind::TaskItem: return madeObject<TaskItem>();
    }
    return nullptr;
}

ManagedObject* ManagedObjectContext::insert(EntityKind kind) {
    std::shared_ptr<ManagedObject> object = make(kind);
    object->context_ = this;
    object->id_ = ManagedObjectID(kind, nextKey_++);
    object->flags_ = ManagedObject::inserted | ManagedObject::pendingInserted;
    ManagedObject* raw = object.get();
    inserted_.push_back(raw);
    ++insertedCount_;
    pendingInserted_.push_back(raw);
    registry_[static_cast<std::size_t>(kind)].insert(raw->id_.key(), std::move(object));
    notePending();
    return raw;
}

void ManagedObjectContext::registerLoaded(std::shared_ptr<ManagedObject> object) {
    object->context_ = this;
    const std::int64_t key = object->id_.key();
    nextKey_ = std::max(nextKey_, key + 1);
    registry_[static_cast<std::size_t>(object->entity())].insert(key, std::move(object));
}

void ManagedObjectContext::noteUpdated(ManagedObject* object) {
    auto& flags = object->flags_;
    if (!(flags & (ManagedObject::inserted | ManagedObject::updated))) {
        flags |= ManagedObject::updated;
        updated_.push_back(object);
        ++updatedCount_;
    }
    if (!(flags & (ManagedObject::pendingInserted | ManagedObject::pendingUpdated))) {
        flags |= ManagedObject::pendingUpdated;
        pendingUpdated_.push_back(object);
        notePending();
    }
}

void ManagedObjectContext::notePending() {
    if (announcementScheduled_ || !scheduler_)
        return;
    announcementScheduled_ = true;
    // The context may be gone by the time the main queue gets there.
    std::weak_ptr<ManagedObjectContext*> weak = self_;
    scheduler_([weak, owner = owner_] {
        // Only on the thread that owns the context (a main queue that is not
        // the context's thread must not touch it); otherwise the changes wait
        // for the next save.
        if (std::this_thread::get_id() != owner)
            return;
        if (auto self = weak.lock())
            (*self)->processPendingChanges();
    });
}

void ManagedObjectContext::deleteObject(ManagedObject* object) {
    if (object == nullptr || object->context_ != this || object->isDeleted())
        return;
    auto& registry = registry_[static_cast<std::size_t>(object->entity())];
    if (registry.find(object->id_.key()) != object)
        return;
    // What is deleted is read whole first: observers of the save that
    // removes its row may still look at it (a deployment's settings name
    // the secrets that go with it).
    if (auto* item = objectAs<ModelItem>(object))
        item->fulfillFault();
    std::shared_ptr<ManagedObject> owned = registry.take(object->id_.key());

    auto& flags = object->flags_;
    flags |= ManagedObject::deleted;
    if (flags & ManagedObject::updated) {
        flags &= static_cast<std::uint8_t>(~ManagedObject::updated);
        --updatedCount_;
    }
    if (flags & ManagedObject::pendingUpdated)
        flags &= static_cast<std::uint8_t>(~ManagedObject::pendingUpdated);
    if (flags & ManagedObject::inserted) {
        // Never written: forget it (kept alive until the next save).
        flags &= static_cast<std::uint8_t>(~ManagedObject::inserted);
        --insertedCount_;
        forgotten_.push_back(owned);
    } else {
        deleted_.push_back(owned);
    }
    if (flags & ManagedObject::pendingInserted) {
        flags &= static_cast<std::uint8_t>(~ManagedObject::pendingInserted);
    } else {
        flags |= ManagedObject::pendingDeleted;
        pendingDeleted_.push_back(object);
    }
    applyDeleteRules(object);
    notePending();
}

void ManagedObjectContext::applyDeleteRules(ManagedObject* object) {
    if (auto* item = objectAs<ModelItem>(object)) {
        if (item->group_ != nullptr && !item->group_->isDeleted())
            item->group_->detach(item);
        item->group_ = nullptr;
    }
    if (auto* group = objectAs<GroupItem>(object)) {
        std::vector<ModelItem*> children;
        children.swap(group->modelItems_);
        for (ModelItem* child : children) {
            child->group_ = nullptr;
            deleteObject(child);
        }
    }
    if (auto* project = objectAs<ProjectItem>(object)) {
        for (DeploymentItem* deployment : project->deployments_) {
            auto& projects = deployment->projects_;
            projects.erase(std::remove(projects.begin(), projects.end(), project), projects.end());
            deployment->willChange();
        }
        project->deployments_.clear();
    }
    if (auto* deployment = objectAs<DeploymentItem>(object)) {
        for (ProjectItem* project : deployment->projects_) {
            auto& deployments = project->deployments_;
            deployments.erase(std::remove(deployments.begin(), deployments.end(), deployment), deployments.end());
            project->deploymentsChanged_ = true;
            project->willChange();
        }
        deployment->projects_.clear();
    }
    if (auto* taskGroup = objectAs<TaskGroup>(object)) {
        // The lines keep pointing at their deleted group: the file drops them
        // together with the group's row.
        std::deque<TaskItem*> items;
        items.swap(taskGroup->oldestFirst_);
        for (TaskItem* item : items)
            deleteObject(item);
    }
    if (auto* item = objectAs<TaskItem>(object)) {
        if (item->taskGroup_ != nullptr && !item->taskGroup_->isDeleted()) {
            item->taskGroup_->detach(item);
            item->taskGroup_ = nullptr;
        }
    }
}

std::vector<ManagedObject*> ManagedObjectContext::objectsOfKind(EntityKind base) const {
    std::vector<ManagedObject*> result;
    result.reserve(countOfKind(base));
    int kinds = 0;
    for (int i = 0; i < entityKindCount; ++i) {
        if (!entityIsKindOf(static_cast<EntityKind>(i), base) || registry_[i].empty())
            continue;
        ++kinds;
        registry_[i].forEach([&](ManagedObject* object) { result.push_back(object); });
    }
    // Each table is in key order already; objects of several entities are
    // merged by key.
    if (kinds > 1)
        std::sort(result.begin(), result.end(), [](const ManagedObject* a, const ManagedObject* b) {
            return a->objectID().key() < b->objectID().key();
        });
    return result;
}

std::size_t ManagedObjectContext::countOfKind(EntityKind base) const {
    std::size_t count = 0;
    for (int i = 0; i < entityKindCount; ++i) {
        if (entityIsKindOf(static_cast<EntityKind>(i), base))
            count += registry_[i].size();
    }
    return count;
}

ManagedObject* ManagedObjectContext::existingObject(const ManagedObjectID& id) const {
    return registry_[static_cast<std::size_t>(id.entity())].find(id.key());
}

bool ManagedObjectContext::hasChanges() const noexcept {
    return insertedCount_ > 0 || updatedCount_ > 0 || !deleted_.empty() || job_ != nullptr;
}

void ManagedObjectContext::processPendingChanges() {
    announcementScheduled_ = false;
    if (pendingInserted_.empty() && pendingUpdated_.empty() && pendingDeleted_.empty())
        return;
    Changes changes;
    changes.context = this;
    for (ManagedObject* object : pendingInserted_) {
        if (object->flags_ & ManagedObject::pendingInserted) {
            object->flags_ &= static_cast<std::uint8_t>(~ManagedObject::pendingInserted);
            changes.inserted.push_back(object);
        }
    }
    for (ManagedObject* object : pendingUpdated_) {
        if (object->flags_ & ManagedObject::pendingUpdated) {
            object->flags_ &= static_cast<std::uint8_t>(~ManagedObject::pendingUpdated);
            changes.updated.push_back(object);
        }
    }
    for (ManagedObject* object : pendingDeleted_) {
        if (object->flags_ & ManagedObject::pendingDeleted) {
            object->flags_ &= static_cast<std::uint8_t>(~ManagedObject::pendingDeleted);
            changes.deleted.push_back(object);
        }
    }
    pendingInserted_.clear();
    pendingUpdated_.clear();
    pendingDeleted_.clear();
    if (!changes.inserted.empty() || !changes.updated.empty() || !changes.deleted.empty())
        post(objectsDidChangeNotification, std::move(changes));
}

void ManagedObjectContext::save() {
    MainQueue::assertMainThread("ManagedObjectContext::save");
    while (job_)
        completeJobNow(); // its failure goes to its callbacks; one asked for meanwhile runs too
    processPendingChanges();
    if (!hasChanges())
        return;
    std::unique_ptr<SQLiteStore::SaveJob> job = store_.beginSave(*this); // throws, leaving everything pending
    job->run(std::nullopt);                                               // likewise
    finalizeCommitted(*job);
}

void ManagedObjectContext::saveInSlices(SaveCompletion done) {
    MainQueue::assertMainThread("ManagedObjectContext::saveInSlices");
    if (job_) {
        saveAgain_ = true;
        if (done)
            nextWaiters_.push_back(std::move(done));
        return;
    }
    if (done)
        jobWaiters_.push_back(std::move(done));
    startJob();
}

// Opens the transaction of a sliced save (the deletions are written at
// once) and hands the rest to later turns.
void ManagedObjectContext::startJob() {
    processPendingChanges();
    if (!hasChanges()) {
        finishJob(nullptr);
        return;
    }
    try {
        job_ = store_.beginSave(*this);
    } catch (...) {
        finishJob(std::current_exception());
        return;
    }
    if (!scheduler_) {
        completeJobNow();
        return;
    }
    std::weak_ptr<ManagedObjectContext*> weak = self_;
    scheduler_([weak] {
        if (auto self = weak.lock())
            (*self)->runJobSlice();
    });
}

void ManagedObjectContext::runJobSlice() {
    if (!job_)
        return; // finished meanwhile by a save()
    bool committed = false;
    try {
        committed = job_->run(std::chrono::steady_clock::now() + sliceBudget_);
    } catch (...) {
        job_.reset();
        finishJob(std::current_exception());
        return;
    }
    if (committed) {
        std::unique_ptr<SQLiteStore::SaveJob> job = std::move(job_);
        finalizeCommitted(*job);
        finishJob(nullptr);
        return;
    }
    std::weak_ptr<ManagedObjectContext*> weak = self_;
    scheduler_([weak] {
        if (auto self = weak.lock())
            (*self)->runJobSlice();
    });
}

// Runs the sliced save to its end in this turn (before a save() and when
// the context goes). Its callbacks hear the outcome; a failure is also thrown.
void ManagedObjectContext::completeJobNow() {
    std::unique_ptr<SQLiteStore::SaveJob> job = std::move(job_);
    try {
        job->run(std::nullopt);
    } catch (...) {
        finishJob(std::current_exception());
        return;
    }
    finalizeCommitted(*job);
    finishJob(nullptr);
}

// Tells the waiters of the save that ended and starts the save asked for
// while it ran.
void ManagedObjectContext::finishJob(std::exception_ptr error) {
    std::vector<SaveCompletion> waiters;
    waiters.swap(jobWaiters_);
    if (saveAgain_) {
        saveAgain_ = false;
        jobWaiters_.swap(nextWaiters_);
        startJob();
    }
    for (auto& done : waiters)
        done(error);
}

// The file holds the job's changes now: the objects it wrote leave the lists
// of pending changes, its deleted objects stay alive until the next save.
void ManagedObjectContext::finalizeCommitted(SQLiteStore::SaveJob& job) {
    Changes changes;
    changes.context = this;
    changes.inserted = job.takeInsertedObjects();
    changes.updated = job.takeUpdatedObjects();
    // Entries after the job's part were added while it ran: they stay.
    inserted_.erase(inserted_.begin(), inserted_.begin() + static_cast<std::ptrdiff_t>(job.insertedEnd()));
    updated_.erase(updated_.begin(), updated_.begin() + static_cast<std::ptrdiff_t>(job.updatedEnd()));
    const auto deletedEnd = deleted_.begin() + static_cast<std::ptrdiff_t>(job.deletedCount());
    const auto forgottenEnd = forgotten_.begin() + static_cast<std::ptrdiff_t>(job.forgottenCount());
    std::vector<std::shared_ptr<ManagedObject>> graveyard(deleted_.begin(), deletedEnd);
    graveyard.insert(graveyard.end(), forgotten_.begin(), forgottenEnd);
    changes.deleted.reserve(job.deletedCount());
    for (auto it = deleted_.begin(); it != deletedEnd; ++it) {
        (*it)->context_ = nullptr;
        changes.deleted.push_back(it->get());
    }
    for (auto it = forgotten_.begin(); it != forgottenEnd; ++it)
        (*it)->context_ = nullptr;
    deleted_.erase(deleted_.begin(), deletedEnd);
    forgotten_.erase(forgotten_.begin(), forgottenEnd);
    graveyard_ = std::move(graveyard);
    post(didSaveNotification, std::move(changes));
}

const ManagedObjectContext::Changes* ManagedObjectContext::changesOf(const Notification& notification) {
    if (notification.name != didSaveNotification && notification.name != objectsDidChangeNotification)
        return nullptr;
    auto* changes = std::any_cast<std::shared_ptr<const Changes>>(&notification.object);
    return changes != nullptr ? changes->get() : nullptr;
}

void ManagedObjectContext::post(const char* name, Changes changes) {
    NotificationCenter::defaultCenter().post(name, std::make_shared<const Changes>(std::move(changes)));
}

} // namespace Tarvelo
