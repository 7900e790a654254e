// What people read for an error: the outside tool's first meaningful line or
// a known cause with its fix, never the internal textual form; the whole text
// stays available for the log.
#include "platform/ErrorSentence.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/File.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/PrivateFolder.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/SysProcess.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/WebUtilities.h"
#include "TarveloThread/Promise.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "platform/Workspace.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "store/StoreError.h"
#include "support/TestBasics.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {
namespace {

using TarveloLib::TarveloError;

// One row of a table-driven check: a label shown through SCOPED_TRACE, the raised error held as an
// exception_ptr so library errors and standard exceptions fit one table, and the exact sentence
// the user must see for it.
struct SentenceCase {
    const char* name;
    // Captured once, when the table is built; for rows made by errorOf the real operation has
    // already run and failed by then, so the loops only read the stored exception and can read it
    // more than once.
    std::exception_ptr error;
    std::string expected;
};

// What no sentence may show: a source file's name, an operation with its
// argument labels, an error's textual form or an escaped line break.
void expectNoInternalForm(const std::string& sentence) {
    // Each marker is searched as a plain substring, and a hit prints the marker with the whole
    // sentence so the leaked form is easy to spot. "\\n" is the two characters backslash and n, an
    // escaped line break, not a real newline. The second loop pads the sentence with spaces so a
    // source name at its very start or end still matches as a word of its own.
    for (const char* internal : {".cpp", "(_:", "(path:)", "(count:)", "systemError(", "fileError(", "apiError(",
                                 "networkError(", "DeploymentError(", "syntaxError", "\\n"})
        EXPECT_EQ(sentence.find(internal), std::string::npos) << internal << " in: " << sentence;
    // The library's source names stand as words of their own in its errno
    // messages ("... File open(_:permissions:) 246").
    for (const char* source : {" File ", " Dir ", " RegularFile ", " SysProcess ", " Utilities ", " ShellCommand ",
                               " AWSTool ", " SwiftPackage "})
        EXPECT_EQ((" " + sentence + " ").find(source), std::string::npos) << source << " in: " << sentence;
}

// Runs work that is expected to throw and hands back what it threw, so a table can hold errors
// raised by real operations next to errors built by hand.
template <class Work>
std::exception_ptr errorOf(Work work) {
    try {
        // Called exactly once; catch (...) takes any thrown type, so a row need not know whether
        // its error derives from std::exception.
        work();
    } catch (...) {
        return std::current_exception();
    }
    // If the work returns normally the check is marked failed but keeps going, and the null result
    // is caught later: ASSERT_TRUE rejects it in the tables that check, and errorSentence of a
    // null error gives "" (checked near the end), which cannot equal a row's expected sentence.
    ADD_FAILURE() << "nothing was thrown";
    return nullptr;
}

// Errors built by hand with the raw output of outside tools. Each must give its sentence, and the
// same error passed through TaskResult must show that sentence as its description while keeping
// the full errorDetails text for the log.
TEST(ErrorSentence, InternalFormsBecomeSentences) {
    // The Docker row expects this exact start command in its advice, so it is set before any
    // sentence is made. No ASSERT runs inside the loop, so a failing row never skips the removal
    // at the end.
    Settings::setOverride("docker.start.command", "sudo systemctl start docker");
    // Worked rows: status 127 with "command not found" names the program; "something odd happened"
    // with status 3 has no error line, so the status is appended as " (exit status 3)"; output of
    // only spaces and a newline with status 1 falls back to "The command failed with exit status
    // 1.". The git row drops the "Cloning into" progress line and keeps the fatal line; the aws
    // row drops the usage banner and keeps "aws: error: ...".
    const std::vector<SentenceCase> cases = {
        {"docker daemon down (Build Linux, pulls)",
         std::make_exception_ptr(TarveloError::systemError(
             125, "docker: Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon "
                  "running?.\nSee 'docker run --help'.\n")),
         "Docker is not running. Start it with \"sudo systemctl start docker\" or from the Docker Set-up window "
         "(Window > Docker Set-up)."},
        {"docker socket not ours",
         std::make_exception_ptr(TarveloError::systemError(
             1, "permission denied while trying to connect to the Docker daemon socket at unix:///var/run/docker.sock")),
         "Docker refused the connection: your user may not use Docker. Add it to the \"docker\" group (sudo usermod "
         "-aG docker $USER) and log in again."},
        {"aws missing (EC2 Refresh)",
         std::make_exception_ptr(TarveloError::systemError(127, "bash: line 1: aws: command not found\n")),
         "\"aws\" is not installed. Install it with \"sudo apt-get install awscli\"."},
        {"swift missing", std::make_exception_ptr(TarveloError::systemError(127, "bash: swift: command not found")),
         "\"swift\" is not installed. Install a Swift toolchain, or set \"swift.toolchain.directory\" " +
             Settings::whereToSet() + " to its folder."},
        {"unknown missing tool",
         std::make_exception_ptr(TarveloError::systemError(127, "bash: line 1: frobnicate: command not found")),
         "\"frobnicate\" is not installed."},
        {"git clone of a template fails",
         std::make_exception_ptr(TarveloError::systemError(
             128, "Cloning into 'vapor-template'...\nfatal: unable to access 'https://example.invalid/t.git/': "
                  "Could not resolve host: example.invalid\n")),
         "fatal: unable to access 'https://example.invalid/t.git/': Could not resolve host: example.invalid"},
        {"aws usage banner dropped",
         std::make_exception_ptr(TarveloError::systemError(
             2, "\nusage: aws [options] <command> <subcommand> [<subcommand> ...] [parameters]\nTo see help text, you "
                "can run:\n\n  aws help\n\naws: error: argument --region: expected one argument\n")),
         "aws: error: argument --region: expected one argument"},
        {"line without an error word keeps the status",
         std::make_exception_ptr(TarveloError::systemError(3, "something odd happened\n")),
         "something odd happened (exit status 3)"},
        {"no output at all", std::make_exception_ptr(TarveloError::systemError(1, "  \n")),
         "The command failed with exit status 1."},
        {"errno form from the library, no path known",
         std::make_exception_ptr(TarveloError::fileError(2, TarveloLib::errnoMessage(2, "File", "open(_:permissions:)", 246))),
         "A file could not be opened: it does not exist."},
        {"child could not start, no program known",
         std::make_exception_ptr(TarveloError::systemError(
             13, TarveloLib::errnoMessage(13, "SysProcess", "init(_:args:env:newGroup:)", 159))),
         "A program could not be started: it is not a program you may run. Check that it is executable."},
        {"library's own refusal",
         std::make_exception_ptr(TarveloError::fileError(-1, "Can not overwrite existing file")),
         "Can not overwrite existing file"},
        {"apiError", std::make_exception_ptr(TarveloError::apiError("The key is wrong")), "The key is wrong"},
        {"plain exception stays", std::make_exception_ptr(std::runtime_error("The stack could not be read.")),
         "The stack could not be read."},
        {"multi-line exception gives its error line",
         std::make_exception_ptr(std::runtime_error("Step 3\nerror: the manifest is invalid\nmore")),
         "error: the manifest is invalid"},
        {"ssh host key changed",
         std::make_exception_ptr(TarveloError::systemError(
             255, "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
                  "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
                  "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
                  "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
                  "Host key for [127.0.0.1]:2222 has changed and you have requested strict checking.\n"
                  "Host key verification failed.\n")),
         "The host key of [127.0.0.1]:2222 has changed (ssh: \"REMOTE HOST IDENTIFICATION HAS CHANGED\"). If the "
         "server was reinstalled, remove the old key with \"ssh-keygen -R [127.0.0.1]:2222\" and connect once by "
         "hand to accept the new one; otherwise someone may be intercepting the connection."},
        {"ssh host key unknown",
         std::make_exception_ptr(TarveloError::systemError(
             255, "No ED25519 host key is known for example.org and you have requested strict checking.\r\n"
                  "Host key verification failed.\r\n")),
         "The host key of example.org is not known (ssh: \"No ED25519 host key is known for example.org and you "
         "have requested strict checking\"). Connect to the server once by hand with ssh to check and accept its "
         "key, then try again."},
        {"ssh in batch mode meets an unknown host",
         std::make_exception_ptr(TarveloError::systemError(255, "Host key verification failed.\r\n")),
         "The host key of the server is not known (ssh: \"Host key verification failed.\"). Connect to the server "
         "once by hand with ssh to check and accept its key, then try again."},
    };
    for (const SentenceCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The sentence is compared whole, then scanned for internal forms separately, so a row
        // whose expected text itself leaked a form would still be reported.
        const std::string sentence = errorSentence(row.error);
        EXPECT_EQ(sentence, row.expected);
        expectNoInternalForm(sentence);
        // The task line shows the sentence; the log keeps the whole text.
        const TaskResult result = TaskResult::failure(row.error);
        EXPECT_EQ(result.errorDescription(), row.expected);
        EXPECT_EQ(result.errorDetails(), errorDetails(row.error));
    }
    // Removed so the override does not reach later checks that read the real setting.
    Settings::removeOverride("docker.start.command");
}

// Every file and system error the libraries and the application raise: the
// sentence names the file (or program) when the error knows it, says the
// cause in plain words and the fix where one is known. Made by the real
// operations where the machine can make them fail, built by hand otherwise.
TEST(ErrorSentence, FileAndSystemErrorsNameTheFileTheCauseAndTheFix) {
    // A fresh folder for this run: "plain" becomes a regular file of ten bytes, used both as a
    // file that exists and as a path part that is not a folder; "missing.json" is never created.
    TestSupport::TemporaryFolder folder("error-sentences");
    // The ofstream is a temporary destroyed at the end of this statement, so the ten bytes are
    // written and the file closed before any row touches it.
    std::ofstream(folder.file("plain")) << "0123456789";
    const std::string plain = folder.file("plain");
    const std::string missing = folder.file("missing.json");
    using TarveloLib::errnoMessage;
    // Rows made through errorOf run their operation here, in table order, before the loop.
    // Example: readRegularFile(plain, 3) meets the file's 10 bytes against a limit of 3 and fails,
    // giving "larger than 3 bytes". The Dir rows build their expected path with resolvedPath,
    // because the error names the resolved path, which need not equal the string passed in.
    const std::vector<SentenceCase> cases = {
        {"File: open of a missing file", errorOf([&] { TarveloLib::File(missing).readAllText(); }),
         "The file " + missing + " could not be opened: it does not exist."},
        {"File: write to a full disk", errorOf([] {
             // On Linux /dev/full accepts an open for writing but every write to it fails with
             // ENOSPC, giving a real disk-full error without filling a disk.
             TarveloLib::File full("/dev/full");
             full.open(TarveloLib::File::OpenMode::write);
             full.writeString("x");
         }),
         "The file /dev/full could not be written: the disk is full. Free some space on it."},
        {"File: no permission (built)",
         std::make_exception_ptr(
             TarveloError::fileError(EACCES, errnoMessage(EACCES, "File", "open(_:permissions:)", 246)).withPath("/etc/x")),
         "The file /etc/x could not be opened: you have no permission for it. Check its owner and permissions, and "
         "those of the folders above it."},
        {"File: read-only disk (built)",
         std::make_exception_ptr(TarveloError::fileError(
             EROFS, errnoMessage(EROFS, "File", "write(bytes:dataPosition:length:)", 485)).withPath("/media/x")),
         "The file /media/x could not be written: the disk is read-only. Check that the disk is not mounted "
         "read-only."},
        {"File: the library's own refusal keeps its words",
         errorOf([&] { TarveloLib::File(plain).copyTo(plain, false); }), "Can not overwrite existing file"},
        {"Dir: a folder below a plain file", errorOf([&] { TarveloLib::Dir(plain + "/sub").create(); }),
         "The folder " + TarveloLib::Dir(plain + "/sub").resolvedPath() +
             " could not be created: a part of its path is not a folder. Check the path."},
        {"Dir: listing a missing folder", errorOf([&] { TarveloLib::Dir(missing).forEachEntry([](const std::string&) {}); }),
         "The folder " + TarveloLib::Dir(missing).resolvedPath() + " could not be listed: it does not exist."},
        {"RegularFile: a missing file", errorOf([&] { TarveloLib::readRegularFile(missing); }),
         "The file " + missing + " could not be read: it does not exist."},
        {"RegularFile: a folder", errorOf([&] { TarveloLib::readRegularFile(folder.path()); }),
         "The file " + folder.path() +
             " could not be read: it is a folder, a device or another special file, not a regular file."},
        {"RegularFile: over the limit", errorOf([&] { TarveloLib::readRegularFile(plain, 3); }),
         "The file " + plain + " could not be read: it is larger than 3 bytes. Check that it is the right file."},
        {"RegularFile: the old form with the source's extension",
         std::make_exception_ptr(
             TarveloError::fileError(EISDIR, errnoMessage(EISDIR, "RegularFile.cpp", "readRegularFile(path:)", 37))),
         "A file could not be read: it is a folder, not a file."},
        {"FileReplacement: the folder is missing",
         errorOf([&] { TarveloLib::replaceFileContents(folder.file("gone/settings.json"), "{}", TarveloLib::File::PermissionMode(0600)); }),
         "Can not create a file in " + folder.file("gone") + ": it does not exist."},
        {"PrivateFolder: its base is a plain file", errorOf([&] { TarveloLib::PrivateFolder::create(plain, "x-"); }),
         "Can not make a private folder in " + plain + ": a part of its path is not a folder. Check the path."},
        {"a writer's step and path, disk full (built)",
         std::make_exception_ptr(TarveloError::fileError(ENOSPC, "Can not write /h/.aws/credentials: " +
                                                                     std::string(std::strerror(ENOSPC)))),
         "Can not write /h/.aws/credentials: the disk is full. Free some space on it."},
        {"SysProcess: a program that is not there",
         errorOf([] { TarveloLib::SysProcess("/nonexistent/tarvelo-tool", {}, {}); }),
         "The program \"/nonexistent/tarvelo-tool\" could not be started: it was not found. Check that it is "
         "installed and on your PATH."},
        {"Utilities: a date without a format", errorOf([] { TarveloLib::formatDate(0, ""); }),
         "A date could not be written out: invalid argument."},
        {"ShellCommand: its output could not be read (built)",
         std::make_exception_ptr(TarveloError::systemError(
             EMFILE, errnoMessage(EMFILE, "ShellCommand", "pumpStreams(streams:onPiece:)", 1))),
         "The output of a command could not be read: too many files are open. Close some windows or programs and "
         "try again."},
        {"SwiftPackage: the manifest on a read-only disk (built)",
         std::make_exception_ptr(TarveloError::fileError(EROFS, errnoMessage(EROFS, "SwiftPackage", "writePackage()", 6))
                                     .withPath("/p/Package.swift")),
         "The file /p/Package.swift could not be written: the disk is read-only. Check that the disk is not mounted "
         "read-only."},
        {"AWSTool: the tool's staging folder (built)",
         std::make_exception_ptr(TarveloError::fileError(ENOSPC, errnoMessage(ENOSPC, "AWSTool", "StagingFolder()", 73))
                                     .withPath("/tmp")),
         "A temporary folder in /tmp could not be created: the disk is full. Free some space on it."},
        {"a key file's step, path and 'failed' (built)",
         std::make_exception_ptr(TarveloError::fileError(
             EROFS, "Writing /h/.ssh/k.pem failed: " + std::string(std::strerror(EROFS)))),
         "Writing /h/.ssh/k.pem failed: the disk is read-only. Check that the disk is not mounted read-only."},
        {"an unknown source with the system's text",
         std::make_exception_ptr(TarveloError::fileError(EIO, errnoMessage(EIO, "Elsewhere", "step()", 3))),
         "The operation failed: the disk reported an input/output error. Check the disk, and that it is still "
         "connected."},
        {"a command's output that ends like a file error stays the tool's line",
         std::make_exception_ptr(
             TarveloError::systemError(2, "ls: cannot access 'x': " + std::string(std::strerror(ENOENT)) + "\n", "ls")),
         "ls: cannot access 'x': " + std::string(std::strerror(ENOENT))},
        {"JSON text that is cut short", errorOf([] { TarveloLib::parseJSON("{\"a\": "); }),
         "The text read is not valid JSON: it is empty, cut short or damaged."},
        {"a broken promise", std::make_exception_ptr(TarveloThread::BrokenPromise()),
         "A step this work waited for ended without a result."},
    };
    // Unlike the first table, a row whose operation did not throw stops the whole check here:
    // ASSERT_TRUE returns from the test body, so later rows are skipped rather than compared
    // against a null error.
    for (const SentenceCase& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(row.error);
        const std::string sentence = errorSentence(row.error);
        EXPECT_EQ(sentence, row.expected);
        // The log side is checked only for equality with errorDetails here; the shape of that text
        // is checked in the log test below.
        expectNoInternalForm(sentence);
        // The log keeps the raised text whole.
        EXPECT_EQ(TaskResult::failure(row.error).errorDetails(), errorDetails(row.error));
    }
}

// The raising functions keep their message as the library defines it; the
// path rides along outside the textual form.
TEST(ErrorSentence, ThePathIsNotPartOfTheTextualForm) {
    // A file error built from the library's errno message, the same form the library raises for a
    // failed open.
    const TarveloError bare = TarveloError::fileError(2, TarveloLib::errnoMessage(2, "File", "open(_:permissions:)", 246));
    // withPath gives back an error that carries the path alongside, leaving the message untouched.
    const TarveloError named = bare.withPath("/a/b");
    EXPECT_EQ(named.path(), "/a/b");
    // Neither the description nor equality sees the path: two errors that differ only in their
    // path compare equal.
    EXPECT_EQ(named.description(), bare.description());
    EXPECT_EQ(named, bare);
    // A real failed open: its details give the sentence, which names the path, on the first line
    // and then the raised text whole, still holding the library's source name and operation. The
    // log may show what the sentence must hide.
    const std::exception_ptr opened = errorOf([] { TarveloLib::File("/nonexistent/a").readAllText(); });
    EXPECT_EQ(errorDetails(opened), "The file /nonexistent/a could not be opened: it does not exist.\n"
                                    "No such file or directory File open(_:permissions:) 246");
}

// The login shell that runs a program has it as its $0: it reports the
// program itself as "git: git: command not found" and what its start-up
// files call as "git: id: command not found". Only the first names the
// missing program.
TEST(ErrorSentence, TheMissingProgramIsTheOneThatWasRun) {
    // output is the shell's text, status the exit status, program the name the error carries;
    // expected is the sentence both entry points must give.
    struct Row {
        const char* name;
        const char* output;
        int status;
        const char* program;  // "" when the error does not carry it
        const char* expected;
    };
    // In the first row "git: id" comes before "git: git"; with program "git" only the line where
    // the shell names git itself as missing counts, so the git package is advised rather than
    // reporting "id". In the fifth row the status is 128 and the fatal line is the only error
    // line, so the profile noise about id is not taken as the cause.
    const Row rows[] = {
        {"tool missing, profile calls a missing program first", "git: id: command not found\ngit: git: command not found\n",
         127, "git", "\"git\" is not installed. Install it with \"sudo apt-get install git\"."},
        {"tool missing, profile reports after it", "aws: aws: command not found\naws: locale: command not found\n", 127,
         "aws", "\"aws\" is not installed. Install it with \"sudo apt-get install awscli\"."},
        {"tool by path missing, profile noise",
         "/opt/x/xterm: id: command not found\n/opt/x/xterm: /opt/x/xterm: No such file or directory\n", 127,
         "/opt/x/xterm", "\"/opt/x/xterm\" is not installed. Install it with \"sudo apt-get install xterm\"."},
        {"tool ran and misses a program of its own",
         "git: id: command not found\n/usr/lib/git-core/git-frob: line 2: frobnicate: command not found\n", 127, "git",
         "\"frobnicate\" is not installed."},
        {"tool ran and failed, profile noise is not the cause",
         "git: id: command not found\nfatal: not a git repository (or any of the parent directories): .git\n", 128,
         "git", "fatal: not a git repository (or any of the parent directories): .git"},
        {"tool exited 127 by itself, profile noise is not the cause",
         "aws: locale: command not found\nsomething odd\n", 127, "aws", "something odd (exit status 127)"},
        {"without the program the shell naming itself wins",
         "git: id: command not found\ngit: git: command not found\n", 127, "",
         "\"git\" is not installed. Install it with \"sudo apt-get install git\"."},
        {"without the program a plain report is named", "bash: line 1: aws: command not found\n", 127, "",
         "\"aws\" is not installed. Install it with \"sudo apt-get install awscli\"."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A program is attached only when the row names one, so the rows with "" exercise the
        // error that does not know what was run.
        const TarveloError error = *row.program ? TarveloError::systemError(row.status, row.output, row.program)
                                                : TarveloError::systemError(row.status, row.output);
        // program() must give back "" for the rows built without one, the same value the sentence
        // function receives in those rows.
        EXPECT_EQ(error.program(), row.program);
        EXPECT_EQ(errorSentence(std::make_exception_ptr(error)), row.expected);
        // The expected sentences are scanned rather than the produced ones; a produced sentence
        // that differs already fails the comparison above.
        expectNoInternalForm(row.expected);
        // The raw-text entry point, given the same output, status and program, must agree with
        // errorSentence on the built error, so both share one rule for choosing the missing
        // program.
        EXPECT_EQ(toolFailureSentence(row.output, row.status, row.program), row.expected);
    }
}

// The log text is the sentence, a line break, then the raised text with blank ends trimmed.
// Worked: runtime_error "it broke\nbadly" gives "it broke" as its sentence, then "it broke\nbadly"
// whole. The Docker row keeps its inner blank line but loses the final newline. An apiError whose
// message is already the sentence appears once, and the JSON and broken-promise rows show only
// their sentence.
TEST(ErrorSentence, TheLogKeepsTheSentenceThenTheWholeTextAsPlainLines) {
    struct Row {
        const char* name;
        std::exception_ptr error;
        std::string expected;
    };
    const Row rows[] = {
        {"a tool's failure",
         std::make_exception_ptr(TarveloError::systemError(
             125, "docker: Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n\n"
                  "Run 'docker run --help' for more information\n")),
         "Docker is not running. Start it with \"sudo systemctl start docker\" or from the Docker Set-up window "
         "(Window > Docker Set-up).\ndocker: Cannot connect to the Docker daemon at unix:///var/run/docker.sock.\n\n"
         "Run 'docker run --help' for more information"},
        {"a missing program",
         std::make_exception_ptr(TarveloError::systemError(127, "swift: swift: command not found\n", "swift")),
         "\"swift\" is not installed. Install a Swift toolchain, or set \"swift.toolchain.directory\" " +
             Settings::whereToSet() + " to its folder.\nswift: swift: command not found"},
        {"a message that is its own sentence", std::make_exception_ptr(TarveloError::apiError("The key is wrong")),
         "The key is wrong"},
        {"another exception", std::make_exception_ptr(std::runtime_error("it broke\nbadly")),
         "it broke\nit broke\nbadly"},
        {"a JSON error keeps no internal form", errorOf([] { TarveloLib::parseJSON("{\"a\": "); }),
         "The text read is not valid JSON: it is empty, cut short or damaged."},
        {"a broken promise", std::make_exception_ptr(TarveloThread::BrokenPromise()),
         "A step this work waited for ended without a result."},
    };
    // Set after the rows are built; the Docker sentence is only made inside the loop, so it still
    // sees this start command.
    Settings::setOverride("docker.start.command", "sudo systemctl start docker");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorDetails(row.error), row.expected);
        // The whole log text, not just the sentence, must be free of internal forms for these
        // rows.
        expectNoInternalForm(errorDetails(row.error));
        EXPECT_EQ(TaskResult::failure(row.error).errorDetails(), row.expected);
    }
    Settings::removeOverride("docker.start.command");
    // No error gives empty text on every path: a null exception_ptr for details and sentence, and
    // a success result for the task's details.
    EXPECT_EQ(errorDetails(nullptr), "");
    EXPECT_EQ(errorSentence(std::exception_ptr()), "");
    EXPECT_EQ(TaskResult::success().errorDetails(), "");
}

