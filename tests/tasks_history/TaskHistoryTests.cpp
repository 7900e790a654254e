// The task history: runs recorded as TaskGroup/TaskItem objects and log
// files, driven through a drainable main queue.
#include "tasks/TaskFeedbackDataSource.h"
#include "tasks/TaskGroupHistory.h"

#include "platform/MainQueue.h"
#include "store/CoreDataStack.h"
#include "store/SupportDirectory.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

using namespace Tarvelo;
namespace fs = std::filesystem;

namespace {

unsigned modeOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

std::vector<std::string> lineTexts(const TaskGroup& group) {
    std::vector<std::string> texts;
    for (TaskItem* item : group.items())
        texts.push_back(item->data().value_or("<none>"));
    return texts;
}

// Records what the data source asks of its outline.
class RecordingOutline : public TaskOutline {
public:
    struct Spinner : TaskProgressIndicator {
        bool animating = false;
        bool onOutline = false;
        int row = -1;
        void startAnimation() override { animating = true; }
        void stopAnimation() override { animating = false; }
        bool isAnimating() const override { return animating; }
        void removeFromSuperview() override { onOutline = false; }
    };

    void reloadData() override { calls.push_back("reloadData"); }
    void expandItem(ManagedObject* item) override { calls.push_back("expand " + name(item)); }
    void reloadItem(ManagedObject* item, bool children) override {
        calls.push_back(std::string("reload ") + name(item) + (children ? " +children" : ""));
    }
    std::optional<int> progressCellRow(ManagedObject*) override {
        if (!progressCell)
            return std::nullopt;
        return 0;
    }
    std::shared_ptr<TaskProgressIndicator> makeProgressIndicator() override {
        auto spinner = std::make_shared<Spinner>();
        made.push_back(spinner);
        return spinner;
    }
    void adjustProgressIndicator(TaskProgressIndicator& indicator, int column, int row) override {
        auto& spinner = static_cast<Spinner&>(indicator);
        spinner.onOutline = true;
        spinner.row = row;
        EXPECT_EQ(column, 0);
    }

    static std::string name(ManagedObject* item) {
        auto* group = objectAs<TaskGroup>(item);
        return group ? group->name().value_or("?") : "?";
    }

    bool progressCell = true;
    std::vector<std::string> calls;
    std::vector<std::shared_ptr<Spinner>> made;
};

class TaskHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousHandler_ = CoreDataStack::setUnresolvedErrorHandler([](const std::string& message) {
            ADD_FAILURE() << message;
        });
        stack_ = std::make_unique<CoreDataStack>(storePath());
    }
    void TearDown() override {
        source_.reset();
        TestSupport::drainMainQueue();
        stack_.reset();
        CoreDataStack::setUnresolvedErrorHandler(previousHandler_);
    }

    std::string storePath() const { return store_.file("Model.sqlite"); }
    std::string logsFolder() const { return home_.path() + "/Library/Tarvelo/TarveloDivozuved/logs"; }

    TaskFeedbackDataSource& source() {
        if (!source_)
            source_ = std::make_shared<TaskFeedbackDataSource>(*stack_);
        return *source_;
    }

    // Starts, feeds and (optionally) ends a run as the task machinery would,
    // then lets the main queue do the work.
    TaskGroup* run(const std::string& name, const std::vector<std::string>& pieces,
                   std::optional<TaskResult> result = TaskResult::success()) {
        source().taskStarted(name);
        for (const auto& piece : pieces)
            source().taskOutput(name, piece);
        if (result)
            source().taskFinished(name, *result);
        TestSupport::drainMainQueue();
        return source().taskAt(0);
    }

    TestSupport::TestHome home_;
    TestSupport::TemporaryFolder store_{"tarvelo-history"};
    TestSupport::ScopedManualMainQueue mainQueue_;
    std::unique_ptr<CoreDataStack> stack_;
    std::shared_ptr<TaskFeedbackDataSource> source_;
    CoreDataStack::UnresolvedErrorHandler previousHandler_;
};

// --- A whole run through the real task machinery and shell runner ---

TEST_F(TaskHistoryTest, RunThroughShellRecordsLogLinesAndResult) {
    auto history = std::shared_ptr<TaskFeedbackDataSource>(&source(), [](TaskFeedbackDataSource*) {});
    const std::string name = "History Shell Run";
    BackgroundTask::run(
        history,
        [](const std::string& task, const std::string& prefix) {
            ShellCommand::run("printf", {"one\\ntwo\\rthree\\n"}, {}, true, false, std::nullopt,
                              [&](const std::string& piece) { BackgroundTask::reportProgress(piece, true, task, prefix); });
        },
        name);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] {
        TaskGroup* group = source().taskAt(0);
        return group != nullptr && !isActive(*group);
    }));
    TaskGroup* group = source().taskAt(0);
    EXPECT_EQ(group->name(), name);
    EXPECT_EQ(group->result(), std::string("Success"));
    ASSERT_TRUE(group->startTimeStamp() && group->endTimeStamp());
    EXPECT_LE(*group->startTimeStamp(), *group->endTimeStamp());
    // How the shell's output is cut into pieces is not fixed, and a line cut
    // between two pieces makes two items; the lines read in order are the same.
    auto joined = [](std::vector<std::string> lines) {
        std::string text;
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            text += *it;
        return text;
    };
    EXPECT_EQ(joined(lineTexts(*group)), "onetwothree");

    // The log: name line, then the output with its breaks made single LFs.
    ASSERT_TRUE(group->logName());
    const std::string log = *group->logName();
    EXPECT_EQ(TestSupport::readFile(log), name + "\none\ntwo\nthree\n");
    EXPECT_TRUE(std::regex_match(fs::path(log).filename().string(),
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.txt")));
    EXPECT_EQ(fs::path(log).parent_path().string(), logsFolder());
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(modeOf(logsFolder()), 0700u);

    // The rows are in the file: a fresh stack reads them back.
    source_.reset();
    stack_.reset();
    CoreDataStack reopened(storePath());
    auto groups = reopened.context().fetch<TaskGroup>();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->result(), std::string("Success"));
    EXPECT_EQ(groups[0]->logName(), log);
    EXPECT_EQ(joined(lineTexts(*groups[0])), "onetwothree");
    for (TaskItem* item : groups[0]->items())
        EXPECT_TRUE(item->timeStamp().has_value());
}

