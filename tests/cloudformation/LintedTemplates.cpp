/*
 * Keeps a process-wide list of LintedTemplate objects, filled by their constructors, and runs
 * cfn-lint as a child process. findCfnLint gathers candidate paths, PATH entries first and then
 * pyenv version folders, and returns the first executable regular file. runCfnLint spawns that
 * program with stdin from /dev/null and with stdout and stderr sent to one file in a temporary
 * folder. It then waits for the child and returns the exit status and the captured text. A lookup
 * or spawn failure is reported in LintRun.unavailable instead of a status.
 */
#include "LintedTemplates.h"

#include "support/TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace Tarvelo::CloudFormationTests {

namespace {

// A function-local static is built on first call, so a static LintedTemplate in any other file can
// register itself whatever the order of static initialization between files.
std::vector<const LintedTemplate*>& registry() {
    static std::vector<const LintedTemplate*> templates;
    return templates;
}

std::string findCfnLint() {
    std::vector<fs::path> candidates;
    if (const char* path = std::getenv("PATH")) {
        std::string text = path;
        // Splits PATH on ':'. Using start <= size lets a trailing ':' produce one more piece,
        // which is then empty. Empty pieces are skipped. For example, "/a::/b" gives /a/cfn-lint
        // and /b/cfn-lint.
        for (size_t start = 0, end; start <= text.size(); start = end + 1) {
            end = text.find(':', start);
            if (end == std::string::npos)
                end = text.size();
            if (end > start)
                candidates.push_back(fs::path(text.substr(start, end - start)) / "cfn-lint");
        }
    }
    // PYENV_ROOT is tried first, then the fixed root, and an unset variable is skipped. Passing
    // error_code makes a missing versions folder yield no entries instead of throwing.
    for (const char* root : {static_cast<const char*>(std::getenv("PYENV_ROOT")), "/root/.pyenv"}) {
        if (root == nullptr)
            continue;
        std::error_code error;
        for (const auto& version : fs::directory_iterator(fs::path(root) / "versions", error))
            candidates.push_back(version.path() / "bin" / "cfn-lint");
    }
    // Candidates keep their gathering order, so a PATH hit wins over any pyenv one. The error_code
    // keeps an unreadable path from throwing.
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::string();
}

} // namespace

LintedTemplate::LintedTemplate(std::string name, Builder build) : name_(std::move(name)), build_(std::move(build)) {
    // Stores this object's address, so the object must live as long as the list is used; static
    // objects do. Copying is deleted so that no copy can exist apart from the registered original.
    registry().push_back(this);
}

const std::vector<const LintedTemplate*>& lintedTemplates() {
    return registry();
}

LintRun runCfnLint(const std::vector<std::string>& files) {
    LintRun run;
    const std::string program = findCfnLint();
    if (program.empty()) {
        run.unavailable = "cfn-lint is not installed (neither on PATH nor under pyenv)";
        return run;
    }
    TestSupport::TemporaryFolder folder("tarvelo-cfnlint");
    const std::string outputPath = folder.file("output.txt");
    // "--" ends option parsing, so a file name that begins with '-' is still read as a file.
    std::vector<std::string> arguments{program, "-f", "parseable", "--non-zero-exit-code", "error", "--"};
    arguments.insert(arguments.end(), files.begin(), files.end());
    std::vector<char*> argv;
    // posix_spawn needs writable char pointers. data() on the non-const strings supplies them, and
    // they stay valid while arguments is alive. The list must end with a null pointer.
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Descriptor 1 is opened on the output file first; duplicating it onto 2 afterwards sends
    // stderr into the same file. Doing these steps in the other order would leave stderr
    // elsewhere.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.unavailable = "cannot start " + program;
        return run;
    }
    int status = 0;
    // Only an interrupted wait is retried. Any other waitpid failure gives up and reports the
    // child as lost.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            run.unavailable = "lost the cfn-lint process";
            return run;
        }
    }
    // A child killed by a signal gets the shell convention of 128 plus the signal number; for
    // example, SIGKILL (9) gives 137.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = TestSupport::readFile(outputPath);
    return run;
}

} // namespace Tarvelo::CloudFormationTests
