#include "store/SQLiteStore.h"

#include "store/Entities.h"
#include "store/ManagedObjectContext.h"

#include "TarveloLib/TarveloError.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <unordered_map>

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
-- A long task leaves a million lines: they carry no index and no foreign
-- key (either would double the time of saving them). The store deletes a
-- group's lines with the group itself, and orders them when it reads them.
CREATE TABLE IF NOT EXISTS task_item (
    id INTEGER PRIMARY KEY,
    task_group_id INTEGER,
    pos INTEGER,
    data TEXT,
    time_stamp INTEGER
);
CREATE TABLE IF NOT EXISTS store_meta (
    key TEXT PRIMARY KEY,
    value INTEGER
);
)sql";

constexpr const char* kModelItemColumns =
    "id, entity, model_icon, group_id, group_pos, group_name, project_name, project_location, tool_chain, "
    "dev_ports, deploy_ports, integrate_xcode, deployment_name, deployment_type, deployment_data";

std::int64_t dateValue(const Date& date) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
}

Date dateFromValue(std::int64_t value) {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(value)));
}

bool isModelItem(const ManagedObject* object) { return entityIsKindOf(object->entity(), EntityKind::ModelItem); }

// Lines are inserted this many to a statement: long histories save faster.
constexpr std::size_t kLinesPerInsert = 64;

// The WAL is copied back into the database file by a helper thread once it
// holds this many pages (SQLite's own default threshold), so a large save
// does not also pay for the copy.
constexpr int kCheckpointPages = 1000;

std::string lineInsertSQL(std::size_t rows) {
    std::string sql = "INSERT INTO task_item (id, task_group_id, pos, data, time_stamp) VALUES ";
    for (std::size_t i = 0; i < rows; ++i) {
        sql += i == 0 ? "" : ",";
        sql += "(?,?,?,?,?)";
    }
    return sql;
}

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
        if (isNull(column))
            return std::nullopt;
        auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
        return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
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
    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        TarveloLib::throwFileError("SQLiteStore.cpp", "open(path:)", 195);
    if (::fchmod(fd, 0600) != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        TarveloLib::throwFileError("SQLiteStore.cpp", "fchmod(path:)", 200);
    }
    ::close(fd);

    configureLibraryOnce();
    int rc = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw TarveloLib::TarveloError::fileError(rc, message + " open " + path_);
    }
    try {
        sqlite3_busy_timeout(db_, 5000);
        sqlite3_extended_result_codes(db_, 1);
        exec("PRAGMA journal_mode=WAL", "open");
        exec("PRAGMA synchronous=NORMAL", "open");
        exec("PRAGMA foreign_keys=ON", "open");
        exec("PRAGMA wal_autocheckpoint=0", "open");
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
            throw TarveloLib::TarveloError::fileError(
                -1, "The store " + path_ + " was written by a newer version (schema " + std::to_string(version) + ")");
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
    stepCount_ = 0;
}

SQLiteStore::~SQLiteStore() {
    if (checkpointer_.joinable())
        checkpointer_.join();
    if (db_)
        sqlite3_close(db_);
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
    throw TarveloLib::TarveloError::fileError(code, message + " " + operation + " " + path_);
}

void SQLiteStore::exec(const char* sql, const char* operation) {
    if (failAtStep_ > 0 && ++stepCount_ == failAtStep_) {
        failAtStep_ = 0;
        throw TarveloLib::TarveloError::fileError(SQLITE_IOERR, std::string(sqlite3_errstr(SQLITE_IOERR)) + " " +
                                                                    operation + " " + path_);
    }
    char* error = nullptr;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errstr(rc);
        sqlite3_free(error);
        throw TarveloLib::TarveloError::fileError(rc, message + " " + operation + " " + path_);
    }
}

void SQLiteStore::step(sqlite3_stmt* statement, const char* operation) {
    if (failAtStep_ > 0 && ++stepCount_ == failAtStep_) {
        failAtStep_ = 0;
        sqlite3_reset(statement);
        throw TarveloLib::TarveloError::fileError(SQLITE_IOERR, std::string(sqlite3_errstr(SQLITE_IOERR)) + " " +
                                                                    operation + " " + path_);
    }
    int rc = sqlite3_step(statement);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        sqlite3_reset(statement);
        raise(rc, operation);
    }
}

