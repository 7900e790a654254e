#include "store/SQLiteStore.h"

#include "store/Entities.h"
#include "store/ManagedObjectContext.h"
#include "platform/Settings.h"

#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <string_view>
#include <tuple>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace Tarvelo {

namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS model_item (
    id INTEGER PRIMARY KEY,
    entity TEXT NOT NULL,
    model_icon TEXT,
    group_id INTEGER REFERENCES model_item(id) ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED,
    group_pos INTEGER,
    group_name TEXT,
    project_name TEXT,
    project_location TEXT,
    tool_chain TEXT,
    dev_ports TEXT,
    deploy_ports TEXT,
    integrate_xcode INTEGER NOT NULL DEFAULT 0,
    deployment_name TEXT,
    deployment_type TEXT,
    deployment_data TEXT
);
CREATE INDEX IF NOT EXISTS model_item_group ON model_item(group_id, group_pos);
CREATE TABLE IF NOT EXISTS project_deployment (
    project_id INTEGER NOT NULL REFERENCES model_item(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,
    deployment_id INTEGER NOT NULL REFERENCES model_item(id) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,
    pos INTEGER NOT NULL,
    PRIMARY KEY (project_id, deployment_id)
);
CREATE INDEX IF NOT EXISTS project_deployment_deployment ON project_deployment(deployment_id);
CREATE TABLE IF NOT EXISTS task_group (
    id INTEGER PRIMARY KEY,
    name TEXT,
    log_name TEXT,
    result TEXT,
    start_time INTEGER,
    end_time INTEGER
);
-- A long task leaves a million lines: they carry no foreign key and no
-- index on their position (either doubled the time of saving them). The
-- store deletes a group's lines with the group itself, and orders them when
-- it reads them. The index on the group (schema 2) finds one run's lines
-- without reading every line of every run; a save appends to it in order.
CREATE TABLE IF NOT EXISTS task_item (
    id INTEGER PRIMARY KEY,
    task_group_id INTEGER,
    pos INTEGER,
    data TEXT,
    time_stamp INTEGER
);
CREATE INDEX IF NOT EXISTS task_item_group ON task_item(task_group_id);
CREATE TABLE IF NOT EXISTS store_meta (
    key TEXT PRIMARY KEY,
    value INTEGER
);
)sql";

constexpr const char* kModelItemColumns =
    "id, entity, model_icon, group_id, group_pos, group_name, project_name, project_location, tool_chain, "
    "dev_ports, deploy_ports, integrate_xcode, deployment_name, deployment_type, deployment_data";

// What a store opens with: every model item's place in the tree and the
// name its row shows. The icon and the other attributes come with the rest
// of the row (kFaultQuery) when first used.
constexpr const char* kModelItemLoadQuery =
    "SELECT id, entity, group_id, group_pos, group_name, project_name, deployment_name "
    "FROM model_item ORDER BY id";
constexpr const char* kFaultQuery =
    "SELECT model_icon, project_location, tool_chain, dev_ports, deploy_ports, integrate_xcode, "
    "deployment_type, deployment_data FROM model_item WHERE id = ?1";

std::int64_t dateValue(const Date& date) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

Date dateFromValue(std::int64_t value) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(value)));
}

bool isModelItem(const ManagedObject* object) { return entityIsKindOf(object->entity(), EntityKind::ModelItem); }

// A save of at least this many rows writes its pages out before it commits.
constexpr std::size_t kFlushBeforeCommitRows = 10000;

// Lines are inserted this many to a statement: long histories save faster.
constexpr std::size_t kLinesPerInsert = 64;

// The WAL is copied back into the database file by a helper thread once it
// holds this many pages (SQLite's own default threshold), so a large save
// does not also pay for the copy.
constexpr int kCheckpointPages = 1000;

// How long a statement waits for a lock another connection holds, in
// milliseconds: at open (at start, before any window shows) and afterwards.
// A save runs on the main thread, so it waits only a moment and then fails
// with the cause; the changes stay for the next save.
constexpr int kOpenLockWait = 5000;
constexpr int kLockWait = 200;

std::string lineInsertSQL(std::size_t rows) {
    std::string sql = "INSERT INTO task_item (id, task_group_id, pos, data, time_stamp) VALUES ";
    for (std::size_t i = 0; i < rows; ++i) {
        sql += i == 0 ? "" : ",";
        sql += "(?,?,?,?,?)";
    }
    return sql;
}

// Why a result code of SQLite failed, refined by the system's error number
// behind it (an I/O error or a file that cannot be opened says only that).
StoreError::Cause causeOfResult(int code, int systemError) {
    switch (code & 0xff) {
    case SQLITE_FULL:
        return StoreError::Cause::diskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return StoreError::Cause::readOnly;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return StoreError::Cause::busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return StoreError::Cause::damaged;
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN: {
        const StoreError::Cause cause = StoreError::causeOfErrno(systemError);
        if (cause != StoreError::Cause::other)
            return cause;
        return (code & 0xff) == SQLITE_IOERR ? StoreError::Cause::ioError : StoreError::Cause::other;
    }
    default:
        return StoreError::Cause::other;
    }
}

[[noreturn]] void throwSystemFailure(int errorNumber, const char* step, const std::string& path) {
    throw StoreError::systemFailure(errorNumber, step, path);
}

// What a file that is not a regular one is, in words.
void configureLibraryOnce() {
    static std::once_flag once;
    // Memory statistics cost a mutex on every allocation; nothing reads them.
    // (Refused harmlessly when the library is already in use.)
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

} // namespace