// A 5001-character path inside a tool's error line: the window's sentence must stay short, while
// the log keeps the full path.
TEST(ErrorSentence, LongValuesAreCutForTheWindowAndKeptWholeForTheLog) {
    const std::string path = "/" + std::string(5000, 'p');
    const auto error = std::make_exception_ptr(TarveloError::systemError(1, "error: cannot open " + path + "\n"));
    const std::string sentence = errorSentence(error);
    EXPECT_LT(sentence.size(), 1000u);
    // rfind with position 0 only matches at the very start, so this checks the sentence begins
    // with the tool's line and its path's first characters before being cut.
    EXPECT_EQ(sentence.rfind("error: cannot open /ppp", 0), 0u);
    EXPECT_NE(errorDetails(error).find(path), std::string::npos);
}

// Called without a program. A different start command in the setting must show in the advice, so
// the command is read when the sentence is made, not fixed in the text.
TEST(ErrorSentence, DockerFixNamesTheConfiguredStartCommand) {
    Settings::setOverride("docker.start.command", "doas rc-service docker start");
    EXPECT_EQ(toolFailureSentence("Cannot connect to the Docker daemon at unix:///x.sock", 1),
              "Docker is not running. Start it with \"doas rc-service docker start\" or from the Docker Set-up "
              "window (Window > Docker Set-up).");
    Settings::removeOverride("docker.start.command");
}

