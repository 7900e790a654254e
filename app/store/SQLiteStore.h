// The database file behind the context: opening (and creating) it, reading
// every object into a context, and writing a context's changes.
//
// The file is created with mode 0600 (and kept so), uses the WAL journal
// and foreign keys, and records its schema version in user_version. A lock
// another program holds on the file is waited for a few seconds while the
// file opens, and only a moment afterwards (a save then fails, saying so,
// instead of holding the windows). close() leaves the store as its one file.
//
// Tables: model_item (the ModelItem family, one row per object, the entity
// in a column; group_pos = index in the group's modelItems), project_deployment
// (ProjectItem.deployments, pos = index in the list), task_group, task_item
// (pos counts from the group's oldest line), store_meta (the next identifier).
//
// Thread safety: used by its context on the main thread only. A save may
// span several turns of the main queue (ManagedObjectContext::saveInSlices):
// its transaction stays open meanwhile, and a kill before its commit leaves
// the file as it was before that save. After a save
// that leaves a long WAL, a helper thread with its own connection copies the
// WAL into the database file (it touches no objects).
#pragma once

#include "store/StoreError.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>
#include <memory>
#include <string>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace Tarvelo {

class ManagedObject;
class ManagedObjectContext;
class ModelItem;

class SQLiteStore {
public:
    // 1: the first schema; 2: task_item gains an index on its group. A
    // store of an older schema gains what is missing when it is opened.
    static constexpr int schemaVersion = 2;

    // Opens or creates the file (its folder must exist). A missing file is
    // made only where nothing of a store stands: a link to a missing target,
    // or a write-ahead log or shared-memory index left without their file, is
    // refused (nothing there is changed). Throws StoreError
    // (a TarveloLib::TarveloError) when it cannot be opened or is not a store
    // of this application's schema.
    explicit SQLiteStore(std::string path);
    ~SQLiteStore();
    SQLiteStore(const SQLiteStore&) = delete;
    SQLiteStore& operator=(const SQLiteStore&) = delete;

    const std::string& path() const noexcept { return path_; }

    // Reads every stored object into the (empty) context. Throws StoreError.
    // Model items are read as faults: what the outline needs of them
    // (entity, group and position, name, relationships) at once, the rest
    // of their row by fulfillFault on first use.
    void load(ManagedObjectContext& context);

    // Reads the rest of a fault's row into it; it is a fault no longer. A
    // row that is gone leaves those attributes absent. Throws StoreError
    // (the item stays a fault).
    void fulfillFault(ModelItem& item);

    // One save of a context's changes: one transaction, written a slice at a
    // time. Made by beginSave, which opens the transaction and writes the
    // deletions; run() goes on until the deadline (without one, to the end)
    // and answers true once the transaction is committed. Each object is
    // marked saved as its row is written, so a change made to it between two
    // slices is pending for the next save. A failure rolls the transaction
    // back, makes everything this save marked pending again and throws
    // StoreError (a TarveloLib::TarveloError); so does a job dropped before its commit
    // (without throwing). Driven by ManagedObjectContext on the main thread;
    // the context must not save otherwise while a job is open.
    class SaveJob {
    public:
        ~SaveJob();
        SaveJob(const SaveJob&) = delete;
        SaveJob& operator=(const SaveJob&) = delete;

        bool run(std::optional<std::chrono::steady_clock::time_point> deadline);

        // What the context held when the job began (its lists of inserted,
        // changed, deleted and forgotten objects, counted from the front).
        std::size_t insertedEnd() const noexcept { return insertedEnd_; }
        std::size_t updatedEnd() const noexcept { return updatedEnd_; }
        std::size_t deletedCount() const noexcept { return deletedCount_; }
        std::size_t forgottenCount() const noexcept { return forgottenCount_; }
        // The objects written, handed over once committed.
        std::vector<ManagedObject*> takeInsertedObjects();
        std::vector<ManagedObject*> takeUpdatedObjects();

    private:
        friend class SQLiteStore;
        struct State;
        SaveJob(SQLiteStore& store, ManagedObjectContext& context);

        SQLiteStore& store_;
        std::size_t insertedEnd_, updatedEnd_, deletedCount_, forgottenCount_;
        std::unique_ptr<State> state_;
    };

    // Opens the transaction of a save and writes its deletions. Throws
    // StoreError (nothing is written then).
    std::unique_ptr<SaveJob> beginSave(ManagedObjectContext& context);

    // Test seam: the write step with this number (1 = the first statement
    // executed by the next save) fails once, with SQLite's result code
    // `resultCode` (SQLITE_IOERR, an I/O error, unless told). 0 turns it
    // off.
    static constexpr int ioErrorResultCode = 10; // SQLITE_IOERR
    void failWriteStep(std::int64_t stepNumber, int resultCode = ioErrorResultCode) noexcept {
        failAtStep_ = stepNumber;
        failCode_ = resultCode;
    }

    // Waits until a running copy of the WAL into the database file is done.
    void waitForCheckpoint();

    // Copies the WAL into the database file, empties it and closes the
    // connection (the last connection's close removes the WAL and the
    // shared-memory index), so that the store at rest is its one file.
    // Later loads, reads and saves throw StoreError. Throws StoreError when
    // the WAL could not be copied (another program reading the file): the
    // connection is closed all the same and the WAL, which keeps those
    // changes, stays for the next open. The destructor closes too.
    void close();
    bool isOpen() const noexcept { return db_ != nullptr; }

private:
    class Statement;

    void exec(const char* sql, const char* operation);
    [[noreturn]] void raise(int code, const char* operation);
    // Throws the StoreError of SQLite's result code `code`.
    [[noreturn]] void fail(int code, std::string detail, const char* operation);
    // The seam's failure, when this step is the one to fail.
    void failWhenAsked(const char* operation);
    void step(sqlite3_stmt* statement, const char* operation);
    void checkpointLater();
    // Refuses (StoreError) a path that is a symbolic link to nothing, and a
    // missing file whose write-ahead log or shared-memory index is still
    // there; a path with nothing at all passes (a new store is made there).
    void refuseMissingStoreWithRemains() const;
    void requireOpen(const char* operation, StoreError::Operation phase) const;

    std::string path_;
    sqlite3* db_ = nullptr;
    std::unique_ptr<Statement> faultQuery_; // prepared on the first fault, kept
    std::int64_t failAtStep_ = 0;
    int failCode_ = ioErrorResultCode;
    StoreError::Operation phase_ = StoreError::Operation::open;
    std::int64_t stepCount_ = 0;
    int walPages_ = 0; // pages in the WAL after the last commit
    std::thread checkpointer_;
    std::shared_ptr<std::atomic<bool>> checkpointDone_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace Tarvelo
