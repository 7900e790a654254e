#include "tasks/ShellCommand.h"
#include "platform/EmptyFolder.h"
#include "platform/ErrorSentence.h"
#include "tasks/HeadAndTail.h"
#include "tasks/OutputDecoder.h"

#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/SysProcess.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UTF8Encoding.h"
#include "TarveloLib/UUID.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <tuple>
#include <string_view>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace Tarvelo::ShellCommand {

using TarveloLib::File;
using TarveloLib::SysProcess;
using TarveloLib::TarveloError;

namespace {

// Debian's /bin/sh (dash) refuses "--login"; the commands run in bash.
const Settings::Key kShell{"shell.command.shell", "/bin/bash", Settings::fileOrFolder};
const Settings::Key kLanguage{"shell.command.lang", "en_CA.UTF-8"};
// The longest the login shell may take to tell its PATH, in seconds: a
// start-up file that waits (for a terminal, input or a network share) must
// not hold up every command.
const Settings::Key kPathTimeLimit{"shell.path.timeLimit", "5", {1, 600}};
// A PATH probe that ran out is asked again no sooner than this, so that a
// start-up file that hangs does not cost every command the probe's limit.
constexpr std::chrono::seconds kAskAgainAfterRunOut{60};

using Clock = std::chrono::steady_clock;

constexpr size_t kPieceSize = 4096;
constexpr int kInterrupted = EINTR;   // 4
constexpr int kNoDataNow = EAGAIN;    // 11 on Linux

// The words of a failure's first line that tell a program ended by a signal.
constexpr std::string_view kEndedBySignal = " was ended by signal ";

// What a run keeps of the standard error that no handler receives, for its
// error: the first and the last of it. A tool that writes without end (a
// loop of warnings, a stuck progress line) costs a bounded amount of memory
// however long it runs, and the error still shows how it began and how it
// ended.
constexpr size_t kKeptErrorHead = 32 * 1024;
constexpr size_t kKeptErrorTail = 32 * 1024;

// At most this much of each stream is read in one pass of runPolling, so a
// stream that never falls silent cannot hold a pass (or the text it hands
// on) without end.
constexpr size_t kPolledPassBytes = 1024 * 1024;

// The most a login shell's start-up files may print before a command's
// program starts, and the most the PATH probe's shell may print, both
// streams together: a greeting or a banner fits many times over, while a
// start-up file that prints without end ends the command (or the probe) at
// once instead of filling the memory.
constexpr size_t kStartupOutputLimit = 1024 * 1024;
// The longest PATH taken from the probe: far beyond any real one, and well
// within what one entry of a command's environment may hold.
constexpr size_t kLongestPath = 64 * 1024;
// The size of kStartupOutputLimit as people read it.
std::string startupLimitText() { return std::to_string(kStartupOutputLimit / (1024 * 1024)) + " MB"; }

// A text the application prints to tell its own output from what the login
// shell's start-up files print: new every time, so nothing a start-up file
// prints can pass for it.
std::string newMarker(const char* purpose) {
    std::string id = TarveloLib::UUID::initRandom().text();
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    return std::string("tarvelo-") + purpose + "-" + id;
}

// One output stream of a login shell split at the first occurrence of a
// marker: what comes before it is the start-up files' (a greeting, a
// banner), what comes after it is the command's. The marker itself is
// neither. Holds back at most the marker's length less one byte.
class MarkedStart {
public:
    explicit MarkedStart(std::string marker) : marker_(std::move(marker)) {}

    struct Split {
        std::string before;      // start-up output
        std::string_view after;  // the command's, inside the piece
    };

    // The next piece of the stream.
    Split take(std::string_view piece) {
        Split split;
        if (found_) {
            split.after = piece;
            return split;
        }
        // A marker begun in the bytes held back.
        if (!held_.empty()) {
            const std::string joined = held_ + std::string(piece.substr(0, marker_.size() - 1));
            if (const size_t at = joined.find(marker_); at != std::string::npos && at < held_.size()) {
                split.before = held_.substr(0, at);
                split.after = piece.substr(at + marker_.size() - held_.size());
                held_.clear();
                found_ = true;
                return split;
            }
        }
        if (const size_t at = piece.find(marker_); at != std::string_view::npos) {
            split.before = held_;
            split.before.append(piece.substr(0, at));
            split.after = piece.substr(at + marker_.size());
            held_.clear();
            found_ = true;
            return split;
        }
        // None yet: the last bytes may begin it.
        std::string all = held_;
        all.append(piece);
        const size_t keep = std::min(all.size(), marker_.size() - 1);
        held_ = all.substr(all.size() - keep);
        all.resize(all.size() - keep);
        split.before = std::move(all);
        return split;
    }

    // The end of the stream: what was held back, all start-up output.
    std::string finish() {
        std::string rest;
        if (!found_)
            rest.swap(held_);
        return rest;
    }

    bool found() const { return found_; }

private:
    std::string marker_;
    std::string held_;
    bool found_ = false;
};

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return home;
    // No HOME in our own environment: the account's home folder, else "/".
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0')
        return found->pw_dir;
    return "/";
}

bool isFileError(const TarveloError& error, int code) {
    return error.kind() == TarveloError::Kind::fileError && error.code() == code;
}

// One output stream of a child while it is read.
struct Stream {
    std::shared_ptr<File> file;
    bool open = false;
};