// One prepared statement, reset after every use.
class SQLiteStore::Statement {
public:
    Statement(SQLiteStore& store, const char* sql) : store_(store) {
        int rc = sqlite3_prepare_v2(store.db_, sql, -1, &statement_, nullptr);
        if (rc != SQLITE_OK)
            store.raise(rc, "prepare");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value) {
        sqlite3_bind_int64(statement_, index, value);
        return *this;
    }
    Statement& bindNull(int index) {
        sqlite3_bind_null(statement_, index);
        return *this;
    }
    Statement& bind(int index, const OptionalText& text) {
        if (text)
            sqlite3_bind_text(statement_, index, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(statement_, index);
        return *this;
    }
    Statement& bind(int index, const std::optional<Date>& date) {
        if (date)
            sqlite3_bind_int64(statement_, index, dateValue(*date));
        else
            sqlite3_bind_null(statement_, index);
        return *this;
    }
    // Text that lives as long as the program (entity names).
    Statement& bindStatic(int index, const char* text) {
        sqlite3_bind_text(statement_, index, text, -1, SQLITE_STATIC);
        return *this;
    }
    Statement& bindObject(int index, const ManagedObject* object) {
        return object ? bind(index, object->objectID().key()) : bindNull(index);
    }

    // Runs a statement that returns no rows.
    void run(const char* operation) {
        store_.step(statement_, operation);
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }

    // Steps a query: true while there is a row.
    bool next() {
        int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            store_.raise(rc, "load");
        return false;
    }
    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    OptionalText text(int column) const {
        OptionalText value;
        readText(column, value);
        return value;
    }
    // The column's text straight into `into` (one copy, from SQLite's
    // buffer into the final string); NULL makes it absent.
    void readText(int column, OptionalText& into) const {
        const unsigned char* bytes = sqlite3_column_text(statement_, column);
        if (bytes == nullptr) {
            if (isNull(column))
                into.reset();
            else
                into.emplace(); // an empty value that SQLite hands over without a buffer
            return;
        }
        into.emplace(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
    }
    // The column's text as SQLite holds it, valid until the next step
    // ("" for NULL).
    std::string_view textView(int column) const {
        const unsigned char* bytes = sqlite3_column_text(statement_, column);
        if (bytes == nullptr)
            return {};
        return {reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))};
    }
    // Ready for the next use with new bindings.
    void reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    std::optional<Date> date(int column) const {
        if (isNull(column))
            return std::nullopt;
        return dateFromValue(integer(column));
    }

private:
    SQLiteStore& store_;
    sqlite3_stmt* statement_ = nullptr;
};

