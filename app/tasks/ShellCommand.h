// The shell command runner: every outside program the application drives is
// started through here.
//
// A command runs inside bash started as a login shell ("--login", "-ci"), so
// it sees the user's login set-up; the shell changes to the working folder
// and then runs the program. The caller's arguments reach the program as the
// shell's positional parameters, never as part of the script text, and the
// folder and the command are single-quoted, so no argument, folder or command
// name can change what the shell runs. Every command gets the PATH of the
// user's own login shell, learned once and shared by all threads
// (loginShellPath), so a command costs one shell start, not two. Of the
// PATH the start-up files leave, only folders named from "/" or "~" are
// searched: an empty entry, "." or another relative one would name the
// command's working folder (a project folder holds what a clone brought),
// and with no such folder left the search takes "/usr/bin:/bin".
//
// The child's environment holds only PATH, HOME, LANG, DISABLE_AUTO_UPDATE
// and the caller's extra pairs. Its standard input is closed at once (nothing
// ever writes to it). Both output streams are read while the child runs, so a
// child never blocks on a full pipe, and output text is decoded as a stream:
// a UTF-8 character cut between two reads arrives whole, ill-formed bytes
// become U+FFFD. bash's job-control notices are removed from every text
// handed to a handler or put into an error.
//
// The login shell's start-up files run before the command and may print (a
// greeting, a banner): the script prints a marker line of its own, new for
// every command, on both streams before the program starts, and only what
// follows it is the command's output. What comes before it is dropped from
// standard output and kept with the standard error for the error (it may
// say why the command could not start); its amount is bounded by 1 MB on
// both streams together, past which the command's whole session is ended
// and the run throws TarveloError::apiError with a sentence that names the
// start-up file.
//
// Thread safety: the learned PATH and the list of running commands (for the
// end at quit) are the only shared state, each under a lock of its own
// that is never held while a shell runs;
// call from any thread (normally a
// background task's). Handlers run on the calling thread, synchronously. The
// process's working directory is never changed.
#pragma once

#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"

#include <chrono>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo::ShellCommand {

using OutputHandler = std::function<void(const std::string&)>;
using ExtraEnvironment = std::map<std::string, std::string>;
using Environment = std::vector<std::pair<std::string, std::string>>;

// The search path used when neither the PATH probe nor the application's own
// environment gives one, exactly as written (nothing in it is expanded).
inline constexpr const char* fallbackPath =
    "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin:/usr/local:/usr/local/Cellar:~/.swiftenv/";

// Runs the command to its end. With a handler, the text of its standard
// output (of its standard error when `standardError` is set) reaches the
// handler piece by piece while it runs. Returns when it exited with status 0.
// Throws TarveloError::systemError with the exit status as code and the
// standard-error text the handler did not receive as message otherwise (its
// program() is the command, "~" expanded, as the shell's $0 names it). Of
// that text the first and the last 32 KiB are kept, cut at line breaks,
// with a line "[N bytes left out]" between them, so a tool that writes
// errors without end costs bounded memory; bytes that are not UTF-8 and
// control characters other than line breaks and tabs are written out by
// their values (TarveloLib::visibleText). A command ended by a signal fails
// with code 128 + the signal number and a message whose first line names
// the program and the signal ("aws was ended by signal 11 (Segmentation
// fault) and could not finish."), the tool's words after it. A start failure of
// the shell is thrown as the child-process layer reports it.
//
// The shell starts in the working folder, "~" expanded, or, without one, in
// a new empty folder made for the command and removed when it has ended
// (EmptyFolder.h); never in the folder the application was started in,
// which a login PATH may name (an empty entry, a trailing colon, "."): a
// program lying there would run in the real tool's place. A command has no
// folder of its own when it needs none (a version check, a listing); one
// that takes relative paths passes its folder. When no empty folder can be
// made the command fails with the fileError that says why.
//
// The working folder, "~" expanded, is checked before the shell starts: one
// that is missing, is no folder or may not be entered fails the run (and
// runPolling) with TarveloError::fileError (the errno, path() the folder),
// which reads "The folder <folder> could not be entered: <cause>".
//
// With a time limit, when the command has not ended within the limit, the
// whole process group of its session (the shell,
// the program and whatever they started) gets SIGTERM, and SIGKILL two
// seconds later, and the run throws TarveloError::systemError with code
// timedOutStatus and a message that names the limit. The limit holds also
// while the command keeps writing. Something the command started that left
// its session (setsid) is out of the signals' reach: when it still holds
// the output half a second after SIGKILL, reading stops, our ends of the
// pipes are closed, and the message says that it may still be running
// (leftSomethingRunning).
//
// With an output limit (bytes), at most that much of what the run keeps (the
// followed stream's text handed to the handler, and the standard error kept
// for the error) is kept: once the command has written more, the rest is
// dropped, its session is ended as at the time limit, and the run throws
// TarveloError::systemError with code outputLimitStatus and a message that
// names the limit, even when the command ended by itself meanwhile (and, as
// at the time limit, says when something outside its session may still be
// running). The standard error kept counts against the limit as it arrives,
// although only its head and tail stay; the followed stream counts as the
// text handed on (a byte that is not UTF-8 as the character that stands for
// it).
//
// A shell that has ended by itself while something it left behind (a job in
// the background) still holds an output stream: what the streams brought is
// read, and reading stops a second after the shell's end instead of waiting
// for that stream (or the limit); the command is judged by its status.
void run(const std::string& command, const std::vector<std::string>& args = {},
         const ExtraEnvironment& extraEnvironment = {}, bool quoted = true, bool standardError = false,
         const std::optional<std::string>& workingFolder = std::nullopt, const OutputHandler& handler = nullptr,
         std::optional<std::chrono::milliseconds> timeLimit = std::nullopt,
         std::optional<size_t> outputLimit = std::nullopt);

