/*
 * Formats one-line log messages and routes them to a console sink or, through SysLogger, to the
 * console and then the system log, behind the process-wide Log facade. Each level method only
 * calls its logger's write, which builds the whole line before a single sink call. Log keeps the
 * current logger in a mutex-guarded shared_ptr. Every facade call takes a copy, so a logger
 * replaced meanwhile stays alive until that call ends.
 */
#include "TarveloLib/Log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <syslog.h>

namespace TarveloLib {

// With aligned, the five-character tags get a second space so every prefix is seven characters,
// like "[INFO] ".
std::string_view logPrefix(LogLevel level, bool aligned) {
    switch (level) {
    case LogLevel::debug: return aligned ? "[DBG]  " : "[DBG] ";
    case LogLevel::info: return "[INFO] ";
    case LogLevel::warning: return "[WARN] ";
    case LogLevel::error: return aligned ? "[ERR]  " : "[ERR] ";
    case LogLevel::critical: return "[CRIT] ";
    case LogLevel::terminal: return "[TERM] ";
    }
    // Reached only for a value outside the enumerators: no prefix.
    return "";
}

int logPriority(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::warning: return LOG_WARNING;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::critical: return LOG_CRIT;
    case LogLevel::terminal: return LOG_EMERG;
    }
    return LOG_INFO;
}

// ConsoleLogger

ConsoleLogger::ConsoleLogger() : sink_(&ConsoleLogger::writeToStandardOutput) {}

// An empty sink is replaced by the stdout writer, so sink_ is always callable.
ConsoleLogger::ConsoleLogger(Sink sink) : sink_(sink ? std::move(sink) : Sink(&ConsoleLogger::writeToStandardOutput)) {}

void ConsoleLogger::writeToStandardOutput(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void ConsoleLogger::write(LogLevel level, const std::string& message, bool aligned) {
    // For example, error("x", true) hands the sink "[ERR]  x\n" in one call.
    std::string line(logPrefix(level, aligned));
    line += message;
    line += '\n';
    sink_(line);
}

void ConsoleLogger::debug(const std::string& message, bool aligned) { write(LogLevel::debug, message, aligned); }
void ConsoleLogger::info(const std::string& message, bool aligned) { write(LogLevel::info, message, aligned); }
void ConsoleLogger::warning(const std::string& message, bool aligned) { write(LogLevel::warning, message, aligned); }
void ConsoleLogger::error(const std::string& message, bool aligned) { write(LogLevel::error, message, aligned); }
void ConsoleLogger::critical(const std::string& message, bool aligned) { write(LogLevel::critical, message, aligned); }
void ConsoleLogger::terminal(const std::string& message, bool aligned) { write(LogLevel::terminal, message, aligned); }

// SysLogger

SysLogger::SysLogger() : sink_(&SysLogger::writeToSystemLog) {}

SysLogger::SysLogger(ConsoleLogger echo, Sink sink)
    : consoleEcho(std::move(echo)), sink_(sink ? std::move(sink) : Sink(&SysLogger::writeToSystemLog)) {}

void SysLogger::writeToSystemLog(int priority, const std::string& message) {
    // "%s" keeps any '%' in the message from being read as a format.
    syslog(priority, "%s", message.c_str());
}

void SysLogger::write(LogLevel level, const std::string& message, bool aligned) {
    // The echo carries the prefix; the system log gets the bare message at the mapped priority.
    consoleEcho.write(level, message, aligned);
    sink_(logPriority(level), message);
}

void SysLogger::debug(const std::string& message, bool aligned) { write(LogLevel::debug, message, aligned); }
void SysLogger::info(const std::string& message, bool aligned) { write(LogLevel::info, message, aligned); }
void SysLogger::warning(const std::string& message, bool aligned) { write(LogLevel::warning, message, aligned); }
void SysLogger::error(const std::string& message, bool aligned) { write(LogLevel::error, message, aligned); }
void SysLogger::critical(const std::string& message, bool aligned) { write(LogLevel::critical, message, aligned); }
void SysLogger::terminal(const std::string& message, bool aligned) { write(LogLevel::terminal, message, aligned); }

// Log

namespace {

std::mutex& loggerMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<Logger>& currentLogger() {
    static std::shared_ptr<Logger> logger = std::make_shared<ConsoleLogger>();
    return logger;
}

} // namespace

std::atomic<bool> Log::alignTags{false};

std::shared_ptr<Logger> Log::logger() {
    std::lock_guard<std::mutex> guard(loggerMutex());
    // Returns a copy under the lock, so the caller holds its own reference.
    return currentLogger();
}

void Log::setLogger(std::shared_ptr<Logger> logger) {
    // A null logger becomes a fresh ConsoleLogger, made before locking, so the stored pointer is
    // never empty.
    if (!logger)
        logger = std::make_shared<ConsoleLogger>();
    std::lock_guard<std::mutex> guard(loggerMutex());
    currentLogger() = std::move(logger);
}

// Only debug reads alignTags; the other levels take aligned from the caller.
void Log::debug(const std::string& message) { logger()->debug(message, alignTags.load()); }
void Log::info(const std::string& message, bool aligned) { logger()->info(message, aligned); }
void Log::warning(const std::string& message, bool aligned) { logger()->warning(message, aligned); }
void Log::error(const std::string& message, bool aligned) { logger()->error(message, aligned); }
void Log::critical(const std::string& message, bool aligned) { logger()->critical(message, aligned); }

void Log::terminal(const std::string& message, bool aligned) {
    logger()->terminal(message, aligned);
    // stdout is flushed first so the logged line comes before the stderr report, since abort does
    // not flush buffers.
    std::fflush(stdout);
    std::fprintf(stderr, "Fatal error: %s\n", message.c_str());
    std::fflush(stderr);
    std::abort();
}

} // namespace TarveloLib