// Readable once the shell has ended (where the kernel offers it; -1
// otherwise): the shell is not reaped by it.
class ExitWatch {
public:
    explicit ExitWatch(pid_t shell) : fd_(static_cast<int>(::syscall(SYS_pidfd_open, shell, 0))) {}
    ~ExitWatch() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Reads both streams of the child until each reaches its end (or fails),
// handing what arrives to `onPiece(index, data, size)` in pieces of at most
// 4096 bytes as soon as it is read (index 0: standard output, 1: standard
// error), and a piece of size 0 once at the end of each stream. Neither
// stream is ever left unread while the child runs, so the child cannot block
// on a full pipe. A read takes whatever the pipe holds (up to 1 MiB, the size
// the pipes are enlarged to) so a fast writer is not woken for every 4 KiB;
// the pieces handed on stay small. (Reads of 64 KiB made 256 MB of output
// 1.3 to 1.4 times slower on the development machine.)
//
// `onTimeout`, when given, is asked how long poll may wait (milliseconds, -1
// for ever) before every wait and is called when that wait ran out; it
// answers false to stop reading at once (streams still open are given up).
// Reading also stops at once, answering false, when `stopFd` (when not -1)
// becomes readable; otherwise the answer is true. Once `exitFd` (when not
// -1; readable when the shell has ended) is readable, reading goes on for
// kAfterExitSettle at most unless the timeout was reached meanwhile: the
// streams still open then are given up (left open, answering true).
struct NoTimeout {
    int waitMilliseconds() const { return -1; }
    bool expired() const { return true; }
    bool reached() const { return false; }
};

constexpr size_t kReadSize = 1024 * 1024;

// How long a command's output is still read after its shell has ended:
// what the shell and its program wrote is in the pipes and read at once;
// a stream that something they left behind (a job started in the
// background) still holds open is given up after this, instead of holding
// the call until its limit.
constexpr std::chrono::milliseconds kAfterExitSettle{1000};

// The read buffer of the calling thread's runs, kept from one command to the
// next: a fresh megabyte (zero-filled, as a vector's was) cost every command
// hundreds of page faults, milliseconds on some virtual machines. A run
// started from inside a handler, while the thread's buffer is in use, gets a
// buffer of its own, never cleared either.
class ReadBuffer {
public:
    ReadBuffer() {
        if (threadBufferInUse_) {
            own_ = std::make_unique_for_overwrite<char[]>(kReadSize);
            data_ = own_.get();
            return;
        }
        threadBufferInUse_ = true;
        if (!threadBuffer_)
            threadBuffer_ = std::make_unique_for_overwrite<char[]>(kReadSize);
        data_ = threadBuffer_.get();
    }
    ~ReadBuffer() {
        if (!own_)
            threadBufferInUse_ = false;
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    char* data() const { return data_; }
    static constexpr size_t size() { return kReadSize; }

private:
    static thread_local std::unique_ptr<char[]> threadBuffer_;
    static thread_local bool threadBufferInUse_;
    std::unique_ptr<char[]> own_;
    char* data_ = nullptr;
};

thread_local std::unique_ptr<char[]> ReadBuffer::threadBuffer_;
thread_local bool ReadBuffer::threadBufferInUse_ = false;

template <typename OnPiece, typename Timeout = NoTimeout>
bool pumpStreams(Stream (&streams)[2], OnPiece&& onPiece, Timeout&& timeout = NoTimeout{}, int stopFd = -1,
                 int exitFd = -1) {
    ReadBuffer buffer;
    for (Stream& stream : streams)
        if (stream.open)
            ::fcntl(stream.file->fd(), F_SETPIPE_SZ, static_cast<int>(kReadSize));
    std::optional<std::chrono::steady_clock::time_point> exited;
    for (;;) {
        pollfd fds[4];
        int indexOf[2];
        nfds_t count = 0;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].open) {
                fds[count] = pollfd{streams[i].file->fd(), POLLIN, 0};
                indexOf[count] = i;
                ++count;
            }
        }
        if (count == 0)
            return true;
        const nfds_t streamCount = count;
        const nfds_t stopAt = count;
        if (stopFd >= 0)
            fds[count++] = pollfd{stopFd, POLLIN, 0};
        const nfds_t exitAt = count;
        if (exitFd >= 0 && !exited)
            fds[count++] = pollfd{exitFd, POLLIN, 0};
        // Time that is up counts also while the streams never fall silent
        // (a command that writes without end).
        if (timeout.waitMilliseconds() == 0 && !timeout.expired())
            return true;
        int wait = timeout.waitMilliseconds();
        if (exited && !timeout.reached()) {
            // The shell has ended by itself: what it wrote is read at once; a
            // stream that something it left behind still holds is given up.
            // (Once a limit is reached, the end of the whole session takes
            // its course instead.)
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *exited + kAfterExitSettle - std::chrono::steady_clock::now());
            if (left <= std::chrono::milliseconds::zero())
                return true;
            wait = wait < 0 ? static_cast<int>(left.count()) : std::min(wait, static_cast<int>(left.count()));
        }
        const int ready = ::poll(fds, count, wait);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            TarveloLib::throwSystemError("ShellCommand", "pumpStreams(streams:onPiece:)", 1);
        }
        if (ready == 0) {
            if (!timeout.expired())
                return true;
            continue;
        }
        if (stopFd >= 0 && fds[stopAt].revents != 0)
            return false;
        if (count > exitAt && fds[exitAt].revents != 0)
            exited = std::chrono::steady_clock::now();
        for (nfds_t k = 0; k < streamCount; ++k) {
            if (fds[k].revents == 0)
                continue;
            const int index = indexOf[k];
            ssize_t got = ::read(fds[k].fd, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                // The stream is broken: stop reading it; the command is
                // still judged by its status.
                streams[index].open = false;
                onPiece(index, buffer.data(), 0);
                continue;
            }
            if (got == 0) {
                streams[index].open = false;
                onPiece(index, buffer.data(), 0);
                continue;
            }
            for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(kPieceSize))
                onPiece(index, buffer.data() + at, std::min(kPieceSize, static_cast<size_t>(got - at)));
        }
    }
}

// Waits for the child and answers its status: the exit code, or 128 + the
// signal number (and the signal in `signal`) for a child ended by a signal.
int waitForChild(SysProcess& process, int& signal) {
    signal = 0;
    int status = 0;
    pid_t pid = process.pid();
    for (;;) {
        pid_t result = ::waitpid(pid, &status, 0);
        if (result == pid)
            break;
        if (result < 0 && errno == EINTR)
            continue;
        TarveloLib::throwSystemError("SysProcess", "wait(hang:)", 217);
    }
    process.setPid(-1);
    if (WIFSIGNALED(status)) {
        signal = WTERMSIG(status);
        return 128 + signal;
    }
    return WEXITSTATUS(status);
}

// The line that says a command's program was ended by a signal, naming the
// program as the command names it ("aws was ended by signal 11
// (Segmentation fault) and could not finish."); it reads as an error line
// by itself.
std::string signalText(const std::string& command, int signal) {
    const char* name = ::strsignal(signal);
    return TarveloLib::pathLastComponent(File(command).path()) + std::string(kEndedBySignal) + std::to_string(signal) +
           (name != nullptr ? std::string(" (") + name + ")" : "") + " and could not finish.";
}

// The folder the shell is to enter, checked before the shell starts: when
// it cannot be entered the command fails saying so (the shell's own words,
// "git: cd: /a: No such file or directory", would read as the program's).
void checkWorkingFolder(const std::optional<std::string>& workingFolder) {
    if (!workingFolder)
        return;
    const std::string folder = TarveloLib::detail::expandingTilde(*workingFolder);
    struct stat status{};
    if (::stat(folder.c_str(), &status) != 0)
        TarveloLib::throwFileError("ShellCommand", "enterWorkingFolder(_:)", __LINE__, folder);
    if (!S_ISDIR(status.st_mode)) {
        errno = ENOTDIR;
        TarveloLib::throwFileError("ShellCommand", "enterWorkingFolder(_:)", __LINE__, folder);
    }
    if (::access(folder.c_str(), X_OK) != 0)
        TarveloLib::throwFileError("ShellCommand", "enterWorkingFolder(_:)", __LINE__, folder);
}

// A command's environment: PATH, HOME, LANG, DISABLE_AUTO_UPDATE, then the
// extra pairs.
Environment environmentWith(const std::string& path, const ExtraEnvironment& extraEnvironment) {
    Environment environment{
        {"PATH", path},
        {"HOME", homeFolder()},
        {"LANG", kLanguage.value()},
        {"DISABLE_AUTO_UPDATE", "true"},
    };
    for (const auto& pair : extraEnvironment)
        environment.push_back(pair);
    return environment;
}

// The PATH for a command and, when the login shell did not tell it in
// time, the sentence that says so (see learnPath below).
struct LearnedAnswer {
    std::string path;
    std::string problem;
};
LearnedAnswer learnPath(std::chrono::milliseconds within);
TarveloError timeLimitError(const std::string& command, std::chrono::milliseconds limit, bool leftRunning,
                            const std::string& problem);

// Starts the login shell for a command; its standard input is closed at once.
// With a time limit, the PATH probe gets no more than the limit (counted from
// `started`), and a command whose limit the probe used up is not started: it
// fails as at its limit. `problem` receives the PATH probe's sentence, if any.
// The script prints `marker` on both streams before the program starts.
// The shell starts in the working folder ("~" expanded) or, without one, in
// a new empty folder of its own, which `emptyFolder` receives and which must
// outlive the command: never in the application's own folder, which a
// login PATH may name (an empty entry, a trailing colon, ".").
std::unique_ptr<SysProcess> startShell(const std::string& command, const std::vector<std::string>& args,
                                       const ExtraEnvironment& extraEnvironment, bool quoted,
                                       const std::optional<std::string>& workingFolder,
                                       std::optional<std::chrono::milliseconds> timeLimit, Clock::time_point started,
                                       std::string& problem, const std::string& marker,
                                       std::optional<EmptyFolder>& emptyFolder) {
    checkWorkingFolder(workingFolder);
    std::string startFolder;
    if (workingFolder) {
        startFolder = TarveloLib::detail::expandingTilde(*workingFolder);
    } else {
        emptyFolder.emplace(EmptyFolder::make());
        startFolder = emptyFolder->path();
    }
    const LearnedAnswer learned = learnPath(timeLimit.value_or(std::chrono::milliseconds::max()));
    problem = learned.problem;
    if (timeLimit && std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started) >= *timeLimit)
        throw timeLimitError(command, *timeLimit, false, problem);
    Environment environment = environmentWith(learned.path, extraEnvironment);
    std::vector<std::string> arguments = shellArguments(command, args, quoted, workingFolder, marker);
    // A session of its own, so that a time limit or the quit can end the
    // command with everything it started.
    auto process =
        std::make_unique<SysProcess>(kShell.value(), arguments, environment, /*newGroup=*/true, startFolder);
    if (process->stdin())
        process->stdin()->close();
    return process;
}

} // namespace

