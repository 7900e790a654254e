#include "deploy/RemoteDeployment.h"
#include "tasks/CallLimit.h"
#include "platform/ErrorSentence.h"

#include "deploy/DeployerOfProjects.h"
#include "deploy/DeploymentFacts.h"
#include "deploy/DeploymentRecords.h"
#include "deploy/ServerFolder.h"
#include "deploy/ServiceFile.h"
#include "package/ToolChainVersion.h"
#include "tasks/BackgroundTask.h"
#include "platform/PrivateFiles.h"
#include "tasks/ShellCommand.h"

#include "platform/FileErrorSentence.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo::RemoteDeployment {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

const char* const hostKeyOption = acceptNewHostKeyOption;
const char* const batchModeOption = "-oBatchMode=yes";

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return isLower(c) || (c >= 'A' && c <= 'Z'); }

std::string quoted(const std::string& text) {
    return ShellCommand::shellQuoted(text);
}

void line(const std::string& text, const std::string& taskName, const std::string& taskPrefix) {
    BackgroundTask::reportProgress(text, false, taskName, taskPrefix);
}

// A list counts only when it holds text alone.
std::optional<std::vector<std::string>> textListOf(const JSONObject& object, const char* key) {
    const JSONValue* value = object.find(key);
    const JSONArray* array = value ? value->asArray() : nullptr;
    if (array == nullptr)
        return std::nullopt;
    std::vector<std::string> texts;
    for (const JSONValue& element : *array) {
        const auto* text = element.asString();
        if (text == nullptr)
            return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

// The text elements of a list, others dropped; empty when missing.
std::vector<std::string> textElementsOf(const JSONObject& object, const char* key) {
    std::vector<std::string> texts;
    const JSONValue* value = object.find(key);
    if (const JSONArray* array = value ? value->asArray() : nullptr) {
        for (const JSONValue& element : *array)
            if (const auto* text = element.asString())
                texts.push_back(*text);
    }
    return texts;
}

// A key file ssh cannot read ends the step with ssh's words; a FIFO there
// would hold ssh (and the deployment) forever, so the path must name a
// readable regular file before ssh is given it.
void checkKeyFile(const std::string& keyPath) {
    const std::string shown = TarveloLib::elidedForDisplay(keyPath);
    const std::string path = TarveloLib::detail::expandingTilde(keyPath);
    // ssh replaces "${NAME}" in a key file's path by that variable's value,
    // and has no way to write the two characters literally.
    if (path.find("${") != std::string::npos)
        throw DeploymentError("The ssh key file " + shown +
                              " cannot be used: ssh reads \"${\" in a key file's path as the start of a variable's "
                              "name. Rename the file (or its folder) so that its path holds no \"${\", then choose "
                              "it again.");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const ErrnoWords words = errnoWords(errno);
        throw DeploymentError("The ssh key file " + shown + " cannot be read: " + words.cause + "." +
                              (words.fix.empty() ? "" : " " + words.fix));
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular)
        throw DeploymentError("The ssh key file " + shown + " is not a regular file. Choose the private key file.");
}

bool isDnsName(const std::string& text) {
    if (text.empty() || text.size() > 253)
        return false;
    size_t start = 0;
    while (true) {
        size_t end = text.find('.', start);
        std::string label = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos && label.empty() && start != 0)
            return isDnsName(text.substr(0, text.size() - 1));  // a final "." (fully qualified)
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!(isLetter(c) || isDigit(c) || c == '-'))
                return false;
        if (end == std::string::npos)
            // A last label of digits alone is no name: "999.1.1.1" is a bad address.
            return label.find_first_not_of("0123456789") != std::string::npos;
        start = end + 1;
    }
}

// The dependency script in a private folder of its own (PrivateFiles),
// removed with it on every path out of the dependency steps; a folder left
// by a killed run goes at the next start.
class PrivateScript {
public:
    PrivateScript() : folder_(PrivateFiles::makeFolder(PrivateFiles::deployPurpose)) {}

    // Writes the script into a fresh 0600 file and answers its path.
    const std::string& write(const std::string& text) {
        path_ = folder_.writeUniqueFile("QV2-", text);
        return path_;
    }

private:
    TarveloLib::PrivateFolder folder_;
    std::string path_;
};

class Procedure {
public:
    Procedure(const Target& target, const Facts& facts, DeploymentRecord& record, const std::string& taskName,
              const std::string& taskPrefix)
        : target_(target), facts_(facts), record_(record), taskName_(taskName), taskPrefix_(taskPrefix),
          workingFolder_(releaseFolder(facts.projectRoot)), folder_(deployedFolder(facts.projectName)),
          uploadFolder_(folder_ + "/.tarvelo-upload") {}

