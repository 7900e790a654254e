// One child process started from a command, an argument list and an
// explicit environment, with its standard input, output and error connected
// to three pipes whose parent ends this object keeps as Files.
//
// Ownership: one owner. Destroying the object runs close(): the pipes are
// closed and a child that still runs gets SIGTERM and is reaped before the
// destructor returns. detach() gives the child up instead.
//
// Thread safety: no lock; one thread at a time uses an object. wait(true),
// kill, killGroup and close block until the child ends; reads of the pipes
// block while they are empty unless the caller made them non-blocking.
//
// Exit statuses: the child's exit code; 128 + the signal number for a child
// ended by a signal, so such a child never reads as a clean exit; the stop
// signal's number for a child that stopped.
//
// Errors: TarveloError::systemError (code errno).
#pragma once

#include "TarveloLib/File.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace TarveloLib {

class SysProcess {
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;

    // Starts command (searched along PATH when it holds no "/") with args as
    // argv[1...] and exactly env as its environment: nothing is inherited.
    // With newGroup the child leads a new session, and with it a new process
    // group, without a controlling terminal. With a working folder the child
    // starts in it (this process's folder never changes), and the folder is
    // entered before the command is looked up, so an empty or relative
    // entry of PATH (this process's PATH, which the search uses) names a
    // folder inside it, never one inside this process's folder; without one
    // the child starts in this process's folder. Throws when the pipes
    // cannot be made or the child cannot be started (the folder cannot be
    // entered, the command is not found); no descriptor is left open then.
    SysProcess(const std::string& command, const std::vector<std::string>& args = {},
               const Environment& env = {}, bool newGroup = false, const std::string& workingFolder = {});
    ~SysProcess();

    SysProcess(const SysProcess&) = delete;
    SysProcess& operator=(const SysProcess&) = delete;

    // The parent's pipe ends, named "stdin", "stdout" and "stderr"; the owner
    // may replace them. Null after close().
    const std::shared_ptr<File>& stdin() const { return stdin_; }
    const std::shared_ptr<File>& stdout() const { return stdout_; }
    const std::shared_ptr<File>& stderr() const { return stderr_; }
    void setStdin(std::shared_ptr<File> file) { stdin_ = std::move(file); }
    void setStdout(std::shared_ptr<File> file) { stdout_ = std::move(file); }
    void setStderr(std::shared_ptr<File> file) { stderr_ = std::move(file); }

    // -1 whenever there is no child to wait for.
    int pid() const { return pid_; }
    void setPid(int pid) { pid_ = pid; }
    // The child's process group, read right after the start.
    int gid() const { return gid_; }
    void setGid(int gid) { gid_ = gid; }

    // Whether a child is still tracked (pid is not -1). Never blocks.
    bool isOpen() const;

    // Reaps the child. With hang it blocks and always ends tracking; without
    // it, a child that has not changed state gives 0 and stays tracked
    // (tell it from a clean exit with isOpen()). Without a child it throws
    // (ECHILD).
    int wait(bool hang);
    // Sends signal to the child, then waits for it; returns its status.
    int kill(int signal);
    // Sends signal to the child's process group, then waits for the child.
    // Only for a child started with newGroup: refused (EPERM) when the
    // child's group is the caller's own, and (ESRCH) without a child.
    int killGroup(int signal);

    // Forgets the child: it is never reaped or signalled by this object.
    void detach();
    // Closes the pipes and ends a child that still runs (SIGTERM, then
    // reaped). Never throws; closing again does nothing.
    void close();

private:
    int waitAfterSignal();

    std::shared_ptr<File> stdin_;
    std::shared_ptr<File> stdout_;
    std::shared_ptr<File> stderr_;
    int pid_ = -1;
    int gid_ = -1;
};

} // namespace TarveloLib
