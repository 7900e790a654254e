#include "tasks/TaskFeedbackDataSource.h"

#include "platform/ErrorSentence.h"
#include "platform/GlobalQueue.h"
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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

namespace {

constexpr mode_t logFolderMode = 0700;
constexpr std::uint16_t logFileMode = 0600;
// A run's log is written when this much is waiting (by a thread of the
// global queue while the run streams), and when the main queue has caught up.
constexpr size_t logBufferLimit = 256 << 10;
// Output pieces of one run queued one after another join one event up to this size.
constexpr size_t outputEventLimit = 64 << 10;

std::string upperCased(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

Date now() { return std::chrono::system_clock::now(); }

std::atomic<std::uint64_t> loggedBytes{0};
std::atomic<std::int64_t> loggingNanoseconds{0};

// Whether a task's line names its failure: the sentence after one of the
// labels the work writes before it ("Failure: ", "Failed: ", "Error: ",
// "git clone failed: "). Output that only holds the sentence's words is no
// such line.
bool namesFailure(const std::string& line, const std::string& sentence) {
    static const std::string_view labels[] = {"Failure: ", "Failed: ", "Error: ", " failed: "};
    if (sentence.empty())
        return false;
    for (size_t at = line.find(sentence); at != std::string::npos; at = line.find(sentence, at + 1)) {
        const std::string_view before = std::string_view(line).substr(0, at);
        for (const std::string_view label : labels)
            if (before.size() >= label.size() && before.substr(before.size() - label.size()) == label)
                return true;
    }
    return false;
}

// How many of a run's newest lines are looked through for text the log
// would otherwise repeat.
constexpr size_t shownLinesLooked = 400;

// The lines of an error's whole text that say something the run does not
// show already: a line the sentence holds, or one of the run's newest lines
// (a tool's words streamed into the task), is left out.
std::string unsaidLines(const std::string& text, const std::string& sentence, const TaskGroup& group) {
    std::vector<std::string_view> shown;
    for (size_t index = 0; index < group.itemCount() && index < shownLinesLooked; ++index)
        if (const TaskItem* item = group.itemAt(index); item != nullptr && item->data())
            shown.push_back(*item->data());
    return linesBeyondSentence(text, sentence, [&](std::string_view line) {
        return std::find(shown.begin(), shown.end(), line) != shown.end();
    });
}

} // namespace

struct TaskFeedbackDataSource::Event {
    enum Kind { started, output, finished };
    Kind kind;
    std::string name;
    // Output: the pieces of one run that arrived one after another, each
    // normalised by itself, joined; `ends` holds where each piece ends,
    // since each is recorded by itself.
    std::string text;
    std::vector<size_t> ends;
    std::optional<TaskResult> result;
    // Started: the run's log, opened when the event arrived. Output: whether
    // the text went to a log on arrival (a run started in this process).
    std::shared_ptr<LogWriter> log;
    bool logged = false;
};

// Events waiting for the main queue. Shared with the closures posted there,
// which find the data source through `owner` (cleared when it goes). Text
// buffers of handled events are kept for reuse, so a stream of output pieces
// does not allocate a buffer per piece.
struct TaskFeedbackDataSource::Inbox {
    // An event carries up to 64 KiB: a few dozen spare buffers are enough.
    static constexpr size_t spareLimit = 64;
    std::mutex mutex;
    std::deque<Event> events;
    std::vector<std::string> spare;
    // The logs of the runs started and not yet ended, by task name, newest
    // last: output is logged on arrival to the newest, as it is recorded.
    std::unordered_map<std::string, std::vector<std::shared_ptr<LogWriter>>> openLogs;
    std::string normalized;  // the piece being queued, normalised
    bool drainPosted = false;
    // Set and cleared by the main thread; read under the mutex by any.
    TaskFeedbackDataSource* owner = nullptr;