// The code of the error of a run that reached its time limit (as timeout(1)).
inline constexpr int timedOutStatus = 124;
// Whether the error is the runner's own end of a run at its time limit (a
// command that exits with timedOutStatus by itself keeps its own error).
bool endedAtTimeLimit(const TarveloLib::TarveloError& error);
// The code of the error of a run that wrote more than its output limit;
// outside any exit status, so it is never taken for a command's own.
inline constexpr int outputLimitStatus = 257;
// Whether the error is the runner's own end of a run at its output limit.
bool endedAtOutputLimit(const TarveloLib::TarveloError& error);
// Whether a run ended at its time or output limit left something running:
// something the command started outside its session still held its output
// when reading stopped, so the end did not reach it.
bool leftSomethingRunning(const TarveloLib::TarveloError& error);
// What the end of a run at a limit ended, as a sentence goes on after "was
// ended": ", with everything it had started", or, when it left something
// running, "; something it started left its session and may still be
// running".
std::string whatWasEnded(const TarveloLib::TarveloError& error);
// Whether the error is a run's failure because its program was ended by a
// signal (the first line of its message names the program and the signal).
bool endedBySignal(const TarveloLib::TarveloError& error);

// ---- the end at quit ---------------------------------------------------
//
// Every command's shell leads a session of its own (without a controlling
// terminal), so the command can be ended together with whatever it started.
// At quit the application ends the commands still running instead of
// waiting for them: endAllAtQuit gives every running command's session
// SIGTERM at once, and SIGKILL a second later when it is still there (sent
// by the run itself); the run stops reading at once (even when something
// that left the session still holds the streams), reaps the shell and
// throws TarveloError::systemError with code endedAtQuitStatus and a
// message "<command> was ended because the application is quitting.". A
// command that ends by itself keeps its own result. From then on every run
// (and runPolling) is refused before anything starts, with the same code
// ("... was not started because ..."). endAllAtQuit returns at once and may
// be called from any thread; calling it again does nothing.
void endAllAtQuit();
bool isEndingAtQuit();
// Outside any exit status, so it is never taken for a command's own.
inline constexpr int endedAtQuitStatus = 256;
// Whether the error is a run's end or refusal at quit.
bool isEndedAtQuit(const std::exception_ptr& error);
// Takes commands again after endAllAtQuit (tests share one process).
void reopenForTests();

// Follows both output streams at once while the command runs: every 250 ms
// whatever each stream holds goes to its handler (one call per stream per
// pass, none when a stream had nothing; at most 1 MiB of each stream is read
// in a pass, so a stream that never falls silent holds no pass). Returns the
// exit status (128 + signal number for a command ended by a signal); -1
// when no child could be followed. A non-zero status is returned, not
// thrown; the end at quit (below) is thrown as in run, and so are the end at
// a time limit and at an output limit (counting what both handlers were
// handed of the command's output) and the end for start-up files that print
// too much. What the start-up files print goes to the standard-error
// handler from standard error and is dropped from standard output.
int runPolling(const std::string& command, const std::vector<std::string>& args,
               const ExtraEnvironment& extraEnvironment, bool quoted,
               const std::optional<std::string>& workingFolder, const OutputHandler& standardOutputHandler,
               const OutputHandler& standardErrorHandler,
               std::optional<std::chrono::milliseconds> timeLimit = std::nullopt,
               std::optional<size_t> outputLimit = std::nullopt);

