// The owner of the object store: the persistent container (the database file
// and its one context), made on first use.
//
//   auto& stack = CoreDataStack::shared();
//   ManagedObjectContext& context = stack.context();
//   ProjectItem* project = ProjectItem::create(context);
//   project->setProjectName(std::string("Demo"));
//   stack.saveContext();
//
// A store that cannot be opened or saved is not something the application
// can go on from: persistentContainer and saveContext hand the text
// "Unresolved error " followed by the error's sentence (errorSentence, with
// the store file's path) to the unresolved-error handler,
// whose default prints it on standard error and ends the process. The
// application installs a handler that shows the message before quitting.
// The handler runs while the error is being handled: std::current_exception()
// is the error (a StoreError for the store's own failures).
// Code that wants to deal with a failed save itself calls context().save(),
// which throws.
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
    // goes to the unresolved-error handler (the file keeps its previous
    // state) and, when that returns, is thrown.
    void saveContext();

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