std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    quoted.append(TarveloLib::replacingAll(text, "'", "'\\''"));
    quoted.push_back('\'');
    return quoted;
}

std::string script(const std::string& commandPath, size_t argumentCount, bool quoted,
                   const std::optional<std::string>& workingFolder) {
    std::string text;
    if (workingFolder)
        text = "cd " + shellQuoted(*workingFolder) + " && ";
    text += shellQuoted(commandPath);
    for (size_t i = 1; i <= argumentCount; ++i) {
        std::string reference = "${" + std::to_string(i) + "}";
        text += quoted ? " \"" + reference + "\"" : " " + reference;
    }
    return text;
}

namespace {

// Keeps the PATH entries that begin with "/" or "~", in their order, without
// starting another process.
constexpr const char* kAbsolutePathEntriesOnly =
    "__tarvelo_rest=\"$PATH:\"; __tarvelo_kept=; "
    "while [ -n \"$__tarvelo_rest\" ]; do "
    "__tarvelo_entry=${__tarvelo_rest%%:*}; __tarvelo_rest=${__tarvelo_rest#*:}; "
    "case $__tarvelo_entry in /*|\\~*) __tarvelo_kept=${__tarvelo_kept:+$__tarvelo_kept:}$__tarvelo_entry;; esac; "
    "done; PATH=${__tarvelo_kept:-/usr/bin:/bin}; unset __tarvelo_rest __tarvelo_kept __tarvelo_entry; ";

} // namespace

std::vector<std::string> shellArguments(const std::string& command, const std::vector<std::string>& args, bool quoted,
                                        const std::optional<std::string>& workingFolder, const std::string& marker) {
    std::string commandPath = File(command).path();
    // The folder is "~" expanded as the command is: the shell takes a quoted
    // "~" literally, while every other part of the application expands it.
    std::optional<std::string> folder;
    if (workingFolder)
        folder = TarveloLib::detail::expandingTilde(*workingFolder);
    // A configured toolchain's swift comes before any other on the PATH. The
    // login shell's start-up files may set PATH afresh (Debian's /etc/profile
    // does), so the folder is put first by the command text, after them.
    // With a marker the script is a list of its own; bash runs the program
    // in its own process (so a signal that ends the program ends the shell,
    // as the runner tells) only when the program's command ends that list
    // by itself, not after "&&".
    std::string text = marker.empty() ? script(commandPath, args.size(), quoted, folder)
                                      : (folder ? "cd " + shellQuoted(*folder) + " || exit; " : std::string()) +
                                            script(commandPath, args.size(), quoted, std::nullopt);
    if (const std::string toolchainBin = ToolchainLocator::configuredBinFolder(); !toolchainBin.empty())
        text = "PATH=" + shellQuoted(toolchainBin) + ":\"$PATH\"; " + text;
    // Of the PATH the start-up files left, only folders named from the root
    // or from a home folder ("~", which bash expands as it searches) stay:
    // an empty entry (an unset variable between two colons, a colon at an
    // end), "." or another relative entry names the command's working
    // folder, and a program lying there (one a clone brought into a project
    // folder) would run in the real tool's place. No entry left: the
    // system's own folders, since an empty PATH names the working folder.
    if (!marker.empty())
        text = std::string(kAbsolutePathEntriesOnly) + text;
    // Whatever the start-up files printed comes before this line on each
    // stream; the program's output after it.
    if (!marker.empty())
        text = "builtin printf '%s\\n' " + shellQuoted(marker) + "; builtin printf '%s\\n' " + shellQuoted(marker) +
               " >&2; " + text;
    std::vector<std::string> arguments{"--login", "-ci", text, commandPath};
    arguments.insert(arguments.end(), args.begin(), args.end());
    return arguments;
}

Environment commandEnvironment(const ExtraEnvironment& extraEnvironment) {
    return environmentWith(learnPath(std::chrono::milliseconds::max()).path, extraEnvironment);
}

namespace {

// Removes the notices in place; the text is left alone (not even copied)
// when it holds none.
void removeJobControlNotices(std::string& text) {
    // Views of literals, not strings: commands may still be running on
    // background threads while the process ends and destroys its statics.
    static constexpr std::string_view fixedNotices[] = {
        "bash: no job control in this shell\n",
        "sh: no job control in this shell\n",
    };
    static constexpr std::string_view groupStart = "bash: cannot set terminal process group (";
    static constexpr std::string_view groupEnd = "): Inappropriate ioctl for device\n";

    if (text.find("job control") == std::string::npos && text.find(groupStart) == std::string::npos)
        return;
    // "bash: cannot set terminal process group (<number>): ..."
    for (size_t at = 0; (at = text.find(groupStart, at)) != std::string::npos;) {
        size_t digits = at + groupStart.size();
        size_t end = digits;
        if (end < text.size() && text[end] == '-')
            ++end;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9')
            ++end;
        if (end > digits && text.compare(end, groupEnd.size(), groupEnd) == 0)
            text.erase(at, end + groupEnd.size() - at);
        else
            at += groupStart.size();
    }
    for (std::string_view notice : fixedNotices)
        for (size_t at = 0; (at = text.find(notice, at)) != std::string::npos;)
            text.erase(at, notice.size());
}

} // namespace

std::string removingJobControlNotices(const std::string& text) {
    std::string result = text;
    removeJobControlNotices(result);
    return result;
}

void setNonBlocking(File& file) {
    if (!file.isOpen())
        return;
    int flags = ::fcntl(file.fd(), F_GETFL);
    if (flags < 0)
        return;
    ::fcntl(file.fd(), F_SETFL, flags | O_NONBLOCK);
}

