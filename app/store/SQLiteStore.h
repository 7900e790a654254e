// The database file behind the context: opening (and creating) it, reading
// every object into a context, and writing a context's changes.
//
// The file is created with mode 0600 (and kept so), uses the WAL journal
// and foreign keys, and records its schema version in user_version.
//
// Tables: model_item (the ModelItem family, one row per object, the entity
// in a column; group_pos = index in the group's modelItems), project_deployment
// (ProjectItem.deployments, pos = index in the list), task_group, task_item
// (pos counts from the group's oldest line), store_meta (the next identifier).
//
// Thread safety: used by its context on the main thread only. After a save
// that leaves a long WAL, a helper thread with its own connection copies the
// WAL into the database file (it touches no objects).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

struct sqlite3;
struct sqlite3_stmt;

namespace Tarvelo {

class ManagedObjectContext;

class SQLiteStore {
public:
    static constexpr int schemaVersion = 1;

    // Opens or creates the file (its folder must exist). Throws
    // TarveloLib::TarveloError when it cannot be opened or is not a store of
    // this application's schema.
    explicit SQLiteStore(std::string path);
    ~SQLiteStore();
    SQLiteStore(const SQLiteStore&) = delete;
    SQLiteStore& operator=(const SQLiteStore&) = delete;

    const std::string& path() const noexcept { return path_; }

    // Reads every stored object into the (empty) context.
    void load(ManagedObjectContext& context);

    // Writes the context's changes in one transaction; rolls back and throws
    // on failure. Called by ManagedObjectContext::save.
    void write(ManagedObjectContext& context);

    // Test seam: the write step with this number (1 = the first statement
    // executed by the next save) fails with an I/O error, once. 0 turns it
    // off.
    void failWriteStep(std::int64_t stepNumber) noexcept { failAtStep_ = stepNumber; }

    // Waits until a running copy of the WAL into the database file is done.
    void waitForCheckpoint();

private:
    class Statement;

    void exec(const char* sql, const char* operation);
    [[noreturn]] void raise(int code, const char* operation);
    void step(sqlite3_stmt* statement, const char* operation);
    void checkpointLater();

    std::string path_;
    sqlite3* db_ = nullptr;
    std::int64_t failAtStep_ = 0;
    std::int64_t stepCount_ = 0;
    int walPages_ = 0; // pages in the WAL after the last commit
    std::thread checkpointer_;
    std::shared_ptr<std::atomic<bool>> checkpointDone_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace Tarvelo