    // The reporting thread's side (any thread): the piece goes to the newest
    // open log of the name at once; at the end, that log writes what waits.
    // Nothing happens once the owner is gone.
    void logReported(const std::string& name, std::string_view output);
    void flushReported(const std::string& name);
    // The newest open log of the name (none once the owner is gone),
    // counting a piece logged ahead of its taskOutput when `piece`.
    std::shared_ptr<LogWriter> reportedLog(const std::string& name, bool piece);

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

// The open log file of a run and what waits to be written to it. Text is
// added on arrival, from any thread; a full buffer is written by the thread
// that filled it (the reporting thread) or by a thread of the global queue,
// the rest by flush(), and whatever still waits when the writer goes (work
// handed to the global queue at exit may never run). Writes happen one at a
// time, in the order the text was added.
struct TaskFeedbackDataSource::LogWriter : std::enable_shared_from_this<LogWriter> {
    std::string path;
    // Pieces the reporting thread has logged whose taskOutput has not come
    // yet (under the inbox's mutex): that many arrivals are not logged again.
    size_t reportedAhead = 0;

    LogWriter() = default;
    ~LogWriter() {
        flush();  // nothing after drop()
        close();
    }

    void open() {
        std::lock_guard<std::mutex> writing(writeMutex_);
        reopen();
    }

    // Adds text for the log; a full buffer is written before this returns
    // when `writeHere`, otherwise by the global queue. Text added after
    // drop() is ignored.
    void append(std::string_view text, bool writeHere = false) {
        bool full = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (dropped_)
                return;
            buffer_ += text;
            if (buffer_.size() >= logBufferLimit) {
                full_.push_back(std::move(buffer_));
                buffer_ = takeSpare();
                full = true;
            }
        }
        if (!full)
            return;
        if (writeHere)
            writeFull();
        else
            GlobalQueue::async([self = shared_from_this()] { self->writeFull(); });
    }

    // Hands what waits to the global queue without waiting for it.
    void flushLater() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (buffer_.empty())
                return;
            full_.push_back(std::move(buffer_));
            buffer_ = takeSpare();
        }
        GlobalQueue::async([self = shared_from_this()] { self->writeFull(); });
    }

    // Writes everything added so far before it returns.
    void flush() {
        std::lock_guard<std::mutex> writing(writeMutex_);
        for (;;) {
            std::string chunk;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (!full_.empty()) {
                    chunk = std::move(full_.front());
                    full_.pop_front();
                } else if (!buffer_.empty()) {
                    chunk.swap(buffer_);
                    buffer_ = takeSpare();
                } else {
                    return;
                }
            }
            write(chunk);
            keepSpare(std::move(chunk));
        }
    }

    // The run is gone: nothing more is written. A write under way on the
    // global queue ends first, so the file can be removed after this.
    void drop() {
        std::lock_guard<std::mutex> writing(writeMutex_);
        std::lock_guard<std::mutex> lock(mutex_);
        dropped_ = true;
        buffer_.clear();
        full_.clear();
    }

private:
    void writeFull() {
        std::lock_guard<std::mutex> writing(writeMutex_);
        for (;;) {
            std::string chunk;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (full_.empty())
                    return;
                chunk = std::move(full_.front());
                full_.pop_front();
            }
            write(chunk);
            keepSpare(std::move(chunk));
        }
    }

    // Written buffers are kept for reuse (under mutex_): fresh memory costs
    // a page fault per 4 KiB on some machines.
    std::string takeSpare() {
        std::string buffer;
        if (!spare_.empty()) {
            buffer = std::move(spare_.back());
            spare_.pop_back();
        }
        buffer.reserve(logBufferLimit);
        return buffer;
    }
    void keepSpare(std::string buffer) {
        buffer.clear();
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < 4)
            spare_.push_back(std::move(buffer));
    }

    // Under writeMutex_.
    void reopen() {
        close();
        try {
            TarveloLib::File file(path);
            file.open(TarveloLib::File::OpenMode::append, TarveloLib::File::PermissionMode(logFileMode));
            fd_ = file.fd();
            file.detachDescriptor();
        } catch (...) {
            fd_ = -1;  // a log that cannot be opened is not written; the lines still go to the store
        }
    }

    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    // Under writeMutex_.
    void write(const std::string& chunk) {
        if (chunk.empty())
            return;
        const auto started = std::chrono::steady_clock::now();
        // Someone removed the file since it was opened: make it again.
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_nlink == 0)
            reopen();
        if (fd_ >= 0) {
            const char* data = chunk.data();
            size_t left = chunk.size();
            while (left > 0) {
                const ssize_t written = ::write(fd_, data, left);
                if (written < 0 && errno == EINTR)
                    continue;
                if (written <= 0)
                    break;  // a failing write is dropped, like the rest of the piece
                data += written;
                left -= static_cast<size_t>(written);
            }
        }
        loggedBytes += chunk.size();
        loggingNanoseconds +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started).count();
    }

    std::mutex writeMutex_;  // the file and the writing
    int fd_ = -1;
    std::mutex mutex_;       // what waits
    std::string buffer_;
    std::deque<std::string> full_;
    std::vector<std::string> spare_;
    bool dropped_ = false;
};