    void run(const std::optional<std::string>& toolChain) {
        const std::string& name = facts_.projectName;
        const std::string service = name + ".service";
        const bool sudo = target_.variant != Variant::aliyun;
        const std::string su = sudo ? "sudo " : "";
        // The mark the folder gets is kept in the deployment before any
        // remote command runs.
        const std::string owner = record_.ownerId();

        if (target_.variant == Variant::ubuntu)
            checkSwiftVersion(*toolChain);

        if (target_.variant == Variant::ec2)
            say("Deploying to " + target_.instanceId + " (" + target_.host + ")…");
        else
            say("Deploying " + name + " to " + target_.host);

        say("Checking the deployed folder…");
        const std::vector<std::string> acceptedMarks = checkFolder(owner, su);

        // The folder is claimed before anything is stopped: a run that is
        // refused (the folder became another deployment's since the look)
        // stops nothing.
        say("Creating directories…");
        switch (target_.variant) {
        // The login user owns the folder, so its copies need no group write.
        case Variant::ec2: claimFolder(owner, acceptedMarks, target_.user + ":tarvelo", su, service); break;
        case Variant::ubuntu: claimFolder(owner, acceptedMarks, target_.user + ":" + target_.user, su, service); break;
        case Variant::aliyun: claimFolder(owner, acceptedMarks, "", su, service); break;
        }

        say("Stopping service…");
        // A stop that fails is no reason to stop; a unit that is not the
        // application's ends the deployment before anything is touched.
        ignoringFailure([&] { ownUnitStep(service, su + "systemctl stop " + quoted(service)); });

        if (target_.variant == Variant::aliyun) {
            say("Apply Swift Version  " + *toolChain + "…");
            ignoringFailure([&] { ssh("swift.setup " + quoted(*toolChain)); });
        }

        if (target_.variant == Variant::ec2)
            ignoringFailure([&] { ssh("sudo adduser ubuntu tarvelo", [](const std::string&) {}); });

        if (facts_.remotePreCommands)
            runDependencyScript(*facts_.remotePreCommands, sudo);

        for (const char* content : {"webroot", "httpdocs", "templates", "config"}) {
            const std::string local = facts_.projectRoot + "/" + content;
            if (!TarveloLib::Dir(local).exists())
                continue;
            say(std::string("Copying ") + content + "…");
            scp({local}, folder_ + "/", true);
        }

        say("Copying executables…");
        std::vector<std::string> sources;
        std::vector<std::string> copied;
        for (const std::string& file : facts_.allFiles) {
            sources.push_back(file.front() == '/' ? file : "./" + file);
            const std::string copy = TarveloLib::pathLastComponent(file);
            if (std::find(copied.begin(), copied.end(), copy) == copied.end())
                copied.push_back(copy);
        }
        scp(sources, uploadFolder() + "/");

        if (facts_.executables.empty()) {
            ssh(placing(copied, "go-w") + " && " + removingUploadFolder());
            return;
        }

        // A unit of the user's own in the project folder stays as it is.
        const UnitFolder unitFolder(facts_.projectRoot, name, facts_.executables);
        if (!unitFolder.note().empty())
            say(unitFolder.note());
        const TarveloLib::File unit =
            target_.variant == Variant::ec2
                ? writeInstanceServiceFile(unitFolder.path(), name, facts_.executables.front(), std::nullopt,
                                           facts_.executables)
                : writeServiceFile(unitFolder.path(), name, facts_.executables.front(),
                                   std::string(libraryPathEnvironment), facts_.executables);

        say("Copying service file…");
        scp({unit.path()}, uploadFolder() + "/" + service);
        copied.push_back(service);
        ssh(placing(copied, "go-w") + " && " + removingUploadFolder());
        say("Enabling service file…");
        ownUnitStep(service, su + "systemctl enable " + quoted(folder_ + "/" + service));
        say("Reloading systemd…");
        ssh(su + "systemctl daemon-reload");
        say("Starting service…");
        ownUnitStep(service, su + "systemctl restart " + quoted(service));
    }

private:
    void say(const std::string& text) { line(text, taskName_, taskPrefix_); }

    ShellCommand::OutputHandler passOn() const {
        return [name = taskName_, prefix = taskPrefix_](const std::string& piece) {
            BackgroundTask::reportProgress(piece, true, name, prefix);
        };
    }

    void ssh(const std::string& remoteCommand, ShellCommand::OutputHandler handler = nullptr) {
        runStep("ssh", sshArguments(target_, remoteCommand), false, workingFolder_, handler ? handler : passOn());
    }

    // Files that root runs or reads (the dependency script, the built
    // files, the unit file) are copied into a folder of the deployed
    // folder's that only the login user may enter, lose group and other
    // write there, and are then renamed into place: no other account can
    // open one of them for writing at any time, whatever the modes the
    // copy gave them, and a descriptor opened on an earlier copy writes to
    // a file that is no longer used. The folder is made afresh on the
    // first copy of a run and removed once its files are in place.
    const std::string& uploadFolder() {
        if (!uploadFolderMade_) {
            const std::string upload = quoted(uploadFolder_);
            ssh("rm -rf -- " + upload + " && mkdir -m 700 -- " + upload);
            uploadFolderMade_ = true;
        }
        return uploadFolder_;
    }

    std::string placing(const std::vector<std::string>& names, const std::string& modeChange) const {
        return placeUploadedCommand(uploadFolder_, names, modeChange);
    }

    std::string removingUploadFolder() const { return "rmdir -- " + quoted(uploadFolder_); }

