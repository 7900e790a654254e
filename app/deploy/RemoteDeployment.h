// The remote deployment: a project's Linux release build put on one Linux
// server over ssh and scp and run there as a systemd service named after the
// project, from the deployed folder D = "/tarvelo-deployed/" + N.
//
// Three variants share one procedure:
//
//              login          ssh options (in order)              owner of D       sudo
//   EC2        ubuntu@<ip>    accept-new host key, -i key         ubuntu:tarvelo   yes
//   Ubuntu     usr@<host>     -p port, -i key (when given)        usr:usr          yes
//   Alibaba    root@<ip>      -i key, accept-new host key         (root)           no (root)
//
// D is writable by root and its owner (the login user) only: no group
// write, so no other account can put, remove or rename anything in it. Its
// parent "/tarvelo-deployed" must be root's alone.
//
// Every ssh and scp call also gets "-oBatchMode=yes" (never a prompt); scp
// takes "-P" where ssh takes "-p". The Ubuntu variant checks host keys the
// default way against the user's known hosts; EC2 and Alibaba record a new
// host's key and refuse a changed one ("-oStrictHostKeyChecking=accept-new").
//
// Steps, each announced by a task line: (Ubuntu) the Swift version check;
// the check of D ("Checking the deployed folder…", ServerFolder.h: a folder
// that is not the deployment's own ends the deployment before anything is
// stopped or copied); create D, or take it, and mark it as the
// deployment's, in one root command that checks D's mark again first (the
// claim, before any stop: a run refused there stops nothing); stop the
// service (failure ignored); (Alibaba) "swift.setup <toolchain>" (failure
// ignored); (EC2) add "ubuntu" to the group "tarvelo" (failure ignored);
// when the facts hold "remotePreCommands", the dependency script: shown as
// task lines, written privately, copied to D/deps, (Ubuntu, Alibaba) the
// package manager's lists cleared once no process holds its locks, then
// run with sudo; the "webroot", "httpdocs", "templates" and "config"
// folders that exist; the built files; then, when there is an executable,
// the unit file (ServiceFile.h), its copy, enable, daemon-reload and
// restart. The files root runs or reads (D/deps, the built files, the unit
// file) are copied through a folder of D's that only the login user may
// enter and renamed into place without group or other write
// (placeUploadedCommand). Any other failure ends the deployment with its
// error thrown. The claim, the stop, the enable and the restart each run
// only while the unit is not on the server or is the application's own
// (ownUnitCommand): a project named like one of the server's services
// ("ssh", "nginx") ends the deployment at the claim, with that service left
// alone and nothing made.
//
// Values reaching a remote command are checked first (project name, login
// user, host, port, executable names, toolchain) and then single-quoted, so
// none can change what the remote shell runs. Commands run with the release
// folder (projectRoot + "/.build_lin/release/") as working folder; relative
// file names are given as "./name". The process's working directory is never
// changed.
//
// The deployment's owner id is made and saved before the first remote
// command when it has none; a run that cannot save it stops there. A record
// of a folder that cannot be saved (its question, or that the run deployed
// there) is said in a task line: a refused folder stops the run all the
// same, and a claimed one carries the deployment's mark.
//
// Thread safety: runs on the calling (task) thread and blocks it; no shared
// state besides the settings and the deployment's record.
#pragma once

#include "deploy/DeploymentSnapshot.h"
#include "deploy/EC2Lookup.h"
#include "platform/Settings.h"
#include "tasks/CallLimit.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::RemoteDeployment {

enum class Variant { ec2, ubuntu, aliyun };

// Where one deployment goes.
struct Target {
    Variant variant = Variant::ubuntu;
    std::string host;
    std::string user;        // the login user
    std::string port;        // Ubuntu only; "" for ssh's default
    std::string keyPath;     // "" (Ubuntu only) for ssh's default keys
    std::string instanceId;  // EC2 only, for the announcement
};

// The deployment a run deploys for: its settings as the run knows them, and
// how what the run learns is kept in them. One run (one task thread) uses
// it, for each of its servers in turn.
class DeploymentRecord {
public:
    // Applies the change to the stored settings and saves them, or throws
    // DeploymentError with a sentence naming `what`.
    using Save = std::function<void(const std::function<void(TarveloLib::JSONObject&)>& change,
                                    const std::string& what)>;
    DeploymentRecord(TarveloLib::JSONObject info, Save save);
    // Saves through DeploymentRecords::saveNow under the deployment's URI.
    static DeploymentRecord of(const DeploymentSnapshot& deployment);

