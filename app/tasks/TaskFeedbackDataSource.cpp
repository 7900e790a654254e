#include "tasks/TaskFeedbackDataSource.h"

#include "platform/MainQueue.h"
#include "store/SupportDirectory.h"
#include "tasks/TaskGroupHistory.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/File.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UUID.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

namespace {

constexpr mode_t logFolderMode = 0700;
constexpr std::uint16_t logFileMode = 0600;
// A run's log is written when this much is waiting, and at the end of every turn.
constexpr size_t logBufferLimit = 1 << 20;

std::string upperCased(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

Date now() { return std::chrono::system_clock::now(); }

std::atomic<std::uint64_t> loggedBytes{0};
std::atomic<std::int64_t> loggingNanoseconds{0};

} // namespace

struct TaskFeedbackDataSource::Event {
    enum Kind { started, output, finished };
    Kind kind;
    std::string name;
    std::string text;
    std::optional<TaskResult> result;
};

// Events waiting for the main queue. Shared with the closures posted there,
// which find the data source through `owner` (cleared when it goes). Text
// buffers of handled events are kept for reuse, so a stream of output pieces
// does not allocate a buffer per piece.
struct TaskFeedbackDataSource::Inbox {
    static constexpr size_t spareLimit = 1024;
    std::mutex mutex;
    std::deque<Event> events;
    std::vector<std::string> spare;
    bool drainPosted = false;
    TaskFeedbackDataSource* owner = nullptr;  // main thread only

    // A later turn of the main queue drains the owner's events; with the
    // owner gone by then, it drops them and lets the next event post again.
    static void postDrain(std::shared_ptr<Inbox> inbox) {
        MainQueue::post([inbox = std::move(inbox)] {
            TaskFeedbackDataSource* owner = nullptr;
            {
                std::lock_guard<std::mutex> lock(inbox->mutex);
                owner = inbox->owner;
                if (owner == nullptr) {
                    inbox->events.clear();
                    inbox->drainPosted = false;
                    return;
                }
            }
            owner->drain();
        });
    }
};

// The open log file of a running run and what waits to be written to it.
struct TaskFeedbackDataSource::LogWriter {
    std::string path;
    int fd = -1;
    std::string buffer;

    LogWriter() { buffer.reserve(logBufferLimit); }

    ~LogWriter() { close(); }

    void open() {
        close();
        try {
            TarveloLib::File file(path);
            file.open(TarveloLib::File::OpenMode::append, TarveloLib::File::PermissionMode(logFileMode));
            fd = file.fd();
            file.detachDescriptor();
        } catch (...) {
            fd = -1;  // a log that cannot be opened is not written; the lines still go to the store
        }
    }

    void close() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void flush() {
        if (buffer.empty())
            return;
        const auto started = std::chrono::steady_clock::now();
        const size_t size = buffer.size();
        // Someone removed the file since it was opened: make it again.
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || info.st_nlink == 0)
            open();
        if (fd >= 0) {
            const char* data = buffer.data();
            size_t left = buffer.size();
            while (left > 0) {
                const ssize_t written = ::write(fd, data, left);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    break;  // a failing write is dropped, like the rest of the piece
                data += written;
                left -= static_cast<size_t>(written);
            }
        }
        buffer.clear();
        loggedBytes += size;
        loggingNanoseconds +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    }
};

TaskFeedbackDataSource::TaskFeedbackDataSource() : TaskFeedbackDataSource(CoreDataStack::shared()) {}

TaskFeedbackDataSource::TaskFeedbackDataSource(CoreDataStack& stack)
    : stack_(stack), inbox_(std::make_shared<Inbox>()) {
    inbox_->owner = this;
    std::vector<TaskGroup*> groups;
    try {
        groups = context().fetch<TaskGroup>();
    } catch (...) {
        groups.clear();
    }
    // Oldest start first; a run without a start counts as the oldest.
    std::stable_sort(groups.begin(), groups.end(), [](const TaskGroup* a, const TaskGroup* b) {
        const Date left = a->startTimeStamp().value_or(Date::min());
        const Date right = b->startTimeStamp().value_or(Date::min());
        return left < right;
    });
    oldestFirst_ = std::move(groups);
}

TaskFeedbackDataSource::~TaskFeedbackDataSource() {
    flushLogs();
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    inbox_->owner = nullptr;
}