namespace {

// What the PATH probe's shell answered.
struct ProbeAnswer {
    enum class Outcome {
        answered,    // a list of folders between the markers
        ranOut,      // ended at its time limit
        flooded,     // ended for printing more than kStartupOutputLimit
        failed,      // ended with a status other than 0
        unanswered,  // ended well without the markers' answer
        notFolders,  // answered something that is not a list of folders
        notStarted,  // the shell could not be started or followed
    };
    Outcome outcome = Outcome::notStarted;
    std::string path;  // answered: the PATH
    int status = 0;    // failed: the shell's exit status
    std::string said;  // notFolders: what it answered; notStarted: the error
};

// The probe's shell: $SHELL, or /bin/bash; "-ci" for zsh, "-cl" for any other.
std::pair<std::string, std::string> probeShell() {
    std::string shell = "/bin/bash";
    if (const char* value = std::getenv("SHELL"); value != nullptr && value[0] != '\0')
        shell = value;
    return {shell, TarveloLib::pathLastComponent(shell) == "zsh" ? "-ci" : "-cl"};
}

// What the probe's shell runs: the PATH between two copies of the marker,
// so that nothing the start-up files print can be taken for it.
std::string probeScript(const std::string& marker) {
    return "printf '%s%s%s\\n' " + shellQuoted(marker) + " \"$PATH\" " + shellQuoted(marker);
}

// Whether a PATH is a list of folders: not empty, no longer than
// kLongestPath, no control character (a line break says that more than the
// PATH was taken), and each entry a path from the root or the home folder
// ("~"), or empty.
bool isFolderList(std::string_view path) {
    if (path.empty() || path.size() > kLongestPath)
        return false;
    for (const char c : path)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    for (size_t start = 0; start <= path.size();) {
        const size_t end = std::min(path.find(':', start), path.size());
        if (end > start && path[start] != '/' && path[start] != '~')
            return false;
        start = end + 1;
    }
    return true;
}

// Runs the shell to tell its PATH, within `limit` (defined below, beside
// the deadline and the end at quit it uses).
ProbeAnswer runProbe(const std::string& shell, const std::string& option, const SysProcess::Environment& environment,
                     std::chrono::milliseconds limit);

// Asks the login shell for its PATH now, within `limit`.
ProbeAnswer probePath(std::chrono::milliseconds limit) {
    const auto [shell, option] = probeShell();
    SysProcess::Environment environment{
        {"HOME", homeFolder()},
        {"LANG", kLanguage.value()},
        {"DISABLE_AUTO_UPDATE", "true"},
    };
    try {
        return runProbe(shell, option, environment, limit);
    } catch (const std::exception&) {
        std::cout << "Error thrown while echoing $PATH: " << errorDetails(std::current_exception()) << "\n"
                  << std::flush;
        ProbeAnswer answer;
        answer.said = errorSentence(std::current_exception());
        return answer;
    }
}

// The PATH the application itself was started with, for when the login
// shell does not tell its own in time; fallbackPath when it has none.
std::string ownPath() {
    const char* value = std::getenv("PATH");
    return value != nullptr && value[0] != '\0' ? std::string(value) : std::string(fallbackPath);
}

// The start-up files the probe's shell reads from the home folder, as the
// user would look for them: bash reads the first of .bash_profile,
// .bash_login and .profile; zsh (asked interactively) .zshenv and .zshrc;
// other shells .profile. "/etc/profile" when none of them is there.
std::string startupFilesText(const std::string& shell, const std::string& home) {
    const std::string name = TarveloLib::pathLastComponent(shell);
    std::vector<std::string> candidates;
    bool firstOnly = false;
    if (name == "bash") {
        candidates = {"/.bash_profile", "/.bash_login", "/.profile"};
        firstOnly = true;
    } else if (name == "zsh") {
        candidates = {"/.zshenv", "/.zshrc"};
    } else {
        candidates = {"/.profile"};
    }
    std::vector<std::string> found;
    for (const std::string& candidate : candidates) {
        struct stat status;
        if (::stat((home + candidate).c_str(), &status) == 0) {
            found.push_back(home + candidate);
            if (firstOnly)
                break;
        }
    }
    if (found.empty())
        return "\"/etc/profile\"";
    std::string text;
    for (size_t index = 0; index < found.size(); ++index)
        text += (index == 0 ? "" : " or ") + ("\"" + found[index] + "\"");
    return text;
}

std::string limitText(std::chrono::milliseconds limit);

std::chrono::milliseconds pathTimeLimit() {
    return std::chrono::seconds(std::max<int64_t>(1, kPathTimeLimit.intValue()));
}

// How the probe asks, for its sentences: "/bin/bash -cl".
std::string probeText() {
    const auto [shell, option] = probeShell();
    return "\"" + shell + " " + option + "\"";
}

// The sentence for a PATH probe that did not finish within `limit`: the
// probe's own limit, or less when the command that asked had less time left
// (then the setting is named as the probe's limit, not as the one reached).
std::string ranOutSentence(std::chrono::milliseconds limit) {
    const auto [shell, option] = probeShell();
    const std::string setting = Settings::limitSettingText(kPathTimeLimit.name()) + ".";
    return "The login shell's start-up file " + startupFilesText(shell, homeFolder()) + " did not finish within " +
           limitText(limit) + " when the application asked for the PATH (" + probeText() +
           "), so commands run with the application's own PATH. Every command starts in a login "
           "shell that reads this file: look in it for a command that waits (for a terminal, input or a network "
           "share). " +
           (limit < pathTimeLimit() ? "That was all the time the command had left; the probe's own limit, " +
                                          limitText(pathTimeLimit()) + ", is " + setting
                                    : "The limit is " + setting);
}

// The sentence for a probe that ended without a PATH for another reason.
std::string noPathSentence(const ProbeAnswer& answer) {
    const auto [shell, option] = probeShell();
    const std::string file = startupFilesText(shell, homeFolder());
    const std::string fallingBack = ", so commands run with the application's own PATH. ";
    switch (answer.outcome) {
    case ProbeAnswer::Outcome::flooded:
        return "The login shell's start-up file " + file + " printed more than " + startupLimitText() +
               " when the application asked for the PATH (" + probeText() + ")" + fallingBack +
               "Every command starts in a login shell that reads this file: look in it for a command that prints "
               "without end.";
    case ProbeAnswer::Outcome::failed:
        return "The login shell (" + probeText() + ") ended with status " + std::to_string(answer.status) +
               " before it told the PATH" + fallingBack + "Look in its start-up file " + file +
               " for a command that fails or ends the shell.";
    case ProbeAnswer::Outcome::unanswered:
        return "The login shell (" + probeText() + ") did not tell the PATH when the application asked for it" +
               fallingBack + "Look in its start-up file " + file +
               " for a command that ends the shell early or hides what it prints.";
    case ProbeAnswer::Outcome::notFolders:
        return "The login shell (" + probeText() + ") answered a PATH that is not a list of folders (\"" +
               TarveloLib::elidedForDisplay(TarveloLib::visibleText(answer.said)) + "\")" + fallingBack +
               "Look in its start-up file " + file + " for where PATH is set.";
    case ProbeAnswer::Outcome::notStarted:
        return "The login shell \"" + shell + "\" could not be started to ask for the PATH (" + answer.said + ")" +
               fallingBack + "Check the SHELL the application was started with.";
    case ProbeAnswer::Outcome::answered:
    case ProbeAnswer::Outcome::ranOut:
        break;
    }
    return {};
}

// What a learned PATH was learned under: the shell, the home folder, the
// toolchain setting and the start-up files in the home folder that login
// shells read (each as inode, size and modification time; zero when
// missing).
// Any difference means the PATH is asked for again.
struct PathConditions {
    std::string shell;
    std::string home;
    std::string toolchain;
    struct FileStamp {
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified = 0;
        bool operator==(const FileStamp&) const = default;
    };
    std::array<FileStamp, 6> startupFiles{};

    bool operator==(const PathConditions&) const = default;

