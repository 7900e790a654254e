#include "tasks/BackgroundTask.h"

#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "tasks/HeadAndTail.h"

#include "TarveloThread/Threading.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::BackgroundTask {

namespace {

// The most of a task's output its listeners hear (and so the window and the
// log keep), in megabytes: the first half as it comes, the last half at the
// task's end, after a line that says how much was left out between them.
const Settings::Key kOutputLimit{"tasks.output.limit", "16", {1, 4096}};
// What a short line counts as against that limit: about what the window
// and the store spend on every line they keep, so that a tool printing
// short lines without end costs no more than one printing long ones.
constexpr size_t kLineWeight = 128;

// What is kept of one run's output.
struct KeptOutput {
    KeptOutput() : megabytes(static_cast<size_t>(std::max<std::int64_t>(1, kOutputLimit.intValue()))),
                   parts(megabytes * 1024 * 1024 / 2, megabytes * 1024 * 1024 - megabytes * 1024 * 1024 / 2,
                         kLineWeight, /*keepsHead=*/false) {}
    size_t megabytes;
    HeadAndTail parts;
    bool headEndsLine = true;  // what was handed on ends with a line break (or is empty)

    // The part of a piece to hand on now: what still fits the head.
    std::string_view admit(std::string_view piece) {
        const std::string_view head = piece.substr(0, parts.append(piece));
        if (!head.empty())
            headEndsLine = head.back() == '\n' || head.back() == '\r';
        return head;
    }