void SQLiteStore::load(ManagedObjectContext& context) {
    struct Membership {
        std::int64_t owner;
        std::int64_t position;
        std::int64_t key;
        ManagedObject* member;
    };
    std::unordered_map<std::int64_t, ManagedObject*> modelItems;
    std::vector<Membership> memberships;

    {
        Statement query(*this, (std::string("SELECT ") + kModelItemColumns + " FROM model_item ORDER BY id").c_str());
        while (query.next()) {
            auto kind = entityKindNamed(query.text(1).value_or(""));
            if (!kind || !entityIsKindOf(*kind, EntityKind::ModelItem))
                continue;
            auto object = context.make(*kind);
            object->id_ = ManagedObjectID(*kind, query.integer(0));
            auto* item = static_cast<ModelItem*>(object.get());
            item->modelIcon_ = query.text(2);
            if (!query.isNull(3))
                memberships.push_back({query.integer(3), query.isNull(4) ? -1 : query.integer(4), query.integer(0), item});
            if (auto* group = objectAs<GroupItem>(item))
                group->groupName_ = query.text(5);
            if (auto* project = objectAs<ProjectItem>(item)) {
                project->projectName_ = query.text(6);
                project->projectLocation_ = query.text(7);
                project->toolChain_ = query.text(8);
                project->devPorts_ = query.text(9);
                project->deployPorts_ = query.text(10);
                project->integrateXcode_ = query.integer(11) != 0;
            }
            if (auto* deployment = objectAs<DeploymentItem>(item)) {
                deployment->deploymentName_ = query.text(12);
                deployment->deploymentType_ = query.text(13);
                deployment->deploymentData_ = query.text(14);
            }
            modelItems.emplace(object->id_.key(), item);
            context.registerLoaded(object);
        }
    }
    std::sort(memberships.begin(), memberships.end(), [](const Membership& a, const Membership& b) {
        return std::tie(a.owner, a.position, a.key) < std::tie(b.owner, b.position, b.key);
    });
    for (const Membership& membership : memberships) {
        auto found = modelItems.find(membership.owner);
        auto* group = found == modelItems.end() ? nullptr : objectAs<GroupItem>(found->second);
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
            auto project = modelItems.find(query.integer(0));
            auto deployment = modelItems.find(query.integer(1));
            if (project == modelItems.end() || deployment == modelItems.end())
                continue;
            auto* p = objectAs<ProjectItem>(project->second);
            auto* d = objectAs<DeploymentItem>(deployment->second);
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
            context.registerLoaded(object);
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
            context.registerLoaded(object);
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

void SQLiteStore::write(ManagedObjectContext& context) {
    stepCount_ = 0;
    std::vector<GroupItem*> reorderedGroups;
    std::vector<TaskGroup*> reorderedTaskGroups;
    std::vector<ProjectItem*> relinkedProjects;

    auto isWritten = [](const ManagedObject* object, std::uint8_t flag) { return (object->flags_ & flag) != 0; };

    exec("BEGIN IMMEDIATE", "save");
    try {
        Statement insertModelItem(*this, (std::string("INSERT INTO model_item (") + kModelItemColumns +
                                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)")
                                             .c_str());
        Statement updateModelItem(*this,
                                  "UPDATE model_item SET entity = ?2, model_icon = ?3, group_id = ?4, group_pos = ?5, "
                                  "group_name = ?6, project_name = ?7, project_location = ?8, tool_chain = ?9, "
                                  "dev_ports = ?10, deploy_ports = ?11, integrate_xcode = ?12, deployment_name = ?13, "
                                  "deployment_type = ?14, deployment_data = ?15 WHERE id = ?1");
        auto bindModelItem = [](Statement& statement, const ModelItem* item) {
            statement.bind(1, item->objectID().key());
            statement.bindStatic(2, item->entityName());
            statement.bind(3, item->modelIcon_);
            statement.bindObject(4, item->group_);
            if (item->group_ != nullptr)
                statement.bind(5, static_cast<std::int64_t>(item->group_->indexOfModelItem(item)));
            else
                statement.bindNull(5);
            if (auto* group = objectAs<GroupItem>(item))
                statement.bind(6, group->groupName_);
            if (auto* project = objectAs<ProjectItem>(item)) {
                statement.bind(7, project->projectName_);
                statement.bind(8, project->projectLocation_);
                statement.bind(9, project->toolChain_);
                statement.bind(10, project->devPorts_);
                statement.bind(11, project->deployPorts_);
                statement.bind(12, project->integrateXcode_ ? 1 : 0);
            } else {
                statement.bind(12, 0);
            }
            if (auto* deployment = objectAs<DeploymentItem>(item)) {
                statement.bind(13, deployment->deploymentName_);
                statement.bind(14, deployment->deploymentType_);
                statement.bind(15, deployment->deploymentData_);
            }
        };
        Statement insertTaskGroup(*this, "INSERT INTO task_group (id, name, log_name, result, start_time, end_time) "
                                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
        Statement updateTaskGroup(*this, "UPDATE task_group SET name = ?2, log_name = ?3, result = ?4, "
                                         "start_time = ?5, end_time = ?6 WHERE id = ?1");
        auto bindTaskGroup = [](Statement& statement, const TaskGroup* group) {
            statement.bind(1, group->objectID().key())
                .bind(2, group->name_)
                .bind(3, group->logName_)
                .bind(4, group->result_)
                .bind(5, group->startTimeStamp_)
                .bind(6, group->endTimeStamp_);
        };
        Statement insertTaskItem(*this, "INSERT INTO task_item (id, task_group_id, pos, data, time_stamp) "
                                        "VALUES (?1, ?2, ?3, ?4, ?5)");
        Statement updateTaskItem(*this, "UPDATE task_item SET task_group_id = ?2, data = ?4, time_stamp = ?5 "
                                        "WHERE id = ?1");
        Statement moveTaskItem(*this, "UPDATE task_item SET pos = ?2 WHERE id = ?1");
        Statement moveModelItem(*this, "UPDATE model_item SET group_pos = ?2 WHERE id = ?1");

        // Deletions. Lines of a deleted task group go with its row.
        {
            Statement deleteModelItem(*this, "DELETE FROM model_item WHERE id = ?1");
            Statement deleteTaskGroup(*this, "DELETE FROM task_group WHERE id = ?1");
            Statement deleteTaskItem(*this, "DELETE FROM task_item WHERE id = ?1");
            std::string deletedGroups = "[";
            for (const auto& object : context.deleted_) {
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
                Statement deleteLines(*this, "DELETE FROM task_item WHERE task_group_id IN (SELECT value FROM json_each(?1))");
                deleteLines.bind(1, OptionalText(deletedGroups)).run("delete");
            }
        }

        // Rows of inserted and changed objects. Lines that belong to a task
        // group are written below, with their position.
        auto writeRow = [&](ManagedObject* object, bool isNew) {
            if (auto* item = objectAs<ModelItem>(object)) {
                Statement& statement = isNew ? insertModelItem : updateModelItem;
                bindModelItem(statement, item);
                statement.run(isNew ? "insert" : "update");
                if (auto* group = objectAs<GroupItem>(item); group && group->orderChanged_)
                    reorderedGroups.push_back(group);
                if (auto* project = objectAs<ProjectItem>(item); project && project->deploymentsChanged_)
                    relinkedProjects.push_back(project);
            } else if (auto* group = objectAs<TaskGroup>(object)) {
                Statement& statement = isNew ? insertTaskGroup : updateTaskGroup;
                bindTaskGroup(statement, group);
                statement.run(isNew ? "insert" : "update");
                if (group->orderChangedFrom_ != SIZE_MAX)
                    reorderedTaskGroups.push_back(group);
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
        };
        for (ManagedObject* object : context.inserted_) {
            if (isWritten(object, ManagedObject::inserted))
                writeRow(object, true);
        }
        for (ManagedObject* object : context.updated_) {
            if (isWritten(object, ManagedObject::updated))
                writeRow(object, false);
        }

        // Positions in ordered relationships.
        for (GroupItem* group : reorderedGroups) {
            for (std::size_t i = 0; i < group->modelItems_.size(); ++i) {
                ModelItem* item = group->modelItems_[i];
                auto position = static_cast<std::int64_t>(i);
                if (item->storedPosition_ != position && !item->isInserted() && !item->isUpdated())
                    moveModelItem.bind(1, item->objectID().key()).bind(2, position).run("update");
            }
        }
        std::unique_ptr<Statement> insertLines;
        for (TaskGroup* group : reorderedTaskGroups) {
            const auto& lines = group->oldestFirst_;
            for (std::size_t i = group->orderChangedFrom_; i < lines.size(); ++i) {
                TaskItem* line = lines[i];
                auto position = static_cast<std::int64_t>(i);
                // A run of new lines goes in whole statements of many rows.
                std::size_t run = 0;
                while (run < kLinesPerInsert && i + run < lines.size() && lines[i + run]->isInserted())
                    ++run;
                if (run == kLinesPerInsert) {
                    if (!insertLines)
                        insertLines = std::make_unique<Statement>(*this, lineInsertSQL(kLinesPerInsert).c_str());
                    for (std::size_t r = 0; r < run; ++r) {
                        TaskItem* added = lines[i + r];
                        int base = static_cast<int>(r * 5);
                        insertLines->bind(base + 1, added->objectID().key())
                            .bind(base + 2, group->objectID().key())
                            .bind(base + 3, static_cast<std::int64_t>(i + r))
                            .bind(base + 4, added->data_)
                            .bind(base + 5, added->timeStamp_);
                    }
                    insertLines->run("insert");
                    i += run - 1;
                    continue;
                }
                if (line->isInserted()) {
                    insertTaskItem.bind(1, line->objectID().key())
                        .bind(2, group->objectID().key())
                        .bind(3, position)
                        .bind(4, line->data_)
                        .bind(5, line->timeStamp_)
                        .run("insert");
                } else if (line->storedPosition_ != position) {
                    moveTaskItem.bind(1, line->objectID().key()).bind(2, position).run("update");
                }
            }
        }
        if (!relinkedProjects.empty()) {
            Statement unlink(*this, "DELETE FROM project_deployment WHERE project_id = ?1");
            Statement link(*this, "INSERT INTO project_deployment (project_id, deployment_id, pos) VALUES (?1, ?2, ?3)");
            for (ProjectItem* project : relinkedProjects) {
                unlink.bind(1, project->objectID().key()).run("update");
                for (std::size_t i = 0; i < project->deployments_.size(); ++i) {
                    link.bind(1, project->objectID().key())
                        .bind(2, project->deployments_[i]->objectID().key())
                        .bind(3, static_cast<std::int64_t>(i))
                        .run("update");
                }
            }
        }
        {
            Statement meta(*this, "INSERT OR REPLACE INTO store_meta (key, value) VALUES ('next_id', ?1)");
            meta.bind(1, context.nextKey_).run("update");
        }
        exec("COMMIT", "save");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    if (walPages_ >= kCheckpointPages)
        checkpointLater();

    // Written: the file now holds these positions.
    for (GroupItem* group : reorderedGroups) {
        for (std::size_t i = 0; i < group->modelItems_.size(); ++i)
            group->modelItems_[i]->storedPosition_ = static_cast<std::int64_t>(i);
        group->orderChanged_ = false;
    }
    for (TaskGroup* group : reorderedTaskGroups) {
        for (std::size_t i = group->orderChangedFrom_; i < group->oldestFirst_.size(); ++i)
            group->oldestFirst_[i]->storedPosition_ = static_cast<std::int64_t>(i);
        group->orderChangedFrom_ = SIZE_MAX;
    }
    for (ProjectItem* project : relinkedProjects)
        project->deploymentsChanged_ = false;
}

} // namespace Tarvelo