// A swift that is not found while the toolchain setting names a folder
// without one: the sentence names the value, not the advice to set it.
TEST(ErrorSentence, MissingSwiftNamesTheToolchainSettingThatDoesNotServe) {
    // The toolchain setting is registered before a value is set for it. The folder named does not
    // exist, so it has no usr/bin/swift and the sentence reports the setting's value instead of
    // advising to set it.
    ToolchainLocator::registerSettings();
    TestSupport::ScopedSetting toolchain("swift.toolchain.directory", "/nonexistent-tarvelo/toolchain");
    EXPECT_EQ(toolFailureSentence("bash: swift: command not found", 127),
              "\"swift\" is not installed. \"swift.toolchain.directory\" is set to /nonexistent-tarvelo/toolchain " +
                  Settings::whereToSet() +
                  ", and /nonexistent-tarvelo/toolchain has no usr/bin/swift: set it to the toolchain's folder.");
}

// Every missing program the application starts names the Debian package
// that installs it, the same way.
TEST(ErrorSentence, MissingProgramsNameTheirPackage) {
    // Each program the application starts, with the Debian package expected for it; "" means no
    // package is known, as for gcloud. A full path such as /usr/bin/xterm maps to the same package
    // as its bare name.
    struct Row {
        const char* program;
        const char* package;
    };
    const Row rows[] = {
        {"xdg-open", "xdg-utils"},       {"x-terminal-emulator", "xterm"}, {"/usr/bin/xterm", "xterm"},
        {"docker", "docker.io"},         {"aws", "awscli"},                {"git", "git"},
        {"ssh", "openssh-client"},       {"scp", "openssh-client"},        {"gcloud", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.program);
        EXPECT_EQ(Workspace::debianPackageOfProgram(row.program), row.package);
        const std::string message = Workspace::missingProgramMessage(row.program, "some.setting");
        // With a known package only the install command must appear somewhere in the message;
        // without one the whole message is fixed, naming the setting to point at another program
        // and where to set it.
        if (*row.package)
            EXPECT_NE(message.find(std::string("\"sudo apt-get install ") + row.package + "\""), std::string::npos)
                << message;
        else
            EXPECT_EQ(message, std::string("\"") + row.program +
                                   "\" is not installed. Install it, or set \"some.setting\" " +
                                   Settings::whereToSet() + " to the program to use.");
    }
}