    // What to hand on at the end: the line that says how much was left
    // out (when anything was), then the tail; nothing when all was handed on.
    std::string rest() const {
        const HeadAndTail::Tail tail = parts.tail();
        if (tail.leftOut == 0)
            return tail.text;
        return std::string(headEndsLine ? "" : "\n") + "[" + std::to_string(tail.leftOut) +
               " bytes of output left out: a task keeps " + std::to_string(megabytes) +
               " MB of its output, the first and the last half; the limit is the setting \"" + kOutputLimit.name() +
               "\" (megabytes, " + Settings::rangeText(*Settings::rangeOf(kOutputLimit.name())) + ") " +
               Settings::whereToSet() + "]\n" + tail.text;
    }
};

// One begun task of a name whose end has not been handled yet.
struct Run {
    // Unique over the process, so run() can tell its own task from a later
    // one of the same name.
    std::uint64_t id = 0;
    // The work has reported a failure.
    bool failed = false;
    // The end is already on its way to the main queue: a second end of the
    // same run is dropped, so it can never reach a later task of the name.
    bool ending = false;
    // The prefix the task was begun with.
    std::string prefix;
    // The task's own delegate, for the hooks of the reporting thread.
    std::shared_ptr<BackgroundTaskDelegate> delegate;
    // What its listeners hear of its output (shared, so a Run stays cheap
    // to copy).
    std::shared_ptr<KeptOutput> kept;
};

using DelegateList = std::vector<std::shared_ptr<BackgroundTaskDelegate>>;

struct Shared {
    TarveloThread::Threading::Lock taskLock;
    std::map<std::string, Run> running;
    std::uint64_t runsBegun = 0;
    // Replaced whole when a party is added, so a reader takes the list by
    // copying one pointer (output is reported thousands of times a second).
    std::shared_ptr<const DelegateList> delegates = std::make_shared<const DelegateList>();
};

Shared& shared() {
    // Never destroyed: tasks may still report while the process exits.
    static auto* state = new Shared();
    return *state;
}

std::shared_ptr<const DelegateList> delegatesCopy() {
    Shared& state = shared();
    return state.taskLock.doWithLock([&] { return state.delegates; });
}

// The parties of one run, taken under the task lock and called outside it.
struct Parties {
    std::shared_ptr<BackgroundTaskDelegate> own;
    std::shared_ptr<const DelegateList> registered;
};

// Under the task lock.
Parties partiesOf(const Run& run) {
    return {run.delegate, shared().delegates};
}

// The reporting thread's hooks for one piece of output.
void tellOutputReported(const Parties& parties, const std::string& text, const std::string& name) {
    if (parties.own)
        parties.own->taskOutputReported(name, text);
    if (parties.registered)
        for (const auto& party : *parties.registered)
            party->taskOutputReported(name, text);
}

// A piece of output of the task of the name begun with the prefix, while it
// runs and has not reported its end: the part of it its listeners hear now
// (all of it until the task's head is full, then nothing until its end),
// and the parties whose hooks hear it. Output of any other task is heard by
// no hook and passed on whole.
struct AdmittedOutput {
    std::string_view text;
    std::optional<Parties> parties;
};
AdmittedOutput admitOutput(std::string_view text, const std::string& name, const std::string& prefix) {
    Shared& state = shared();
    return state.taskLock.doWithLock([&]() -> AdmittedOutput {
        const auto found = state.running.find(name);
        if (found == state.running.end() || found->second.ending || found->second.prefix != prefix)
            return {text, std::nullopt};
        return {found->second.kept->admit(text), partiesOf(found->second)};
    });
}

// The two observer tokens of one task, reachable from the end observer.
struct ObserverBoxes {
    std::mutex mutex;
    ObserverToken end;
    ObserverToken output;
};

void handleOutput(const Notification& notification, const std::string& name,
                  const std::shared_ptr<BackgroundTaskDelegate>& delegate) {
    notificationTextHandler(notification, [&](const std::string& text) {
        if (delegate)
            delegate->taskOutput(name, text);
        for (const auto& party : *delegatesCopy())
            party->taskOutput(name, text);
    });
}

void handleTerminated(const Notification& notification, const std::string& name, std::uint64_t run,
                      const std::shared_ptr<BackgroundTaskDelegate>& delegate,
                      const std::shared_ptr<ObserverBoxes>& boxes) {
    notificationObjectHandler(notification, [&](const std::any& object) {
        const TaskResult* result = std::any_cast<TaskResult>(&object);
        if (result == nullptr)
            return;  // not a result: both observers stay
        TaskResult kept = *result;
        ObserverToken end, output;
        {
            std::lock_guard<std::mutex> lock(boxes->mutex);
            end = boxes->end;
            output = boxes->output;
            boxes->end = ObserverToken{};
            boxes->output = ObserverToken{};
        }
        NotificationCenter& center = NotificationCenter::defaultCenter();
        if (end)
            center.removeObserver(end);
        if (output)
            center.removeObserver(output);
        // The name is released only once every party has heard the end: a
        // task of the name begun earlier (by a party, or by another thread
        // meanwhile) would be heard starting before this end, and a party
        // that tells runs apart by name would end the new run with this
        // result.
        struct ReleaseName {
            const std::string& name;
            std::uint64_t run;
            ~ReleaseName() {
                Shared& state = shared();
                state.taskLock.doWithLock([&] {
                    const auto found = state.running.find(name);
                    if (found != state.running.end() && found->second.id == run)
                        state.running.erase(found);
                });
            }
        } release{name, run};
        if (delegate)
            delegate->taskFinished(name, kept);
        for (const auto& party : *delegatesCopy())
            party->taskFinished(name, kept);
    });
}

void postOutput(std::string text, const std::string& name, const std::string& prefix) {
    NotificationCenter::defaultCenter().post(outputNotificationName(name, prefix), std::move(text));
}

// Output of one task on its way to the main queue: the pieces reported
// while its closure waited, handed over by that one closure in the order
// they were reported. A piece joins the waiting batch only while nothing
// else has been posted to the main queue since the batch's closure, so
// output never overtakes work posted between two pieces (the task's end
// among it).
struct OutputBatch {
    std::string text;           // the pieces, one after another
    std::vector<size_t> ends;   // where each piece ends in the text
    std::uint64_t postedAs = 0;  // MainQueue::postCount() right after its closure was posted
};

// A batch stops taking pieces at this size; the next piece starts another.
constexpr size_t batchByteLimit = 64 << 10;
// The pieces a line without a break is handed on in at a task's end, as the
// shell command runner hands on output.
constexpr size_t unbrokenPieceSize = 4096;

// The text of a delivered batch is kept for a later one, up to this many
// texts: memory a reporting thread takes fresh costs it page faults (and
// for a thread's own heap a system call per growth), and what the main
// thread frees into that heap is soon given back to the system, to be
// taken fresh again. A text that grew past this size is not kept.
constexpr size_t spareTextLimit = 256;
constexpr size_t spareTextCapacity = 4 * batchByteLimit;

struct WaitingOutput {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<OutputBatch>> batches;  // by notification name
    std::vector<std::string> spare;
};

WaitingOutput& waitingOutput() {
    // Never destroyed, like the shared state: pieces may arrive during exit.
    static auto* waiting = new WaitingOutput();
    return *waiting;
}

// Hands a piece of output to the main queue, to be posted there.
void postPiece(const std::string& text, const std::string& name, const std::string& prefix) {
    WaitingOutput& waiting = waitingOutput();
    std::string key = outputNotificationName(name, prefix);
    std::lock_guard<std::mutex> lock(waiting.mutex);
    auto found = waiting.batches.find(key);
    if (found != waiting.batches.end()) {
        OutputBatch& batch = *found->second;
        if (batch.postedAs == MainQueue::postCount() && batch.text.size() + text.size() <= batchByteLimit) {
            batch.text += text;
            batch.ends.push_back(batch.text.size());
            return;
        }
    }
    auto batch = std::make_shared<OutputBatch>();
    if (!waiting.spare.empty()) {
        batch->text = std::move(waiting.spare.back());
        waiting.spare.pop_back();
    } else {
        batch->text.reserve(batchByteLimit);
    }
    batch->text += text;
    batch->ends.push_back(batch->text.size());
    waiting.batches[key] = batch;
    // The closure takes the batch under the same lock, so it sees every
    // piece added before it ran and none after.
    MainQueue::post([batch, key, name, prefix] {
        std::string pieces;
        std::vector<size_t> ends;
        WaitingOutput& output = waitingOutput();
        {
            std::lock_guard<std::mutex> taking(output.mutex);
            pieces.swap(batch->text);
            ends.swap(batch->ends);
            auto current = output.batches.find(key);
            if (current != output.batches.end() && current->second == batch)
                output.batches.erase(current);
        }
        size_t start = 0;
        for (const size_t end : ends) {
            postOutput(pieces.substr(start, end - start), name, prefix);
            start = end;
        }
        if (pieces.capacity() <= spareTextCapacity) {
            pieces.clear();
            std::lock_guard<std::mutex> keeping(output.mutex);
            if (output.spare.size() < spareTextLimit)
                output.spare.push_back(std::move(pieces));
        }
    });
    batch->postedAs = MainQueue::postCount();
}

void postTerminated(const TaskResult& result, const std::string& name, const std::string& prefix) {
    NotificationCenter::defaultCenter().post(terminatedNotificationName(name, prefix), result);
}

// The parties that hear a run's end on the reporting thread, and what is
// kept of its output (from the end on, nothing else touches it).
struct Ending {
    Parties parties;
    std::shared_ptr<const KeptOutput> kept;
};

// Marks the end of the running task of the name as sent; none when it was
// sent already, when no task of the name runs (the end would otherwise wait
// on the main queue and reach the next task of the name begun meanwhile), or,
// with a run id, when the task of the name is no longer the one that id
// belongs to. Otherwise the parties that hear the end on this thread and the
// rest of its output: neither when the task was begun with another prefix.
std::optional<Ending> claimEnd(const std::string& name, const std::string& prefix, const TaskResult& result,
                               std::optional<std::uint64_t> run) {
    Shared& state = shared();
    return state.taskLock.doWithLock([&]() -> std::optional<Ending> {
        const auto found = state.running.find(name);
        if (found == state.running.end())
            return std::nullopt;
        Run& current = found->second;
        if ((run && current.id != *run) || current.ending)
            return std::nullopt;
        current.ending = true;
        current.failed = result.isFailure();
        if (current.prefix != prefix)
            return Ending{};
        return Ending{partiesOf(current), current.kept};
    });
}

// The end: the rest of the output, then the hooks of this thread, then the
// main queue.
void sendEnd(const Ending& ending, TaskResult result, const std::string& name, const std::string& prefix) {
    const Parties& parties = ending.parties;
    // What the listeners have not heard yet, in pieces of a batch's size at
    // most, each ending at a line break (a line without one in pieces as
    // the runner hands on), so that they take the tail a little at a time.
    const std::string whole = ending.kept ? ending.kept->rest() : std::string();
    const std::string_view rest = whole;
    for (size_t start = 0; start < rest.size();) {
        size_t end = start + std::min(rest.size() - start, batchByteLimit);
        if (end < rest.size()) {
            if (const size_t lineEnd = rest.substr(start, end - start).rfind('\n'); lineEnd != std::string_view::npos)
                end = start + lineEnd + 1;
            else if (const size_t cut = cutBetweenCharacters(rest.substr(start), unbrokenPieceSize); cut > 0)
                end = start + cut;
        }
        const std::string piece(rest.substr(start, end - start));
        tellOutputReported(parties, piece, name);
        postPiece(piece, name, prefix);
        start = end;
    }
    if (parties.own)
        parties.own->taskEndReported(name, result);
    if (parties.registered)
        for (const auto& party : *parties.registered)
            party->taskEndReported(name, result);
    MainQueue::post([result = std::move(result), name, prefix] { postTerminated(result, name, prefix); });
}

void endOwnRun(TaskResult result, const std::string& name, const std::string& prefix, std::uint64_t run) {
    if (std::optional<Ending> ending = claimEnd(name, prefix, result, run))
        sendEnd(*ending, std::move(result), name, prefix);
}

std::optional<std::uint64_t> beginRun(std::shared_ptr<BackgroundTaskDelegate> delegate, const std::string& name,
                                      const std::string& prefix) {
    Shared& state = shared();
    // The limit is read before the task lock is taken, which every piece of
    // every task's output takes.
    auto kept = std::make_shared<KeptOutput>();
    std::optional<std::uint64_t> run = state.taskLock.doWithLock([&]() -> std::optional<std::uint64_t> {
        const std::uint64_t id = ++state.runsBegun;
        if (!state.running.try_emplace(name, Run{id, false, false, prefix, delegate, std::move(kept)}).second)
            return std::nullopt;
        return id;
    });
    if (!run)
        return std::nullopt;

    if (delegate)
        delegate->taskStarted(name);
    for (const auto& party : *delegatesCopy())
        party->taskStarted(name);

    auto boxes = std::make_shared<ObserverBoxes>();
    NotificationCenter& center = NotificationCenter::defaultCenter();
    // The boxes' lock is held while registering, so the end observer cannot
    // read them before both tokens are in.
    std::lock_guard<std::mutex> lock(boxes->mutex);
    boxes->end = center.addObserver(terminatedNotificationName(name, prefix),
                                    [name, id = *run, delegate, boxes](const Notification& notification) {
                                        handleTerminated(notification, name, id, delegate, boxes);
                                    });
    boxes->output = center.addObserver(outputNotificationName(name, prefix),
                                       [name, delegate](const Notification& notification) {
                                           handleOutput(notification, name, delegate);
                                       });
    return run;
}

void perform(const std::shared_ptr<BackgroundTaskDelegate>& delegate, const Work& work, const std::string& name,
             const std::string& prefix) {
    const std::optional<std::uint64_t> run = beginRun(delegate, name, prefix);
    if (!run)
        return;
    try {
        work(name, prefix);
    } catch (...) {
        endOwnRun(TaskResult::failure(std::current_exception()), name, prefix, *run);
        return;
    }
    endOwnRun(TaskResult::success(), name, prefix, *run);
}

} // namespace