    // What the remote command prints, of which at most serverAnswerCap is
    // kept.
    std::string sshAnswer(const std::string& remoteCommand) {
        std::string output;
        runStep("ssh", sshArguments(target_, remoteCommand), false, workingFolder_,
                [&](const std::string& piece) { output += piece; }, serverAnswerCap);
        return output;
    }

    void scp(const std::vector<std::string>& sources, const std::string& remotePath, bool recursive = false) {
        runStep("scp", scpArguments(target_, sources, scpDestination(target_, remotePath), recursive), false,
                workingFolder_, passOn());
    }

    // Runs a command on the unit only while the unit is the application's
    // own (ownUnitCommand); otherwise ends the deployment with a sentence
    // naming the unit and its unit file.
    void ownUnitStep(const std::string& service, const std::string& command) {
        try {
            ssh(ownUnitCommand(service, folder_ + "/" + service, command));
        } catch (const TarveloLib::TarveloError& failure) {
            if (failure.code() != foreignUnitStatus || ShellCommand::isEndedAtQuit(std::current_exception()))
                throw;
            throw DeploymentError(foreignUnitSentence(service, target_.host, fragmentPathIn(failure.message())));
        }
    }

    // Looks at the deployed folder; answers the marks the claim may find
    // besides the deployment's own, or ends the deployment with a sentence
    // (a folder not its own is recorded for the editor's question first).
    std::vector<std::string> checkFolder(const std::string& owner, const std::string& su) {
        std::string output;
        try {
            output = sshAnswer(ServerFolder::lookCommand(folder_, su));
        } catch (const TarveloLib::TarveloError& failure) {
            if (ShellCommand::isEndedAtQuit(std::current_exception()))
                throw;
            throw DeploymentError(folderUnchecked(errorSentence(failure)));
        }
        const std::optional<ServerFolder::Look> look = ServerFolder::lookFrom(output);
        if (!look)
            throw DeploymentError(folderUnchecked("the server gave no answer about it."));
        const ServerFolder::Verdict verdict =
            ServerFolder::verdict(*look, record_.info(), target_.host, folder_, owner);
        if (verdict.take)
            return verdict.acceptedMarks;
        if (verdict.ask)
            recordQuestion(*look);
        else if (look->state == ServerFolder::Look::State::markNotFile)
            forgetQuestion();
        throw DeploymentError(verdict.refusal);
    }

    std::string folderUnchecked(const std::string& why) const {
        return "The folder " + folder_ + " on the server " + target_.host +
               " could not be checked, so nothing was stopped or copied there: " + why;
    }

    void recordQuestion(const ServerFolder::Look& look) {
        try {
            record_.change(
                [&](JSONObject& info) { info = ServerFolder::withQuestion(std::move(info), target_.host, folder_, look); },
                "The question about the folder " + folder_);
        } catch (const DeploymentError& error) {
            say(error.what());
        }
    }

    // A mark that is not a file is never offered to be taken: a question an
    // earlier run recorded about the folder goes.
    void forgetQuestion() {
        for (const ServerFolder::Question& question : ServerFolder::questions(record_.info()))
            if (question.server == target_.host && question.folder == folder_) {
                try {
                    record_.change(
                        [&](JSONObject& info) { info = ServerFolder::answered(std::move(info), question, false); },
                        "The question about the folder " + folder_);
                } catch (const DeploymentError& error) {
                    say(error.what());
                }
                return;
            }
    }

    // Makes and marks the folder, or takes it when it still carries one of
    // the marks the check accepted, giving it to `account`; a folder that
    // changed meanwhile ends the deployment like the check would. The same
    // command first makes sure the service's unit is not one of the
    // server's own, so a project named like one of them changes nothing.
    void claimFolder(const std::string& owner, const std::vector<std::string>& acceptedMarks,
                     const std::string& account, const std::string& su, const std::string& service) {
        try {
            ssh(ownUnitCommand(service, folder_ + "/" + service,
                               ServerFolder::claimCommand(folder_, owner, acceptedMarks, account, su)));
        } catch (const TarveloLib::TarveloError& failure) {
            if (ShellCommand::isEndedAtQuit(std::current_exception()))
                throw;
            if (failure.code() == foreignUnitStatus)
                throw DeploymentError(foreignUnitSentence(service, target_.host, fragmentPathIn(failure.message())));
            if (failure.code() != ServerFolder::claimRefusedStatus)
                throw;
            const std::optional<ServerFolder::Look> look = ServerFolder::refusedClaimFrom(failure.message());
            if (look && (look->state == ServerFolder::Look::State::marked ||
                         look->state == ServerFolder::Look::State::unmarked))
                recordQuestion(*look);
            throw DeploymentError(ServerFolder::refusal(look.value_or(ServerFolder::Look{}), target_.host, folder_));
        }
        // The deployment's record that it deployed here: a folder found
        // without its mark later is taken again.
        try {
            const std::string when = ServerFolder::timeText(static_cast<std::int64_t>(std::time(nullptr)));
            record_.change(
                [&](JSONObject& info) { info = ServerFolder::withDeployed(std::move(info), target_.host, folder_, when); },
                "The record of the folder " + folder_);
        } catch (const DeploymentError& error) {
            say(error.what());
        }
    }