TEST_F(TaskHistoryTest, FailedWorkEndsWithFailureAndTheErrorAsNewestLine) {
    auto history = std::shared_ptr<TaskFeedbackDataSource>(&source(), [](TaskFeedbackDataSource*) {});
    const std::string name = "History Failing Run";
    BackgroundTask::run(
        history,
        [](const std::string& task, const std::string& prefix) {
            BackgroundTask::reportProgress("compiling", false, task, prefix);
            ShellCommand::run("bash", {"-c", "echo broken >&2; exit 3"});
        },
        name);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] {
        TaskGroup* group = source().taskAt(0);
        return group != nullptr && !isActive(*group);
    }));
    TaskGroup* group = source().taskAt(0);
    EXPECT_EQ(group->result(), std::string("Failure"));
    auto lines = lineTexts(*group);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("broken"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "compiling");
    // The window shows the error as a sentence; so does the log, once (the
    // tool's whole text is that one line).
    EXPECT_EQ(TestSupport::readFile(*group->logName()), name + "\ncompiling\nFailure: broken (exit status 3)\n");
}

// --- Normalisation and line splitting ---

TEST_F(TaskHistoryTest, OutputPiecesAreNormalisedAndSplitIntoLines) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string log;                   // after the name line
        std::vector<std::string> newestFirst;
    };
    const std::vector<Case> cases = {
        {"mixed breaks", {"a\r\nb\r\rc\n\n"}, "a\nb\nc\n", {"c", "b", "a"}},
        {"only breaks", {"\r\n\r\n\n"}, "\n", {}},
        {"line split over pieces", {"abc", "def\n"}, "abcdef\n", {"def", "abc"}},
        {"break run split over pieces", {"x\n", "\ny\n"}, "x\n\ny\n", {"y", "x"}},
        {"spaces are a line", {"   \n"}, "   \n", {"   "}},
        {"no final break", {"tail"}, "tail", {"tail"}},
        {"other terminators", {"p\xC2\x85q\xE2\x80\xA8r\xE2\x80\xA9s"}, "p\xC2\x85q\xE2\x80\xA8r\xE2\x80\xA9s",
         {"s", "r", "q", "p"}},
        {"terminator at the end", {"u\xE2\x80\xA8"}, "u\xE2\x80\xA8", {"u"}},
        {"empty piece", {""}, "", {}},
        {"lone CR between words", {"left\rright"}, "left\nright", {"right", "left"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TaskGroup* group = run(c.name, c.pieces);
        ASSERT_NE(group, nullptr);
        EXPECT_EQ(TestSupport::readFile(*group->logName()), std::string(c.name) + "\n" + c.log);
        EXPECT_EQ(lineTexts(*group), c.newestFirst);
    }
}

// Pieces that arrive while the main queue is busy are handled together; each
// is still recorded by itself, exactly as when it is handled alone, also where
// a piece ends inside a character or a line break and where the pieces fill
// more than one batch.
TEST_F(TaskHistoryTest, PiecesHandledTogetherAreRecordedAsOneByOne) {
    std::vector<std::string> manyPieces;
    for (int i = 0; i < 2000; ++i)
        manyPieces.push_back("line " + std::to_string(i) + std::string(40, 'x') + (i % 3 == 0 ? "\r" : "\n"));
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {"character cut between pieces", {"caf\xC3", "\xA9 ok\n", "na\xC3\xAF", "ve\n"}},
        {"separator cut between pieces", {"p\xE2\x80", "\xA8q\n", "r\xC2", "\x85s"}},
        {"break pair cut between pieces", {"a\r", "\nb\r", "", "\rc"}},
        {"more than one batch", manyPieces},
    };
    for (const auto& [name, pieces] : cases) {
        SCOPED_TRACE(name);
        const std::string alone = std::string(name) + " alone";
        source().taskStarted(alone);
        TestSupport::drainMainQueue();
        for (const std::string& piece : pieces) {
            source().taskOutput(alone, piece);
            TestSupport::drainMainQueue();
        }
        source().taskFinished(alone, TaskResult::success());
        TestSupport::drainMainQueue();
        TaskGroup* one = source().taskAt(0);

        TaskGroup* together = run(std::string(name) + " together", pieces);
        ASSERT_NE(one, together);
        EXPECT_EQ(lineTexts(*together), lineTexts(*one));
        const std::string oneLog = TestSupport::readFile(*one->logName());
        const std::string togetherLog = TestSupport::readFile(*together->logName());
        EXPECT_EQ(togetherLog.substr(togetherLog.find('\n')), oneLog.substr(oneLog.find('\n')));
    }
}