// The store's own failures, made by the store itself: each names the file,
// the cause SQLite's code (or the system's error number) tells, and what the
// user can do; the log keeps SQLite's words and the step.
class StoreErrorSentenceTest : public ::testing::Test {
protected:
    // SetUp swaps the store's unresolved-error handler for one that does nothing, keeping the old
    // one so TearDown can put it back; the failures these checks cause are then not passed to the
    // handler that was there before.
    void SetUp() override {
        previousHandler_ = CoreDataStack::setUnresolvedErrorHandler([](const std::string&) {});
    }
    void TearDown() override { CoreDataStack::setUnresolvedErrorHandler(previousHandler_); }

    // The error of a save of one new object, the store's write step
    // `step` failing with SQLite's `code` through the store's seam.
    std::exception_ptr failedSave(int code, std::int64_t step = 1) {
        // Each call builds a new stack on the same file in the fixture's folder, so every row
        // starts from whatever the loop below left there.
        CoreDataStack stack(folder_.file("Model.sqlite"));
        // One new object gives the save something to write, so the store's write steps run.
        TaskGroup::create(stack.context())->setName(std::string("Group"));
        // Arms the store to fail its write step number step with SQLite's code; the default 1 is
        // the first write, and rows pass 2 to fail a later one.
        stack.persistentContainer().store().failWriteStep(step, code);
        try {
            // The save is expected to throw the armed error; the caught exception is returned as
            // it was raised.
            stack.context().save();
        } catch (...) {
            return std::current_exception();
        }
        ADD_FAILURE() << "the save did not fail";
        return nullptr;
    }