    template <typename Step> void ignoringFailure(Step step) {
        try {
            step();
        } catch (const TarveloLib::TarveloError&) {
            // This step's failure does not end the deployment; the quit does.
            if (ShellCommand::isEndedAtQuit(std::current_exception()))
                throw;
        }
    }

    void checkSwiftVersion(const std::string& toolChain) {
        say(target_.host + " Swift Runtime Checking ...");
        std::string output;
        int status = 0;
        std::string error;
        // Why the check could not run, as people read it.
        std::string why;
        try {
            output = sshAnswer("swift --version");
        } catch (const TarveloLib::TarveloError& failure) {
            if (ShellCommand::isEndedAtQuit(std::current_exception()))
                throw;
            // An end at the step's limit or past the answer's cap carries no
            // exit status: the check could not run all the same.
            status = failure.code() != 0 ? failure.code() : -1;
            error = failure.message();
            why = errorSentence(failure);
        }
        // A host key ssh refused is the first thing to say: nothing else
        // about this server means anything until it is settled.
        if (status != 0)
            if (std::optional<std::string> hostKey = hostKeyProblem(
                    error, target_.port.empty() || target_.port == "22" ? target_.host
                                                                          : "[" + target_.host + "]:" + target_.port))
                throw DeploymentError(*hostKey + " By hand: ssh" + (target_.port.empty() ? "" : " -p " + target_.port) +
                                      " " + loginArgument(target_));
        if (!output.empty())
            BackgroundTask::reportProgress(output, true, taskName_, taskPrefix_);
        std::string found;
        if (status == 0 && swiftVersionMatches(output, toolChain, &found)) {
            say("Swift Version Matched");
            return;
        }
        // Only a version the server named can be a mismatch; a missing
        // swift, a check that could not run or an answer without a version
        // are said as what they are.
        if (status == 127)
            throw DeploymentError("Swift is not installed on " + target_.host + " (no swift command).");
        if (status != 0)
            throw DeploymentError("Could not check the Swift version on " + target_.host + ": " + why);
        if (found.empty())
            throw DeploymentError("The swift command on " + target_.host + " named no Swift version.");
        say("Swift Version Mismatched. Abort.");
        throw DeploymentError("Swift " + found + " on " + target_.host + " does not match the project's toolchain " +
                              toolChain + ".");
    }

    void runDependencyScript(const std::string& body, bool sudo) {
        say("Updating dependencies…");
        for (const std::string& dropped : facts_.droppedPreCommands)
            say(dropped);
        const std::string text = "#!/bin/sh\nset -e\n" + body;
        say("The dependency script:");
        BackgroundTask::reportProgress(text.back() == '\n' ? text : text + "\n", true, taskName_, taskPrefix_);
        PrivateScript script;
        const std::string& path = script.write(text);
        scp({path}, uploadFolder() + "/deps");
        if (target_.variant != Variant::ec2) {
            say("Flushing OS Updates");
            ssh(aptFlushCommand(sudo, aptLockWaitSeconds().intValue()));
        }
        // The script installs packages: it runs on even when this ssh ends,
        // after completing a dpkg run interrupted before (the flush above
        // did that already on the other servers).
        const std::string deps = quoted(folder_ + "/deps");
        const std::string su = sudo ? "sudo " : "";
        ssh(detachedCommand((target_.variant == Variant::ec2 ? completeInterruptedDpkg(su) + " && " : std::string()) +
                            placing({"deps"}, "+x,go-w") + " && " + su + deps));
    }

    const Target& target_;
    const Facts& facts_;
    DeploymentRecord& record_;
    std::string taskName_;
    std::string taskPrefix_;
    std::string workingFolder_;
    std::string folder_;
    std::string uploadFolder_;
    bool uploadFolderMade_ = false;
};

void deploy(const Target& target, const Facts& facts, const std::optional<std::string>& toolChain,
            DeploymentRecord& record, const std::string& taskName, const std::string& taskPrefix) {
    checkTarget(target);
    if (!TarveloLib::Dir(releaseFolder(facts.projectRoot)).exists())
        throw DeploymentError("The release build folder " + releaseFolder(facts.projectRoot) + " is missing.");
    Procedure(target, facts, record, taskName, taskPrefix).run(toolChain);
}

} // namespace

DeploymentRecord::DeploymentRecord(JSONObject info, Save save) : info_(std::move(info)), save_(std::move(save)) {}

DeploymentRecord DeploymentRecord::of(const DeploymentSnapshot& deployment) {
    return DeploymentRecord(deployment.info, [uri = deployment.uri](const std::function<void(JSONObject&)>& change,
                                                                    const std::string& what) {
        DeploymentRecords::saveNow(uri, change, what);
    });
}

std::string DeploymentRecord::ownerId() {
    std::string owner = DeploymentRecords::ownerId(info_);
    if (!owner.empty())
        return owner;
    // An id stored meanwhile (another run of the deployment) stays its id.
    const std::string made = DeploymentRecords::newOwnerId();
    change(
        [made](JSONObject& info) {
            if (DeploymentRecords::ownerId(info).empty())
                info.set(DeploymentRecords::ownerIdKey, JSONValue(made));
        },
        "The deployment's owner id");
    owner = DeploymentRecords::ownerId(info_);
    if (owner.empty())
        throw DeploymentError("The deployment's owner id could not be kept in its settings.");
    return owner;
}

