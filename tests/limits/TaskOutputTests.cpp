// Tools that print far more than a task keeps, through the actions that hand
// a tool's output to a task and into the task history (the store's lines and
// the run's log file): with the setting at 1 MB, each run keeps its first and
// last half megabyte with a line that says how much was left out between
// them, in the window's lines and in its log (the memory this takes is shown
// by TaskFloodBenchmark). A tool that prints a little keeps everything.
#include "LimitTestSupport.h"

#include "package/Docker.h"
#include "package/Swift3Package.h"
#include "store/CoreDataStack.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskFeedbackDataSource.h"
#include "tasks/TaskGroupHistory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Tarvelo;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Prints as "$HOME/flood.mode" says: 16 MB of lines, 16 MB without a line
// break, or two lines, then a line break, and ends well; or lines without
// end.
const std::string kFloodingTool =
    "#!/bin/bash\n"
    "case \"$(cat \"$HOME/flood.mode\")\" in\n"
    "  lines) yes 'Compiling Swift Module App: a line of a build that goes on and on' | head -c 16777216 ;;\n"
    "  'one line') head -c 16777216 /dev/zero | tr '\\0' x ;;\n"
    "  little) printf 'Compiling App\\nLinking App' ;;\n"
    "  endless) yes 'Compiling Swift Module App: a line of a build that goes on and on' ;;\n"
    "esac\n"
    "echo\n";

class TaskOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        stack = std::make_unique<CoreDataStack>(folder.file("Model.sqlite"));
        history = std::make_shared<TaskFeedbackDataSource>(*stack);
    }
    void TearDown() override {
        history.reset();
        TestSupport::drainMainQueue();
        stack.reset();
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder{"tarvelo-task-output"};
    std::unique_ptr<CoreDataStack> stack;
    std::shared_ptr<TaskFeedbackDataSource> history;
};

} // namespace

TEST_F(TaskOutputTest, ARunKeepsItsFirstAndLastPartsWhateverTheToolPrints) {
    const std::string project = folder.file("project");
    std::filesystem::create_directories(project);
    TestSupport::writeFile(project + "/Dockerfile", "FROM scratch\n");
    const Swift3Package package(project, ToolChainVersion::latest, TarveloLib::JSONObject{});
    using Work = std::function<void(const std::string&, const std::string&)>;
    const Work dockerBuild = [&](const std::string& name, const std::string& prefix) {
        Docker::make()->buildImage("Dockerfile", "app:deploy", project, name, prefix);
    };
    const Work swiftBuild = [&](const std::string& name, const std::string& prefix) {
        package.buildLocal(name, prefix);
    };
    struct Row {
        const char* name;
        const char* tool;
        const char* mode;
        Work work;
        std::string firstLine;  // the run's oldest line
        std::string lastLine;   // what its newest line ends with
        const char* result;
        bool leftOut;
    };
    const std::string swiftFirst = "Starting macOS build of " + project;
    const std::string dockerFirst = "Starting Docker build of app:deploy";
    const std::string built = "Docker image built: app:deploy";
    const std::vector<Row> rows = {
        {"swift build, a flood of lines", "swift", "lines", swiftBuild, swiftFirst, "Success.", "Success", true},
        {"swift build, one endless line", "swift", "one line", swiftBuild, swiftFirst, "Success.", "Success", true},
        {"swift build that prints a little", "swift", "little", swiftBuild, swiftFirst, "Success.", "Success", false},
        {"swift build that prints without end", "swift", "endless", swiftBuild, swiftFirst,
         "raise it when a slow machine or a large project needs longer.", "Failure", true},
        {"docker build, a flood of lines", "docker", "lines", dockerBuild, dockerFirst, built, "Success", true},
        {"docker build, one endless line", "docker", "one line", dockerBuild, dockerFirst, built, "Success", true},
        {"docker build that prints a little", "docker", "little", dockerBuild, dockerFirst, built, "Success", false},
    };
    TestSupport::ScopedSetting limit("tasks.output.limit", "1");
    const size_t kept = 1024 * 1024;
    const size_t slack = 2048;  // the left-out line, the first and last lines
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        home.installScript(row.tool, kFloodingTool);
        TestSupport::writeFile(home.path() + "/flood.mode", row.mode);
        const std::string name = std::string("Bounded ") + row.name;
        // Only the tool without end meets its limit.
        TestSupport::ScopedSetting buildLimit("package.build.timeLimit", row.mode == std::string("endless") ? "3" : "600");
        BackgroundTask::run(history, row.work, name);
        ASSERT_TRUE(TestSupport::drainMainQueueUntil(
            [&] {
                TaskGroup* group = history->taskAt(0);
                return group != nullptr && group->name() == name && !isActive(*group);
            },
            std::chrono::seconds(120)));
        TestSupport::drainMainQueue();
        TaskGroup* group = history->taskAt(0);
        EXPECT_EQ(group->result(), std::string(row.result));

        // The window's lines, oldest first.
        std::vector<std::string> lines;
        size_t bytes = 0;
        for (size_t index = group->itemCount(); index-- > 0;) {
            lines.push_back(group->itemAt(index)->data().value_or(""));
            bytes += lines.back().size() + 1;
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().substr(0, 200), row.firstLine);
        EXPECT_TRUE(lines.back().size() >= row.lastLine.size() &&
                    lines.back().compare(lines.back().size() - row.lastLine.size(), row.lastLine.size(), row.lastLine) == 0)
            << lines.back().substr(0, 200);
        size_t leftOutLines = 0;
        for (const std::string& line : lines)
            if (line.rfind("[", 0) == 0 && line.find(" bytes of output left out: a task keeps 1 MB of its output") !=
                                               std::string::npos)
                ++leftOutLines;
        EXPECT_EQ(leftOutLines, row.leftOut ? 1u : 0u);
        EXPECT_LE(bytes, kept + slack) << "bytes of lines kept";

        // The log: the name line, then what the window shows.
        ASSERT_TRUE(group->logName());
        const std::string log = TestSupport::readFile(*group->logName());
        EXPECT_EQ(log.substr(0, name.size() + row.firstLine.size() + 2), name + "\n" + row.firstLine + "\n");
        EXPECT_EQ(log.compare(log.size() - std::min(log.size(), row.lastLine.size() + 1), std::string::npos,
                              row.lastLine + "\n"),
                  0)
            << "the log ends with the run's last line";
        EXPECT_LE(log.size(), name.size() + 1 + kept + slack) << "bytes of the log";
        if (row.leftOut)
            EXPECT_THAT(log, HasSubstr(" bytes of output left out: "));
        else
            EXPECT_THAT(log, HasSubstr("\nCompiling App\nLinking App\n"));

    }
}