SQLiteStore::SQLiteStore(std::string path) : path_(std::move(path)) {
    // Made (or narrowed) to owner-only before SQLite opens it; SQLite gives
    // its -wal and -shm files the same mode.
    // Not blocking on a FIFO; anything but a regular file is refused, with
    // what it is.
    const std::string kMoveAside = "Move it aside, or set \"store.path\" " + Settings::whereToSet() + " to another file";
    // Only a store that is not there at all is made here: never one at the
    // end of a link whose target is missing, nor one beside a write-ahead
    // log that belongs to a store that was moved or lost.
    refuseMissingStoreWithRemains();
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0 && errno == EISDIR)
        throw StoreError::systemFailure(-1, "open(path:)", path_, std::string("it is a folder, not a regular file. ") + kMoveAside);
    if (fd < 0)
        throwSystemFailure(errno, "open(path:)", path_);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        int saved = errno;
        ::close(fd);
        throwSystemFailure(saved, "fstat(path:)", path_);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throw StoreError::systemFailure(-1, "open(path:)", path_,
                                        std::string("it is ") + TarveloLib::kindOfFile(status.st_mode) +
                                            ", not a regular file. " + kMoveAside);
    }
    if (::fchmod(fd, 0600) != 0) {
        int saved = errno;
        ::close(fd);
        throwSystemFailure(saved, "fchmod(path:)", path_);
    }
    ::close(fd);
    // SQLite opens its write-ahead log and shared-memory index beside the
    // file and reports anything else standing there only as a disk I/O
    // error: what stands there is named instead. (Missing ones it makes.)
    for (const auto& [suffix, role] : {std::pair{"-wal", "write-ahead log"}, std::pair{"-shm", "shared-memory index"}}) {
        const std::string companion = path_ + suffix;
        struct stat companionStatus {};
        if (::stat(companion.c_str(), &companionStatus) == 0 && !S_ISREG(companionStatus.st_mode))
            throw StoreError::systemFailure(-1, "open(path:)", path_,
                                            std::string("its ") + role + " " + companion + " is " +
                                                TarveloLib::kindOfFile(companionStatus.st_mode) + ", not a regular file. " +
                                                kMoveAside);
    }

    configureLibraryOnce();
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        const int systemError = db_ ? sqlite3_system_errno(db_) : 0;
        sqlite3_close(db_);
        db_ = nullptr;
        throw StoreError(rc, message, "open", path_, StoreError::Operation::open, causeOfResult(rc, systemError));
    }
    try {
        sqlite3_busy_timeout(db_, kOpenLockWait);
        sqlite3_extended_result_codes(db_, 1);
        exec("PRAGMA journal_mode=WAL", "open");
        exec("PRAGMA synchronous=NORMAL", "open");
        exec("PRAGMA foreign_keys=ON", "open");
        exec("PRAGMA wal_autocheckpoint=0", "open");
        // Reads go through a memory map instead of a system call per page:
        // loading a store of ten thousand projects reads every page of it.
        exec("PRAGMA mmap_size=268435456", "open");
        // A long run's save spills pages to the WAL before it commits. A
        // spilled page that the same transaction changes again is rewritten
        // in place, and the commit then recomputes the checksum of every
        // frame after it, reading back most of the WAL: with SQLite's 2 MB
        // default cache the lines' index made the committing turn of a
        // million-line save take 150 to 200 ms. With 8 MB the pages still
        // being changed stay in memory (the save writes what is left of
        // them in a turn of its own before the commit, see SaveJob::run).
        exec("PRAGMA cache_size=-8192", "open");
        sqlite3_wal_hook(
            db_,
            [](void* self, sqlite3*, const char*, int pages) -> int {
                // Noted only: the commit still holds its locks here.
                static_cast<SQLiteStore*>(self)->walPages_ = pages;
                return SQLITE_OK;
            },
            this);

        std::int64_t version = 0;
        {
            Statement query(*this, "PRAGMA user_version");
            if (query.next())
                version = query.integer(0);
        }
        if (version > schemaVersion)
            throw StoreError(-1, "The store " + path_ + " was written by a newer version (schema " + std::to_string(version) + ")",
                             "open", path_, StoreError::Operation::open, StoreError::Cause::newerVersion);
        if (version < schemaVersion) {
            exec("BEGIN IMMEDIATE", "open");
            try {
                exec(kSchema, "open");
                exec(("PRAGMA user_version=" + std::to_string(schemaVersion)).c_str(), "open");
                exec("COMMIT", "open");
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
    // From now on the windows are up: a save that finds the file locked by
    // another program says so after a moment instead of holding them.
    sqlite3_busy_timeout(db_, kLockWait);
    stepCount_ = 0;
}

SQLiteStore::~SQLiteStore() {
    try {
        close();
    } catch (const StoreError&) {
        // Closed all the same; what could not be copied stays in the
        // write-ahead log, which the next open applies.
    }
}

void SQLiteStore::refuseMissingStoreWithRemains() const {
    struct stat status {};
    if (::lstat(path_.c_str(), &status) == 0) {
        if (!S_ISLNK(status.st_mode))
            return;
        struct stat target {};
        if (::stat(path_.c_str(), &target) == 0 || (errno != ENOENT && errno != ENOTDIR))
            return; // there, or a failure the open names
        std::string linked(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path_.c_str(), linked.data(), linked.size());
        linked.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        throw StoreError::systemFailure(
            -1, "open(path:)", path_,
            "it is a symbolic link to " + linked +
                ", which does not exist (perhaps it is on a disk that is not mounted). Mount the disk that holds it, "
                "point the link at the data file, or set \"store.path\" " +
                Settings::whereToSet() + " to another file");
    }
    if (errno != ENOENT)
        return; // the open names it
    std::vector<std::pair<std::string, const char*>> remains;
    for (const auto& [suffix, role] : {std::pair{"-wal", "write-ahead log"}, std::pair{"-shm", "shared-memory index"}}) {
        struct stat companion {};
        if (::lstat((path_ + suffix).c_str(), &companion) == 0)
            remains.emplace_back(path_ + suffix, role);
    }
    if (remains.empty())
        return; // the first start: a new store is made
    std::string named = std::string("its ") + remains[0].second + " " + remains[0].first;
    std::string files = remains[0].first;
    if (remains.size() > 1) {
        named += std::string(" and ") + remains[1].second + " " + remains[1].first;
        files += " and " + remains[1].first;
    }
    throw StoreError::systemFailure(
        -1, "open(path:)", path_,
        "it is missing, but " + named + (remains.size() > 1 ? " are" : " is") +
            " still there, left by that data file (its latest changes may be in " + (remains.size() > 1 ? "them" : "it") +
            "). Put the data file back at " +
            path_ + " or set \"store.path\" " + Settings::whereToSet() +
            " to where it is now; to start with an empty store instead, move " + files + " aside");
}

void SQLiteStore::close() {
    if (db_ == nullptr)
        return;
    waitForCheckpoint();
    faultQuery_.reset(); // before its connection closes
    // Everything in the write-ahead log goes into the file and the log is
    // emptied; the close of the last connection then removes it, so the
    // store at rest is its one file.
    const int rc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    std::string message = rc == SQLITE_OK ? "" : sqlite3_errmsg(db_);
    const int systemError = sqlite3_system_errno(db_);
    // A save left unfinished by a failure keeps its statements until they
    // go; the connection closes then.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (rc != SQLITE_OK)
        throw StoreError(rc, message, "close", path_, StoreError::Operation::close, causeOfResult(rc, systemError));
}

void SQLiteStore::requireOpen(const char* operation, StoreError::Operation phase) const {
    if (db_ == nullptr)
        throw StoreError(-1, "it was closed as the application ended", operation, path_, phase,
                         StoreError::Cause::other);
}

void SQLiteStore::checkpointLater() {
    if (checkpointer_.joinable()) {
        if (!checkpointDone_->load())
            return; // one at a time; the next commit asks again
        checkpointer_.join();
    }
    checkpointDone_->store(false);
    // A connection of its own: the copy never waits for, or blocks, the
    // main thread's connection (a passive checkpoint skips busy pages).
    checkpointer_ = std::thread([path = path_, done = checkpointDone_] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
            // A new connection opens the file only on its first statement;
            // until then it does not know the WAL exists.
            sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr);
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        }
        sqlite3_close(db);
        done->store(true);
    });
}

void SQLiteStore::waitForCheckpoint() {
    if (checkpointer_.joinable())
        checkpointer_.join();
}

void SQLiteStore::raise(int code, const char* operation) {
    std::string message = sqlite3_errmsg(db_);
    if (message.empty() || message == "not an error")
        message = sqlite3_errstr(code);
    fail(code, std::move(message), operation);
}