    const TarveloLib::JSONObject& info() const { return info_; }
    // The deployment's owner id; one is made and saved first when it has
    // none (a stored one made meanwhile is kept). Throws when it cannot be
    // saved.
    std::string ownerId();
    // Saves the change, then applies it to info(); throws when it cannot be
    // saved.
    void change(const std::function<void(TarveloLib::JSONObject&)>& change, const std::string& what);

private:
    TarveloLib::JSONObject info_;
    Save save_;
};

// The facts the procedure reads (see DeploymentFacts.h), checked.
struct Facts {
    std::string projectName;
    std::string projectRoot;
    std::vector<std::string> executables;
    std::vector<std::string> allFiles;
    std::optional<std::string> remotePreCommands;
    std::vector<std::string> droppedPreCommands;
};

// The OpenSSH option that records a new host's key and refuses a changed one.
inline constexpr const char* acceptNewHostKeyOption = "-oStrictHostKeyChecking=accept-new";

// "deploy.apt.lock.wait.seconds": how long "Flushing OS Updates" waits for a
// running package manager to let go of its locks (default 600).
const Settings::Key& aptLockWaitSeconds();

// "deploy.ssh.step.timeLimit" (seconds, default 21600): the longest one ssh
// or scp step may take, also over a live connection (a remote command that
// waits, an upload over a slow line). At that limit ssh or scp is ended with
// its session and the failure names the step and the setting.
const Settings::Key& stepTimeLimit();
// Runs one ssh or scp step under stepTimeLimit (see CallLimit::run); a
// step whose output is its answer passes a cap.
void runStep(const std::string& command, const std::vector<std::string>& arguments, bool standardError,
             const std::optional<std::string>& workingFolder, const ShellCommand::OutputHandler& handler,
             const std::optional<CallLimit::OutputCap>& cap = std::nullopt);

// The most a remote command whose output is its answer (a look at a folder,
// a version, a folder made) may print, its server's own login messages
// included.
inline constexpr CallLimit::OutputCap serverAnswerCap{1024 * 1024, "a few lines"};

// Every ssh and scp step gives up on a peer that does not answer: the
// connection (and the first exchange) within
// "deploy.ssh.connect.timeout.seconds" (default 30); once connected, a peer
// that leaves "deploy.ssh.alive.count.max" (default 4) checks in a row,
// "deploy.ssh.alive.interval.seconds" (default 15) apart, unanswered.
const Settings::Key& sshConnectTimeoutSeconds();
const Settings::Key& sshAliveIntervalSeconds();
const Settings::Key& sshAliveCountMax();

// ---- checks (each answers whether the text is acceptable) ----------------
bool isValidProjectName(const std::string& text);     // ^[a-z0-9][a-z0-9_.-]*$
bool isValidUserName(const std::string& text);        // ^[a-z_][a-z0-9_-]*$
bool isValidHost(const std::string& text);            // DNS name or IPv4/IPv6 address
bool isValidPort(const std::string& text);            // decimal 1...65535
bool isValidExecutableName(const std::string& text);  // letters, digits, "._+-"; not "." or ".."

// The facts' values, checked; throws DeploymentError naming the first
// missing or invalid value.
Facts readFacts(const TarveloLib::JSONObject& facts);
// Throws DeploymentError naming the first invalid value of the target; a
// key path must name a readable regular file (a FIFO would hold ssh) and
// hold no "${" (ssh would read a variable there; the sentence says to
// rename the file).
void checkTarget(const Target& target);

// ---- command pieces ----------------------------------------------------
std::string loginArgument(const Target& target);                   // user@host
// scp's "user@host:path", with an IPv6 address in brackets.
std::string scpDestination(const Target& target, const std::string& remotePath);
// The options that give ssh (and scp) the key file by its literal path, "~"
// expanded: "-i" and the path; for a path holding "%", which ssh would read
// as a token there, "-oIdentityFile=" and the path in double quotes with
// "%" as "%%" ("\\" and "\"" escaped).
std::vector<std::string> sshKeyOptions(const std::string& keyPath);
std::vector<std::string> sshOptions(const Target& target);
std::vector<std::string> scpOptions(const Target& target);
std::vector<std::string> sshArguments(const Target& target, const std::string& remoteCommand);
std::vector<std::string> scpArguments(const Target& target, const std::vector<std::string>& sources,
                                      const std::string& destination, bool recursive = false);
// What ssh and scp get besides the runner's fixed variables: the user's
// ssh agent (SSH_AUTH_SOCK) when the application has one, so keys held by
// an agent (passphrase-protected ones included) work despite
// "-oBatchMode=yes". No other child gets it.
ShellCommand::ExtraEnvironment sshEnvironment();