    static PathConditions now() {
        static constexpr const char* names[] = {"/.bash_profile", "/.bash_login", "/.profile",
                                                "/.zshenv",       "/.zprofile",   "/.zshrc"};
        static_assert(std::size(names) == std::tuple_size_v<decltype(startupFiles)>);
        PathConditions conditions;
        if (const char* value = std::getenv("SHELL"))
            conditions.shell = value;
        conditions.home = homeFolder();
        conditions.toolchain = ToolchainLocator::toolchainDirectorySetting().value();
        for (size_t i = 0; i < std::size(names); ++i) {
            struct stat status;
            if (::stat((conditions.home + names[i]).c_str(), &status) == 0)
                conditions.startupFiles[i] = {status.st_ino, status.st_size,
                                              int64_t(status.st_mtim.tv_sec) * 1'000'000'000 +
                                                  status.st_mtim.tv_nsec};
        }
        return conditions;
    }
};

// The PATH learned for the session, shared by every thread, under
// `valueLock`, which is held only for moments (never while a shell runs), so
// a thread that merely forgets the answer (the GUI thread) never waits for a
// shell. One thread probes at a time for the same conditions: the others
// that need the PATH wait for its answer instead of starting shells of their
// own, each no longer than its own time allows (the probe itself ends at its
// limit, so none waits past that either).
struct ProbeInFlight {
    PathConditions conditions;
    bool done = false;
    LearnedAnswer answer;
};

struct LearnedPath {
    std::mutex valueLock;
    std::condition_variable probed;
    std::optional<std::string> path;
    // For a PATH that stands in for the login shell's (the probe ran out):
    // the sentence that says so, and when to ask the shell again.
    std::string problem;
    Clock::time_point askAgainAt;
    PathConditions conditions;
    uint64_t generation = 0;  // counts forgetting, so an answer begun before is not kept
    std::shared_ptr<ProbeInFlight> inFlight;
};

LearnedPath& learnedPath() {
    // Never destroyed: commands may still run on background threads while
    // the process ends.
    static LearnedPath* const shared = new LearnedPath;
    return *shared;
}

// The PATH for a command that may wait no longer than `within` for it: the
// learned one, or the answer of a probe under way, or of a new probe. A
// probe that ran out (or a wait for another thread's probe that did) gives
// the application's own PATH and the sentence naming the start-up file; that
// answer is kept for a while, so that a start-up file that hangs costs the
// probe's limit once, not at every command (one that the caller's limit cut
// short is kept only for callers with no time left to ask).
LearnedAnswer learnPath(std::chrono::milliseconds within) {
    LearnedPath& learned = learnedPath();
    const PathConditions conditions = PathConditions::now();
    const std::chrono::milliseconds limit = std::min(within, pathTimeLimit());
    const Clock::time_point deadline = Clock::now() + limit;
    std::unique_lock<std::mutex> lock(learned.valueLock);
    // A caller with no time left takes what is known without asking.
    if (learned.path && learned.conditions == conditions &&
        (learned.problem.empty() || Clock::now() < learned.askAgainAt || limit <= std::chrono::milliseconds::zero()))
        return {*learned.path, learned.problem};
    if (limit <= std::chrono::milliseconds::zero())
        return {ownPath(), {}};
    if (const std::shared_ptr<ProbeInFlight> probe = learned.inFlight;
        probe && probe->conditions == conditions) {
        if (learned.probed.wait_until(lock, deadline, [&] { return probe->done; }))
            return probe->answer;
        // The sentence looks at the home folder's start-up files, which may
        // lie on a share that does not answer: never under the lock.
        lock.unlock();
        return {ownPath(), ranOutSentence(limit)};
    }
    auto mine = std::make_shared<ProbeInFlight>();
    mine->conditions = conditions;
    learned.inFlight = mine;
    const uint64_t generation = learned.generation;
    lock.unlock();

    using Outcome = ProbeAnswer::Outcome;
    const ProbeAnswer answer = probePath(limit);
    LearnedAnswer result{answer.path, {}};
    if (answer.outcome == Outcome::ranOut)
        result = {ownPath(), ranOutSentence(limit)};
    else if (answer.outcome != Outcome::answered)
        result = {ownPath(), noPathSentence(answer)};

    lock.lock();
    const bool newProblem = !result.problem.empty() && result.problem != learned.problem;
    if (learned.generation == generation) {
        learned.path = result.path;
        learned.problem = result.problem;
        // A start-up file that hangs or prints without end costs its time
        // once a minute, not at every command; a probe that the caller's own
        // limit cut short, or that failed otherwise, is asked again by the
        // next caller that has the time.
        const bool costly = answer.outcome == Outcome::flooded ||
                            (answer.outcome == Outcome::ranOut && limit >= pathTimeLimit());
        learned.askAgainAt = Clock::now() + (costly ? Clock::duration(kAskAgainAfterRunOut) : Clock::duration::zero());
        learned.conditions = conditions;
    }
    mine->done = true;
    mine->answer = result;
    if (learned.inFlight == mine)
        learned.inFlight.reset();
    learned.probed.notify_all();
    lock.unlock();
    if (newProblem)
        std::cout << result.problem << "\n" << std::flush;
    return result;
}

} // namespace

std::string probeLoginShellPath() {
    const ProbeAnswer answer = probePath(pathTimeLimit());
    return answer.outcome == ProbeAnswer::Outcome::answered ? answer.path : ownPath();
}

std::string loginShellPath() {
    return learnPath(pathTimeLimit()).path;
}

std::string loginShellPath(std::chrono::milliseconds within) {
    return learnPath(within).path;
}

std::string loginStartupProblem() {
    LearnedPath& learned = learnedPath();
    std::lock_guard<std::mutex> guard(learned.valueLock);
    return learned.path ? learned.problem : std::string();
}

void forgetLoginShellPath() {
    LearnedPath& learned = learnedPath();
    std::lock_guard<std::mutex> guard(learned.valueLock);
    learned.path.reset();
    learned.problem.clear();
    // A probe under way is not waited for: its answer is from before.
    learned.inFlight.reset();
    ++learned.generation;
}

std::string relearnLoginShellPath() {
    forgetLoginShellPath();
    return loginShellPath();
}

namespace {

// Ends a process group whose time is up (its time limit, or none left at
// quit): SIGTERM at the limit, SIGKILL a grace later, and after `settle`
// more (one more grace unless given) expired() answers false, so reading
// stops even when something that left the group still holds the pipes open.
class GroupDeadline {
public:
    using Clock = std::chrono::steady_clock;

    GroupDeadline(pid_t group, std::chrono::milliseconds limit, std::chrono::milliseconds grace,
                  std::optional<std::chrono::milliseconds> settle = std::nullopt)
        : group_(group), grace_(grace), settle_(settle.value_or(grace)), next_(after(limit)) {}

    int waitMilliseconds() const {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - Clock::now()).count();
        return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }

    bool expired() {
        if (Clock::now() < next_)
            return true;
        switch (stage_) {
        case 0:
            ::kill(-group_, SIGTERM);
            break;
        case 1:
            ::kill(-group_, SIGKILL);
            break;
        default:
            return false;
        }
        ++stage_;
        next_ = Clock::now() + (stage_ == 2 ? settle_ : grace_);
        return true;
    }

    bool reached() const { return stage_ > 0; }

    // Ends the group now, as if its time were up (SIGTERM now, SIGKILL a
    // grace later); nothing when that is under way already.
    void endNow() {
        if (stage_ == 0) {
            next_ = Clock::now();
            expired();
        }
    }

private:
    // Now plus the limit; a limit beyond the clock's range waits as long as
    // the clock can count, it never wraps round to a time already past.
    static Clock::time_point after(std::chrono::milliseconds limit) {
        const Clock::time_point now = Clock::now();
        const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
        if (limit >= room)
            return Clock::time_point::max();
        return now + std::max(limit, std::chrono::milliseconds::zero());
    }

    pid_t group_;
    std::chrono::milliseconds grace_;
    std::chrono::milliseconds settle_;
    Clock::time_point next_;
    int stage_ = 0;
};

// The commands running now, for the end at quit. Every command's shell
// leads a session of its own, so that signalling its group reaches whatever
// the command started. A session is listed from its start until its shell
// has exited, and taken off before the shell is reaped, so its number is
// never signalled once it may belong to another process.
struct QuitEnding {
    std::mutex mutex;
    bool ending = false;
    std::set<pid_t> sessions;
    // Readable from the end at quit on (one byte, never read but by
    // reopenForTests): every run polls it beside its streams.
    int wake[2] = {-1, -1};
};

QuitEnding& quitEnding() {
    // Never destroyed: commands may still run on background threads while
    // the process ends.
    static QuitEnding* const shared = [] {
        auto* made = new QuitEnding;
        if (::pipe2(made->wake, O_CLOEXEC | O_NONBLOCK) != 0)
            made->wake[0] = made->wake[1] = -1;
        return made;
    }();
    return *shared;
}

// Whether the shell has exited, without reaping it. A wait that fails for
// another reason than an interruption counts as exited: reaping reports it.
bool shellHasExited(pid_t shell) {
    siginfo_t info{};
    const int result = ::waitid(P_PID, static_cast<id_t>(shell), &info, WEXITED | WNOHANG | WNOWAIT);
    return (result == 0 && info.si_pid == shell) || (result < 0 && errno != EINTR);
}

bool endingNow(QuitEnding& shared) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.ending;
}

