/*
 * Starts external programs for the application, above all the configured opener for paths, without
 * blocking the caller. startProgram resolves the program along PATH. On a detached thread it then
 * runs the program with a copy of the current environment, drains its output pipes and passes any
 * failure to the Completion. Completions run under one process-wide gate that stopCompletions
 * closes, so none runs during or after the quit. findProgram, programProblem and
 * missingProgramMessage check a program name and build the sentence the user sees when it cannot
 * be run, with an apt package hint from a fixed table.
 */
#include "platform/Workspace.h"

#include "platform/EmptyFolder.h"
#include "platform/Settings.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/SysProcess.h"
#include "TarveloLib/TarveloError.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace Tarvelo::Workspace {
namespace {

// A program: "~" leads to the home folder, as in the other settings that
// name a file.
const Settings::Key& openCommandSetting() {
    // Declared at first use; the value check makes a written setting that names no runnable
    // program show up as a problem.
    static const Settings::Key key = [] {
        Settings::Key declared("workspace.open.command", "xdg-open", Settings::fileOrFolder);
        Settings::declareValueCheck(declared.name(), programProblem);
        return declared;
    }();
    return key;
}

TarveloLib::SysProcess::Environment currentEnvironment() {
    TarveloLib::SysProcess::Environment environment;
    // Copies environ as name/value pairs split at the first '='; entries with no '=' or an empty
    // name are skipped.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0)
            continue;
        environment.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

// Whether completions may still run, and the lock under which one runs, so
// that the quit never overlaps one. Never destroyed: waiting threads outlive
// the quit and the process's static objects.
struct CompletionGate {
    std::mutex lock;
    bool stopped = false;
};

CompletionGate& completionGate() {
    static CompletionGate* const gate = new CompletionGate;
    return *gate;
}

// Reads until end of file and drops the bytes, so the child never blocks on a full pipe; a read
// error simply ends the drain.
void drain(const std::shared_ptr<TarveloLib::File>& pipe) {
    if (!pipe)
        return;
    try {
        while (!pipe->readSomeBytes(4096).empty()) {
        }
    } catch (const std::exception&) {
    }
}

} // namespace

std::string openCommand() {
    return openCommandSetting().value();
}

void startProgram(const std::vector<std::string>& arguments, const std::string& workingFolder,
                  Completion completion) {
    if (arguments.empty())
        return;
    // Found along the absolute folders of PATH only: an empty or relative
    // entry would name whatever folder the application was started in.
    // A name found nowhere is left to the start, which then fails.
    const std::string command = findProgram(arguments.front()).value_or(arguments.front());
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    // Everything the thread needs is captured by value, and the environment is taken now, on the
    // calling thread.
    std::thread([name = arguments.front(), command, rest = std::move(rest), workingFolder, environment = currentEnvironment(),
                 completion = std::move(completion)] {
        std::exception_ptr error;
        try {
            // Without a folder of its own the program starts in an empty
            // one, kept until it ends, never in the application's folder.
            std::optional<EmptyFolder> emptyFolder;
            if (workingFolder.empty())
                emptyFolder.emplace(EmptyFolder::make());
            TarveloLib::SysProcess process(command, rest, environment, true,
                                           emptyFolder ? emptyFolder->path() : workingFolder);
            // Closing stdin gives the program end of file at once if it reads input.
            process.stdin()->close();
            // stderr is drained on its own thread while this one drains stdout, so the program
            // cannot stall writing to whichever pipe is not being read.
            std::thread errorReader([pipe = process.stderr()] { drain(pipe); });
            drain(process.stdout());
            errorReader.join();
            const int status = process.wait(true);
            // Any nonzero status becomes an error naming the program as it was given, not its
            // resolved path.
            if (status != 0)
                throw TarveloLib::TarveloError::systemError(status, name + " ended with status " +
                                                                        std::to_string(status));
        } catch (...) {
            error = std::current_exception();
        }
        if (completion) {
            CompletionGate& gate = completionGate();
            // Holding the gate lock while the completion runs makes stopCompletions wait for a
            // completion already under way; after that, completions are dropped.
            std::lock_guard<std::mutex> guard(gate.lock);
            if (!gate.stopped)
                completion(error);
        }
    }).detach();
}

void stopCompletions() {
    CompletionGate& gate = completionGate();
    std::lock_guard<std::mutex> guard(gate.lock);
    gate.stopped = true;
}

std::optional<std::string> findProgram(const std::string& name) {
    auto executable = [](const std::string& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    if (name.empty())
        return std::nullopt;
    if (name.find('/') != std::string::npos)
        return executable(name) ? std::optional<std::string>(name) : std::nullopt;
    const char* path = std::getenv("PATH");
    // An unset or empty PATH falls back to these three folders.
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= also visits the final empty entry after a trailing colon, which is then skipped like
    // any empty or relative entry. With PATH "/usr/bin::bin", only "/usr/bin/<name>" is tried.
    while (start <= folders.size()) {
        size_t colon = folders.find(':', start);
        if (colon == std::string::npos)
            colon = folders.size();
        std::string folder = folders.substr(start, colon - start);
        start = colon + 1;
        if (folder.empty() || folder[0] != '/')
            continue;
        // A folder ending in '/' gets no second one: "/opt/" and "ls" give "/opt/ls".
        std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
        if (executable(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::string debianPackageOfProgram(std::string_view program) {
    // Only the last path component is looked up: "/usr/bin/ssh" gives "openssh-client", and an
    // unknown name gives an empty string.
    const size_t slash = program.rfind('/');
    if (slash != std::string_view::npos)
        program = program.substr(slash + 1);
    static const std::pair<std::string_view, std::string_view> packages[] = {
        {"xdg-open", "xdg-utils"},
        {"x-terminal-emulator", "xterm"},
        {"xterm", "xterm"},
        {"gnome-terminal", "gnome-terminal"},
        {"konsole", "konsole"},
        {"xfce4-terminal", "xfce4-terminal"},
        {"docker", "docker.io"},
        {"aws", "awscli"},
        {"git", "git"},
        {"ssh", "openssh-client"},
        {"scp", "openssh-client"},
        {"ssh-keygen", "openssh-client"},
        {"ssh-agent", "openssh-client"},
        {"openssl", "openssl"},
        {"curl", "curl"},
        {"unzip", "unzip"},
    };
    for (const auto& [name, package] : packages)
        if (name == program)
            return std::string(package);
    return {};
}

// Empty when the program can be found; otherwise a phrase meant to follow the program's name in a
// sentence.
std::string programProblem(const std::string& program) {
    if (findProgram(program))
        return "";
    if (program.find('/') != std::string::npos)
        return "is not an executable file";
    return "is not a program on the PATH";
}

// When the user wrote a value for the setting, the message quotes it with the setting's own
// problem, or else this program's, and offers the built-in default. Otherwise it says the program
// is not installed and adds an apt command when a package is known.
std::string missingProgramMessage(const std::string& program, const std::string& setting) {
    // The user's own choice is named as written, with what is wrong with it.
    if (const std::optional<std::string> written = Settings::writtenValue(setting)) {
        std::string problem = Settings::valueProblem(setting, *written);
        if (problem.empty())
            problem = programProblem(program);
        const std::string shown = TarveloLib::elidedForDisplay(*written);
        const std::string builtIn = Settings::defaultValue(setting).value_or("");
        return "\"" + setting + "\" is set to " + shown + " " + Settings::whereToSet() + ", and " + shown + " " +
               (problem.empty() ? "cannot be run" : problem) + ". Set it to the program to use" +
               (builtIn.empty() ? std::string() : ", or remove it to use \"" + builtIn + "\"") + ".";
    }
    const std::string package = debianPackageOfProgram(program);
    std::string text = "\"" + program + "\" is not installed. Install it";
    if (!package.empty())
        text += " with \"sudo apt-get install " + package + "\"";
    return text + ", or set \"" + setting + "\" " + Settings::whereToSet() + " to the program to use.";
}

std::string openCommandSettingName() {
    return openCommandSetting().name();
}

void open(const std::string& path, Completion completion) {
    const std::string opener = openCommand();
    // Checked before any thread starts, so a missing opener is reported at once, on the caller's
    // thread, with status 127.
    if (!findProgram(opener)) {
        if (completion)
            completion(std::make_exception_ptr(
                TarveloLib::TarveloError::systemError(127, missingProgramMessage(opener, openCommandSettingName()))));
        return;
    }
    // The empty working folder makes startProgram run the opener in a fresh empty folder.
    startProgram({opener, path}, "", std::move(completion));
}

} // namespace Tarvelo::Workspace