// The deployed folder "/tarvelo-deployed/" + name.
std::string deployedFolder(const std::string& projectName);

// The remote command of "Flushing OS Updates": waits (up to the limit, in
// seconds) while a process holds one of the package manager's lock files,
// then fails with a message or removes the downloaded package lists. Lock
// files themselves are never removed. `sudo` prefixes the privileged parts.
// Before the lists are removed, a dpkg run that was interrupted (a package
// left "half-configured") is completed (completeInterruptedDpkg), so the
// package steps after it do not stop at "dpkg was interrupted".
std::string aptFlushCommand(bool sudo, std::int64_t limitSeconds);

// The server's own services are never touched: a remote shell command that
// runs `command` only when the systemd unit `service` is not on the server
// yet or is the one the application installed, its unit file being
// `unitFile` (the copy in the deployed folder; an enabled link to it counts
// as it). Otherwise it runs nothing, writes "FragmentPath=<the unit's file>"
// on standard error and exits with foreignUnitStatus.
std::string ownUnitCommand(const std::string& service, const std::string& unitFile, const std::string& command);
inline constexpr int foreignUnitStatus = 86;
// The unit file named on a "FragmentPath=" line of the output ("" when none).
std::string fragmentPathIn(const std::string& errorOutput);
// The refusal of a unit that is not the application's, naming the unit, the
// server and (when known) its unit file, with the fix.
std::string foreignUnitSentence(const std::string& service, const std::string& host, const std::string& unitFile);

// The remote shell command that gives the files `names`, copied into the
// upload folder (a folder of the deployed folder's that only the login user
// may enter), the mode change ("go-w") and renames each over its namesake
// in the deployed folder (the upload folder's parent).
std::string placeUploadedCommand(const std::string& uploadFolder, const std::vector<std::string>& names,
                                 const std::string& modeChange);

// A remote shell command that runs "dpkg --configure -a" (`su` before it:
// "sudo " or "") when "dpkg --audit" finds packages left unfinished.
std::string completeInterruptedDpkg(const std::string& su);

// A remote shell command that runs `command` detached from the ssh session
// (a session of its own, input from /dev/null, output to a private log file
// on the server) and follows its output until it ends, exiting with its
// status. When the local ssh ends first (the application quits), the
// command still runs to its end on the server: a package manager is never
// cut off half way. A command stopped on the server before it ended (its
// shell killed) fails the step. The log is removed when its end was
// followed.
std::string detachedCommand(const std::string& command);

// Whether "swift --version" output names a version whose leading components
// equal the toolchain's ("4.0" accepts 4.0.3, "4.1" refuses 4.10.0); the
// server's version is stored in `found` ("" when none is named).
bool swiftVersionMatches(const std::string& output, const std::string& toolChain, std::string* found = nullptr);

// ---- the entry points (throw the failing step's error) ---------------------

// One server of an Ubuntu deployment: its settings hold "usr" (required),
// "port" and "key" (optional).
void deployToServer(const std::string& host, const TarveloLib::JSONObject& serverSettings,
                    const TarveloLib::JSONObject& facts, const std::optional<std::string>& toolChain,
                    DeploymentRecord& record, const std::string& taskName, const std::string& taskPrefix);

// One EC2 instance (the JSON map of the aws tool), with the deployment's
// "ssh-key-path".
void deployToEC2Instance(const TarveloLib::JSONObject& instance, const DeploymentSnapshot& deployment,
                         const TarveloLib::JSONObject& facts, DeploymentRecord& record, const std::string& taskName,
                         const std::string& taskPrefix);

// Every instance of an EC2 deployment: the credential profile, the facts'
// "region" and at least one running instance are required (missing: fails
// naming it, before any wait); waits for "instance-status-ok", then deploys
// to each in turn, stopping at the first failure. "allFiles" is rebuilt from
// the text elements of "libraries" and "executables".
void deployToEC2Instances(const DeploymentSnapshot& deployment, TarveloLib::JSONObject facts, EC2Lookup& lookup,
                          DeploymentRecord& record, const std::string& taskName, const std::string& taskPrefix);

// One Alibaba Cloud instance, as root with the key file.
void deployToAliyunInstance(const std::string& address, const std::string& keyPath,
                            const TarveloLib::JSONObject& facts, const std::optional<std::string>& toolChain,
                            DeploymentRecord& record, const std::string& taskName, const std::string& taskPrefix);

} // namespace Tarvelo::RemoteDeployment