    // The error of opening the store at `path`; with `obeyingModes`, in a
    // thread that file modes bind even when the test runs as root: without
    // the capabilities that override them (a thread's own).
    static std::exception_ptr failedOpen(const std::string& path, bool obeyingModes = false) {
        // Set by the lambda below whether it runs on this thread or on the thread without
        // capabilities.
        std::exception_ptr error;
        auto open = [&] {
            try {
                CoreDataStack stack(path);
                // The store is reached through persistentContainer(); any error raised while
                // building the stack or reaching the store is captured.
                stack.persistentContainer();
            } catch (...) {
                error = std::current_exception();
            }
        };
        // Only a root run needs this: root passes file-mode checks through its capabilities, so a
        // read-only folder would not stop it.
        if (obeyingModes && ::geteuid() == 0) {
            // On Linux capset through the raw system call changes the calling thread's
            // capabilities only, so dropping them in a thread of its own leaves the rest of the
            // run's capabilities unchanged; join waits so error is set before it is read.
            std::thread([&] {
                // Version 3 of the header uses two 32-bit data words, hence the two-element array;
                // pid 0 names the calling thread.
                __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
                __user_cap_data_struct data[2]{};
                if (::syscall(SYS_capget, &header, data) != 0) {
                    ADD_FAILURE() << "capget failed";
                    return;
                }
                // Only the effective set changes. All three capabilities are numbered below 32, so
                // they sit in the first data word: dropping override of file modes, override of
                // read and search checks, and the owner exemption makes modes such as 0555 and
                // 0444 bind.
                data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
                if (::syscall(SYS_capset, &header, data) != 0) {
                    ADD_FAILURE() << "capset failed";
                    return;
                }
                open();
            }).join();
        } else {
            open();
        }
        // Every caller expects the open to fail; a store that opened is reported here and the null
        // result reaches the caller's ASSERT_TRUE.
        if (!error)
            ADD_FAILURE() << "the store opened";
        return error;
    }