void SQLiteStore::fail(int code, std::string detail, const char* operation) {
    throw StoreError(code, std::move(detail), operation, path_, phase_, causeOfResult(code, sqlite3_system_errno(db_)));
}

void SQLiteStore::failWhenAsked(const char* operation) {
    if (failAtStep_ > 0 && ++stepCount_ == failAtStep_) {
        failAtStep_ = 0;
        throw StoreError(failCode_, sqlite3_errstr(failCode_), operation, path_, phase_, causeOfResult(failCode_, 0));
    }
}

void SQLiteStore::exec(const char* sql, const char* operation) {
    failWhenAsked(operation);
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        fail(rc, std::move(message), operation);
    }
}

void SQLiteStore::step(sqlite3_stmt* statement, const char* operation) {
    try {
        failWhenAsked(operation);
    } catch (...) {
        sqlite3_reset(statement);
        throw;
    }
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        sqlite3_reset(statement);
        raise(rc, operation);
    }
}

void SQLiteStore::load(ManagedObjectContext& context) {
    requireOpen("load", StoreError::Operation::read);
    phase_ = StoreError::Operation::read;
    struct Membership {
        std::int64_t owner;
        std::int64_t position;
        std::int64_t key;
        ManagedObject* member;
    };
    // The model items by key, in key order (the rows come ordered by id):
    // found by binary search, without a hash node per item.
    std::vector<std::pair<std::int64_t, ManagedObject*>> modelItems;
    auto modelItem = [&modelItems](std::int64_t key) -> ManagedObject* {
        auto found = std::lower_bound(modelItems.begin(), modelItems.end(), key,
                                      [](const auto& entry, std::int64_t wanted) { return entry.first < wanted; });
        return found != modelItems.end() && found->first == key ? found->second : nullptr;
    };
    std::vector<Membership> memberships;

    {
        Statement query(*this, kModelItemLoadQuery);
        while (query.next()) {
            auto kind = entityKindNamed(query.textView(1));
            if (!kind || !entityIsKindOf(*kind, EntityKind::ModelItem))
                continue;
            auto object = context.make(*kind);
            const std::int64_t key = query.integer(0);
            object->id_ = ManagedObjectID(*kind, key);
            auto* item = static_cast<ModelItem*>(object.get());
            if (!query.isNull(2))
                memberships.push_back({query.integer(2), query.isNull(3) ? -1 : query.integer(3), key, item});
            item->fault_ = true;
            if (auto* project = objectAs<ProjectItem>(item))
                query.readText(5, project->projectName_);
            else if (auto* deployment = objectAs<DeploymentItem>(item))
                query.readText(6, deployment->deploymentName_);
            else if (auto* group = objectAs<GroupItem>(item))
                query.readText(4, group->groupName_);
            modelItems.emplace_back(key, item);
            context.registerLoaded(std::move(object));
        }
    }
    std::sort(memberships.begin(), memberships.end(), [](const Membership& a, const Membership& b) {
        return std::tie(a.owner, a.position, a.key) < std::tie(b.owner, b.position, b.key);
    });
    for (const Membership& membership : memberships) {
        auto* group = objectAs<GroupItem>(modelItem(membership.owner));
        if (group == nullptr || group == membership.member)
            continue;
        auto* item = static_cast<ModelItem*>(membership.member);
        item->group_ = group;
        item->storedPosition_ = membership.position;
        group->modelItems_.push_back(item);
    }
    {
        Statement query(*this, "SELECT project_id, deployment_id FROM project_deployment ORDER BY project_id, pos");
        while (query.next()) {
            auto* p = objectAs<ProjectItem>(modelItem(query.integer(0)));
            auto* d = objectAs<DeploymentItem>(modelItem(query.integer(1)));
            if (p && d) {
                p->deployments_.push_back(d);
                d->projects_.push_back(p);
            }
        }
    }

    std::unordered_map<std::int64_t, TaskGroup*> taskGroups;
    {
        Statement query(*this, "SELECT id, name, log_name, result, start_time, end_time FROM task_group ORDER BY id");
        while (query.next()) {
            auto object = context.make(EntityKind::TaskGroup);
            object->id_ = ManagedObjectID(EntityKind::TaskGroup, query.integer(0));
            auto* group = static_cast<TaskGroup*>(object.get());
            group->name_ = query.text(1);
            group->logName_ = query.text(2);
            group->result_ = query.text(3);
            group->startTimeStamp_ = query.date(4);
            group->endTimeStamp_ = query.date(5);
            taskGroups.emplace(object->id_.key(), group);
            context.registerLoaded(std::move(object));
        }
    }
    {
        // Lines are mostly stored in their order already; each group's
        // lines are sorted by position afterwards.
        Statement query(*this, "SELECT id, task_group_id, pos, data, time_stamp FROM task_item");
        while (query.next()) {
            auto object = context.make(EntityKind::TaskItem);
            object->id_ = ManagedObjectID(EntityKind::TaskItem, query.integer(0));
            auto* item = static_cast<TaskItem*>(object.get());
            item->data_ = query.text(3);
            item->timeStamp_ = query.date(4);
            if (!query.isNull(1)) {
                auto found = taskGroups.find(query.integer(1));
                if (found != taskGroups.end()) {
                    item->taskGroup_ = found->second;
                    item->storedPosition_ = query.isNull(2) ? -1 : query.integer(2);
                    found->second->oldestFirst_.push_back(item);
                }
            }
            context.registerLoaded(std::move(object));
        }
        auto byPosition = [](const TaskItem* a, const TaskItem* b) {
            return a->storedPosition_ != b->storedPosition_ ? a->storedPosition_ < b->storedPosition_
                                                            : a->objectID().key() < b->objectID().key();
        };
        for (auto& entry : taskGroups) {
            auto& lines = entry.second->oldestFirst_;
            if (!std::is_sorted(lines.begin(), lines.end(), byPosition))
                std::sort(lines.begin(), lines.end(), byPosition);
        }
    }
    {
        Statement query(*this, "SELECT value FROM store_meta WHERE key = 'next_id'");
        if (query.next())
            context.nextKey_ = std::max(context.nextKey_, query.integer(0));
    }
}