void DeploymentRecord::change(const std::function<void(JSONObject&)>& change, const std::string& what) {
    // The stored settings may hold what another run recorded since the run
    // began: the change is made to them, and then to the run's copy.
    std::optional<JSONObject> stored;
    save_(
        [&](JSONObject& info) {
            change(info);
            stored = info;
        },
        what);
    if (stored) {
        DeploymentRecords::keepRecords(info_, *stored);
    } else {
        change(info_);
    }
}

const Settings::Key& aptLockWaitSeconds() {
    static const Settings::Key key{"deploy.apt.lock.wait.seconds", "600", {0, 86400}};
    return key;
}

const Settings::Key& stepTimeLimit() {
    static const Settings::Key key{"deploy.ssh.step.timeLimit", "21600", {1, 604800}};
    return key;
}

void runStep(const std::string& command, const std::vector<std::string>& arguments, bool standardError,
             const std::optional<std::string>& workingFolder, const ShellCommand::OutputHandler& handler,
             const std::optional<CallLimit::OutputCap>& cap) {
    CallLimit::run(stepTimeLimit(), command, CallLimit::networkAdvice, command, arguments,
                   sshEnvironment(), standardError, workingFolder, handler, cap);
}

const Settings::Key& sshConnectTimeoutSeconds() {
    static const Settings::Key key{"deploy.ssh.connect.timeout.seconds", "30", {1, 3600}};
    return key;
}

const Settings::Key& sshAliveIntervalSeconds() {
    static const Settings::Key key{"deploy.ssh.alive.interval.seconds", "15", {1, 3600}};
    return key;
}

const Settings::Key& sshAliveCountMax() {
    static const Settings::Key key{"deploy.ssh.alive.count.max", "4", {1, 100}};
    return key;
}

bool isValidProjectName(const std::string& text) {
    if (text.empty() || !(isLower(text[0]) || isDigit(text[0])))
        return false;
    for (char c : text)
        if (!(isLower(c) || isDigit(c) || c == '_' || c == '.' || c == '-'))
            return false;
    return true;
}

bool isValidUserName(const std::string& text) {
    if (text.empty() || !(isLower(text[0]) || text[0] == '_'))
        return false;
    for (char c : text)
        if (!(isLower(c) || isDigit(c) || c == '_' || c == '-'))
            return false;
    return true;
}

bool isValidHost(const std::string& text) {
    if (text.empty() || text.front() == '-')
        return false;
    return TarveloLib::isIPv4AddressText(text) || TarveloLib::isIPv6AddressText(text) || isDnsName(text);
}

bool isValidPort(const std::string& text) {
    if (text.empty() || text.size() > 5)
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    const int value = std::stoi(text);
    return value >= 1 && value <= 65535;
}

bool isValidExecutableName(const std::string& text) {
    if (text.empty() || text == "." || text == "..")
        return false;
    for (char c : text)
        if (!(isLetter(c) || isDigit(c) || c == '.' || c == '_' || c == '+' || c == '-'))
            return false;
    return true;
}

Facts readFacts(const JSONObject& facts) {
    Facts result;
    auto missing = [](const char* key) {
        return DeploymentError(std::string("The deployment facts lack \"") + key + "\".");
    };
    const auto* name = facts.findString("projectName");
    if (name == nullptr)
        throw missing("projectName");
    const auto* root = facts.findString("projectRoot");
    if (root == nullptr)
        throw missing("projectRoot");
    std::optional<std::vector<std::string>> executables = textListOf(facts, "executables");
    if (!executables)
        throw missing("executables");
    std::optional<std::vector<std::string>> allFiles = textListOf(facts, "allFiles");
    if (!allFiles)
        throw missing("allFiles");
    if (!isValidProjectName(*name))
        throw DeploymentError("The project name \"" + *name +
                              "\" cannot name a service: use lower-case letters, digits, \".\", \"_\" and \"-\".");
    if (root->empty() || root->front() != '/')
        throw DeploymentError("The project folder \"" + *root + "\" is not an absolute path.");
    for (const std::string& executable : *executables)
        if (!isValidExecutableName(executable))
            throw DeploymentError("The executable name \"" + executable +
                                  "\" is not accepted: use letters, digits, \".\", \"_\", \"+\" and \"-\".");
    for (const std::string& file : *allFiles)
        if (file.empty() || (file.front() != '/' && !isValidExecutableName(file)))
            throw DeploymentError("The file name \"" + file + "\" is not accepted for copying.");
    result.projectName = *name;
    result.projectRoot = *root;
    result.executables = std::move(*executables);
    result.allFiles = std::move(*allFiles);
    if (const auto* script = facts.findString("remotePreCommands"))
        result.remotePreCommands = *script;
    result.droppedPreCommands = textElementsOf(facts, "droppedPreCommands");
    return result;
}