    TestSupport::ScopedManualMainQueue mainQueue_;
    TestSupport::TemporaryFolder folder_{"store-sentences"};
    // The handler SetUp replaced, kept until TearDown restores it.
    CoreDataStack::UnresolvedErrorHandler previousHandler_;
};

TEST_F(StoreErrorSentenceTest, EachCauseNamesTheFileAndTheFix) {
    const std::string store = folder_.file("Model.sqlite");
    // The sentence openings for a failed save and a failed open of the store file; each row adds
    // the cause and its advice.
    const std::string saving = "The application's data file " + store + " could not be saved: ";
    const std::string opening = "The application's data file " + store + " could not be opened: ";
    const std::string readOnlyFix = "the file or its folder is read-only. Make both writable for your user (check "
                                    "their owner and permissions, and that the disk is not mounted read-only).";

    struct Row {
        const char* name;
        std::function<std::exception_ptr()> make;
        std::string expected;
        // Only a piece of the log text is checked, since the rest of it comes from SQLite or the
        // system.
        std::string logged; // a part of the log's text
    };
    // Worked: failedSave(SQLITE_READONLY, 2) fails the second write step rather than the first;
    // its logged piece is SQLite's own words, without the step or path the other save rows expect.
    const std::vector<Row> rows = {
        {"disk full (SQLITE_FULL)", [&] { return failedSave(SQLITE_FULL); },
         saving + "the disk is full. Free some space on it.", "database or disk is full save " + store},
        {"read-only file (SQLITE_READONLY)", [&] { return failedSave(SQLITE_READONLY, 2); }, saving + readOnlyFix,
         "attempt to write a readonly database"},
        {"locked by another program (SQLITE_BUSY)", [&] { return failedSave(SQLITE_BUSY); },
         saving + "another program has it locked, perhaps a second copy of this application. Close that program "
                  "first.",
         "database is locked save " + store},
        {"damaged file (SQLITE_CORRUPT)", [&] { return failedSave(SQLITE_CORRUPT, 2); },
         saving + "the file is damaged or is not a database. Move it aside (the application then starts with an "
                  "empty one) or put back a copy from a backup.",
         "database disk image is malformed"},
        {"I/O error (SQLITE_IOERR)", [&] { return failedSave(SQLITE_IOERR); },
         saving + "the disk reported an input/output error. Check the disk, and that it is still connected.",
         "disk I/O error save " + store},
        {"not a database (SQLITE_NOTADB)",
         [&] {
             // A file of 4096 bytes that does not start with SQLite's header, so opening it as a
             // store fails as not a database.
             std::ofstream(store, std::ios::trunc) << std::string(4096, 'x');
             return failedOpen(store);
         },
         opening + "the file is damaged or is not a database. Move it aside (the application then starts with an "
                   "empty one) or put back a copy from a backup.",
         "file is not a database open " + store},
        {"written by a newer version",
         [&] {
             // Plain SQLite writes user_version 99 into a fresh file; the store then refuses to
             // open it as written by a newer version, and the log names "(schema 99)".
             sqlite3* db = nullptr;
             sqlite3_open(store.c_str(), &db);
             sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
             sqlite3_close(db);
             return failedOpen(store);
         },
         opening + "a newer version of this application wrote it. Use that version, or move the file aside to "
                   "start with an empty one.",
         "(schema 99)"},
        {"read-only folder, no file yet (EACCES)",
         [&] {
             ::mkdir(folder_.file("locked").c_str(), 0555);
             // The folder is made read-only and the store file does not exist, so creating it
             // fails with EACCES; obeyingModes makes a root run fail the same way.
             return failedOpen(folder_.file("locked/Model.sqlite"), true);
         },
         "The application's data file " + folder_.file("locked/Model.sqlite") + " could not be opened: " +
             readOnlyFix,
         "Permission denied open(path:) " + folder_.file("locked/Model.sqlite")},
        {"read-only folder, its store folder missing (EACCES)",
         [&] {
             ::mkdir(folder_.file("locked").c_str(), 0555);
             // Here the missing Support folder itself cannot be created inside the read-only
             // folder, so the log names the folder step rather than the open.
             return failedOpen(folder_.file("locked/Support/Model.sqlite"), true);
         },
         "The application's data file " + folder_.file("locked/Support/Model.sqlite") + " could not be opened: " +
             readOnlyFix,
         "Permission denied create folder"},
        {"read-only folder, the file writable: no journal (SQLITE_READONLY_DIRECTORY)",
         [&] {
             // The folder is writable while the empty store file is created, then made read-only:
             // the file itself stays writable, but SQLite cannot create files beside it, and the
             // open fails as read-only.
             const std::string locked = folder_.file("locked");
             ::mkdir(locked.c_str(), 0755);
             std::ofstream(locked + "/Model.sqlite", std::ios::trunc).close();
             ::chmod(locked.c_str(), 0555);
             return failedOpen(locked + "/Model.sqlite", true);
         },
         "The application's data file " + folder_.file("locked/Model.sqlite") + " could not be opened: " +
             readOnlyFix,
         "attempt to write a readonly database open " + folder_.file("locked/Model.sqlite")},
        {"read-only file (EACCES)",
         [&] {
             // An existing empty file with mode 0444; the open fails with EACCES once the thread
             // has lost its capabilities.
             std::ofstream(store, std::ios::trunc).close();
             ::chmod(store.c_str(), 0444);
             return failedOpen(store, true);
         },
         opening + readOnlyFix, "Permission denied open(path:) " + store},
    };
    // Every row starts without a store file and removes the file with its -wal and -shm companions
    // afterwards, so no row sees another row's file or journal.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(store.c_str());
        // make runs only here, after the unlink, so each row builds its conditions on a clean
        // path.
        const std::exception_ptr error = row.make();
        ASSERT_TRUE(error);
        EXPECT_EQ(errorSentence(error), row.expected);
        expectNoInternalForm(errorSentence(error));
        // The log keeps SQLite's (or the system's) own words and the step.
        EXPECT_NE(errorDetails(error).find(row.logged), std::string::npos) << errorDetails(error);
        // The log must begin with the exact sentence followed by a line break; the lines after it
        // hold the store's own words.
        EXPECT_EQ(errorDetails(error).rfind(row.expected + "\n", 0), 0u) << errorDetails(error);
        for (const char* suffix : {"", "-wal", "-shm"})
            ::unlink((store + suffix).c_str());
    }
}