// How long a command's session has between SIGTERM and SIGKILL at quit, and
// after its time limit.
constexpr std::chrono::milliseconds kQuitGrace{1000};
constexpr std::chrono::milliseconds kTimeLimitGrace{2000};
// How long reading goes on after SIGKILL at a limit: the pipes of a killed
// group close at once, so a stream still open after this is held by
// something outside the session, which no signal of the run reaches.
constexpr std::chrono::milliseconds kAfterKillSettle{500};

TarveloError endedAtQuitError(const std::string& command, bool started) {
    const std::string program = File(command).path();
    return TarveloError::systemError(endedAtQuitStatus,
                                     program + (started ? " was ended" : " was not started") +
                                         " because the application is quitting.",
                                     program);
}

// Lists a command's session while it runs. A session started while the end
// at quit is under way gets its SIGTERM here.
class ListedSession {
public:
    explicit ListedSession(pid_t session) : shared_(quitEnding()), session_(session) {
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.sessions.insert(session_);
        if (shared_.ending)
            ::kill(-session_, SIGTERM);
    }
    ~ListedSession() { remove(); }
    ListedSession(const ListedSession&) = delete;
    ListedSession& operator=(const ListedSession&) = delete;

    // Takes the session off the list (once its shell has exited).
    void remove() {
        if (session_ <= 0)
            return;
        std::lock_guard<std::mutex> lock(shared_.mutex);
        shared_.sessions.erase(session_);
        session_ = -1;
    }

    int stopFd() const { return shared_.wake[0]; }

    // Waits until the shell has exited, without reaping it, and takes its
    // session off the running list. From the end at quit on, its session
    // gets SIGTERM and, when still there after the grace, SIGKILL. Answers
    // whether the end at quit signalled it here.
    bool awaitExit(pid_t shell) {
        // Readable once the shell has exited (where the kernel offers it;
        // otherwise short waits that grow).
        const int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, shell, 0));
        const bool signalled = awaitExit(shell, exitFd);
        if (exitFd >= 0)
            ::close(exitFd);
        remove();
        return signalled;
    }

private:
    bool awaitExit(pid_t shell, int exitFd) {
        // Started when the end at quit is first seen, with no time left.
        std::optional<GroupDeadline> quitDeadline;
        bool signalled = false;
        int pause = 1;
        for (;;) {
            if (shellHasExited(shell))
                return signalled;
            const bool ending = endingNow(shared_);
            if (ending) {
                signalled = true;
                if (!quitDeadline)
                    quitDeadline.emplace(shell, std::chrono::milliseconds::zero(), kQuitGrace);
                // Past SIGKILL it answers false; the wait still lasts until
                // the shell has exited.
                quitDeadline->expired();
            }
            // The end at quit wakes the wait at once; while ending, the
            // grace is counted in short steps.
            pollfd wakes[2] = {{exitFd, POLLIN, 0}, {ending ? -1 : shared_.wake[0], POLLIN, 0}};
            ::poll(wakes, 2, ending ? 10 : exitFd >= 0 ? -1 : pause);
            pause = std::min(pause * 2, 100);
        }
    }

    QuitEnding& shared_;
    pid_t session_;
};

ProbeAnswer runProbe(const std::string& shell, const std::string& option, const SysProcess::Environment& environment,
                     std::chrono::milliseconds limit) {
    // A session of its own, listed for the end at quit, so that its limit
    // and the quit end the shell with whatever its start-up files started.
    const std::string marker = newMarker("path");
    // The user's start-up files run in an empty folder of the probe's own,
    // never in the application's: one may run a program by a bare name.
    const EmptyFolder emptyFolder = EmptyFolder::make();
    SysProcess process(shell, {option, probeScript(marker)}, environment, /*newGroup=*/true, emptyFolder.path());
    if (process.stdin())
        process.stdin()->close();
    ListedSession listed(process.pid());
    // Nothing of the probe needs tidying up: at its limit it is killed.
    GroupDeadline deadline(process.pid(), limit, std::chrono::milliseconds::zero());
    const ExitWatch shellExit(process.pid());
    Stream streams[2] = {{process.stdout(), process.stdout() != nullptr},
                         {process.stderr(), process.stderr() != nullptr}};
    // Of standard output only what follows the first marker is kept, and of
    // that no more than a PATH can be; standard error is read only so that
    // chatty start-up files cannot block the shell. Everything counts
    // against kStartupOutputLimit.
    MarkedStart opening(marker);
    std::string answer;
    size_t printed = 0;
    bool flooded = false;
    const size_t room = kLongestPath + marker.size() + 1;
    pumpStreams(
        streams,
        [&](int index, const char* data, size_t size) {
            if (flooded)
                return;
            printed += size;
            if (printed > kStartupOutputLimit) {
                flooded = true;
                deadline.endNow();
                return;
            }
            if (index != 0 || size == 0 || answer.size() >= room)
                return;
            std::string_view piece(data, size);
            if (!opening.found())
                piece = opening.take(piece).after;
            if (opening.found())
                answer.append(piece.substr(0, room - answer.size()));
        },
        deadline, listed.stopFd(), shellExit.fd());
    listed.awaitExit(process.pid());
    int signal = 0;
    const int status = waitForChild(process, signal);
    using Outcome = ProbeAnswer::Outcome;
    ProbeAnswer result;
    if (flooded)
        result.outcome = Outcome::flooded;
    else if (deadline.reached())
        result.outcome = Outcome::ranOut;
    else if (status != 0) {
        result.outcome = Outcome::failed;
        result.status = status;
    } else if (const size_t closing = answer.find(marker); !opening.found() || closing == std::string::npos) {
        result.outcome = answer.size() >= room ? Outcome::notFolders : Outcome::unanswered;
        result.said = answer.substr(0, kLongestPath);
    } else {
        OutputDecoder decoder;
        std::string path = decoder.decode(answer.data(), closing) + decoder.finish();
        result.outcome = isFolderList(path) ? Outcome::answered : Outcome::notFolders;
        (result.outcome == Outcome::answered ? result.path : result.said) = std::move(path);
    }
    return result;
}

std::string limitText(std::chrono::milliseconds limit) {
    auto count = limit.count();
    if (count % 1000 == 0)
        return std::to_string(count / 1000) + " s";
    return std::to_string(count) + " ms";
}

// Said of a run ended at a limit when something it started outside its
// session still held its output as reading stopped.
constexpr std::string_view kLeftRunning = "; something it started left its session and may still be running";

// The error of a command ended at its time limit; `leftRunning` when
// something outside its session still held its output; `problem`, the PATH
// probe's sentence when the login shell did not tell its PATH in time, is
// added (the command's own login shell reads the same file).
TarveloError timeLimitError(const std::string& command, std::chrono::milliseconds limit, bool leftRunning,
                            const std::string& problem) {
    return TarveloError::systemError(timedOutStatus, "Time limit of " + limitText(limit) + " reached: " + command +
                                                         " was ended" + (leftRunning ? std::string(kLeftRunning) : "") +
                                                         (problem.empty() ? "" : ". " + problem));
}

// The error of a command ended for writing more than its output limit.
TarveloError outputLimitError(const std::string& command, size_t limit, bool leftRunning) {
    return TarveloError::systemError(outputLimitStatus, "Output limit of " + std::to_string(limit) +
                                                            " bytes reached: " + command + " was ended" +
                                                            (leftRunning ? std::string(kLeftRunning) : ""));
}

// What is left of a time limit (none: as long as the clock counts) after
// what the start took since `started` (the PATH probe).
std::chrono::milliseconds timeLeft(std::optional<std::chrono::milliseconds> timeLimit, Clock::time_point started) {
    if (!timeLimit)
        return std::chrono::milliseconds::max();
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    return std::max(*timeLimit - spent, std::chrono::milliseconds::zero());
}