void SQLiteStore::fulfillFault(ModelItem& item) {
    if (!item.fault_)
        return;
    requireOpen("load", StoreError::Operation::read);
    const StoreError::Operation phase = phase_;
    phase_ = StoreError::Operation::read;
    struct Restore {
        SQLiteStore& store;
        StoreError::Operation phase;
        ~Restore() {
            store.phase_ = phase;
            if (store.faultQuery_)
                store.faultQuery_->reset();
        }
    } restore{*this, phase};
    if (!faultQuery_)
        faultQuery_ = std::make_unique<Statement>(*this, kFaultQuery);
    Statement& query = faultQuery_->bind(1, item.objectID().key());
    if (query.next()) {
        query.readText(0, item.modelIcon_);
        if (auto* project = objectAs<ProjectItem>(&item)) {
            query.readText(1, project->projectLocation_);
            query.readText(2, project->toolChain_);
            query.readText(3, project->devPorts_);
            query.readText(4, project->deployPorts_);
            project->integrateXcode_ = query.integer(5) != 0;
        } else if (auto* deployment = objectAs<DeploymentItem>(&item)) {
            query.readText(6, deployment->deploymentType_);
            query.readText(7, deployment->deploymentData_);
        }
    }
    item.fault_ = false;
}

// The statements of one save and where it has got to. The rows are written
// in this order: deletions (at the start), inserted objects, changed
// objects, positions of model items in their groups, lines of task groups
// (with their positions), project-deployment links, the next identifier,
// and the commit. Every object is marked saved as its row is written; the
// undo lists put everything back when the transaction is rolled back.
struct SQLiteStore::SaveJob::State {
    using Clock = std::chrono::steady_clock;

