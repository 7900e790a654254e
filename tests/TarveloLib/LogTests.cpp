/*
 * Checks the loggers and the Log facade. ConsoleLogger adds a level tag and a newline and hands
 * the line to its sink. SysLogger echoes through a console logger, then sends the bare message
 * with a syslog priority. Log forwards each call to a replaceable logger. Recorder captures both
 * sinks so tests can compare exact text, and the LogFacade fixture installs a recording logger and
 * restores the default afterwards.
 */
#include "TarveloLib/Log.h"

#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using namespace TarveloLib;

namespace {

// The loggers it returns capture this, so they must not outlive the Recorder.
struct Recorder {
    std::vector<std::string> lines;
    std::vector<std::pair<int, std::string>> systemLog;

    ConsoleLogger console() {
        return ConsoleLogger([this](std::string_view line) { lines.emplace_back(line); });
    }
    SysLogger sys() {
        // Wraps a fresh console() so the echoed lines land in the same lines vector the console
        // tests read.
        return SysLogger(console(), [this](int priority, const std::string& message) {
            systemLog.emplace_back(priority, message);
        });
    }
};

using LevelCall = std::function<void(Logger&, const std::string&, bool)>;

// alignedPrefix pads the shorter tags with a second space so every tag ends at the same column.
// For example, "[DBG]  " and "[INFO] " are both seven characters long.
struct LevelRow {
    const char* name;
    LevelCall call;
    const char* prefix;
    const char* alignedPrefix;
    int priority;
};

const LevelRow kLevels[] = {
    {"debug", [](Logger& l, const std::string& m, bool a) { l.debug(m, a); }, "[DBG] ", "[DBG]  ", LOG_DEBUG},
    {"info", [](Logger& l, const std::string& m, bool a) { l.info(m, a); }, "[INFO] ", "[INFO] ", LOG_INFO},
    {"warning", [](Logger& l, const std::string& m, bool a) { l.warning(m, a); }, "[WARN] ", "[WARN] ", LOG_WARNING},
    {"error", [](Logger& l, const std::string& m, bool a) { l.error(m, a); }, "[ERR] ", "[ERR]  ", LOG_ERR},
    {"critical", [](Logger& l, const std::string& m, bool a) { l.critical(m, a); }, "[CRIT] ", "[CRIT] ", LOG_CRIT},
    {"terminal", [](Logger& l, const std::string& m, bool a) { l.terminal(m, a); }, "[TERM] ", "[TERM] ", LOG_EMERG},
};

// Restores the process-wide settings after each test.
class LogFacade : public ::testing::Test {
protected:
    // Log::alignTags is a static setting shared across tests, so both SetUp and TearDown reset it.
    void SetUp() override {
        Log::setLogger(std::make_shared<ConsoleLogger>(recorder.console()));
        Log::alignTags = false;
    }
    void TearDown() override {
        Log::setLogger(std::make_shared<ConsoleLogger>());
        Log::alignTags = false;
    }
    Recorder recorder;
};

} // namespace

TEST(Logger, ConsolePrefixesPerLevel) {
    for (const auto& row : kLevels) {
        for (bool aligned : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (aligned ? " aligned" : ""));
            Recorder recorder;
            ConsoleLogger logger = recorder.console();
            // The message contains %d to show it is written verbatim, never used as a format.
            row.call(logger, "message 100%d", aligned);
            ASSERT_EQ(recorder.lines.size(), 1u);
            EXPECT_EQ(recorder.lines[0], std::string(aligned ? row.alignedPrefix : row.prefix) + "message 100%d\n");
        }
    }
}

TEST(Logger, SysLoggerEchoesThenSendsTheBareMessage) {
    for (const auto& row : kLevels) {
        SCOPED_TRACE(row.name);
        Recorder recorder;
        SysLogger logger = recorder.sys();
        // Aligned is false, so the echo uses the plain prefix. The system log receives the message
        // with no tag and no newline.
        row.call(logger, "disk %s at %d%%", false);
        ASSERT_EQ(recorder.lines.size(), 1u);
        EXPECT_EQ(recorder.lines[0], std::string(row.prefix) + "disk %s at %d%%\n");
        ASSERT_EQ(recorder.systemLog.size(), 1u);
        EXPECT_EQ(recorder.systemLog[0].first, row.priority);
        EXPECT_EQ(recorder.systemLog[0].second, "disk %s at %d%%");
    }
}

TEST(Logger, DefaultConsoleSinkWritesToStandardOutput) {
    ConsoleLogger logger;
    testing::internal::CaptureStdout();
    logger.info("ready", false);
    logger.error("bad", true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[INFO] ready\n[ERR]  bad\n");
}

TEST(Logger, DefaultSystemLogSinkNeverReadsTheMessageAsAFormat) {
    // With the message used as a format, %s and %n would read or write
    // through missing arguments; the sanitizers would report it.
    SysLogger::writeToSystemLog(LOG_DEBUG, "tarvelo log test %s %n %d %%");
    SUCCEED();
}

// Log::debug follows Log::alignTags, while the other levels use the flag passed to them, which
// defaults to unaligned. That is why only the second "x" line gets the padded tag.
TEST_F(LogFacade, DefaultsAndAlignment) {
    Log::info("ready");
    Log::debug("x");
    Log::alignTags = true;
    Log::debug("x");
    Log::error("e");        // the other levels take their own flag
    Log::error("e", true);
    Log::warning("w", true);
    Log::critical("c");
    EXPECT_EQ(recorder.lines,
              (std::vector<std::string>{"[INFO] ready\n", "[DBG] x\n", "[DBG]  x\n", "[ERR] e\n", "[ERR]  e\n",
                                        "[WARN] w\n", "[CRIT] c\n"}));
}

TEST_F(LogFacade, ReplacedLoggerReceivesEverything) {
    auto sys = std::make_shared<SysLogger>(recorder.sys());
    Log::setLogger(sys);
    Log::warning("careful");
    ASSERT_EQ(recorder.systemLog.size(), 1u);
    EXPECT_EQ(recorder.systemLog[0], std::make_pair(LOG_WARNING, std::string("careful")));
    EXPECT_EQ(recorder.lines, std::vector<std::string>{"[WARN] careful\n"});

    Log::setLogger(nullptr);  // falls back to a console logger
    EXPECT_NE(Log::logger(), nullptr);
}

// Log::terminal writes its tagged line through the logger and then ends the process, with "Fatal
// error:" and the message following on stderr. The sink writes to stderr because that stream is
// what EXPECT_DEATH matches. The threadsafe style re-runs the test binary for the child.
TEST(LogFacadeDeathTest, TerminalLogsAndEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Log::setLogger(std::make_shared<ConsoleLogger>([](std::string_view line) {
                std::fwrite(line.data(), 1, line.size(), stderr);
            }));
            Log::terminal("out of cheese");
        },
        "\\[TERM\\] out of cheese\nFatal error: out of cheese");
}
