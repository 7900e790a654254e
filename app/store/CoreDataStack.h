// The owner of the object store: the persistent container (the database file
// and its one context), made on first use.
//
//   auto& stack = CoreDataStack::shared();
//   ManagedObjectContext& context = stack.context();
//   ProjectItem* project = ProjectItem::create(context);
//   project->setProjectName(std::string("Demo"));
//   stack.saveContext();
//
// A store that cannot be opened is not something the application can go on
// from: persistentContainer hands the text "Unresolved error " followed by
// the error's sentence (errorSentence, with the store file's path) to the
// unresolved-error handler, whose default prints it on standard error and
// ends the process. The application installs a handler that shows the
// message before quitting. The handler runs while the error is being
// handled: std::current_exception() is the error (a StoreError for the
// store's own failures).
//
// A failed save is not the end: the file keeps its previous state, the
// changes stay in the context, and saveContext throws the StoreError, whose
// sentence (errorSentence) says why and what to do. Whoever asked for the
// save tells the user where they look and keeps the edits for the next
// save, which writes them once the cause is mended.
//
// At rest the store is its one file: the application closes it (close) as
// it ends, which copies the write-ahead log into the file and removes it.
//
// Thread safety: shared() may be called from any thread; everything else
// belongs to the main thread.
#pragma once

#include "store/ManagedObjectContext.h"
#include "store/SQLiteStore.h"

#include <functional>
#include <memory>
#include <string>

namespace Tarvelo {

class PersistentContainer {
public:
    // Opens (creating when missing) the store file and loads every object.
    // Throws TarveloLib::TarveloError.
    PersistentContainer(std::string name, const std::string& storePath);

    const std::string& name() const noexcept { return name_; }
    ManagedObjectContext& viewContext() noexcept { return *context_; }
    SQLiteStore& store() noexcept { return *store_; }

private:
    std::string name_;
    std::unique_ptr<SQLiteStore> store_;
    std::unique_ptr<ManagedObjectContext> context_;
};

class CoreDataStack {
public:
    using UnresolvedErrorHandler = std::function<void(const std::string& message)>;

    // The store file in the support folder ("Model.sqlite" under the support
    // root, the setting "store.path" when set).
    CoreDataStack();
    // The store file at the given path (its folder is made when missing).
    explicit CoreDataStack(std::string storePath);
    ~CoreDataStack();
    CoreDataStack(const CoreDataStack&) = delete;
    CoreDataStack& operator=(const CoreDataStack&) = delete;

    // The one stack of the process, made on first use (its container is not
    // made until it is used).
    static CoreDataStack& shared();

    // The container named "Model", made and loaded on first use. A load
    // failure goes to the unresolved-error handler and, when that returns,
    // is thrown.
    PersistentContainer& persistentContainer();
    bool hasPersistentContainer() const noexcept { return container_ != nullptr; }
    // The one main-thread context (makes the container when needed).
    ManagedObjectContext& context() { return persistentContainer().viewContext(); }

    // Saves the context when it has changes, else does nothing. A failure
    // is thrown (a StoreError for the store's own failures): the file keeps
    // its previous state and the changes stay pending for the next save.
    void saveContext();

    // Closes the store file as the application ends: a sliced save still
    // under way is finished (with the changes made since), then the
    // write-ahead log is copied into the file and removed
    // (SQLiteStore::close); without a save under way nothing is saved. Later
    // reads and saves of the context fail. Throws StoreError when the save
    // under way or the copy failed (the file stays whole either way).
    // Does nothing when the store was never opened or is closed already.
    void close();

    const std::string& storePath() const noexcept { return storePath_; }
    static std::string defaultStorePath();

    // Replaces the process-wide handler; returns the previous one. An empty
    // handler restores the default.
    static UnresolvedErrorHandler setUnresolvedErrorHandler(UnresolvedErrorHandler handler);

private:
    [[noreturn]] void unresolved(const std::exception& error);

    std::string storePath_;
    std::unique_ptr<PersistentContainer> container_;
};

} // namespace Tarvelo