std::string outputNotificationName(const std::string& name, const std::string& prefix) {
    return prefix + name;
}

std::string terminatedNotificationName(const std::string& name, const std::string& prefix) {
    return prefix + name + ":terminated";
}

void run(std::shared_ptr<BackgroundTaskDelegate> delegate, Work work, const std::string& name,
         const std::string& prefix) {
    GlobalQueue::async([delegate = std::move(delegate), work = std::move(work), name, prefix] {
        perform(delegate, work, name, prefix);
    });
}

bool begin(std::shared_ptr<BackgroundTaskDelegate> delegate, const std::string& name, const std::string& prefix) {
    return beginRun(std::move(delegate), name, prefix).has_value();
}

void reportProgress(const std::string& message, bool noNewline, const std::string& name, const std::string& prefix) {
    std::string withNewline;
    if (!noNewline)
        withNewline = message + "\n";
    const std::string& whole = noNewline ? message : withNewline;
    const AdmittedOutput admitted = admitOutput(whole, name, prefix);
    if (admitted.text.empty() && !whole.empty())
        return;  // kept for the task's end, or left out
    std::string head;
    if (admitted.text.size() != whole.size())
        head.assign(admitted.text);
    const std::string& text = admitted.text.size() == whole.size() ? whole : head;
    // Parties that keep pace with the task hear the piece now, on this thread.
    if (admitted.parties)
        tellOutputReported(*admitted.parties, text, name);
    postPiece(text, name, prefix);
}