// What a run keeps of its output against its output limit (none: all of
// it). The piece that passes the limit is cut to what was left and ends the
// run's session; nothing after it is kept.
class OutputBudget {
public:
    explicit OutputBudget(std::optional<size_t> limit) : limit_(limit) {}

    // How much of a piece of `size` bytes is kept. `deadline` is the run's.
    size_t admit(size_t size, GroupDeadline& deadline) {
        if (!limit_)
            return size;
        if (over_)
            return 0;
        if (size > *limit_ - kept_) {
            size = *limit_ - kept_;
            over_ = true;
            deadline.endNow();
        }
        kept_ += size;
        return size;
    }

    bool over() const { return over_; }
    bool limited() const { return limit_.has_value(); }

private:
    std::optional<size_t> limit_;
    size_t kept_ = 0;
    bool over_ = false;
};

// What the login shell's start-up files print on a command's two streams,
// told from the command's own output by the marker line the command's
// script prints on both before its program starts. Counted against
// kStartupOutputLimit: past it, the session is ended.
class StartupOutput {
public:
    StartupOutput(const std::string& markerLine, GroupDeadline& deadline)
        : streams_{MarkedStart(markerLine), MarkedStart(markerLine)}, deadline_(deadline) {}

    // Takes a piece of stream `index` (0 standard output, 1 standard error;
    // size 0 ends the stream): answers the start-up files' part of it and
    // leaves the command's part in `data` and `size`.
    std::string split(int index, const char*& data, size_t& size) {
        std::string before;
        if (flooded_) {
            // The session is being ended: nothing more is the command's.
            size = 0;
            return before;
        }
        if (size == 0) {
            before = streams_[index].finish();
        } else {
            MarkedStart::Split split = streams_[index].take(std::string_view(data, size));
            before = std::move(split.before);
            data = split.after.data();
            size = split.after.size();
        }
        if (!before.empty() && !flooded_) {
            printed_ += before.size();
            if (printed_ > kStartupOutputLimit) {
                flooded_ = true;
                deadline_.endNow();
            }
        }
        return flooded_ ? std::string() : before;
    }

    // The start-up files printed more than kStartupOutputLimit.
    bool flooded() const { return flooded_; }

private:
    MarkedStart streams_[2];
    GroupDeadline& deadline_;
    size_t printed_ = 0;
    bool flooded_ = false;
};


// The error of a command whose login shell's start-up files printed more
// than kStartupOutputLimit before its program started.
TarveloError startupFloodError(const std::string& command, bool leftRunning) {
    return TarveloError::apiError(
        "The login shell's start-up file " + startupFilesText(kShell.value(), homeFolder()) + " printed more than " +
        startupLimitText() + " before " + TarveloLib::pathLastComponent(File(command).path()) +
        " could start, so it was ended" +
        (leftRunning ? std::string(kLeftRunning) : std::string(", with everything it had started")) +
        ". Every command starts in a login shell that reads this file: look in it for a command that prints "
        "without end.");
}

} // namespace

bool endedAtTimeLimit(const TarveloError& error) {
    return error.kind() == TarveloError::Kind::systemError && error.code() == timedOutStatus &&
           error.message().rfind("Time limit of ", 0) == 0;
}

bool endedAtOutputLimit(const TarveloError& error) {
    return error.kind() == TarveloError::Kind::systemError && error.code() == outputLimitStatus &&
           error.message().rfind("Output limit of ", 0) == 0;
}

bool leftSomethingRunning(const TarveloError& error) {
    // The words follow "was ended"; the PATH probe's sentence may come after
    // them.
    return (endedAtTimeLimit(error) || endedAtOutputLimit(error)) &&
           error.message().find(" was ended" + std::string(kLeftRunning)) != std::string::npos;
}

std::string whatWasEnded(const TarveloError& error) {
    return leftSomethingRunning(error) ? std::string(kLeftRunning) : std::string(", with everything it had started");
}

bool endedBySignal(const TarveloError& error) {
    if (error.kind() != TarveloError::Kind::systemError || error.code() <= 128 || error.code() >= 256)
        return false;
    const std::string& message = error.message();
    const size_t lineEnd = std::min(message.find('\n'), message.size());
    return std::string_view(message).substr(0, lineEnd).find(kEndedBySignal) != std::string_view::npos;
}

void endAllAtQuit() {
    QuitEnding& shared = quitEnding();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.ending)
        return;
    shared.ending = true;
    for (pid_t session : shared.sessions)
        ::kill(-session, SIGTERM);
    if (shared.wake[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(shared.wake[1], &byte, 1);
    }
}

bool isEndingAtQuit() {
    return endingNow(quitEnding());
}

bool isEndedAtQuit(const std::exception_ptr& error) {
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TarveloError& failure) {
        return failure.kind() == TarveloError::Kind::systemError && failure.code() == endedAtQuitStatus;
    } catch (...) {
    }
    return false;
}

void reopenForTests() {
    QuitEnding& shared = quitEnding();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.ending = false;
    char bytes[16];
    while (shared.wake[0] >= 0 && ::read(shared.wake[0], bytes, sizeof bytes) > 0) {
    }
}

void run(const std::string& command, const std::vector<std::string>& args, const ExtraEnvironment& extraEnvironment,
         bool quoted, bool standardError, const std::optional<std::string>& workingFolder,
         const OutputHandler& handler, std::optional<std::chrono::milliseconds> timeLimit,
         std::optional<size_t> outputLimit) {
    if (isEndingAtQuit())
        throw endedAtQuitError(command, false);
    const Clock::time_point started = Clock::now();
    std::string pathProblem;
    const std::string marker = newMarker("start");
    std::optional<EmptyFolder> emptyFolder;  // outlives the shell
    std::unique_ptr<SysProcess> process = startShell(command, args, extraEnvironment, quoted, workingFolder,
                                                     timeLimit, started, pathProblem, marker, emptyFolder);
    ListedSession listed(process->pid());
    // Present also without limits: start-up files that print without end
    // end the session too.
    GroupDeadline deadline(process->pid(), timeLeft(timeLimit, started), kTimeLimitGrace, kAfterKillSettle);
    const ExitWatch shellExit(process->pid());

    const int followed = standardError ? 1 : 0;
    const bool handlerSeesErrors = standardError && handler;
    OutputDecoder decoder;
    HeadAndTail unseenErrors(kKeptErrorHead, kKeptErrorTail);  // standard error that no handler receives
    OutputBudget budget(outputLimit);  // what is kept of both streams
    StartupOutput startup(marker + "\n", deadline);

    Stream streams[2] = {{process->stdout(), process->stdout() != nullptr},
                         {process->stderr(), process->stderr() != nullptr}};
    std::string text;  // one buffer for every piece
    // The command's own output (after the marker).
    auto fromCommand = [&](int index, const char* data, size_t size) {
        if (index == followed && handler) {
            bool mayHoldNotice = true;
            if (size == 0)
                text = decoder.finish();
            else
                mayHoldNotice = decoder.decode(data, size, text);
            if (size == 0 && text.empty())
                return;  // end of the stream with nothing held back
            // What is kept is the text handed on, as decoded: a byte that is
            // not UTF-8 counts as the character that stands for it. Past the
            // limit nothing more is kept, and the session is ended.
            if (budget.limited()) {
                const size_t whole = text.size();
                text.resize(cutBetweenCharacters(text, budget.admit(whole, deadline)));
                if (text.empty() && whole > 0)
                    return;
            }
            if (mayHoldNotice)
                removeJobControlNotices(text);
            handler(text);
        } else if (index == 1 && !handlerSeesErrors) {
            if (size > 0)
                size = budget.admit(size, deadline);
            if (size > 0)
                unseenErrors.append(data, size);
        }
        // Standard output that nobody follows is read and dropped.
    };
    auto onPiece = [&](int index, const char* data, size_t size) {
        // What the start-up files printed is no part of the command's
        // output: on standard output it is dropped, on standard error it
        // stays for the error (it may say why the command could not start).
        const bool end = size == 0;
        const std::string before = startup.split(index, data, size);
        if (index == 1 && !before.empty())
            unseenErrors.append(before);
        if (size > 0 || end)
            fromCommand(index, data, size);
    };
    // Reading stops at once at quit, even when something the command started
    // outside its session still holds the streams open.
    const bool readToTheEnd = pumpStreams(streams, onPiece, deadline, listed.stopFd(), shellExit.fd());
    // A stream still open once reading stopped at a limit is held by
    // something that left the session: no signal of ours reaches it. Our
    // ends of the pipes close with the process object, so it can write no
    // more; the error says that it may still run.
    const bool leftRunning = readToTheEnd && (streams[0].open || streams[1].open);
    // A shell that ended by itself and left something holding a stream: what
    // the stream had brought is complete.
    if (readToTheEnd && !deadline.reached())
        for (int index = 0; index < 2; ++index)
            if (streams[index].open)
                onPiece(index, nullptr, 0);
    const bool signalledHere = listed.awaitExit(process->pid());

    int signal = 0;
    int status = waitForChild(*process, signal);
    // A command that ended by itself keeps its own result, even at quit.
    if (!readToTheEnd || signalledHere || (status != 0 && isEndingAtQuit()))
        throw endedAtQuitError(command, true);
    if (startup.flooded())
        throw startupFloodError(command, leftRunning);
    if (budget.over())
        throw outputLimitError(command, *outputLimit, leftRunning);
    if (timeLimit && deadline.reached())
        throw timeLimitError(command, *timeLimit, leftRunning, pathProblem);
    if (status == 0)
        return;
    // The tool's words as it wrote them, with bytes that are not UTF-8 (a
    // tool speaking another encoding) shown by their values rather than
    // replaced, and no control character that could cut a sentence short.
    std::string message = removingJobControlNotices(TarveloLib::visibleText(unseenErrors.text(), true));
    // A program ended by a signal: said first, as the cause, and the
    // tool's words after it.
    if (signal != 0)
        message = signalText(command, signal) + (message.empty() ? "" : "\n") + message;
    // The program as the shell was asked to run it (its $0), so the error's
    // reader can tell the program's own absence from other missing commands.
    throw TarveloError::systemError(status, message, File(command).path());
}

