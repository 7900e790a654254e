#include "TarveloLib/SysProcess.h"

#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace TarveloLib {

namespace {

constexpr const char* kSysProcessSource = "SysProcess";
constexpr const char* kInitOperation = "init(_:args:env:newGroup:)";
constexpr int kInitLine = 159;

// A pipe whose ends are close-on-exec and above the standard descriptors, so
// that the child's dup2 onto 0, 1 and 2 always makes a fresh descriptor.
bool makePipe(int ends[2]) {
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    for (int k = 0; k < 2; ++k) {
        if (ends[k] > 2) continue;
        const int moved = ::fcntl(ends[k], F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            const int error = errno;
            ::close(ends[0]);
            ::close(ends[1]);
            errno = error;
            return false;
        }
        ::close(ends[k]);
        ends[k] = moved;
    }
    return true;
}

void closeAll(std::initializer_list<int> descriptors) {
    for (int descriptor : descriptors) {
        if (descriptor >= 0) ::close(descriptor);
    }
}

// The status byte of a reaped child: its exit code, 128 + the signal that
// ended it, or the signal that stopped it.
int statusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    if (WIFSTOPPED(status)) return WSTOPSIG(status);
    return (status >> 8) & 0xFF;
}

} // namespace

SysProcess::SysProcess(const std::string& command, const std::vector<std::string>& args,
                       const Environment& env, bool newGroup, const std::string& workingFolder) {
    std::vector<std::string> argumentTexts;
    argumentTexts.reserve(args.size() + 1);
    argumentTexts.push_back(command);
    argumentTexts.insert(argumentTexts.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(argumentTexts.size() + 1);
    for (std::string& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    std::vector<std::string> environmentTexts;
    environmentTexts.reserve(env.size());
    for (const auto& [name, value] : env) environmentTexts.push_back(name + "=" + value);
    std::vector<char*> envp;
    envp.reserve(environmentTexts.size() + 1);
    for (std::string& text : environmentTexts) envp.push_back(text.data());
    envp.push_back(nullptr);

    int input[2] = {-1, -1};
    int output[2] = {-1, -1};
    int error[2] = {-1, -1};
    if (!makePipe(input) || !makePipe(output) || !makePipe(error)) {
        const int saved = errno;
        closeAll({input[0], input[1], output[0], output[1], error[0], error[1]});
        errno = saved;
        throwSystemError(kSysProcessSource, kInitOperation, kInitLine, command);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, error[1], 2);
    for (int descriptor : {output[0], input[0], error[0], output[1], input[1], error[1]}) {
        posix_spawn_file_actions_addclose(&actions, descriptor);
    }
    // glibc carries out the file actions in the child before it looks for
    // the command, so the search of a bare name starts in the new folder.
    int actionError = 0;
    if (!workingFolder.empty())
        actionError = posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    if (newGroup) {
        // A session of its own, not merely a group: a group in the background
        // of the terminal the program was started from is stopped as soon as
        // it touches that terminal (an interactive bash does so at once).
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    }

    pid_t child = -1;
    const int spawnError = actionError != 0 ? actionError
                                            : ::posix_spawnp(&child, command.c_str(), &actions, &attributes,
                                                             argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    if (spawnError == 0) gid_ = ::getpgid(child);
    closeAll({input[0], output[1], error[1]});

    if (spawnError != 0) {
        closeAll({input[1], output[0], error[0]});
        gid_ = -1;
        errno = spawnError;
        throwSystemError(kSysProcessSource, kInitOperation, kInitLine, command);
    }

    pid_ = child;
    stdin_ = std::make_shared<File>("stdin", input[1]);
    stdout_ = std::make_shared<File>("stdout", output[0]);
    stderr_ = std::make_shared<File>("stderr", error[0]);
}

SysProcess::~SysProcess() {
    close();
}

bool SysProcess::isOpen() const {
    return pid_ != -1;
}

int SysProcess::wait(bool hang) {
    const int options = WUNTRACED | (hang ? 0 : WNOHANG);
    int status = 0;
    pid_t result;
    for (;;) {
        if (pid_ <= 0) {
            // Never waitpid(-1) or a group: that would reap someone else's child.
            errno = ECHILD;
            throwSystemError(kSysProcessSource, "wait(hang:)", 217);
        }
        result = ::waitpid(pid_, &status, options);
        if (result == -1 && errno == EINTR) continue;
        break;
    }
    if (result == -1) throwSystemError(kSysProcessSource, "wait(hang:)", 217);
    if (result == 0 && !hang) return 0;
    pid_ = -1;
    return statusOf(status);
}

int SysProcess::waitAfterSignal() {
    return wait(true);
}

int SysProcess::kill(int signal) {
    if (pid_ <= 0) {
        // kill(-1) or kill(0) would reach every process of the user or group.
        errno = ESRCH;
        throwSystemError(kSysProcessSource, "kill(signal:)", 236);
    }
    if (::kill(pid_, signal) == -1) throwSystemError(kSysProcessSource, "kill(signal:)", 236);
    return waitAfterSignal();
}

int SysProcess::killGroup(int signal) {
    if (pid_ <= 0 || gid_ <= 0) {
        // Without an unreaped child its group id may already belong to others.
        errno = ESRCH;
        throwSystemError(kSysProcessSource, "killGroup(signal:)", 249);
    }
    if (gid_ == ::getpgrp()) {
        // A child started without a new group shares ours.
        errno = EPERM;
        throwSystemError(kSysProcessSource, "killGroup(signal:)", 249);
    }
    if (::killpg(gid_, signal) == -1) throwSystemError(kSysProcessSource, "killGroup(signal:)", 249);
    return waitAfterSignal();
}

void SysProcess::detach() {
    pid_ = -1;
}

void SysProcess::close() {
    for (const std::shared_ptr<File>& file : {stdin_, stdout_, stderr_}) {
        if (file) file->close();
    }
    if (pid_ != -1) {
        try {
            (void)kill(SIGTERM);
        } catch (const TarveloError&) {
        }
    }
    stdin_.reset();
    stdout_.reset();
    stderr_.reset();
    pid_ = -1;
    gid_ = -1;
}

} // namespace TarveloLib