namespace {

// The step-by-step rule: CR LF -> LF, CR -> LF, then LF LF -> LF until none is left.
std::string stepwise(std::string text) {
    auto replaceAll = [](std::string& s, const std::string& from, const std::string& to) {
        std::string out;
        size_t pos = 0, hit;
        while ((hit = s.find(from, pos)) != std::string::npos) {
            out += s.substr(pos, hit - pos) + to;
            pos = hit + from.size();
        }
        s = out + s.substr(pos);
    };
    replaceAll(text, "\r\n", "\n");
    replaceAll(text, "\r", "\n");
    while (text.find("\n\n") != std::string::npos)
        replaceAll(text, "\n\n", "\n");
    return text;
}

// Lines by the rule, one character at a time.
std::vector<std::string> linesOneByOne(const std::string& text) {
    const std::vector<std::string> terminators = {"\n", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"};
    std::vector<std::string> lines;
    std::string current;
    for (size_t i = 0; i < text.size();) {
        bool ended = false;
        for (const std::string& terminator : terminators) {
            if (text.compare(i, terminator.size(), terminator) == 0) {
                lines.push_back(current);
                current.clear();
                i += terminator.size();
                ended = true;
                break;
            }
        }
        if (!ended)
            current.push_back(text[i++]);
    }
    if (!current.empty())
        lines.push_back(current);
    return lines;
}

} // namespace

TEST(TaskHistoryText, NormalisationMatchesTheStepByStepRule) {
    const char alphabet[] = {'a', '\r', '\n', ' '};
    // Every text of up to six characters over the alphabet.
    for (int length = 0; length <= 6; ++length) {
        int total = 1;
        for (int i = 0; i < length; ++i)
            total *= 4;
        for (int n = 0; n < total; ++n) {
            std::string text;
            for (int i = 0, v = n; i < length; ++i, v /= 4)
                text.push_back(alphabet[v % 4]);
            ASSERT_EQ(normalizedOutput(text), stepwise(text)) << "text of " << length << " chars, #" << n;
        }
    }
}

// Long texts (the scans go 16 bytes a step) of plain runs, breaks and
// characters that share a first byte with the separators, at every place
// of a step: normalised and split as the rules say.
TEST(TaskHistoryText, LongTextsAreNormalisedAndSplitByTheRules) {
    const std::vector<std::string> parts = {"abc", "x", "\r", "\n", "\r\n", "\xC2\x85", "\xC2\xA9", "\xE2\x80\xA8",
                                            "\xE2\x80\xA9", "\xE2\x82\xAC", "\xE2\x80\x93", std::string(17, 'y')};
    std::mt19937 random(41);
    std::uniform_int_distribution<size_t> pick(0, parts.size() - 1), count(0, 60);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (size_t n = count(random); n > 0; --n)
            text += parts[pick(random)];
        ASSERT_EQ(normalizedOutput(text), stepwise(text)) << "round " << round;
        std::vector<std::string> lines;
        enumerateLines(text, [&](std::string_view line) { lines.emplace_back(line); });
        ASSERT_EQ(lines, linesOneByOne(text)) << "round " << round;
    }
}

// --- Events that reach no run ---

TEST_F(TaskHistoryTest, EventsForANameWithoutARunningGroupAreDropped) {
    TaskGroup* done = run("Build Linux", {"first\n"});
    source().taskOutput("Build Linux", "late\n");
    source().taskOutput("Never Started", "lost\n");
    source().taskFinished("Never Started", TaskResult::failureWith(std::runtime_error("nope")));
    TestSupport::drainMainQueue();
    EXPECT_EQ(source().taskCount(), 1u);
    EXPECT_EQ(lineTexts(*done), std::vector<std::string>{"first"});
    EXPECT_EQ(done->result(), std::string("Success"));
    EXPECT_EQ(TestSupport::readFile(*done->logName()), "Build Linux\nfirst\n");
}

