// A background task that runs outside commands, as the package actions do:
// command output streams into the task, a failing command fails the task.
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"
#include "support/TestSupport.h"
#include "TaskRecorder.h"

#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

using namespace Tarvelo;
using TestSupport::TaskEvent;
using TestSupport::TaskRecorder;

TEST(BackgroundTaskWithCommands, CommandOutputStreamsIntoTheTaskAndAFailingCommandFailsIt) {
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    // The script always prints three "Compiling" lines; with the argument "fail" it writes an
    // error line to standard error and exits with 1 before "done", and with any other argument it
    // prints "done".
    home.installScript("builder", "#!/bin/bash\nfor i in 1 2 3; do echo \"Compiling $i\"; done\n"
                                  "[ \"$1\" = fail ] && { echo 'error: it broke' >&2; exit 1; }\necho done\n");
    struct Case {
        const char* name;
        std::string argument;
        std::string expectedOutput;
        TaskResult::Kind expectedKind;
    };
    // The failure case stops after "Compiling 3": the failing command ends the work before
    // "Success." is reported, and its standard error text is not heard as output.
    const std::vector<Case> cases = {
        {"success", "ok", "Starting…\nCompiling 1\nCompiling 2\nCompiling 3\ndone\nSuccess.\n", TaskResult::Kind::success},
        {"failure", "fail", "Starting…\nCompiling 1\nCompiling 2\nCompiling 3\n", TaskResult::Kind::failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("Build ") + c.name;
        auto own = std::make_shared<TaskRecorder>("own", std::set<std::string>{name});
        BackgroundTask::run(
            own,
            [&](const std::string& n, const std::string& p) {
                BackgroundTask::reportProgress("Starting…", false, n, p);
                // Each piece is reported with true, so it is heard exactly as the command printed
                // it, line breaks included; "Starting…" and "Success." are reported with false and
                // are heard with a line break added.
                ShellCommand::run("builder", {c.argument}, {}, true, false, std::nullopt,
                                  [&](const std::string& piece) { BackgroundTask::reportProgress(piece, true, n, p); });
                BackgroundTask::reportProgress("Success.", false, n, p);
            },
            name, home.path());
        // Delegate events arrive through closures on the manual main queue, so nothing is heard
        // until the test thread drains it.
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return own->finished(name); }));
        std::string output;
        for (const TaskEvent& event : own->events())
            if (event.kind == TaskEvent::Kind::output)
                output += event.text;
        EXPECT_EQ(output, c.expectedOutput);
        const TaskResult result = *own->events().back().result;
        EXPECT_EQ(result.kind(), c.expectedKind);
        if (c.expectedKind == TaskResult::Kind::failure) {
            // The details and the description are the standard error line without its line break.
            EXPECT_EQ(result.errorDetails(), "error: it broke");
            EXPECT_EQ(result.errorDescription(), "error: it broke");
        }
    }
}