std::vector<TaskGroup*> TaskFeedbackDataSource::tasks() const {
    return std::vector<TaskGroup*>(oldestFirst_.rbegin(), oldestFirst_.rend());
}

void TaskFeedbackDataSource::setTasks(const std::vector<TaskGroup*>& newestFirst) {
    oldestFirst_.assign(newestFirst.rbegin(), newestFirst.rend());
}

ManagedObjectContext& TaskFeedbackDataSource::context() const { return stack_.context(); }

// --- Outline answers ---

std::size_t TaskFeedbackDataSource::numberOfChildren(ManagedObject* item) const {
    if (item == nullptr)
        return oldestFirst_.size();
    if (auto* group = objectAs<TaskGroup>(item))
        return group->itemCount();
    return 0;
}

ManagedObject* TaskFeedbackDataSource::child(std::size_t n, ManagedObject* item) const {
    if (item == nullptr)
        return taskAt(n);
    if (auto* group = objectAs<TaskGroup>(item))
        return n < group->itemCount() ? group->itemAt(n) : nullptr;
    return nullptr;
}

bool TaskFeedbackDataSource::isItemExpandable(ManagedObject* item) const {
    return objectAs<TaskGroup>(item) != nullptr;
}

std::string TaskFeedbackDataSource::spinnerKey(TaskGroup* group) const {
    return group->objectID().uriRepresentation();
}

OutlineValue TaskFeedbackDataSource::objectValue(int column, ManagedObject* item) {
    if (column < 0 || column > 2)
        return {};
    if (auto* group = objectAs<TaskGroup>(item)) {
        if (column == 0) {
            auto outline = outline_.lock();
            std::optional<int> row = outline ? outline->progressCellRow(group) : std::nullopt;
            if (row) {
                const std::string key = spinnerKey(group);
                if (isActive(*group)) {
                    auto& spinner = progressMap_[key];
                    if (!spinner)
                        spinner = outline->makeProgressIndicator();
                    if (spinner) {
                        outline->adjustProgressIndicator(*spinner, 0, *row);
                        spinner->startAnimation();
                    }
                } else {
                    auto found = progressMap_.find(key);
                    if (found != progressMap_.end()) {
                        auto spinner = found->second;
                        progressMap_.erase(found);
                        if (spinner) {
                            spinner->stopAnimation();
                            spinner->removeFromSuperview();
                        }
                    }
                }
            }
            if (group->result())
                return *group->result();
            return {};
        }
        if (column == 2) {
            const auto& time = isActive(*group) ? group->startTimeStamp() : group->endTimeStamp();
            if (time)
                return *time;
            return {};
        }
        if (group->name())
            return *group->name();
        return {};
    }
    if (auto* line = objectAs<TaskItem>(item)) {
        if (column == 0)
            return {};
        if (column == 2) {
            if (line->timeStamp())
                return *line->timeStamp();
            return {};
        }
        if (line->data())
            return *line->data();
        return {};
    }
    return {};
}

TaskGroup* TaskFeedbackDataSource::activeTask(const std::string& name) const {
    for (auto it = oldestFirst_.rbegin(); it != oldestFirst_.rend(); ++it) {
        TaskGroup* group = *it;
        if (isActive(*group) && group->name() && *group->name() == name)
            return group;
    }
    return nullptr;
}

// --- Task events ---

void TaskFeedbackDataSource::taskStarted(const std::string& name) { queue(Event::started, name, {}, nullptr); }

void TaskFeedbackDataSource::taskOutput(const std::string& name, const std::string& output) {
    queue(Event::output, name, output, nullptr);
}

void TaskFeedbackDataSource::taskFinished(const std::string& name, const TaskResult& result) {
    queue(Event::finished, name, {}, &result);
}

void TaskFeedbackDataSource::queue(int kind, const std::string& name, std::string_view text, const TaskResult* result) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(inbox_->mutex);
        Event event{static_cast<Event::Kind>(kind), name, {}, {}};
        if (!text.empty() && !inbox_->spare.empty()) {
            event.text = std::move(inbox_->spare.back());
            inbox_->spare.pop_back();
        }
        event.text.assign(text);
        if (result != nullptr)
            event.result = *result;
        inbox_->events.push_back(std::move(event));
        if (!inbox_->drainPosted) {
            inbox_->drainPosted = true;
            post = true;
        }
    }
    if (post) {
        Inbox::postDrain(inbox_);
    }
}