TEST_F(TaskHistoryTest, ResultsTable) {
    struct Case {
        const char* name;
        std::vector<std::string> output;
        TaskResult result;
        const char* word;
        std::vector<std::string> newestFirst;
        std::string logTail;  // after the output
    };
    const std::vector<Case> cases = {
        {"success", {"line\n"}, TaskResult::success(), "Success", {"line"}, ""},
        {"success with a value", {"line\n"}, TaskResult::successWith(std::string("value")), "Success", {"line"}, ""},
        {"failure", {"line\n"}, TaskResult::failureWith(TarveloLib::TarveloError::fileError(2, "gone")), "Failure",
         {"gone", "line"}, "Failure: gone\n"},
        {"failure with a plain exception", {"line\n"}, TaskResult::failureWith(std::runtime_error("plain")),
         "Failure", {"plain", "line"}, "Failure: plain\n"},
        // A task that named its failure already gets no second line, in the
        // window or in its log; the log still gets the error's whole text.
        {"failure already said", {"line\n", "Failure: gone\n"},
         TaskResult::failureWith(TarveloLib::TarveloError::fileError(2, "gone")), "Failure",
         {"Failure: gone", "line"}, ""},
        {"failure already said, with a tool's whole text", {"line\n", "Failure: broken (exit status 3)\n"},
         TaskResult::failureWith(TarveloLib::TarveloError::systemError(3, "broken\n")), "Failure",
         {"Failure: broken (exit status 3)", "line"}, ""},
        // Each failure is said once: git's failure line names it too, a
        // tool's words streamed into the task are not logged again, and only
        // what the run has not shown follows the sentence.
        {"a clone's failure line", {"Cloning into '.'...\n", "git clone failed: fatal: no such repository\n"},
         TaskResult::failureWith(std::runtime_error("fatal: no such repository")), "Failure",
         {"git clone failed: fatal: no such repository", "Cloning into '.'..."}, ""},
        {"a template step's failure line", {"Failed: the template command ended (exit status 2)\n"},
         TaskResult::failureWith(std::runtime_error("the template command ended (exit status 2)")), "Failure",
         {"Failed: the template command ended (exit status 2)"}, ""},
        // ("{S}" stands for the error's sentence.)
        {"a deployment's streamed words", {"Warning: host added\n", "Failure: {S}\n"},
         TaskResult::failureWith(
             TarveloLib::TarveloError::systemError(255, "Warning: host added\nPermission denied (publickey).\n")),
         "Failure", {"Failure: {S}", "Warning: host added"}, "Permission denied (publickey).\n"},
        {"a tool's words beyond the sentence, no failure line yet", {"line\n"},
         TaskResult::failureWith(
             TarveloLib::TarveloError::systemError(1, "error: the disk is full\nwhile writing build/out.o\n")),
         "Failure", {"{S}", "line"}, "Failure: {S}\nwhile writing build/out.o\n"},
        // Output that holds the error's words is not the failure's line.
        {"failure's words in the output", {"line\n", "copying gone files\n"},
         TaskResult::failureWith(TarveloLib::TarveloError::fileError(2, "gone")), "Failure",
         {"gone", "copying gone files", "line"}, "Failure: gone\n"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sentence = c.result.errorDescription();
        auto withSentence = [&](std::string text) {
            for (size_t at = text.find("{S}"); at != std::string::npos; at = text.find("{S}", at + sentence.size()))
                text.replace(at, 3, sentence);
            return text;
        };
        for (std::string& piece : c.output)
            piece = withSentence(piece);
        for (std::string& line : c.newestFirst)
            line = withSentence(line);
        c.logTail = withSentence(c.logTail);
        TaskGroup* group = run(c.name, c.output, c.result);
        EXPECT_EQ(group->result(), std::string(c.word));
        EXPECT_TRUE(group->endTimeStamp().has_value());
        EXPECT_EQ(lineTexts(*group), c.newestFirst);
        std::string output;
        for (const std::string& piece : c.output)
            output += piece;
        EXPECT_EQ(TestSupport::readFile(*group->logName()), std::string(c.name) + "\n" + output + c.logTail);
    }
}

TEST_F(TaskHistoryTest, ANewLogHoldsTheNameLineUntilOutputArrives) {
    TaskGroup* group = run("Quiet", {}, std::nullopt);
    EXPECT_TRUE(isActive(*group));
    EXPECT_EQ(TestSupport::readFile(*group->logName()), "Quiet\n");
    // Saved at once: the running run is in the file.
    CoreDataStack other(storePath());
    EXPECT_EQ(other.context().fetch<TaskGroup>().size(), 1u);
}

TEST_F(TaskHistoryTest, ALogDeletedDuringTheRunIsMadeAgainWithoutTheNameLine) {
    TaskGroup* group = run("Deleted Log", {"before\n"}, std::nullopt);
    const std::string log = *group->logName();
    ASSERT_EQ(::unlink(log.c_str()), 0);
    source().taskOutput("Deleted Log", "after\n");
    TestSupport::drainMainQueue();
    EXPECT_EQ(TestSupport::readFile(log), "after\n");
    EXPECT_EQ(modeOf(log), 0600u);
    ASSERT_EQ(::unlink(log.c_str()), 0);
    // cleanup of a group whose file is gone does nothing visible
    cleanup(*group);
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(TaskHistoryTest, AnExistingWideLogsFolderIsNarrowed) {
    fs::create_directories(logsFolder());
    ::chmod(logsFolder().c_str(), 0755);
    run("Narrow", {"x\n"});
    EXPECT_EQ(modeOf(logsFolder()), 0700u);
}

TEST_F(TaskHistoryTest, AnUnwritableLogsFolderStillRecordsTheLines) {
    // A file where the logs folder should be: no log can be made.
    TestSupport::writeFile(logsFolder(), "not a folder");
    TaskGroup* group = run("No Log", {"kept\n"});
    EXPECT_TRUE(group->logName().has_value());
    EXPECT_EQ(lineTexts(*group), std::vector<std::string>{"kept"});
    EXPECT_EQ(group->result(), std::string("Success"));
}

// --- Ordering and many turns ---

TEST_F(TaskHistoryTest, LongOutputIsHandledOverSeveralTurnsInOrder) {
    source().setTurnBudget(std::chrono::microseconds(0));
    source().taskStarted("Long");
    std::string expected = "Long\n";
    for (int i = 0; i < 500; ++i) {
        const std::string piece = "line " + std::to_string(i) + "\n";
        source().taskOutput("Long", piece);
        expected += piece;
    }
    source().taskFinished("Long", TaskResult::success());
    const size_t turns = TestSupport::drainMainQueue();
    EXPECT_GT(turns, 2u);
    TaskGroup* group = source().taskAt(0);
    ASSERT_EQ(group->itemCount(), 500u);
    EXPECT_EQ(group->itemAt(0)->data(), std::string("line 499"));
    EXPECT_EQ(group->itemAt(499)->data(), std::string("line 0"));
    EXPECT_EQ(group->result(), std::string("Success"));
    EXPECT_EQ(TestSupport::readFile(*group->logName()), expected);
}

// The log grows as output arrives, written by another thread once a buffer
// fills and at the run's end, while the main queue has recorded nothing yet;
// a run purged while it runs gets nothing more in its (removed) log.
TEST_F(TaskHistoryTest, TheLogIsWrittenAsOutputArrivesNotAsItIsRecorded) {
    auto sizeOf = [](const std::string& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1LL;
    };
    auto waitForSize = [&](const std::string& path, long long size) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (sizeOf(path) != size && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return sizeOf(path) == size;
    };
    source().taskStarted("Streaming");
    TestSupport::drainMainQueue();
    TaskGroup* group = source().taskAt(0);
    const std::string log = *group->logName();
    const std::string line = std::string(99, 'x') + "\r\n";  // logged as 100 bytes
    for (int i = 0; i < 4000; ++i)
        source().taskOutput("Streaming", line);
    // "Streaming\n", then the lines up to the first that fills the 256 KiB buffer.
    EXPECT_TRUE(waitForSize(log, 10 + (256 * 1024 + 99) / 100 * 100)) << sizeOf(log);
    source().taskFinished("Streaming", TaskResult::success());
    EXPECT_TRUE(waitForSize(log, 10 + 4000 * 100)) << sizeOf(log);
    EXPECT_EQ(group->itemCount(), 0u);  // nothing recorded yet
    TestSupport::drainMainQueue();
    EXPECT_EQ(group->itemCount(), 4000u);
    EXPECT_EQ(sizeOf(log), 10 + 4000 * 100);

    TaskGroup* purged = run("Purged While Running", {"kept\n"}, std::nullopt);
    const std::string purgedLog = *purged->logName();
    source().clearActiveTasks();
    EXPECT_FALSE(fs::exists(purgedLog));
    for (int i = 0; i < 3000; ++i)
        source().taskOutput("Purged While Running", line);
    source().taskFinished("Purged While Running", TaskResult::success());
    TestSupport::drainMainQueue();
    EXPECT_TRUE(TestSupport::drainMainQueue() == 0);
    EXPECT_FALSE(fs::exists(purgedLog));
}

namespace {

// Hands the events to a history it does not own and the reporting thread's
// hooks to that history's logger, as the tasks window does; notes what the
// hooks were given.
class ForwardingListener : public BackgroundTaskDelegate {
public:
    explicit ForwardingListener(const std::shared_ptr<TaskFeedbackDataSource>& source)
        : source_(source), logger_(source->reportingThreadLogger()) {}
    void taskStarted(const std::string& name) override {
        if (auto source = source_.lock())
            source->taskStarted(name);
    }
    void taskOutput(const std::string& name, const std::string& output) override {
        if (auto source = source_.lock())
            source->taskOutput(name, output);
    }
    void taskFinished(const std::string& name, const TaskResult& result) override {
        if (auto source = source_.lock())
            source->taskFinished(name, result);
    }
    void taskOutputReported(const std::string& name, const std::string& output) override {
        logger_->taskOutputReported(name, output);
        std::lock_guard<std::mutex> lock(mutex_);
        reported_ += output;
    }
    void taskEndReported(const std::string& name, const TaskResult& result) override {
        logger_->taskEndReported(name, result);
    }
    std::string reported() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reported_;
    }

private:
    std::weak_ptr<TaskFeedbackDataSource> source_;
    std::shared_ptr<BackgroundTaskDelegate> logger_;
    mutable std::mutex mutex_;
    std::string reported_;
};

// Lines of varying length with two-, three- and four-byte characters, so the
// runner's 4 KiB pieces, the 64 KiB batches and the 256 KiB log buffers end
// inside characters at many places.
std::string multibyteOutput(size_t lines) {
    std::string text;
    for (size_t i = 0; i < lines; ++i)
        text += "line " + std::to_string(i) + " " + std::string(i % 41, 'x') + " caf\xC3\xA9 \xE2\x82\xAC " +
                std::string(i % 7, 'y') + "\xF0\x9F\x98\x80\n";
    return text;
}

} // namespace

// The log grows on the reporting thread: while the main queue runs nothing,
// the command's whole output reaches the file (full buffers as they fill, the
// rest when the task reports its end). The main queue then records the lines
// and logs nothing a second time; characters cut by a piece, batch or buffer
// boundary arrive whole in the log and in the lines.
TEST_F(TaskHistoryTest, TheLogKeepsPaceWithTheTaskWhileTheMainQueueWaits) {
    const std::string output = multibyteOutput(12000);  // about 800 KB
    const std::string file = store_.file("output.txt");
    TestSupport::writeFile(file, output);
    auto history = std::shared_ptr<TaskFeedbackDataSource>(&source(), [](TaskFeedbackDataSource*) {});
    const std::string name = "History Paced Log";
    std::atomic<bool> ended{false};
    BackgroundTask::run(
        history,
        [&](const std::string& task, const std::string& prefix) {
            ShellCommand::run("cat", {file}, {}, true, false, std::nullopt, [&](const std::string& piece) {
                BackgroundTask::reportProgress(piece, true, task, prefix);
            });
            ended = true;
        },
        name);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return ended.load(); }));
    // The start reached the main queue but was not handled: find the log by its folder.
    auto logFiles = [&] {
        std::vector<std::string> files;
        for (const auto& entry : fs::directory_iterator(logsFolder()))
            files.push_back(entry.path().string());
        return files;
    };
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        const auto files = logFiles();
        return files.size() == 1 && TestSupport::readFile(files[0]).size() == name.size() + 1 + output.size();
    }));
    EXPECT_EQ(source().taskCount(), 0u);  // nothing recorded yet
    const std::string log = logFiles().at(0);
    EXPECT_EQ(TestSupport::readFile(log), name + "\n" + output);

    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] {
        TaskGroup* group = source().taskAt(0);
        return group != nullptr && !isActive(*group);
    }));
    TaskGroup* group = source().taskAt(0);
    EXPECT_EQ(group->logName(), log);
    EXPECT_EQ(group->result(), std::string("Success"));
    EXPECT_EQ(TestSupport::readFile(log), name + "\n" + output);
    // A line cut between two pieces is two items; read in order they are the output.
    std::string joined, expected;
    const auto items = group->items();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        const std::string data = (*it)->data().value_or("");
        EXPECT_EQ(data.find("\xEF\xBF\xBD"), std::string::npos) << data;  // no U+FFFD
        joined += data;
    }
    for (char c : output)
        if (c != '\n')
            expected += c;
    EXPECT_EQ(joined, expected);
}