std::shared_ptr<TaskFeedbackDataSource::LogWriter> TaskFeedbackDataSource::Inbox::reportedLog(const std::string& name,
                                                                                            bool piece) {
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == nullptr)
        return nullptr;
    auto open = openLogs.find(name);
    if (open == openLogs.end() || open->second.empty())
        return nullptr;
    std::shared_ptr<LogWriter> log = open->second.back();
    if (piece)
        ++log->reportedAhead;
    return log;
}

void TaskFeedbackDataSource::Inbox::logReported(const std::string& name, std::string_view output) {
    std::shared_ptr<LogWriter> log = reportedLog(name, true);
    if (!log)
        return;
    // Normalised outside the lock, into a buffer of this thread's own.
    thread_local std::string normalized;
    normalizeOutput(output, normalized);
    log->append(normalized, true);
}

void TaskFeedbackDataSource::Inbox::flushReported(const std::string& name) {
    if (std::shared_ptr<LogWriter> log = reportedLog(name, false))
        log->flush();
}

// Makes the logs folder when missing (only its owner may enter it) and a new
// log in it, "<UPPER-CASE UUID>.txt", holding the task name and one LF.
std::shared_ptr<TaskFeedbackDataSource::LogWriter> TaskFeedbackDataSource::makeLog(const std::string& name) {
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
    auto writer = std::make_shared<LogWriter>();
    writer->path = file.resolvedPath();
    writer->open();
    writer->append(name + "\n");
    writer->flush();
    return writer;
}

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
    // From now on the hooks log nothing more. Every log still open is
    // written, also that of a run whose start the main queue never handled
    // (its output was logged on arrival); the events that wait go unrecorded.
    std::vector<std::shared_ptr<LogWriter>> open;
    {
        std::lock_guard<std::mutex> lock(inbox_->mutex);
        inbox_->owner = nullptr;
        for (auto& [name, logs] : inbox_->openLogs)
            open.insert(open.end(), logs.begin(), logs.end());
        inbox_->openLogs.clear();
        inbox_->events.clear();
    }
    for (const auto& log : open)
        log->flush();
    flushLogs();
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

void TaskFeedbackDataSource::taskOutputReported(const std::string& name, const std::string& output) {
    inbox_->logReported(name, output);
}

void TaskFeedbackDataSource::taskEndReported(const std::string& name, const TaskResult&) {
    inbox_->flushReported(name);
}

std::shared_ptr<BackgroundTaskDelegate> TaskFeedbackDataSource::reportingThreadLogger() const {
    // Only the two hooks, through the inbox while it lives.
    class Logger : public BackgroundTaskDelegate {
    public:
        explicit Logger(std::weak_ptr<Inbox> inbox) : inbox_(std::move(inbox)) {}
        void taskStarted(const std::string&) override {}
        void taskOutput(const std::string&, const std::string&) override {}
        void taskFinished(const std::string&, const TaskResult&) override {}
        void taskOutputReported(const std::string& name, const std::string& output) override {
            if (auto inbox = inbox_.lock())
                inbox->logReported(name, output);
        }
        void taskEndReported(const std::string& name, const TaskResult&) override {
            if (auto inbox = inbox_.lock())
                inbox->flushReported(name);
        }

    private:
        std::weak_ptr<Inbox> inbox_;
    };
    return std::make_shared<Logger>(inbox_);
}