// One turn: handles queued events in order until the budget is spent, writes
// the logs, tells the outline which runs changed, and leaves the rest to a
// later turn.
void TaskFeedbackDataSource::drain() {
    const auto deadline = std::chrono::steady_clock::now() + turnBudget_;
    bool more = true;
    Event event;
    while (more) {
        {
            std::lock_guard<std::mutex> lock(inbox_->mutex);
            Inbox& inbox = *inbox_;
            if (event.text.capacity() > 0 && inbox.spare.size() < Inbox::spareLimit) {
                event.text.clear();
                inbox.spare.push_back(std::move(event.text));
            }
            if (inbox.events.empty()) {
                inbox.drainPosted = false;
                more = false;
                break;
            }
            event = std::move(inbox.events.front());
            inbox.events.pop_front();
        }
        eventText_.swap(event.text);
        switch (event.kind) {
        case Event::started:
            handleStarted(event.name);
            break;
        case Event::output:
            handleOutput(event.name, eventText_);
            break;
        case Event::finished:
            handleFinished(event.name, *event.result);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    flushLogs();
    if (!touched_.empty()) {
        std::vector<TaskGroup*> touched;
        touched.swap(touched_);
        touchedSet_.clear();
        if (auto outline = outline_.lock()) {
            for (TaskGroup* group : touched)
                outline->reloadItem(group, true);
        }
    }
    if (more) {
        // Budget spent with events left: go on in a later turn.
        Inbox::postDrain(inbox_);
    }
}

void TaskFeedbackDataSource::touch(TaskGroup* group) {
    if (touchedSet_.insert(group).second)
        touched_.push_back(group);
}

void TaskFeedbackDataSource::handleStarted(const std::string& name) {
    ManagedObjectContext& store = context();
    TaskGroup* group = TaskGroup::create(store);
    group->setStartTimeStamp(now());
    group->setName(name);
    oldestFirst_.push_back(group);

    // The logs folder, made when missing; only its owner may enter it.
    TarveloLib::Dir logs = SupportDirectory::dir(SupportDirectory::logs);
    if (!logs.exists()) {
        try {
            logs.create(TarveloLib::File::PermissionMode(0755));
        } catch (...) {
        }
    }
    ::chmod(logs.path().c_str(), logFolderMode);

    const std::string path = SupportDirectory::path(SupportDirectory::logs) + "/" +
                             upperCased(TarveloLib::UUID::initRandom().text()) + ".txt";
    TarveloLib::File file(path);
    auto writer = std::make_unique<LogWriter>();
    writer->path = file.resolvedPath();
    group->setLogName(writer->path);
    writer->open();
    writer->buffer = name;
    writer->buffer.push_back('\n');
    writer->flush();
    logs_[group] = std::move(writer);

    save();
    if (auto outline = outline_.lock()) {
        outline->reloadData();
        outline->expandItem(group);
    }
}

void TaskFeedbackDataSource::handleOutput(const std::string& name, const std::string& text) {
    TaskGroup* group = activeTask(name);
    if (group == nullptr)
        return;
    normalizeOutput(text, normalized_);
    const std::string& normalized = normalized_;
    if (group->logName()) {
        auto& writer = logs_[group];
        if (!writer) {
            writer = std::make_unique<LogWriter>();
            writer->path = *group->logName();
        }
        if (writer->buffer.size() + normalized.size() > logBufferLimit)
            writer->flush();
        writer->buffer += normalized;
    }
    ManagedObjectContext& store = context();
    bool added = false;
    enumerateLines(normalized, [&](std::string_view line) {
        if (line.empty())
            return;
        TaskItem* item = TaskItem::create(store);
        item->setTimeStamp(now());
        item->setData(std::string(line));
        addItem(*group, item);
        added = true;
    });
    if (added)
        touch(group);
}

void TaskFeedbackDataSource::handleFinished(const std::string& name, const TaskResult& result) {
    TaskGroup* group = activeTask(name);
    if (group == nullptr)
        return;
    if (result.isFailure()) {
        group->setResult(std::string("Failure"));
        // The window shows the failure once: a task that already wrote a
        // line naming it ("Failure: <sentence>") gets no second one.
        const std::string sentence = result.errorDescription();
        const bool alreadyShown = group->itemCount() > 0 && group->itemAt(0)->data() &&
                                  group->itemAt(0)->data()->find(sentence) != std::string::npos;
        if (!alreadyShown) {
            TaskItem* item = TaskItem::create(context());
            item->setTimeStamp(now());
            item->setData(sentence);
            addItem(*group, item);
        }
        // The log keeps the error's whole text.
        if (auto writer = logs_.find(group); writer != logs_.end() && writer->second)
            writer->second->buffer += "Failure: " + result.errorDetails() + "\n";
    } else {
        group->setResult(std::string("Success"));
    }
    group->setEndTimeStamp(now());
    closeLog(group);
    save();
    touch(group);
}

void TaskFeedbackDataSource::closeLog(TaskGroup* group) {
    auto found = logs_.find(group);
    if (found == logs_.end())
        return;
    found->second->flush();
    logs_.erase(found);
}

void TaskFeedbackDataSource::flushLogs() {
    for (auto& [group, writer] : logs_)
        writer->flush();
}

void TaskFeedbackDataSource::save() {
    // A long run's lines take a while to write: the save goes on in slices
    // between turns of the main queue. A failure leaves the objects in the
    // context; they go out with a later save.
    context().saveInSlices();
}

void TaskFeedbackDataSource::saveNow() {
    try {
        context().save();
    } catch (...) {
        // the objects stay in the context and go out with a later save
    }
}

TaskFeedbackDataSource::LogWriteStatistics TaskFeedbackDataSource::logWriteStatistics() {
    return {loggedBytes.load(), std::chrono::nanoseconds(loggingNanoseconds.load())};
}

// --- Purges ---

void TaskFeedbackDataSource::clearActiveTasks() { purge(true); }

void TaskFeedbackDataSource::endTasksLeftAtQuit() {
    std::vector<TaskGroup*> ended;
    for (TaskGroup* group : oldestFirst_) {
        if (!isActive(*group) || logs_.count(group) > 0)
            continue;
        std::optional<Date> last = group->startTimeStamp();
        if (group->itemCount() > 0 && group->itemAt(0)->timeStamp())
            last = group->itemAt(0)->timeStamp();
        TaskItem* item = TaskItem::create(context());
        item->setTimeStamp(last.value_or(now()));
        item->setData(std::string(endedAtQuitLine));
        addItem(*group, item);
        group->setResult(std::string("Failure"));
        group->setEndTimeStamp(last.value_or(now()));
        // Only a log that is still there gets the line; none is made anew.
        if (struct stat info {}; group->logName() && ::stat(group->logName()->c_str(), &info) == 0 &&
                                 S_ISREG(info.st_mode)) {
            std::ofstream log(*group->logName(), std::ios::app | std::ios::binary);
            log << "Failure: " << endedAtQuitLine << "\n";
        }
        ended.push_back(group);
    }
    if (ended.empty())
        return;
    if (auto outline = outline_.lock()) {
        outline->reloadData();
        for (TaskGroup* group : ended)
            outline->reloadItem(group, true);
    }
    saveNow();
}

void TaskFeedbackDataSource::clearFinishedTasks() { purge(false); }

void TaskFeedbackDataSource::purge(bool active) {
    std::vector<TaskGroup*> remove, keep;
    for (auto it = oldestFirst_.rbegin(); it != oldestFirst_.rend(); ++it)
        (isActive(**it) == active ? remove : keep).push_back(*it);
    for (TaskGroup* group : remove) {
        closeLog(group);
        cleanup(*group);
        if (auto spinner = progressMap_.find(spinnerKey(group)); spinner != progressMap_.end()) {
            if (spinner->second) {
                spinner->second->stopAnimation();
                spinner->second->removeFromSuperview();
            }
            progressMap_.erase(spinner);
        }
        if (touchedSet_.erase(group) > 0)
            touched_.erase(std::remove(touched_.begin(), touched_.end(), group), touched_.end());
        context().deleteObject(group);
    }
    setTasks(keep);
    if (auto outline = outline_.lock())
        outline->reloadData();
    saveNow();
}

} // namespace Tarvelo