// At quit the commands are ended and the windows go while the reading thread
// may still report. Whatever was reported before the history went is in the
// log, also when the main queue never handled the run's start; after that
// nothing is logged and nothing breaks.
TEST_F(TaskHistoryTest, OutputReportedBeforeTheHistoryGoesIsInTheLogAtQuit) {
    struct Case {
        const char* name;
        bool historyGoesFirst;
    };
    for (const Case& c : {Case{"Quit History First", true}, Case{"Quit Task First", false}}) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<TaskFeedbackDataSource> history = std::make_shared<TaskFeedbackDataSource>(*stack_);
        auto listener = std::make_shared<ForwardingListener>(history);
        BackgroundTask::run(
            listener,
            [&](const std::string& task, const std::string& prefix) {
                ShellCommand::run("bash", {"-c", "printf 'first line\\nsecond caf\\303\\251\\n'; exec sleep 30"}, {},
                                  true, false, std::nullopt, [&](const std::string& piece) {
                                      BackgroundTask::reportProgress(piece, true, task, prefix);
                                  });
            },
            c.name, "/quit/");
        ASSERT_TRUE(TestSupport::waitUntil(
            [&] { return listener->reported() == "first line\nsecond caf\xC3\xA9\n"; }));
        const std::string log = [&] {
            for (const auto& entry : fs::directory_iterator(logsFolder()))
                if (TestSupport::readFile(entry.path().string()).starts_with(std::string(c.name) + "\n"))
                    return entry.path().string();
            return std::string();
        }();
        ASSERT_FALSE(log.empty());
        const std::string expected = std::string(c.name) + "\nfirst line\nsecond caf\xC3\xA9\n";
        if (c.historyGoesFirst) {
            history.reset();
            EXPECT_EQ(TestSupport::readFile(log), expected);
        }
        ShellCommand::endAllAtQuit();
        // The task's end writes what waits for its log (when the history is still there).
        EXPECT_TRUE(TestSupport::waitUntil([&] { return TestSupport::readFile(log) == expected; }));
        EXPECT_TRUE(TestSupport::waitUntil([&] { return !BackgroundTask::runningTasks().contains(c.name); }));
        history.reset();
        ShellCommand::reopenForTests();
        EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return !BackgroundTask::takenBy(c.name); }));
        EXPECT_EQ(TestSupport::readFile(log), expected);
    }
}

