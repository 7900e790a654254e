// One-line log messages at six levels, to the standard output or, in
// addition, to the system log. The process-wide facade Log forwards every
// message to one replaceable Logger.
//
// Line prefixes: "[DBG] ", "[INFO] ", "[WARN] ", "[ERR] ", "[CRIT] ",
// "[TERM] "; with `aligned` true the five-character tags "[DBG]" and "[ERR]"
// get a second space so that messages line up.
//
// Both loggers write through sinks that tests may replace; by default the
// console sink writes the whole line to stdout in one call (so lines from
// several threads interleave only at line granularity) and the system-log
// sink calls syslog with the message as the argument of "%s", never as a
// format. The log is not opened with an identity of its own.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace TarveloLib {

enum class LogLevel { debug, info, warning, error, critical, terminal };

// The line prefix of a level.
std::string_view logPrefix(LogLevel level, bool aligned);
// The system-log priority of a level (LOG_DEBUG ... LOG_EMERG).
int logPriority(LogLevel level);

class Logger {
public:
    virtual ~Logger() = default;
    virtual void debug(const std::string& message, bool aligned) = 0;
    virtual void info(const std::string& message, bool aligned) = 0;
    virtual void warning(const std::string& message, bool aligned) = 0;
    virtual void error(const std::string& message, bool aligned) = 0;
    virtual void critical(const std::string& message, bool aligned) = 0;
    virtual void terminal(const std::string& message, bool aligned) = 0;
};

// Prints "<prefix><message>\n" for each message.
class ConsoleLogger : public Logger {
public:
    // Receives each complete line, newline included.
    using Sink = std::function<void(std::string_view line)>;

    ConsoleLogger();
    explicit ConsoleLogger(Sink sink);

    void debug(const std::string& message, bool aligned) override;
    void info(const std::string& message, bool aligned) override;
    void warning(const std::string& message, bool aligned) override;
    void error(const std::string& message, bool aligned) override;
    void critical(const std::string& message, bool aligned) override;
    void terminal(const std::string& message, bool aligned) override;

    void write(LogLevel level, const std::string& message, bool aligned);

    // Writes the line to stdout and flushes it.
    static void writeToStandardOutput(std::string_view line);

private:
    Sink sink_;
};

// Prints through consoleEcho, then sends the message alone (no prefix) to the
// system log at the level's priority.
class SysLogger : public Logger {
public:
    using Sink = std::function<void(int priority, const std::string& message)>;

    ConsoleLogger consoleEcho;

    SysLogger();
    SysLogger(ConsoleLogger echo, Sink sink);

    void debug(const std::string& message, bool aligned) override;
    void info(const std::string& message, bool aligned) override;
    void warning(const std::string& message, bool aligned) override;
    void error(const std::string& message, bool aligned) override;
    void critical(const std::string& message, bool aligned) override;
    void terminal(const std::string& message, bool aligned) override;

    void write(LogLevel level, const std::string& message, bool aligned);

    // syslog(priority, "%s", message).
    static void writeToSystemLog(int priority, const std::string& message);

private:
    Sink sink_;
};

// The process-wide facade. The logger is a ConsoleLogger until replaced and
// alignTags is false until changed; change both at start-up, before other
// threads log (reads and writes are atomic, so a late change is safe but may
// miss messages already on their way).
class Log {
public:
    static std::shared_ptr<Logger> logger();
    static void setLogger(std::shared_ptr<Logger> logger);
    static std::atomic<bool> alignTags;

    // Uses alignTags for the alignment.
    static void debug(const std::string& message);
    static void info(const std::string& message, bool aligned = false);
    static void warning(const std::string& message, bool aligned = false);
    static void error(const std::string& message, bool aligned = false);
    static void critical(const std::string& message, bool aligned = false);
    // Logs the message at the terminal level, then ends the process with a
    // "Fatal error: <message>" report on stderr (abort).
    [[noreturn]] static void terminal(const std::string& message, bool aligned = false);
};

} // namespace TarveloLib