int runPolling(const std::string& command, const std::vector<std::string>& args,
               const ExtraEnvironment& extraEnvironment, bool quoted, const std::optional<std::string>& workingFolder,
               const OutputHandler& standardOutputHandler, const OutputHandler& standardErrorHandler,
               std::optional<std::chrono::milliseconds> timeLimit, std::optional<size_t> outputLimit) {
    if (isEndingAtQuit())
        throw endedAtQuitError(command, false);
    const Clock::time_point started = Clock::now();
    std::string pathProblem;
    const std::string marker = newMarker("start");
    std::optional<EmptyFolder> emptyFolder;  // outlives the shell
    std::unique_ptr<SysProcess> process = startShell(command, args, extraEnvironment, quoted, workingFolder,
                                                     timeLimit, started, pathProblem, marker, emptyFolder);
    ListedSession listed(process->pid());
    GroupDeadline deadline(process->pid(), timeLeft(timeLimit, started), kTimeLimitGrace);
    if (process->stdout())
        setNonBlocking(*process->stdout());
    if (process->stderr())
        setNonBlocking(*process->stderr());
    if (!process->isOpen())
        return -1;

    OutputDecoder decoders[2];
    const OutputHandler* handlers[2] = {&standardOutputHandler, &standardErrorHandler};
    const std::shared_ptr<File> files[2] = {process->stdout(), process->stderr()};
    int lastStatus = 0;
    OutputBudget budget(outputLimit);  // text of both streams handed on
    StartupOutput startup(marker + "\n", deadline);

    // Text of stream `index` for its handler: what the start-up files
    // printed on standard error is handed on (it may say why the command
    // could not start) in whole lines, so that the shell's job-control
    // notices among them are found whole; on standard output it is
    // dropped. The command's own output is handed on as decoded, within the
    // output limit (a byte that is not UTF-8 counts as the character that
    // stands for it).
    std::string startupErrors;  // the start of a line, held back
    auto take = [&](int index, const char* data, size_t size, std::string& text) {
        const bool end = size == 0;
        const std::string before = startup.split(index, data, size);
        if (startup.flooded()) {
            startupErrors.clear();  // the session is being ended for it
            return;
        }
        if (index == 1) {
            startupErrors += before;
            // All of it once the command's output begins or the stream ends.
            size_t lineEnd = startupErrors.size();
            if (!end && size == 0) {
                const size_t lastBreak = startupErrors.rfind('\n');
                lineEnd = lastBreak == std::string::npos ? 0 : lastBreak + 1;
            }
            if (lineEnd > 0) {
                text += decoders[index].decode(startupErrors.data(), lineEnd);
                startupErrors.erase(0, lineEnd);
            }
        }
        if (size == 0 || budget.over())
            return;
        std::string piece = decoders[index].decode(data, size);
        piece.resize(cutBetweenCharacters(piece, budget.admit(piece.size(), deadline)));
        text += piece;
    };

    // Reads what the stream holds now, at most kPolledPassBytes (a stream
    // that never falls silent is read again on the next pass); false when
    // a file error other than "no data now" or "interrupted" ends the
    // operation. Past the output limit nothing more is handed on, and the
    // session is ended.
    auto drain = [&](int index, bool final) -> bool {
        if (!files[index])
            return true;
        std::string text;
        bool keepGoing = true;
        for (size_t read = 0; read < kPolledPassBytes;) {
            std::vector<uint8_t> bytes;
            try {
                bytes = files[index]->readSomeBytes(kPieceSize);
            } catch (const TarveloError& error) {
                if (isFileError(error, kInterrupted))
                    continue;  // try again; nothing read so far is lost
                if (isFileError(error, kNoDataNow))
                    break;
                if (error.kind() != TarveloError::Kind::fileError)
                    throw;
                keepGoing = false;
                break;
            }
            if (bytes.empty())
                break;
            read += bytes.size();
            take(index, reinterpret_cast<const char*>(bytes.data()), bytes.size(), text);
        }
        if (final || !keepGoing) {
            take(index, nullptr, 0, text);
            if (!budget.over())
                text += decoders[index].finish();
        }
        if (!text.empty() && *handlers[index])
            (*handlers[index])(removingJobControlNotices(text));
        return keepGoing;
    };

    // The shell is reaped only once it has been taken off the running list.
    auto reap = [&] {
        if (!process->isOpen())
            return;
        listed.awaitExit(process->pid());
        lastStatus = process->wait(true);
    };
    for (;;) {
        const bool ended = shellHasExited(process->pid());
        if (ended || isEndingAtQuit())
            reap();
        // A broken stream ends the following; a child still running is
        // ended when its process object goes (off the list by then).
        if (!drain(0, ended) || !drain(1, ended))
            break;
        if (ended)
            break;
        if (isEndingAtQuit()) {
            drain(0, true);
            drain(1, true);
            throw endedAtQuitError(command, true);
        }
        // At the limit the session gets SIGTERM, then SIGKILL; the shell's
        // end is seen on a later pass.
        deadline.expired();
        const int wait = std::min(250, std::max(deadline.waitMilliseconds(), 1));
        // Wakes at once at quit.
        pollfd stop{listed.stopFd(), POLLIN, 0};
        ::poll(&stop, 1, wait);
    }
    // Ended by the quit's signal before this loop saw the quit: as in run.
    if (lastStatus != 0 && isEndingAtQuit())
        throw endedAtQuitError(command, true);
    if (startup.flooded())
        throw startupFloodError(command, false);
    if (budget.over())
        throw outputLimitError(command, *outputLimit, false);
    if (timeLimit && deadline.reached())
        throw timeLimitError(command, *timeLimit, false, pathProblem);
    return lastStatus;
}

} // namespace Tarvelo::ShellCommand