// A run of a name begun while the end of the previous run is being handed to
// the parties (here from the first run's own end, by another thread that
// starts it as soon as it may) must not be heard starting before that end:
// the history tells runs apart by name and would give each the other's result.
TEST_F(TaskHistoryTest, ARunBegunFromThePreviousRunsEndKeepsItsOwnResult) {
    const std::string name = "Back To Back";
    std::shared_ptr<TaskFeedbackDataSource> history = std::make_shared<TaskFeedbackDataSource>(*stack_);
    BackgroundTask::addDelegate(std::make_shared<ForwardingListener>(history));

    // The first run's own delegate, heard before the history: on the end it
    // starts a thread that begins the next run of the name at the first
    // chance, and lets the end go on once the thread has tried once.
    class Starter : public BackgroundTaskDelegate {
    public:
        explicit Starter(std::string name) : name_(std::move(name)) {}
        ~Starter() override {
            if (next_.joinable())
                next_.join();
        }
        void taskStarted(const std::string&) override {}
        void taskOutput(const std::string&, const std::string&) override {}
        void taskFinished(const std::string&, const TaskResult&) override {
            next_ = std::thread([this] {
                bool begun = BackgroundTask::begin(nullptr, name_);
                triedOnce_ = true;
                if (!begun)
                    begun = TestSupport::waitUntil([&] { return BackgroundTask::begin(nullptr, name_); });
                if (!begun)
                    return;
                BackgroundTask::reportProgress("second run", false, name_);
                BackgroundTask::reportFinished(TaskResult::success(), name_);
                secondEnded_ = true;
            });
            EXPECT_TRUE(TestSupport::waitUntil([&] { return triedOnce_.load(); }));
        }
        bool secondEnded() const { return secondEnded_; }

    private:
        std::string name_;
        std::thread next_;
        std::atomic<bool> triedOnce_{false};
        std::atomic<bool> secondEnded_{false};
    };
    auto starter = std::make_shared<Starter>(name);

    ASSERT_TRUE(BackgroundTask::begin(starter, name));
    BackgroundTask::reportProgress("first run", false, name);
    BackgroundTask::reportFinished(TaskResult::failureWith(std::runtime_error("the first run broke")), name);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] {
        return starter->secondEnded() && history->taskCount() == 2 && !isActive(*history->taskAt(0)) &&
               !isActive(*history->taskAt(1));
    }));
    TestSupport::drainMainQueue();

    struct Case {
        const char* run;
        size_t row;  // newest first
        const char* result;
        const char* newestLine;
    };
    for (const Case& c : {Case{"first", 1, "Failure", "the first run broke"},
                          Case{"second", 0, "Success", "second run"}}) {
        SCOPED_TRACE(c.run);
        TaskGroup* group = history->taskAt(c.row);
        EXPECT_EQ(group->result(), std::string(c.result));
        const auto lines = lineTexts(*group);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], c.newestLine);
    }
    EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return !BackgroundTask::takenBy(name); }));
    starter.reset();
    history.reset();
}