void TaskFeedbackDataSource::queue(int kind, const std::string& name, std::string_view text, const TaskResult* result) {
    // A new run's log is made on arrival, outside the lock.
    std::shared_ptr<LogWriter> newLog = kind == Event::started ? makeLog(name) : nullptr;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(inbox_->mutex);
        Inbox& inbox = *inbox_;
        auto& events = inbox.events;
        std::shared_ptr<LogWriter> log;
        if (auto open = inbox.openLogs.find(name); open != inbox.openLogs.end() && !open->second.empty())
            log = open->second.back();
        if (kind == Event::started) {
            inbox.openLogs[name].push_back(newLog);
        } else if (kind == Event::finished && log) {
            // What the run printed goes out now; its end is recorded later.
            log->flushLater();
            auto& open = inbox.openLogs[name];
            open.pop_back();
            if (open.empty())
                inbox.openLogs.erase(name);
        }
        std::string_view normalized;
        if (kind == Event::output) {
            normalizeOutput(text, inbox.normalized);
            normalized = inbox.normalized;
            if (log && log->reportedAhead > 0)
                --log->reportedAhead;  // logged already, on the reporting thread
            else if (log)
                log->append(normalized);
            if (!events.empty() && events.back().kind == Event::output && events.back().name == name &&
                events.back().logged == (log != nullptr) &&
                events.back().text.size() + normalized.size() <= outputEventLimit) {
                // The run's previous piece still waits: this one joins it.
                Event& last = events.back();
                last.text.append(normalized);
                last.ends.push_back(last.text.size());
                return;
            }
        }
        Event event{static_cast<Event::Kind>(kind), name, {}, {}, {}, std::move(newLog), log != nullptr};
        if (!normalized.empty() && !inbox.spare.empty()) {
            event.text = std::move(inbox.spare.back());
            inbox.spare.pop_back();
        }
        event.text.assign(normalized);
        if (kind == Event::output)
            event.ends.push_back(event.text.size());
        if (result != nullptr)
            event.result = *result;
        events.push_back(std::move(event));
        if (!inbox.drainPosted) {
            inbox.drainPosted = true;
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
            handleStarted(event.name, std::move(event.log));
            break;
        case Event::output:
            handleOutput(event.name, eventText_, event.ends, event.logged);
            break;
        case Event::finished:
            handleFinished(event.name, *event.result);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
    }
    // Caught up: the logs get what this turn recorded. While more waits, a
    // log is written only when its buffer fills, so a stream of output costs
    // a few large writes instead of one per turn.
    if (!more)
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

void TaskFeedbackDataSource::handleStarted(const std::string& name, std::shared_ptr<LogWriter> log) {
    ManagedObjectContext& store = context();
    TaskGroup* group = TaskGroup::create(store);
    group->setStartTimeStamp(now());
    group->setName(name);
    oldestFirst_.push_back(group);
    if (log) {
        group->setLogName(log->path);
        logs_[group] = std::move(log);
    }

    save();
    if (auto outline = outline_.lock()) {
        outline->reloadData();
        outline->expandItem(group);
    }
}

void TaskFeedbackDataSource::handleOutput(const std::string& name, const std::string& text,
                                          const std::vector<size_t>& ends, bool logged) {
    TaskGroup* group = activeTask(name);
    if (group == nullptr)
        return;
    // A run left running by an earlier process has no log open: its text is
    // added to its log here.
    LogWriter* writer = nullptr;
    if (!logged && group->logName()) {
        auto& slot = logs_[group];
        if (!slot) {
            slot = std::make_shared<LogWriter>();
            slot->path = *group->logName();
            slot->open();
        }
        writer = slot.get();
    }
    ManagedObjectContext& store = context();
    const Date stamp = now();
    bool added = false;
    size_t start = 0;
    for (const size_t end : ends) {
        // Each piece by itself, as it was reported.
        const std::string_view piece = std::string_view(text).substr(start, end - start);
        start = end;
        if (writer != nullptr)
            writer->append(piece);
        enumerateLines(piece, [&](std::string_view line) {
            if (line.empty())
                return;
            TaskItem* item = TaskItem::create(store);
            item->setTimeStamp(stamp);
            item->setData(std::string(line));
            addItem(*group, item);
            added = true;
        });
    }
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
        const bool alreadyShown =
            group->itemCount() > 0 && group->itemAt(0)->data() && namesFailure(*group->itemAt(0)->data(), sentence);
        // The log keeps what the error carries beyond its sentence (a tool's
        // whole text), but not the lines the run shows already.
        const std::string beyond = unsaidLines(result.errorDetails(), sentence, *group);
        if (!alreadyShown) {
            TaskItem* item = TaskItem::create(context());
            item->setTimeStamp(now());
            item->setData(sentence);
            addItem(*group, item);
        }
        if (auto writer = logs_.find(group); writer != logs_.end() && writer->second) {
            if (!alreadyShown)
                writer->second->append("Failure: " + sentence + "\n");
            writer->second->append(beyond);
        }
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
    std::weak_ptr<int> alive = alive_;
    context().saveInSlices([this, alive](std::exception_ptr error) {
        if (!alive.expired())
            saveEnded(error);
    });
}

void TaskFeedbackDataSource::saveNow() {
    try {
        context().save();
        saveEnded(nullptr);
    } catch (...) {
        // the objects stay in the context and go out with a later save
        saveEnded(std::current_exception());
    }
}

void TaskFeedbackDataSource::saveEnded(const std::exception_ptr& error) {
    if (!error) {
        saveProblem_.clear();
        return;
    }
    // Each run's end tries again; the same failure is told once.
    std::string sentence = errorSentence(error);
    if (sentence == saveProblem_)
        return;
    saveProblem_ = sentence;
    if (saveFailed_)
        saveFailed_(sentence);
}

TaskFeedbackDataSource::LogWriteStatistics TaskFeedbackDataSource::logWriteStatistics() {
    return {loggedBytes.load(), std::chrono::nanoseconds(loggingNanoseconds.load())};
}

// --- Purges ---

void TaskFeedbackDataSource::clearActiveTasks() { purge(true); }

namespace {

// The line a run ended at quit gets in its log.
std::string endedAtQuitLogLine() {
    return "Failure: " + std::string(TaskFeedbackDataSource::endedAtQuitLine) + "\n";
}

// Whether the log's last line is already the ended-at-quit line; reads only
// the log's tail.
bool endsWithEndedAtQuitLine(const std::string& path) {
    const std::string expected = endedAtQuitLogLine();
    std::ifstream log(path, std::ios::binary | std::ios::ate);
    if (!log)
        return false;
    const std::streamoff size = log.tellg();
    const auto length = static_cast<std::streamoff>(expected.size());
    if (size < length)
        return false;
    // The line must start the file or follow a line feed.
    const std::streamoff from = size > length ? size - length - 1 : 0;
    std::string tail(static_cast<size_t>(size - from), '\0');
    log.seekg(from);
    if (!log.read(tail.data(), static_cast<std::streamsize>(tail.size())))
        return false;
    if (size > length && tail.front() != '\n')
        return false;
    return tail.compare(tail.size() - expected.size(), expected.size(), expected) == 0;
}

} // namespace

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
        // When the save after an earlier start failed, the run comes back
        // still running but its log already ends with the line: it is not
        // added twice.
        if (struct stat info {}; group->logName() && ::stat(group->logName()->c_str(), &info) == 0 &&
                                 S_ISREG(info.st_mode) && !endsWithEndedAtQuitLine(*group->logName())) {
            std::ofstream log(*group->logName(), std::ios::app | std::ios::binary);
            log << endedAtQuitLogLine();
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
        if (auto found = logs_.find(group); found != logs_.end() && found->second) {
            // Output still arriving for the run is not logged any more.
            found->second->drop();
            std::lock_guard<std::mutex> lock(inbox_->mutex);
            for (auto& [name, open] : inbox_->openLogs)
                open.erase(std::remove(open.begin(), open.end(), found->second), open.end());
        }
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