// A tool's words after its failure's sentence keep only what the sentence
// does not say already, so a failure is said once.
TEST(ErrorSentenceTest, LinesBeyondTheSentenceLeaveOutWhatItSays) {
    // text is a tool's output, sentence what the window shows for it, expected the lines the log
    // keeps after that sentence.
    struct Case {
        const char* name;
        std::string text;
        std::string sentence;
        std::string expected;
    };
    // Worked: "Cloning into '.'...\nfatal: no such repository\n" with the fatal line as the
    // sentence keeps only the progress line. "broken" is dropped even though the sentence adds "
    // (exit status 3)". "}\nbroken\n" stays whole: its short lines appear inside the longer
    // sentence but are not the sentence. Blank lines at both ends go, an inner one stays, and
    // "\r\n" becomes "\n".
    const std::vector<Case> cases = {
        {"the sentence alone", "fatal: no such repository\n", "fatal: no such repository", ""},
        {"with its exit status", "broken\n", "broken (exit status 3)", ""},
        {"progress kept, the error left to the sentence", "Cloning into '.'...\nfatal: no such repository\n",
         "fatal: no such repository", "Cloning into '.'...\n"},
        {"a known cause's sentence keeps the tool's words", "Permission denied (publickey).\n",
         "The server refused the login: it accepts none of the keys offered.", "Permission denied (publickey).\n"},
        {"a short piece inside the sentence stays", "}\nbroken\n", "the manifest is broken {x} (exit status 1)",
         "}\nbroken\n"},
        {"blank ends dropped, inner blank kept", "\nfirst\n\nsecond\r\n\n", "unrelated sentence",
         "first\n\nsecond\n"},
        {"nothing", "", "anything", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only lines that repeat what the sentence says are left out; a known cause's sentence in
        // other words keeps the tool's own line.
        EXPECT_EQ(linesBeyondSentence(c.text, c.sentence), c.expected);
    }
    // What the run showed already is left out too.
    EXPECT_EQ(linesBeyondSentence("Warning: host added\nstill here\n", "sentence",
                                  [](std::string_view line) { return line == "Warning: host added"; }),
              "still here\n");
}

} // namespace
} // namespace Tarvelo