    State(SQLiteStore& s, ManagedObjectContext& c)
        : store(s), context(c),
          insertModelItem(s, (std::string("INSERT INTO model_item (") + kModelItemColumns +
                              ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)")
                                 .c_str()),
          updateModelItem(s, "UPDATE model_item SET entity = ?2, model_icon = ?3, group_id = ?4, group_pos = ?5, "
                             "group_name = ?6, project_name = ?7, project_location = ?8, tool_chain = ?9, "
                             "dev_ports = ?10, deploy_ports = ?11, integrate_xcode = ?12, deployment_name = ?13, "
                             "deployment_type = ?14, deployment_data = ?15 WHERE id = ?1"),
          insertTaskGroup(s, "INSERT INTO task_group (id, name, log_name, result, start_time, end_time) "
                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"),
          updateTaskGroup(s, "UPDATE task_group SET name = ?2, log_name = ?3, result = ?4, "
                             "start_time = ?5, end_time = ?6 WHERE id = ?1"),
          insertTaskItem(s, "INSERT INTO task_item (id, task_group_id, pos, data, time_stamp) "
                            "VALUES (?1, ?2, ?3, ?4, ?5)"),
          updateTaskItem(s, "UPDATE task_item SET task_group_id = ?2, data = ?4, time_stamp = ?5 WHERE id = ?1"),
          moveTaskItem(s, "UPDATE task_item SET pos = ?2 WHERE id = ?1"),
          moveModelItem(s, "UPDATE model_item SET group_pos = ?2 WHERE id = ?1"),
          // A fault's row keeps what was never read of it (the parameters
          // are numbered as in updateModelItem; those of the columns left
          // out are not bound).
          updateFaultModelItem(s, "UPDATE model_item SET entity = ?2, group_id = ?4, group_pos = ?5, "
                                  "group_name = ?6, project_name = ?7, deployment_name = ?13 WHERE id = ?1") {}

    enum class Phase { inserted, updated, modelPositions, lines, flush, links, commit, done };

    SQLiteStore& store;
    ManagedObjectContext& context;
    Statement insertModelItem, updateModelItem, insertTaskGroup, updateTaskGroup, insertTaskItem, updateTaskItem,
        moveTaskItem, moveModelItem, updateFaultModelItem;
    std::unique_ptr<Statement> insertLines;

    Phase phase = Phase::inserted;
    // What the context held when the save began: this save writes those
    // (and lines that join their groups meanwhile); later changes wait for
    // the next save.
    std::size_t insertedEnd = 0, updatedEnd = 0;
    std::size_t cursor = 0;

    std::vector<GroupItem*> reorderedGroups;
    std::vector<TaskGroup*> reorderedTaskGroups;
    std::vector<ProjectItem*> relinkedProjects;
    // The task group being written and its range of lines.
    std::size_t groupIndex = 0;
    TaskGroup* group = nullptr;
    std::size_t lineIndex = 0, lineEnd = 0;

    // Written in this save (the saved-notification's lists), and how to undo.
    std::vector<ManagedObject*> inserted, updated;
    std::vector<std::pair<TaskItem*, std::int64_t>> movedLines;
    std::vector<std::pair<ModelItem*, std::int64_t>> movedModelItems;
    std::vector<std::pair<TaskGroup*, std::size_t>> takenLineOrders;
    std::vector<GroupItem*> takenGroupOrders;
    std::vector<ProjectItem*> takenLinks;

    // Counts the rows about to be written and looks at the clock once per
    // 64 of them. The first rows of a slice are always written, so every
    // slice gets on, however late it starts.
    static bool hasTime(const std::optional<Clock::time_point>& deadline, std::size_t& counter,
                        std::size_t rows = 1) {
        if (!deadline)
            return true;
        if (counter >= kLinesPerInsert) {
            if (Clock::now() >= *deadline)
                return false;
            counter = 0;
        }
        counter += rows;
        return true;
    }

    void markInsertedWritten(ManagedObject* object) {
        object->flags_ &= static_cast<std::uint8_t>(~ManagedObject::inserted);
        --context.insertedCount_;
        inserted.push_back(object);
    }
    void markUpdatedWritten(ManagedObject* object) {
        object->flags_ &= static_cast<std::uint8_t>(~ManagedObject::updated);
        --context.updatedCount_;
        updated.push_back(object);
    }

    // The row's values; for a fault only those it holds (see
    // updateFaultModelItem).
    void bindModelItem(Statement& statement, const ModelItem* item) {
        const bool whole = !item->fault_;
        statement.bind(1, item->objectID().key());
        statement.bindStatic(2, item->entityName());
        if (whole)
            statement.bind(3, item->modelIcon_);
        statement.bindObject(4, item->group_);
        if (item->group_ != nullptr)
            statement.bind(5, static_cast<std::int64_t>(item->group_->indexOfModelItem(item)));
        else
            statement.bindNull(5);
        if (auto* groupItem = objectAs<GroupItem>(item))
            statement.bind(6, groupItem->groupName_);
        if (auto* project = objectAs<ProjectItem>(item)) {
            statement.bind(7, project->projectName_);
            if (whole) {
                statement.bind(8, project->projectLocation_);
                statement.bind(9, project->toolChain_);
                statement.bind(10, project->devPorts_);
                statement.bind(11, project->deployPorts_);
                statement.bind(12, project->integrateXcode_ ? 1 : 0);
            }
        } else if (whole) {
            statement.bind(12, 0);
        }
        if (auto* deployment = objectAs<DeploymentItem>(item)) {
            statement.bind(13, deployment->deploymentName_);
            if (whole) {
                statement.bind(14, deployment->deploymentType_);
                statement.bind(15, deployment->deploymentData_);
            }
        }
    }

    static void bindTaskGroup(Statement& statement, const TaskGroup* taskGroup) {
        statement.bind(1, taskGroup->objectID().key())
            .bind(2, taskGroup->name_)
            .bind(3, taskGroup->logName_)
            .bind(4, taskGroup->result_)
            .bind(5, taskGroup->startTimeStamp_)
            .bind(6, taskGroup->endTimeStamp_);
    }

    void writeDeletions(std::size_t count) {
        Statement deleteModelItem(store, "DELETE FROM model_item WHERE id = ?1");
        Statement deleteTaskGroup(store, "DELETE FROM task_group WHERE id = ?1");
        Statement deleteTaskItem(store, "DELETE FROM task_item WHERE id = ?1");
        std::string deletedGroups = "[";
        for (std::size_t i = 0; i < count; ++i) {
            const auto& object = context.deleted_[i];
            std::int64_t key = object->objectID().key();
            if (isModelItem(object.get())) {
                deleteModelItem.bind(1, key).run("delete");
            } else if (object->entity() == EntityKind::TaskGroup) {
                deleteTaskGroup.bind(1, key).run("delete");
                deletedGroups += deletedGroups.size() > 1 ? "," : "";
                deletedGroups += std::to_string(key);
            } else if (auto* item = objectAs<TaskItem>(object.get())) {
                if (item->taskGroup_ == nullptr || !item->taskGroup_->isDeleted())
                    deleteTaskItem.bind(1, key).run("delete");
            }
        }
        if (deletedGroups.size() > 1) {
            // One pass over the lines for all deleted groups.
            deletedGroups += "]";
            Statement deleteLines(store, "DELETE FROM task_item WHERE task_group_id IN (SELECT value FROM json_each(?1))");
            deleteLines.bind(1, OptionalText(deletedGroups)).run("delete");
        }
    }

    // The row of an inserted or changed object. Lines that belong to a task
    // group are written with their group's lines, with their position.
    void writeRow(ManagedObject* object, bool isNew) {
        if (auto* item = objectAs<ModelItem>(object)) {
            Statement& statement = isNew ? insertModelItem : item->fault_ ? updateFaultModelItem : updateModelItem;
            bindModelItem(statement, item);
            statement.run(isNew ? "insert" : "update");
            if (item->group_ != nullptr)
                item->storedPosition_ = static_cast<std::int64_t>(item->group_->indexOfModelItem(item));
            if (auto* groupItem = objectAs<GroupItem>(item); groupItem && groupItem->orderChanged_)
                reorderedGroups.push_back(groupItem);
            if (auto* project = objectAs<ProjectItem>(item); project && project->deploymentsChanged_)
                relinkedProjects.push_back(project);
        } else if (auto* taskGroup = objectAs<TaskGroup>(object)) {
            Statement& statement = isNew ? insertTaskGroup : updateTaskGroup;
            bindTaskGroup(statement, taskGroup);
            statement.run(isNew ? "insert" : "update");
            if (taskGroup->orderChangedFrom_ != SIZE_MAX)
                reorderedTaskGroups.push_back(taskGroup);
        } else if (auto* line = objectAs<TaskItem>(object)) {
            if (isNew && line->taskGroup_ != nullptr)
                return;
            Statement& statement = isNew ? insertTaskItem : updateTaskItem;
            statement.bind(1, line->objectID().key())
                .bindObject(2, line->taskGroup_)
                .bindNull(3)
                .bind(4, line->data_)
                .bind(5, line->timeStamp_);
            statement.run(isNew ? "insert" : "update");
        }
        if (isNew)
            markInsertedWritten(object);
        else
            markUpdatedWritten(object);
    }

    void writeModelPositions() {
        for (GroupItem* groupItem : reorderedGroups) {
            if (groupItem->isDeleted() || !groupItem->orderChanged_)
                continue;
            groupItem->orderChanged_ = false;
            takenGroupOrders.push_back(groupItem);
            for (std::size_t i = 0; i < groupItem->modelItems_.size(); ++i) {
                ModelItem* item = groupItem->modelItems_[i];
                auto position = static_cast<std::int64_t>(i);
                if (item->storedPosition_ != position && !item->isInserted() && !item->isUpdated()) {
                    moveModelItem.bind(1, item->objectID().key()).bind(2, position).run("update");
                    movedModelItems.emplace_back(item, item->storedPosition_);
                    item->storedPosition_ = position;
                }
            }
        }
    }

    // Takes the next task group's range of lines; false when none is left.
    bool nextTaskGroup() {
        while (groupIndex < reorderedTaskGroups.size()) {
            TaskGroup* next = reorderedTaskGroups[groupIndex++];
            if (next->isDeleted() || next->orderChangedFrom_ == SIZE_MAX)
                continue;
            takeLines(next, next->orderChangedFrom_);
            return true;
        }
        group = nullptr;
        return false;
    }

    void takeLines(TaskGroup* taskGroup, std::size_t from) {
        group = taskGroup;
        takenLineOrders.emplace_back(taskGroup, from);
        taskGroup->orderChangedFrom_ = SIZE_MAX; // changes from now on are the next save's
        lineIndex = from;
        lineEnd = taskGroup->oldestFirst_.size();
    }

    // Writes lines of the current group until the deadline; true when the
    // group is done.
    bool writeLines(const std::optional<Clock::time_point>& deadline, std::size_t& counter) {
        TaskGroup* taskGroup = group;
        if (taskGroup->isDeleted())
            return true; // its lines go with its row in the next save
        // Lines were taken out or reordered since the last slice: the
        // positions from there on are taken again.
        if (taskGroup->orderChangedFrom_ < lineEnd)
            takeLines(taskGroup, std::min(taskGroup->orderChangedFrom_, lineIndex));
        const auto& lines = taskGroup->oldestFirst_;
        while (lineIndex < lineEnd) {
            if (!hasTime(deadline, counter, kLinesPerInsert)) // perhaps a statement of many rows
                return false;
            std::size_t i = lineIndex;
            // A run of new lines goes in whole statements of many rows.
            std::size_t run = 0;
            while (run < kLinesPerInsert && i + run < lineEnd && lines[i + run]->isInserted())
                ++run;
            if (run == kLinesPerInsert) {
                if (!insertLines)
                    insertLines = std::make_unique<Statement>(store, lineInsertSQL(kLinesPerInsert).c_str());
                for (std::size_t r = 0; r < run; ++r) {
                    TaskItem* added = lines[i + r];
                    int base = static_cast<int>(r * 5);
                    insertLines->bind(base + 1, added->objectID().key())
                        .bind(base + 2, taskGroup->objectID().key())
                        .bind(base + 3, static_cast<std::int64_t>(i + r))
                        .bind(base + 4, added->data_)
                        .bind(base + 5, added->timeStamp_);
                }
                insertLines->run("insert");
                for (std::size_t r = 0; r < run; ++r) {
                    TaskItem* added = lines[i + r];
                    added->storedPosition_ = static_cast<std::int64_t>(i + r);
                    markInsertedWritten(added);
                }
                lineIndex += run;
                continue;
            }
            TaskItem* line = lines[i];
            auto position = static_cast<std::int64_t>(i);
            if (line->isInserted()) {
                insertTaskItem.bind(1, line->objectID().key())
                    .bind(2, taskGroup->objectID().key())
                    .bind(3, position)
                    .bind(4, line->data_)
                    .bind(5, line->timeStamp_)
                    .run("insert");
                line->storedPosition_ = position;
                markInsertedWritten(line);
            } else if (line->storedPosition_ != position) {
                moveTaskItem.bind(1, line->objectID().key()).bind(2, position).run("update");
                movedLines.emplace_back(line, line->storedPosition_);
                line->storedPosition_ = position;
            }
            ++lineIndex;
        }
        return true;
    }

    void writeLinks() {
        Statement unlink(store, "DELETE FROM project_deployment WHERE project_id = ?1");
        Statement link(store, "INSERT INTO project_deployment (project_id, deployment_id, pos) VALUES (?1, ?2, ?3)");
        for (ProjectItem* project : relinkedProjects) {
            if (project->isDeleted() || !project->deploymentsChanged_)
                continue;
            project->deploymentsChanged_ = false;
            takenLinks.push_back(project);
            unlink.bind(1, project->objectID().key()).run("update");
            for (std::size_t i = 0; i < project->deployments_.size(); ++i) {
                link.bind(1, project->objectID().key())
                    .bind(2, project->deployments_[i]->objectID().key())
                    .bind(3, static_cast<std::int64_t>(i))
                    .run("update");
            }
        }
    }

    // After a rollback: everything this save marked saved is pending again.
    void undo() {
        for (ManagedObject* object : inserted) {
            if (object->isDeleted())
                continue; // its deletion is pending; deleting a row that is not there does nothing
            if (object->flags_ & ManagedObject::updated) {
                object->flags_ &= static_cast<std::uint8_t>(~ManagedObject::updated);
                --context.updatedCount_;
            }
            object->flags_ |= ManagedObject::inserted;
            ++context.insertedCount_;
        }
        for (ManagedObject* object : updated) {
            if (object->isDeleted() || (object->flags_ & (ManagedObject::inserted | ManagedObject::updated)))
                continue;
            object->flags_ |= ManagedObject::updated;
            ++context.updatedCount_;
        }
        for (auto it = movedLines.rbegin(); it != movedLines.rend(); ++it)
            it->first->storedPosition_ = it->second;
        for (auto it = movedModelItems.rbegin(); it != movedModelItems.rend(); ++it)
            it->first->storedPosition_ = it->second;
        for (auto& [taskGroup, from] : takenLineOrders)
            taskGroup->orderChangedFrom_ = std::min(taskGroup->orderChangedFrom_, from);
        for (GroupItem* groupItem : takenGroupOrders)
            groupItem->orderChanged_ = true;
        for (ProjectItem* project : takenLinks)
            project->deploymentsChanged_ = true;
    }
};

SQLiteStore::SaveJob::SaveJob(SQLiteStore& store, ManagedObjectContext& context)
    : store_(store), insertedEnd_(context.inserted_.size()), updatedEnd_(context.updated_.size()),
      deletedCount_(context.deleted_.size()), forgottenCount_(context.forgotten_.size()) {
    store.stepCount_ = 0;
    store.phase_ = StoreError::Operation::save;
    store.exec("BEGIN IMMEDIATE", "save");
    try {
        state_ = std::make_unique<State>(store, context);
        state_->insertedEnd = insertedEnd_;
        state_->updatedEnd = updatedEnd_;
        // Made to size now: a list of a million objects that doubles as it
        // grows would touch megabytes of fresh memory in one slice.
        state_->inserted.reserve(insertedEnd_);
        state_->updated.reserve(updatedEnd_);
        // Lines of a deleted task group go with its row.
        state_->writeDeletions(deletedCount_);
    } catch (...) {
        state_.reset();
        sqlite3_exec(store.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

SQLiteStore::SaveJob::~SaveJob() {
    if (state_ && state_->phase != State::Phase::done) {
        // Abandoned: nothing of it reaches the file.
        state_->undo();
        state_.reset();
        sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
}


std::vector<ManagedObject*> SQLiteStore::SaveJob::takeInsertedObjects() { return std::move(state_->inserted); }
std::vector<ManagedObject*> SQLiteStore::SaveJob::takeUpdatedObjects() { return std::move(state_->updated); }

bool SQLiteStore::SaveJob::run(std::optional<std::chrono::steady_clock::time_point> deadline) {
    using Phase = State::Phase;
    State& s = *state_;
    if (s.phase == Phase::done)
        return true;
    std::size_t counter = 0;
    try {
        ManagedObjectContext& context = s.context;
        if (s.phase == Phase::inserted) {
            for (; s.cursor < s.insertedEnd; ++s.cursor) {
                if (!s.hasTime(deadline, counter))
                    return false;
                ManagedObject* object = context.inserted_[s.cursor];
                if (object->flags_ & ManagedObject::inserted)
                    s.writeRow(object, true);
            }
            s.phase = Phase::updated;
            s.cursor = 0;
        }
        if (s.phase == Phase::updated) {
            for (; s.cursor < s.updatedEnd; ++s.cursor) {
                if (!s.hasTime(deadline, counter))
                    return false;
                ManagedObject* object = context.updated_[s.cursor];
                if (object->flags_ & ManagedObject::updated)
                    s.writeRow(object, false);
            }
            s.phase = Phase::modelPositions;
        }
        if (s.phase == Phase::modelPositions) {
            s.writeModelPositions();
            s.phase = Phase::lines;
        }
        if (s.phase == Phase::lines) {
            while (s.group != nullptr || s.nextTaskGroup()) {
                if (!s.writeLines(deadline, counter))
                    return false;
                s.group = nullptr;
            }
            s.phase = Phase::flush;
            if (deadline && State::Clock::now() >= *deadline)
                return false;
        }
        if (s.phase == Phase::flush) {
            // After a large save the pages it has changed and not yet
            // spilled go to the WAL now, in a turn of their own (tens of
            // milliseconds for a million lines), so the commit has little
            // left to write.
            s.phase = Phase::links;
            if (s.inserted.size() + s.updated.size() >= kFlushBeforeCommitRows) {
                sqlite3_db_cacheflush(store_.db_);
                if (deadline)
                    return false;
            }
        }
        if (s.phase == Phase::links) {
            if (!s.relinkedProjects.empty())
                s.writeLinks();
            s.phase = Phase::commit;
            if (deadline && State::Clock::now() >= *deadline)
                return false; // the commit gets a turn of its own
        }
        if (s.phase == Phase::commit) {
            {
                Statement meta(store_, "INSERT OR REPLACE INTO store_meta (key, value) VALUES ('next_id', ?1)");
                meta.bind(1, context.nextKey_).run("update");
            }
            store_.exec("COMMIT", "save");
            s.phase = Phase::done;
        }
    } catch (...) {
        s.undo();
        sqlite3_exec(store_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
        s.phase = Phase::done;
        state_.reset();
        throw;
    }
    if (store_.walPages_ >= kCheckpointPages)
        store_.checkpointLater();
    return true;
}

std::unique_ptr<SQLiteStore::SaveJob> SQLiteStore::beginSave(ManagedObjectContext& context) {
    requireOpen("save", StoreError::Operation::save);
    return std::unique_ptr<SaveJob>(new SaveJob(*this, context));
}

} // namespace Tarvelo
