/*
 * Opens the store lazily. persistentContainer makes the folder, then the container, which loads
 * every object into its context, and sends any failure to the unresolved-error handler before
 * rethrowing it. saveContext and close work on that container afterwards. The handler is one
 * process-wide value guarded by a mutex.
 */
#include "store/CoreDataStack.h"

#include "store/StoreError.h"
#include "store/SupportDirectory.h"

#include "platform/ErrorSentence.h"
#include "platform/MainQueue.h"
#include "platform/Settings.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/File.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>

namespace Tarvelo {

namespace {

// This is the default store path, replaced by the "store.path" setting. defaultStorePath expands a
// leading tilde in whichever value applies.
const Settings::Key kStorePath{"store.path", std::string(SupportDirectory::root) + "/Model.sqlite", Settings::fileOrFolder};

std::mutex handlerMutex;
// Empty until setUnresolvedErrorHandler installs a handler; while empty, the default below is
// used.
CoreDataStack::UnresolvedErrorHandler unresolvedHandler;

void defaultUnresolvedHandler(const std::string& message) {
    std::fprintf(stderr, "%s\n", TarveloLib::elidedValuesForDisplay(message).c_str());
    std::fflush(stderr);
    // The process ends here, so the rethrow in unresolved is never reached on this path.
    std::exit(EXIT_FAILURE);
}

} // namespace

PersistentContainer::PersistentContainer(std::string name, const std::string& storePath)
    : name_(std::move(name)), store_(std::make_unique<SQLiteStore>(storePath)),
      context_(std::make_unique<ManagedObjectContext>(*store_)) {
    // Loading runs inside the constructor, so any container that was constructed has loaded its
    // objects.
    store_->load(*context_);
    // Changes are announced once per turn of the main queue.
    context_->setPendingChangesScheduler([](std::function<void()> work) { MainQueue::post(std::move(work)); });
}

CoreDataStack::CoreDataStack() : CoreDataStack(defaultStorePath()) {}

CoreDataStack::CoreDataStack(std::string storePath) : storePath_(std::move(storePath)) {}

CoreDataStack::~CoreDataStack() = default;

CoreDataStack& CoreDataStack::shared() {
    // The stack is made once with new and never deleted, so no destructor runs at exit. A
    // function-local static is initialised once even when threads race, which lets shared() be
    // called from any thread.
    static CoreDataStack* stack = new CoreDataStack(); // lives until the process ends
    return *stack;
}

std::string CoreDataStack::defaultStorePath() { return TarveloLib::detail::expandingTilde(kStorePath.value()); }

PersistentContainer& CoreDataStack::persistentContainer() {
    if (!container_) {
        try {
            // A path the system cannot take (a setting of megabytes) is
            // refused before any file call.
            if (storePath_.size() >= PATH_MAX)
                throw StoreError(ENAMETOOLONG,
                                 "the path is " + std::to_string(storePath_.size()) +
                                     " bytes long, more than the system takes (" + std::to_string(PATH_MAX - 1) +
                                     "); set \"store.path\" " + Settings::whereToSet() + " to a shorter one",
                                 "open", storePath_, StoreError::Operation::open, StoreError::Cause::other);
            // The folder is the text before the last slash: "/data/app/Model.sqlite" makes
            // "/data/app". A bare "Model.sqlite", or "/Model.sqlite" with its slash at 0, makes
            // none.
            auto slash = storePath_.rfind('/');
            if (slash != std::string::npos && slash > 0) {
                try {
                    TarveloLib::Dir(storePath_.substr(0, slash)).create();
                } catch (const TarveloLib::TarveloError& error) {
                    // Told as the store's failure: the folder is where it lives.
                    throw StoreError::systemFailure(error.code(), "create folder", storePath_, error.message());
                }
            }
            // Stored only once loading has returned.
            auto container = std::make_unique<PersistentContainer>("Model", storePath_);
            // A failed construction leaves container_ null, so the next call tries again.
            container_ = std::move(container);
        } catch (const std::exception& error) {
            unresolved(error);
        }
    }
    // This line is reached only with container_ set, because every failure above ends in
    // unresolved, which throws.
    return *container_;
}

void CoreDataStack::saveContext() {
    ManagedObjectContext& viewContext = context();
    // Without changes nothing is written, so the call is cheap to repeat.
    if (!viewContext.hasChanges())
        return;
    viewContext.save();
}

void CoreDataStack::close() {
    if (!container_ || !container_->store().isOpen())
        return;
    ManagedObjectContext& viewContext = container_->viewContext();
    std::exception_ptr unfinished;
    if (viewContext.isSaving()) {
        try {
            viewContext.save(); // finishes the sliced save first
        } catch (...) {
            // The error is held so the store still gets closed; it is rethrown only after the
            // close.
            unfinished = std::current_exception();
        }
    }
    container_->store().close();
    if (unfinished)
        std::rethrow_exception(unfinished);
}

void CoreDataStack::unresolved(const std::exception& error) {
    // The handler is copied under the lock and called outside it, so a handler that calls
    // setUnresolvedErrorHandler itself does not deadlock.
    UnresolvedErrorHandler handler;
    {
        std::lock_guard<std::mutex> lock(handlerMutex);
        handler = unresolvedHandler;
    }
    // The error in plain words, naming the store file (the internal form is
    // errorDetails' to log).
    std::string sentence = errorSentence(error);
    if (sentence.empty())
        sentence = error.what();
    // The store's own errors name the file (cut when it is long).
    const auto* withPath = dynamic_cast<const TarveloLib::TarveloError*>(&error);
    // The path is added only when the error carries no path of its own and the sentence does not
    // already name the file. For example, a plain "The disk is full" gains " The data file is
    // /x/Model.sqlite.".
    if ((withPath == nullptr || withPath->path().empty()) && !storePath_.empty() &&
        sentence.find(storePath_) == std::string::npos)
        sentence = endedAsSentence(sentence) + " The data file is " + storePath_ + ".";
    std::string message = std::string("Unresolved error ") + sentence;
    if (handler)
        handler(message);
    else
        defaultUnresolvedHandler(message);
    // A bare throw rethrows the exception being handled; unresolved is called from inside the
    // catch block in persistentContainer, so there is one.
    throw;
}

CoreDataStack::UnresolvedErrorHandler CoreDataStack::setUnresolvedErrorHandler(UnresolvedErrorHandler handler) {
    std::lock_guard<std::mutex> lock(handlerMutex);
    // The swap installs the new handler and hands back the old one under the same lock.
    std::swap(handler, unresolvedHandler);
    return handler;
}

} // namespace Tarvelo