void checkTarget(const Target& target) {
    using TarveloLib::elidedForDisplay;
    if (!isValidHost(target.host))
        throw DeploymentError("The server address \"" + elidedForDisplay(target.host) +
                              "\" is not a host name or IP address.");
    if (!isValidUserName(target.user))
        throw DeploymentError("The login user \"" + elidedForDisplay(target.user) + "\" is not a valid user name.");
    if (!target.port.empty() && !isValidPort(target.port))
        throw DeploymentError("The port \"" + elidedForDisplay(target.port) + "\" is not a number from 1 to 65535.");
    if (!target.keyPath.empty())
        checkKeyFile(target.keyPath);
}

std::string loginArgument(const Target& target) {
    return target.user + "@" + target.host;
}

std::string scpDestination(const Target& target, const std::string& remotePath) {
    // scp splits "user@host:path" at the first ":" after the host's start,
    // so an IPv6 address goes in brackets.
    const std::string host =
        TarveloLib::isIPv6AddressText(target.host) ? "[" + target.host + "]" : target.host;
    return target.user + "@" + host + ":" + remotePath;
}

std::vector<std::string> sshKeyOptions(const std::string& keyPath) {
    // ssh takes "-i" by its name as given (it drops a path it cannot
    // find) and expands "%" tokens in it only later, so a path holding "%"
    // can only go as a configuration value, where "%%" stands for "%" and
    // the value is quoted ("\\" and "\"" inside). "~" is expanded here, as
    // checkKeyFile read the file.
    const std::string path = TarveloLib::detail::expandingTilde(keyPath);
    if (path.find('%') == std::string::npos)
        return {"-i", path};
    std::string value;
    for (const char c : path) {
        if (c == '%')
            value += "%%";
        else if (c == '"' || c == '\\')
            value += std::string("\\") + c;
        else
            value += c;
    }
    return {"-oIdentityFile=\"" + value + "\""};
}

std::vector<std::string> sshOptions(const Target& target) {
    auto append = [](std::vector<std::string>& options, const std::vector<std::string>& more) {
        options.insert(options.end(), more.begin(), more.end());
    };
    std::vector<std::string> options;
    switch (target.variant) {
    case Variant::ec2:
        options = {hostKeyOption};
        append(options, sshKeyOptions(target.keyPath));
        break;
    case Variant::ubuntu:
        if (!target.port.empty())
            options.insert(options.end(), {"-p", target.port});
        if (!target.keyPath.empty())
            append(options, sshKeyOptions(target.keyPath));
        break;
    case Variant::aliyun:
        options = sshKeyOptions(target.keyPath);
        options.push_back(hostKeyOption);
        break;
    }
    options.push_back(batchModeOption);
    // A peer that does not answer, or stops answering, ends the step.
    options.push_back("-oConnectTimeout=" + std::to_string(sshConnectTimeoutSeconds().intValue()));
    options.push_back("-oServerAliveInterval=" + std::to_string(sshAliveIntervalSeconds().intValue()));
    options.push_back("-oServerAliveCountMax=" + std::to_string(sshAliveCountMax().intValue()));
    return options;
}

std::vector<std::string> scpOptions(const Target& target) {
    std::vector<std::string> options = sshOptions(target);
    for (std::string& option : options)
        if (option == "-p")
            option = "-P";
    return options;
}

std::vector<std::string> sshArguments(const Target& target, const std::string& remoteCommand) {
    std::vector<std::string> arguments = sshOptions(target);
    arguments.push_back(loginArgument(target));
    arguments.push_back(remoteCommand);
    return arguments;
}

std::vector<std::string> scpArguments(const Target& target, const std::vector<std::string>& sources,
                                      const std::string& destination, bool recursive) {
    std::vector<std::string> arguments = scpOptions(target);
    if (recursive)
        arguments.push_back("-r");
    arguments.insert(arguments.end(), sources.begin(), sources.end());
    arguments.push_back(destination);
    return arguments;
}

ShellCommand::ExtraEnvironment sshEnvironment() {
    ShellCommand::ExtraEnvironment environment;
    if (const char* agent = std::getenv("SSH_AUTH_SOCK"); agent != nullptr && *agent != '\0')
        environment["SSH_AUTH_SOCK"] = agent;
    return environment;
}

std::string deployedFolder(const std::string& projectName) {
    return "/tarvelo-deployed/" + projectName;
}

std::string ownUnitCommand(const std::string& service, const std::string& unitFile, const std::string& command) {
    // "systemctl show" answers "FragmentPath=" for a unit the server does
    // not have. A unit the application enabled is a link to its unit file
    // in the deployed folder (or names that file itself), so both sides are
    // resolved before they are compared. A server whose systemd cannot be
    // asked runs nothing.
    return "f=$(systemctl show -p FragmentPath " + quoted(service) + ") || exit 1; f=${f#FragmentPath=}; "
           "if [ -n \"$f\" ] && [ \"$(readlink -m -- \"$f\")\" != \"$(readlink -m -- " + quoted(unitFile) +
           ")\" ]; then printf 'FragmentPath=%s\\n' \"$f\" >&2; exit " + std::to_string(foreignUnitStatus) +
           "; fi; " + command;
}