// Output queued for a run whose start the main queue has not handled yet is
// already in the run's log buffer: when the history goes, it is written.
TEST_F(TaskHistoryTest, OutputQueuedBeforeTheStartIsHandledIsWrittenWhenTheHistoryGoes) {
    source().taskStarted("Start Not Handled");
    source().taskOutput("Start Not Handled", "queued\r\n");
    std::vector<std::string> logs;
    for (const auto& entry : fs::directory_iterator(logsFolder()))
        logs.push_back(entry.path().string());
    ASSERT_EQ(logs.size(), 1u);
    source_.reset();
    EXPECT_EQ(TestSupport::readFile(logs[0]), "Start Not Handled\nqueued\n");
}

// The save at the end of a long run does not hold the main thread: it goes
// on in slices over later turns, and then the file holds every line.
TEST_F(TaskHistoryTest, TheEndOfALongRunIsSavedOverLaterTurns) {
    stack_->context().setSaveSliceBudget(std::chrono::microseconds(0));
    source().taskStarted("Long Save");
    TestSupport::drainMainQueue();
    std::string piece;
    for (int i = 0; i < 3000; ++i)
        piece += "line " + std::to_string(i) + "\n";
    source().taskOutput("Long Save", piece);
    source().taskFinished("Long Save", TaskResult::success());
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !isActive(*source().taskAt(0)); }));
    EXPECT_TRUE(stack_->context().isSaving());
    const size_t turns = TestSupport::drainMainQueue();
    EXPECT_GT(turns, 10u);
    EXPECT_FALSE(stack_->context().hasChanges());

    CoreDataStack check(storePath());
    auto groups = check.context().fetch<TaskGroup>();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->result(), std::string("Success"));
    ASSERT_EQ(groups[0]->itemCount(), 3000u);
    EXPECT_EQ(groups[0]->itemAt(0)->data(), std::string("line 2999"));
    EXPECT_EQ(groups[0]->itemAt(2999)->data(), std::string("line 0"));
}

TEST_F(TaskHistoryTest, StartFromABackgroundThreadIsHandledOnTheMainThread) {
    std::thread starter([&] { source().taskStarted("Threaded"); });
    starter.join();
    EXPECT_EQ(source().taskCount(), 0u);  // nothing happens off the main queue
    TestSupport::drainMainQueue();
    ASSERT_EQ(source().taskCount(), 1u);
    EXPECT_EQ(source().taskAt(0)->name(), std::string("Threaded"));
}

TEST_F(TaskHistoryTest, HistoryLoadsNewestStartFirst) {
    using namespace std::chrono;
    const Date base = system_clock::now();
    for (int offset : {20, 50, 10, 40}) {
        TaskGroup* group = TaskGroup::create(stack_->context());
        group->setName("at " + std::to_string(offset));
        group->setStartTimeStamp(base + seconds(offset));
        group->setResult(std::string("Success"));
    }
    stack_->saveContext();
    stack_ = std::make_unique<CoreDataStack>(storePath());
    std::vector<std::string> names;
    for (TaskGroup* group : source().tasks())
        names.push_back(*group->name());
    EXPECT_EQ(names, (std::vector<std::string>{"at 50", "at 40", "at 20", "at 10"}));
}

// --- Purges ---

TEST_F(TaskHistoryTest, ClearActiveTasksRemovesRunsLeftUnfinishedAndTheirLogs) {
    TaskGroup* finished = run("Finished", {"ok\n"});
    TaskGroup* leftOver = run("Left Over", {"half\n"}, std::nullopt);
    const std::string finishedLog = *finished->logName();
    const std::string leftLog = *leftOver->logName();
    stack_->saveContext();

    // A later process: a fresh stack and data source over the same file.
    source_.reset();
    stack_ = std::make_unique<CoreDataStack>(storePath());
    ASSERT_EQ(source().taskCount(), 2u);
    source().clearActiveTasks();
    ASSERT_EQ(source().taskCount(), 1u);
    EXPECT_EQ(source().taskAt(0)->name(), std::string("Finished"));
    EXPECT_FALSE(fs::exists(leftLog));
    EXPECT_TRUE(fs::exists(finishedLog));

    CoreDataStack check(storePath());
    auto groups = check.context().fetch<TaskGroup>();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->name(), std::string("Finished"));
    EXPECT_EQ(check.context().fetch<TaskItem>().size(), 1u);  // the left-over run's line went with it
}