void reportFinished(TaskResult result, const std::string& name, const std::string& prefix) {
    // A failure is seen at once by every later check of the same work; a
    // second end of the same task is dropped here.
    if (std::optional<Ending> ending = claimEnd(name, prefix, result, std::nullopt))
        sendEnd(*ending, std::move(result), name, prefix);
}

namespace {

// The names of the begun tasks whose run passes `keep`, read under the task
// lock.
template <typename Keep>
std::set<std::string> runningNames(Keep keep) {
    Shared& state = shared();
    return state.taskLock.doWithLock([&] {
        std::set<std::string> names;
        for (const auto& [name, run] : state.running)
            if (keep(run))
                names.insert(name);
        return names;
    });
}

} // namespace

bool RunningTasks::contains(const std::string& name) const {
    Shared& state = shared();
    return state.taskLock.doWithLock(
        [&] {
            const auto found = state.running.find(name);
            return found != state.running.end() && !found->second.failed;
        });
}

std::set<std::string> RunningTasks::names() const {
    return runningNames([](const Run& run) { return !run.failed; });
}

std::set<std::string> RunningTasks::unendedNames() const {
    return runningNames([](const Run& run) { return !run.ending; });
}

RunningTasks runningTasks() {
    return RunningTasks();
}

void addDelegate(std::shared_ptr<BackgroundTaskDelegate> delegate) {
    if (!delegate)
        return;
    Shared& state = shared();
    state.taskLock.doWithLock([&] {
        auto list = std::make_shared<DelegateList>(*state.delegates);
        list->push_back(std::move(delegate));
        state.delegates = std::move(list);
    });
}

std::vector<std::shared_ptr<BackgroundTaskDelegate>> delegates() {
    return *delegatesCopy();
}

std::optional<std::string> takenBy(const std::string& name) {
    Shared& state = shared();
    return state.taskLock.doWithLock([&]() -> std::optional<std::string> {
        auto found = state.running.find(name);
        if (found == state.running.end())
            return std::nullopt;
        return found->second.prefix;
    });
}

} // namespace Tarvelo::BackgroundTask