std::string fragmentPathIn(const std::string& errorOutput) {
    const std::string marker = "FragmentPath=";
    size_t at = errorOutput.find(marker);
    while (at != std::string::npos && at != 0 && errorOutput[at - 1] != '\n')
        at = errorOutput.find(marker, at + 1);
    if (at == std::string::npos)
        return {};
    const size_t start = at + marker.size();
    const size_t end = errorOutput.find_first_of("\r\n", start);
    return errorOutput.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string foreignUnitSentence(const std::string& service, const std::string& host, const std::string& unitFile) {
    return "The server " + TarveloLib::elidedForDisplay(host) + " already has a service " + service +
           " that this application did not install" +
           (unitFile.empty() ? std::string() : " (its unit file is " + TarveloLib::elidedForDisplay(unitFile) + ")") +
           ", so nothing was stopped or changed. Give the project a name that no service on the server has.";
}

std::string placeUploadedCommand(const std::string& uploadFolder, const std::vector<std::string>& names,
                                 const std::string& modeChange) {
    const std::string into = "cd -- " + quoted(uploadFolder);
    if (names.empty())
        return into;
    std::string list;
    for (const std::string& name : names)
        list += " " + quoted(name);
    return into + " && chmod " + modeChange + " --" + list + " && for f in" + list +
           "; do mv -fT -- \"$f\" \"../$f\" || exit 1; done";
}

std::string completeInterruptedDpkg(const std::string& su) {
    // "dpkg --audit" reads without the lock and prints nothing when every
    // package is whole, so a server with nothing to complete runs no dpkg.
    return "if [ -n \"$(dpkg --audit 2>/dev/null)\" ]; then " + su + "dpkg --configure -a; fi";
}

std::string aptFlushCommand(bool sudo, std::int64_t limitSeconds) {
    const std::string su = sudo ? "sudo " : "";
    const std::string limit = std::to_string(limitSeconds < 0 ? 0 : limitSeconds);
    const std::string locks =
        "/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock";
    // While a process holds a lock: a line when the wait starts and every
    // 30 seconds, naming the holders ("apt-get (pid 812)"), so a long wait
    // is never silent.
    return "command -v fuser >/dev/null 2>&1 || { echo 'fuser is missing on the server: cannot tell whether the "
           "package manager is running.' >&2; exit 1; }; "
           "waited=0; while holders=$(" + su + "fuser " + locks + " 2>/dev/null); do "
           "names=''; seen=' '; for pid in $holders; do pid=${pid%%[!0-9]*}; "
           "case \"$seen\" in *\" $pid \"*) continue ;; esac; seen=\"$seen$pid \"; "
           "name=$(ps -o comm= -p \"$pid\" 2>/dev/null); "
           "names=\"$names${names:+, }${name:-a process} (pid $pid)\"; done; "
           "if [ \"$waited\" -ge " + limit + " ]; then echo \"The package manager is still running after " + limit +
           " seconds ($names); try again later.\" >&2; exit 1; fi; "
           "if [ \"$waited\" -eq 0 ]; then echo \"Waiting for $names to release the package manager's locks (up "
           "to " + limit + " seconds)...\"; "
           "elif [ $((waited % 30)) -eq 0 ]; then echo \"Still waiting for $names after $waited seconds...\"; fi; "
           "sleep 1; waited=$((waited + 1)); done; " +
           completeInterruptedDpkg(su) + " && " +
           su + "find /var/lib/apt/lists -mindepth 1 -maxdepth 1 ! -name lock ! -name partial -exec rm -rf {} +";
}

std::string detachedCommand(const std::string& command) {
    // The status goes to a file by rename, so a follower never reads half
    // of it; each "tail --pid" ends once the detached shell has. Its error
    // output comes back as error output, so failures still name their cause.
    // "setsid -w" lives as long as the detached shell, also where it has to
    // start it as a child of its own: once it has ended, the status is
    // there, or the shell was stopped on the server before it could write
    // one (which fails the step rather than waiting for a file that never
    // comes).
    const std::string detached = "trap '' HUP PIPE; (" + command +
                                 "); echo $? > \"$1/status.new\" && mv \"$1/status.new\" \"$1/status\"";
    return "d=$(mktemp -d \"${TMPDIR:-/tmp}/tarvelo-step.XXXXXX\") || exit 1; : > \"$d/out\"; : > \"$d/err\"; "
           "setsid -w sh -c " + quoted(detached) + " sh \"$d\" </dev/null >>\"$d/out\" 2>>\"$d/err\" & p=$!; "
           "tail -n +1 -f --pid=$p \"$d/err\" >&2 & "
           "tail -n +1 -f --pid=$p \"$d/out\"; wait; "
           "if [ ! -f \"$d/status\" ]; then rm -rf \"$d\"; echo 'The step was stopped on the server before it "
           "ended.' >&2; exit 1; fi; "
           "s=$(cat \"$d/status\"); rm -rf \"$d\"; exit \"$s\"";
}

bool swiftVersionMatches(const std::string& output, const std::string& toolChain, std::string* found) {
    if (found)
        found->clear();
    const std::string marker = "Swift version ";
    const size_t at = output.find(marker);
    if (at == std::string::npos)
        return false;
    size_t end = at + marker.size();
    while (end < output.size() && (isDigit(output[end]) || output[end] == '.'))
        ++end;
    std::string version = output.substr(at + marker.size(), end - at - marker.size());
    while (!version.empty() && version.back() == '.')
        version.pop_back();
    if (found)
        *found = version;
    auto components = [](const std::string& text) {
        std::vector<std::string> parts;
        size_t start = 0;
        while (true) {
            size_t dot = text.find('.', start);
            parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
            if (dot == std::string::npos)
                break;
            start = dot + 1;
        }
        return parts;
    };
    const std::vector<std::string> wanted = components(toolChain);
    const std::vector<std::string> server = components(version);
    if (version.empty() || wanted.size() > server.size())
        return false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (wanted[i].empty() || wanted[i] != server[i])
            return false;
    }
    return true;
}