TEST_F(TaskHistoryTest, ClearFinishedTasksKeepsTheRunningRunItsLogAndSpinner) {
    auto outline = std::make_shared<RecordingOutline>();
    source().setOutlineView(outline);
    TaskGroup* ended = run("Ended", {"e\n"});
    TaskGroup* running = run("Running", {"r\n"}, std::nullopt);
    const std::string endedLog = *ended->logName();
    const std::string runningLog = *running->logName();
    source().objectValue(0, running);
    ASSERT_EQ(source().progressMap().size(), 1u);

    outline->calls.clear();
    source().clearFinishedTasks();
    EXPECT_EQ(source().tasks(), std::vector<TaskGroup*>{running});
    EXPECT_FALSE(fs::exists(endedLog));
    EXPECT_TRUE(fs::exists(runningLog));
    EXPECT_EQ(source().progressMap().size(), 1u);
    EXPECT_TRUE(outline->made.at(0)->animating);
    EXPECT_EQ(outline->calls, std::vector<std::string>{"reloadData"});

    // Only running runs: nothing goes, the outline is still reloaded.
    outline->calls.clear();
    source().clearFinishedTasks();
    EXPECT_EQ(source().taskCount(), 1u);
    EXPECT_EQ(outline->calls, std::vector<std::string>{"reloadData"});

    // The run still records after the purge.
    source().taskOutput("Running", "more\n");
    source().taskFinished("Running", TaskResult::success());
    TestSupport::drainMainQueue();
    EXPECT_EQ(TestSupport::readFile(runningLog), "Running\nr\nmore\n");
}

// --- Outline answers and spinners ---

TEST_F(TaskHistoryTest, OutlineAnswers) {
    TaskGroup* older = run("Older", {"o1\no2\n"});
    TaskGroup* newer = run("Newer", {"n1\n"}, std::nullopt);
    auto& s = source();
    EXPECT_EQ(s.numberOfChildren(nullptr), 2u);
    EXPECT_EQ(s.child(0, nullptr), newer);
    EXPECT_EQ(s.child(1, nullptr), older);
    EXPECT_EQ(s.child(2, nullptr), nullptr);
    EXPECT_EQ(s.numberOfChildren(older), 2u);
    TaskItem* newestLine = older->itemAt(0);
    EXPECT_EQ(s.child(0, older), newestLine);
    EXPECT_EQ(s.numberOfChildren(newestLine), 0u);
    EXPECT_TRUE(s.isItemExpandable(older));
    EXPECT_FALSE(s.isItemExpandable(newestLine));
    EXPECT_FALSE(s.isItemExpandable(nullptr));
    EXPECT_EQ(s.activeTask("Newer"), newer);
    EXPECT_EQ(s.activeTask("Older"), nullptr);
    EXPECT_EQ(s.activeTask("newer"), nullptr);

    struct Case {
        const char* name;
        ManagedObject* item;
        int column;
        OutlineValue expected;
    };
    const std::vector<Case> cases = {
        {"ended run, status", older, 0, std::string("Success")},
        {"ended run, name", older, 1, std::string("Older")},
        {"ended run, end time", older, 2, *older->endTimeStamp()},
        {"running run, status", newer, 0, std::monostate{}},
        {"running run, start time", newer, 2, *newer->startTimeStamp()},
        {"line, status", newestLine, 0, std::monostate{}},
        {"line, text", newestLine, 1, std::string("o2")},
        {"line, time", newestLine, 2, *newestLine->timeStamp()},
        {"no such column", older, 3, std::monostate{}},
        {"column not in the outline", older, -1, std::monostate{}},
        {"root", nullptr, 1, std::monostate{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s.objectValue(c.column, c.item), c.expected);
    }
}

TEST_F(TaskHistoryTest, ASpinnerLivesWhileItsRunRuns) {
    auto outline = std::make_shared<RecordingOutline>();
    source().setOutlineView(outline);
    TaskGroup* group = run("Spinning", {"x\n"}, std::nullopt);
    EXPECT_EQ(outline->calls.front(), "reloadData");
    EXPECT_EQ(outline->calls.at(1), "expand Spinning");
    EXPECT_EQ(outline->calls.back(), "reload Spinning +children");

    EXPECT_TRUE(source().progressMap().empty());  // nothing shown yet
    source().objectValue(0, group);
    source().objectValue(0, group);  // asked again: the same spinner
    ASSERT_EQ(outline->made.size(), 1u);
    const std::string key = group->objectID().uriRepresentation();
    ASSERT_EQ(source().progressMap().count(key), 1u);
    auto spinner = outline->made[0];
    EXPECT_TRUE(spinner->animating);
    EXPECT_TRUE(spinner->onOutline);

    source().taskFinished("Spinning", TaskResult::success());
    TestSupport::drainMainQueue();
    EXPECT_EQ(source().objectValue(0, group), OutlineValue(std::string("Success")));
    EXPECT_TRUE(source().progressMap().empty());
    EXPECT_FALSE(spinner->animating);
    EXPECT_FALSE(spinner->onOutline);
}

TEST_F(TaskHistoryTest, NoSpinnerWithoutAProgressCell) {
    auto outline = std::make_shared<RecordingOutline>();
    outline->progressCell = false;
    source().setOutlineView(outline);
    TaskGroup* group = run("Plain", {}, std::nullopt);
    EXPECT_EQ(source().objectValue(0, group), OutlineValue());
    EXPECT_TRUE(source().progressMap().empty());
    EXPECT_TRUE(outline->made.empty());
}

TEST_F(TaskHistoryTest, AddItemPutsTheLineInFront) {
    TaskGroup* group = TaskGroup::create(stack_->context());
    for (const char* text : {"first", "second", "third"}) {
        TaskItem* item = TaskItem::create(stack_->context());
        item->setData(std::string(text));
        addItem(*group, item);
    }
    EXPECT_EQ(lineTexts(*group), (std::vector<std::string>{"third", "second", "first"}));
    EXPECT_TRUE(isActive(*group));
    group->setResult(std::string("Failure"));
    EXPECT_FALSE(isActive(*group));
}

} // namespace