// The PATH the user's login shell reports, asked now ($SHELL, or /bin/bash;
// "-ci" for zsh, "-cl" for any other shell), started in an empty folder of
// its own (as a command without a folder). The shell prints its PATH
// between two copies of a marker made for this probe, and only what stands
// between them is taken, so nothing its start-up files print (a greeting, a
// banner) becomes part of it; what it takes must be a list of folders (each
// entry from "/" or "~", or empty; no control character; at most 64 KiB).
// Of what the shell prints, at most 1 MB is read (both streams together):
// past that, as at its time limit, its session is ended. Without such an
// answer (the shell failed, ended without it, answered something else,
// printed more than that or did not answer within the setting
// "shell.path.timeLimit", seconds) the answer is the application's own PATH
// (fallbackPath when it has none). The shell leads a session of its own,
// which its limit and the end at quit end with whatever its start-up files
// started. Never throws.
std::string probeLoginShellPath();

// The login shell's PATH for this session: probed on first use and kept for
// every later command on any thread (threads asking at once share one
// probe). It is asked for again when $SHELL, $HOME, the toolchain setting
// ("swift.toolchain.directory") or one of the home folder's login start-up
// files (.bash_profile, .bash_login, .profile, .zshenv, .zprofile, .zshrc)
// changed since, and after forgetLoginShellPath. Never throws.
//
// The probe ends at "shell.path.timeLimit" (or `within`, when shorter), and
// no caller waits longer than that for another thread's probe. A probe
// without an answer (see probeLoginShellPath) answers the application's own
// PATH, and loginStartupProblem() says why in a sentence that names the
// start-up file (printed once on standard output too). A probe that ran out
// or printed more than it may is kept for a minute under the same conditions
// (when the caller's own limit cut the probe short, only for callers with no
// time left); any other is asked again by the next caller. A run with a time
// limit (run, runPolling) counts the probe within its limit, and the error
// of a run ended at its limit carries that sentence.
std::string loginShellPath();
std::string loginShellPath(std::chrono::milliseconds within);

// While the PATH in use stands in for the login shell's because the probe
// gave no answer: the sentence that says so, naming the start-up file (and,
// for a probe that ran out, the setting, as the probe's own limit, not the
// one reached, when the caller's shorter limit cut the probe short); ""
// otherwise. For the sentences of calls ended at their limits.
std::string loginStartupProblem();

// Drops the learned PATH; the next command asks the login shell again.
// Never waits for a probe in progress (whose answer is then not kept).
void forgetLoginShellPath();

// Asks the login shell again now and keeps the answer: for when the user
// asks (a tool installed since, such as a Swift toolchain found missing).
std::string relearnLoginShellPath();

// Sets O_NONBLOCK on an open file's descriptor, keeping its other flags.
// Does nothing for a closed file or when the flags cannot be read.
void setNonBlocking(TarveloLib::File& file);

// The pieces of a command, for callers and tests that want to see them.

// The text as one single-quoted shell word ("'" inside becomes '\'').
std::string shellQuoted(const std::string& text);

// The script handed to "-c": [cd '<folder>' && ]'<commandPath>'[ "${1}" ...].
std::string script(const std::string& commandPath, size_t argumentCount, bool quoted,
                   const std::optional<std::string>& workingFolder);

// The shell's argument vector: "--login", "-ci", the script (its working
// folder "~" expanded), the command path ("~" expanded), then the arguments
// unchanged. When the toolchain setting
// names a folder with a swift (ToolchainLocator::configuredBinFolder), the
// script first puts that folder before the PATH the start-up files left.
// With a marker, the script first prints it as a line of its own on
// standard output and on standard error, so that what the start-up files
// printed (before it) can be told from the program's output (after it),
// and enters the working folder as "cd '<folder>' || exit;" so that the
// program's command ends the script by itself (bash then runs it in the
// shell's own process).
std::vector<std::string> shellArguments(const std::string& command, const std::vector<std::string>& args, bool quoted,
                                        const std::optional<std::string>& workingFolder,
                                        const std::string& marker = {});

// PATH (the learned one), HOME, LANG, DISABLE_AUTO_UPDATE, then the extra pairs.
Environment commandEnvironment(const ExtraEnvironment& extraEnvironment);

// The text without the shells' job-control notices ("sh: no job control in
// this shell", "bash: no job control in this shell", "bash: cannot set
// terminal process group (<n>): Inappropriate ioctl for device", each with
// its line feed).
std::string removingJobControlNotices(const std::string& text);

} // namespace Tarvelo::ShellCommand