void deployToServer(const std::string& host, const JSONObject& serverSettings, const JSONObject& facts,
                    const std::optional<std::string>& toolChain, DeploymentRecord& record, const std::string& taskName,
                    const std::string& taskPrefix) {
    const Facts checked = readFacts(facts);
    if (!toolChain || toolChain->empty())
        throw DeploymentError("The project has no toolchain to check the server's Swift against.");
    for (char c : *toolChain)
        if (!(isDigit(c) || c == '.'))
            throw DeploymentError("The toolchain \"" + *toolChain + "\" is not a version number.");
    const auto* user = serverSettings.findString("usr");
    if (user == nullptr || user->empty())
        throw DeploymentError("The server " + host + " has no login user.");
    Target target;
    target.variant = Variant::ubuntu;
    target.host = host;
    target.user = *user;
    if (const auto* port = serverSettings.findString("port"))
        target.port = *port;
    if (const auto* key = serverSettings.findString("key"))
        target.keyPath = *key;
    deploy(target, checked, toolChain, record, taskName, taskPrefix);
}

void deployToEC2Instance(const JSONObject& instance, const DeploymentSnapshot& deployment, const JSONObject& facts,
                         DeploymentRecord& record, const std::string& taskName, const std::string& taskPrefix) {
    const Facts checked = readFacts(facts);
    Target target;
    target.variant = Variant::ec2;
    target.instanceId = instanceIdOf(instance);
    target.host = publicIpAddressOf(instance);
    target.user = "ubuntu";
    if (const auto* key = deployment.info.findString("ssh-key-path"))
        target.keyPath = *key;
    if (target.host.empty())
        throw DeploymentError("The instance " + (target.instanceId.empty() ? "without id" : target.instanceId) +
                              " has no public IP address.");
    if (target.keyPath.empty())
        throw DeploymentError("The deployment \"" + deployment.name + "\" names no ssh key file.");
    deploy(target, checked, std::nullopt, record, taskName, taskPrefix);
}

void deployToEC2Instances(const DeploymentSnapshot& deployment, JSONObject facts, EC2Lookup& lookup,
                          DeploymentRecord& record, const std::string& taskName, const std::string& taskPrefix) {
    const std::optional<EC2CredentialProfile> credential = lookup.credential(deployment.info);
    if (!credential) {
        const auto* name = deployment.info.findString("credential");
        throw DeploymentError(name ? "There is no AWS credential profile named \"" + *name + "\"."
                                   : "The deployment \"" + deployment.name + "\" names no AWS credential profile.");
    }
    const auto* region = facts.findString("region");
    if (region == nullptr || region->empty())
        throw DeploymentError("The deployment \"" + deployment.name + "\" names no AWS region.");
    const std::string regionText = *region;

    JSONArray allFiles;
    for (const std::string& library : textElementsOf(facts, "libraries"))
        allFiles.emplace_back(library);
    for (const std::string& executable : textElementsOf(facts, "executables"))
        allFiles.emplace_back(executable);
    facts.set("allFiles", JSONValue(std::move(allFiles)));

    std::vector<JSONObject> instances = lookup.instances(deployment.info);
    if (instances.empty())
        throw DeploymentError("The deployment \"" + deployment.name + "\" has no running instances.");
    std::vector<std::string> ids;
    std::string joined;
    for (const JSONObject& instance : instances) {
        ids.push_back(instanceIdOf(instance));
        joined += (joined.empty() ? "" : ", ") + ids.back();
    }
    line("Waiting for instance-status-ok… " + joined, taskName, taskPrefix);
    lookup.waitInstances(regionText, *credential, ids, "instance-status-ok");

    for (const JSONObject& instance : lookup.instances(deployment.info))
        deployToEC2Instance(instance, deployment, facts, record, taskName, taskPrefix);
}

void deployToAliyunInstance(const std::string& address, const std::string& keyPath, const JSONObject& facts,
                            const std::optional<std::string>& toolChain, DeploymentRecord& record,
                            const std::string& taskName, const std::string& taskPrefix) {
    const Facts checked = readFacts(facts);
    if (!toolChain || !ToolChainVersion::fromRawValue(*toolChain))
        throw DeploymentError("The toolchain \"" + toolChain.value_or("") + "\" is not a known Swift version.");
    if (keyPath.empty())
        throw DeploymentError("No ssh key file is set for the server " + address + ".");
    Target target;
    target.variant = Variant::aliyun;
    target.host = address;
    target.user = "root";
    target.keyPath = keyPath;
    deploy(target, checked, toolChain, record, taskName, taskPrefix);
}

} // namespace Tarvelo::RemoteDeployment
