// The call form of every AWS operation, and the management of the `aws`
// tool: lookup, version, check, installation and update of the own copy.
#include "aws/AWSClient.h"
#include "aws/AWSInternal.h"
#include "platform/ErrorSentence.h"

#include "package/SPMDepVersion.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/PrivateFiles.h"
#include "platform/Settings.h"
#include "store/SupportDirectory.h"
#include "tasks/BackgroundTask.h"
#include "tasks/CallLimit.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/File.h"
#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/PrivateFolder.h"
#include "TarveloLib/TarveloError.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

using TarveloLib::TarveloError;

namespace {

// The folder holding the tool's offline installer and its "install" script.
// None ships with the application: without it the user installs the tool.
const Settings::Key kInstallerFolder{"aws.installer.folder", "", Settings::fileOrFolder};
// The longest any waiter of the client may take, in seconds.
const Settings::Key kWaitTimeLimit{"aws.wait.timeLimit", "3600", {1, 604800}};
// The longest a call that lists, reads, creates or changes something (or the
// version check) may take, in seconds.
const Settings::Key kCallTimeLimit{"aws.call.timeLimit", "600", {1, 86400}};
// The longest an upload to S3 ("s3 cp", "s3 sync": a build's archive or a
// folder of resources over a slow line) may take, in seconds.
const Settings::Key kUploadTimeLimit{"aws.upload.timeLimit", "21600", {1, 604800}};
// The longest one step of installing or updating the own copy (copying the
// installer, running it, removing a copy) may take, in seconds.
const Settings::Key kInstallTimeLimit{"aws.install.timeLimit", "1800", {1, 86400}};
// The most standard output (and standard error) any call may give, in
// megabytes: a tool that writes without end is ended here long before its
// time limit, instead of filling the memory.
const Settings::Key kOutputLimit{"aws.call.outputLimit", "64", {1, 4096}};
// The most a version check may print: the version is one short line.
constexpr size_t kVersionOutputLimit = 64 * 1024;

// The values a numeric setting of this file may take, as the user reads them.
std::string rangeText(const Settings::Key& setting) {
    const std::optional<Settings::Range> range = Settings::rangeOf(setting.name());
    return range ? Settings::rangeText(*range) : std::string();
}

const char* const kInstallTaskName = "Install AWS Tools";
const char* const kUpdateTaskName = "Update aws-cli";

// The tool's version, read under the call limit; none when it printed none,
// failed or could not be run. A tool that gave no answer within the limit
// (and was ended) also answers none, and `problem` (when given) says so.
std::optional<std::string> versionOf(const std::string& toolPath, std::string* problem = nullptr) {
    std::string output;
    int status = -1;
    const std::chrono::milliseconds limit = AWS::callTimeLimit();
    try {
        auto collect = [&](const std::string& piece) { output += piece; };
        status = ShellCommand::runPolling(toolPath, {"--version"}, {}, true, std::nullopt, collect, collect, limit,
                                          kVersionOutputLimit);
    } catch (const TarveloError& error) {
        if (problem != nullptr && ShellCommand::endedAtTimeLimit(error))
            *problem = "The \"aws\" tool at \"" + toolPath + "\" gave no version within " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit).count()) +
                       " s when asked (\"aws --version\") and was ended. Check that it runs from a terminal; the "
                       "limit is " + Settings::limitSettingText(kCallTimeLimit.name()) + ".";
        else if (problem != nullptr && ShellCommand::endedAtOutputLimit(error))
            *problem = "The \"aws\" tool at \"" + toolPath + "\" printed more than " +
                       std::to_string(kVersionOutputLimit / 1024) +
                       " KB when asked for its version (\"aws --version\") and was ended. Check that it runs from "
                       "a terminal.";
        return std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (status != 0)
        return std::nullopt;
    return AWS::versionInToolOutput(output);
}

bool isCurrent(const std::string& version) {
    return !SPMDepVersion(version).lessThan(SPMDepVersion(AWS::minimumToolVersion));
}

void finishFailed(const std::exception_ptr& error, const std::string& taskName, const std::string& taskPrefix) {
    BackgroundTask::reportFinished(TaskResult::failure(error), taskName, taskPrefix);
}

// A failure told with what failed before its cause ("Could not install AWS
// tools: ..."); the log keeps the cause's whole text.
class NamedFailure : public std::exception, public ErrorWithSentence {
public:
    NamedFailure(std::string sentence, std::string details)
        : sentence_(std::move(sentence)), details_(std::move(details)) {}
    const char* what() const noexcept override { return details_.c_str(); }
    std::string sentence() const override { return sentence_; }

private:
    std::string sentence_;
    std::string details_;
};

// Removes one of the own copy's folders (only such an exact folder, never
// the home folder). Answers whether nothing is left at the path.
bool removeOwnFolder(const std::string& folder) {
    if (folder.empty() || folder[0] != '/' || folder == TarveloLib::detail::expandingTilde("~"))
        return false;
    try {
        CallLimit::run(kInstallTimeLimit, "rm", CallLimit::slowMachineAdvice, "rm", {"-rf", "--", folder});
    } catch (const std::exception&) {
    }
    struct stat info {};
    return ::lstat(folder.c_str(), &info) != 0;
}

// One settling of what a stopped update left at a time in this process.
std::mutex& settlingLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

// The own copy, set aside under "<folder>.previous" while an update installs
// the new one in its place: put back when the installation fails, removed
// once the new copy works. It is marked as the application's (and held) for
// as long as it is set aside, so that what a run that ended in between left
// is known as ours: put back first when no working copy is in its place,
// otherwise removed (and the user told). A "<folder>.previous" without the
// mark is not ours: it is left as it is, and the update stops naming it.
// The mark goes last when the copy is removed, so a removal that a kill
// stops leaves a marked folder (removed at the next chance) or, after the
// mark, an empty one (nothing of anyone's, also removed).
class SetAsideCopy {
public:
    explicit SetAsideCopy(std::string folder) : folder_(std::move(folder)), aside_(folder_ + ".previous") {}
    SetAsideCopy(const SetAsideCopy&) = delete;
    SetAsideCopy& operator=(const SetAsideCopy&) = delete;
    ~SetAsideCopy() {
        if (claim_ >= 0)
            ::close(claim_);
    }

    // Settles what an earlier run left at the aside name: a marked copy that
    // no living update holds is put back when what is in its place does not
    // run, otherwise removed; an empty folder is removed. False, with errno
    // set, when something stays there: isInTheWay() tells an unmarked folder
    // (or a link) from a copy that could not be moved or removed.
    bool settleLeftover() {
        std::lock_guard<std::mutex> settling(settlingLock());
        struct stat info {};
        if (::lstat(aside_.c_str(), &info) != 0)
            return true;
        if (S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && ::rmdir(aside_.c_str()) == 0)
            return true;  // empty: a removal stopped after its mark went
        const int held = openUnheldMarkedAside();
        if (held < 0) {
            inTheWay_ = errno != EWOULDBLOCK;
            errno = inTheWay_ ? EEXIST : EBUSY;
            return false;
        }
        bool settled = false;
        if (!versionOf(folder_ + "/bin/aws")) {
            // What is in its place (nothing, an empty folder, or what an
            // installation stopped half way left) does not run: the copy set
            // aside is the last one that did.
            if ((::lstat(folder_.c_str(), &info) == 0 && !removeOwnFolder(folder_)) ||
                ::rename(aside_.c_str(), folder_.c_str()) != 0) {
                const int code = errno;
                ::close(held);
                errno = code == 0 ? EBUSY : code;
                return false;
            }
            // Ours again: the mark comes out.
            TarveloLib::releaseFolderClaim(held);
            settled = true;
        } else {
            settled = removeMarkLast(held);
            if (settled)
                PrivateFiles::reportRemoved({aside_});
            ::close(held);
        }
        if (!settled)
            errno = EBUSY;
        return settled;
    }

    // Sets the current copy aside; false (nothing changed) when it cannot,
    // with errno set. isInTheWay() tells an unmarked folder at the aside
    // name from other failures.
    bool setAside() {
        if (!settleLeftover())
            return false;
        struct stat info {};
        if (::lstat(folder_.c_str(), &info) != 0)
            return true; // nothing to set aside
        // Marked before it moves, so that no stop leaves it unmarked under
        // the aside name.
        claim_ = TarveloLib::claimFolder(folder_);
        if (::rename(folder_.c_str(), aside_.c_str()) != 0) {
            const int code = errno;
            TarveloLib::releaseFolderClaim(std::exchange(claim_, -1));
            errno = code;
            return false;
        }
        held_ = true;
        return true;
    }
    bool isInTheWay() const { return inTheWay_; }
    const std::string& asidePath() const { return aside_; }

    // The new copy failed: what it left goes, the old one comes back.
    void putBack() {
        if (!held_)
            return;
        if (removeOwnFolder(folder_) && ::rename(aside_.c_str(), folder_.c_str()) == 0) {
            held_ = false;
            TarveloLib::releaseFolderClaim(std::exchange(claim_, -1));
        }
    }
    // The new copy works: the old one goes, and so does one that an update
    // stopped half way set aside (an installation over a copy that no longer
    // ran does not set one aside).
    void drop() {
        if (held_) {
            // Still held (and marked) until only the mark is left.
            if (removeMarkLast(claim_))
                held_ = false;
            return;
        }
        std::lock_guard<std::mutex> settling(settlingLock());
        const int held = openUnheldMarkedAside();
        if (held < 0)
            return;
        if (removeMarkLast(held))
            PrivateFiles::reportRemoved({aside_});
        ::close(held);
    }

private:
    // Whether the folder is the one an update claimed: the journal records
    // it (by device and inode, which a copy does not carry), or its mark
    // is an earlier version's (made before journaling began), as for every
    // other folder the application removes (PrivateFolder.h). The mark
    // alone never decides.
    static bool recordedAsClaimed(const struct stat& folder, const struct stat& mark) {
        for (const auto& entry : TarveloLib::OwnershipJournal::entries(TarveloLib::OwnershipJournal::Kind::claimedFolder))
            if (TarveloLib::OwnershipJournal::sameIdentity(entry, folder))
                return true;
        return mark.st_uid == ::geteuid() && TarveloLib::OwnershipJournal::madeBeforeJournal(mark.st_ctim);
    }

    // The folder at the aside name, opened and locked, when it is a folder
    // (never a link) of this user that carries the mark of an update and
    // that no living update holds; -1 otherwise (errno EWOULDBLOCK when an
    // update holds it).
    int openUnheldMarkedAside() const {
        const int fd = ::open(aside_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            errno = EEXIST;
            return -1;
        }
        struct stat folder {};
        struct stat mark {};
        if (::fstat(fd, &folder) != 0 || folder.st_uid != ::geteuid() ||
            ::fstatat(fd, TarveloLib::kPrivateFolderMark, &mark, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(mark.st_mode) || !recordedAsClaimed(folder, mark)) {
            ::close(fd);
            errno = EEXIST;
            return -1;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            errno = EWOULDBLOCK;
            return -1;
        }
        return fd;
    }

    // Removes the set-aside copy open as `held` (marked, this process holds
    // it): everything but the mark first, then the mark, then the empty
    // folder. True when nothing is left; a copy not wholly removed keeps its
    // mark.
    bool removeMarkLast(int held) const {
        // The removal goes by path: the folder at the aside name must still
        // be the one held, or nothing goes.
        struct stat heldInfo {};
        struct stat atName {};
        if (::fstat(held, &heldInfo) != 0 || ::lstat(aside_.c_str(), &atName) != 0 ||
            heldInfo.st_dev != atName.st_dev || heldInfo.st_ino != atName.st_ino)
            return false;
        std::vector<std::string> entries;
        const int walkFd = ::dup(held);
        if (walkFd < 0)
            return false;
        DIR* listing = ::fdopendir(walkFd);
        if (listing == nullptr) {
            ::close(walkFd);
            return false;
        }
        ::rewinddir(listing);
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != TarveloLib::kPrivateFolderMark)
                entries.push_back(aside_ + "/" + name);
        }
        ::closedir(listing);
        if (!entries.empty()) {
            entries.insert(entries.begin(), {"-rf", "--"});
            try {
                CallLimit::run(kInstallTimeLimit, "rm", CallLimit::slowMachineAdvice, "rm", entries);
            } catch (const std::exception&) {
            }
            for (size_t index = 2; index < entries.size(); ++index) {
                struct stat info {};
                if (::lstat(entries[index].c_str(), &info) == 0)
                    return false;
            }
        }
        if (::unlinkat(held, TarveloLib::kPrivateFolderMark, 0) != 0 && errno != ENOENT)
            return false;
        return ::rmdir(aside_.c_str()) == 0;
    }

    std::string folder_;
    std::string aside_;
    int claim_ = -1;
    bool held_ = false;
    bool inTheWay_ = false;
};

// The installation proper, reporting into the caller's task. Answers the
// result and, on failure, the error (the task already ended with it). With
// `replacing`, the own copy is set aside only once the installer was found
// and copied, and removed only once the new copy reports a current version;
// otherwise it is put back.
AWS::Outcome<bool> install(const std::string& taskName, const std::string& taskPrefix, bool force,
                           bool replacing = false) {
    AWS::Outcome<bool> outcome;
    if (!force && AWS::checkAWSTools().usable()) {
        outcome.value = true;
        return outcome;
    }
    // The task says a failure once, in its failure line (`sentence` when
    // given, else the error's own); the caller gets the error itself.
    auto fail = [&](std::exception_ptr error, const std::optional<std::string>& sentence = std::nullopt) {
        std::exception_ptr told = error;
        if (sentence)
            told = std::make_exception_ptr(NamedFailure(*sentence, errorDetails(error)));
        finishFailed(told, taskName, taskPrefix);
        outcome.value = false;
        outcome.error = error;
        return outcome;
    };

    const std::string installer = kInstallerFolder.value();
    struct stat info {};
    if (installer.empty()) {
        std::string message =
            "The AWS command line tools are missing or out of date, and no installer for them is set up. Install the "
            "\"aws\" tool on the system with \"sudo apt-get install awscli\" (version " +
            std::string(AWS::minimumToolVersion) + " or later) and try again.";
        return fail(std::make_exception_ptr(TarveloError::apiError(message)));
    }
    const std::string installerFolder = TarveloLib::detail::expandingTilde(installer);
    const std::string installScript = installerFolder + "/install";
    if (::stat(installScript.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::string message = "The AWS tools installer \"" + installerFolder + "\" holds no \"install\" script.";
        return fail(std::make_exception_ptr(TarveloError::apiError(message)));
    }

    const std::string target = TarveloLib::detail::expandingTilde(AWS::ownToolFolder());
    SupportDirectory::dir(SupportDirectory::aws);
    BackgroundTask::reportProgress("Installing AWS tools", false, taskName, taskPrefix);

    // A private staging folder (PrivateFiles: swept at the next start when a
    // killed run leaves it), removed with everything in it afterwards.
    std::optional<TarveloLib::PrivateFolder> staging;
    std::string bundle;
    try {
        staging.emplace(PrivateFiles::makeFolder(PrivateFiles::awsInstallerPurpose));
        bundle = staging->path() + "/awscli-bundle";
        CallLimit::run(kInstallTimeLimit, "cp", CallLimit::slowMachineAdvice, "cp", {"-R", "--", installerFolder, bundle});
    } catch (...) {
        return fail(std::current_exception());
    }
    SetAsideCopy previous(target);
    if (replacing && !previous.setAside()) {
        const int code = errno;
        std::string message =
            previous.isInTheWay()
                ? "The AWS tools at \"" + target + "\" were not updated: the folder \"" + previous.asidePath() +
                      "\" is in the way and was not made by this application, so it was left as it is. Move it "
                      "elsewhere and try again."
                : "The AWS tools at \"" + target + "\" could not be set aside for the update: " +
                      std::strerror(code) + ". They were left as they are.";
        return fail(std::make_exception_ptr(TarveloError::fileError(code, message)), message);
    }
    try {
        CallLimit::run(kInstallTimeLimit, "install", CallLimit::slowMachineAdvice, bundle + "/install", {"-i", target},
                       {}, false, bundle, [&](const std::string& piece) {
                           BackgroundTask::reportProgress(piece, true, taskName, taskPrefix);
                       });
    } catch (const std::exception& error) {
        previous.putBack();
        return fail(std::current_exception(), "Could not install AWS tools: " + errorSentence(error));
    }
    staging.reset();

    try {
        AWS::ensureAWSConfigFiles();
    } catch (const std::exception&) {
        // The tool works without them; the credential dialog makes them.
    }

    // Only read and compare: an old copy is reported, not updated again.
    std::optional<std::string> version = versionOf(AWS::ownToolPath());
    if (!version || !isCurrent(*version)) {
        std::string message = "The installed AWS command line tools at \"" + AWS::ownToolPath() + "\" report " +
                              (version ? "version " + *version : "no version") + "; version " +
                              AWS::minimumToolVersion + " or later is needed.";
        previous.putBack();
        return fail(std::make_exception_ptr(TarveloError::apiError(message)));
    }
    previous.drop();
    outcome.value = true;
    return outcome;
}

AWS::Outcome<bool> updateOwnCopy() {
    AWS::Outcome<bool> outcome;
    if (!BackgroundTask::begin(nullptr, kUpdateTaskName, BackgroundTask::defaultPrefix)) {
        outcome.error = std::make_exception_ptr(TarveloError::apiError("An update of the AWS tools is already running."));
        return outcome;
    }
    // The own copy stays until its replacement works.
    outcome = install(kUpdateTaskName, BackgroundTask::defaultPrefix, true, true);
    if (outcome.value)
        BackgroundTask::reportFinished(TaskResult::success(), kUpdateTaskName, BackgroundTask::defaultPrefix);
    return outcome;
}

} // namespace

namespace AWSTypes {

WaitPacing WaitPacing::standard() {
    WaitPacing pacing;
    pacing.sleep = [](double seconds) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    pacing.now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    return pacing;
}

DeploymentError::DeploymentError(std::string message)
    : msg_(std::move(message)), printed_("DeploymentError(msg: \"" + TarveloLib::escapedLiteral(msg_) + "\")") {}

} // namespace AWSTypes

std::string AWS::ownToolFolder() {
    return std::string(SupportDirectory::root) + "/aws";
}

std::string AWS::ownToolPath() {
    return ownToolFolder() + "/bin/aws";
}

void AWS::settleOwnCopyLeftByAStoppedUpdate() {
    SetAsideCopy(TarveloLib::detail::expandingTilde(ownToolFolder())).settleLeftover();
}

namespace {

// The tool to run: the system's "aws" as "which" finds it on the login
// shell's PATH, else the own copy (also when "which" prints more than a
// path could be, and is ended). "which" runs under `limit`; when it
// reaches it, so has the call that needed it, and the runner's error is
// thrown.
std::string toolPathWithin(std::chrono::milliseconds limit) {
    std::string output;
    try {
        ShellCommand::run("which", {"aws"}, {}, true, false, std::nullopt,
                          [&](const std::string& piece) { output += piece; }, limit,
                          CallLimit::lineAnswer.bytes);
    } catch (const TarveloError& error) {
        if (ShellCommand::endedAtTimeLimit(error))
            throw;
        return AWS::ownToolPath();
    } catch (const std::exception&) {
        return AWS::ownToolPath();
    }
    output.erase(std::remove(output.begin(), output.end(), '\n'), output.end());
    return output.empty() ? AWS::ownToolPath() : output;
}

} // namespace

std::string AWS::awsToolPath() {
    try {
        return toolPathWithin(callTimeLimit());
    } catch (const std::exception&) {
        return ownToolPath();
    }
}

std::optional<std::string> AWS::versionInToolOutput(const std::string& text) {
    static constexpr std::string_view marker = "aws-cli/";
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        if (at > 0 && !std::isspace(static_cast<unsigned char>(text[at - 1])))
            continue;
        size_t start = at + marker.size();
        size_t end = start;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.'))
            ++end;
        if (end > start && std::isdigit(static_cast<unsigned char>(text[start])))
            return text.substr(start, end - start);
    }
    return std::nullopt;
}

std::optional<std::string> AWS::awsToolVersion() {
    return versionOf(awsToolPath());
}

AWS::ToolCheck AWS::checkAWSTools() {
    settleOwnCopyLeftByAStoppedUpdate();
    ToolCheck check;
    check.path = awsToolPath();
    std::optional<std::string> version = versionOf(check.path, &check.problem);
    if (!version) {
        check.state = ToolCheck::State::missing;
        return check;
    }
    check.version = *version;
    if (isCurrent(*version))
        check.state = ToolCheck::State::current;
    else if (TarveloLib::detail::expandingTilde(check.path) != TarveloLib::detail::expandingTilde(ownToolPath()))
        check.state = ToolCheck::State::outdatedElsewhere;
    else
        check.state = ToolCheck::State::outdatedOwnCopy;
    return check;
}

void AWS::ensureCurrentAWSTools(std::function<void(bool usable)> answer,
                                std::function<void(const std::string& message)> alert) {
    GlobalQueue::async([answer = std::move(answer), alert = std::move(alert)] {
        ToolCheck check = checkAWSTools();
        MainQueue::post([answer, alert, check] {
            // A tool that is there but did not answer: installing another
            // is no remedy, so the alert says what happened and no answer
            // follows.
            if (!check.problem.empty()) {
                if (alert)
                    alert(check.problem);
                return;
            }
            if (check.state != ToolCheck::State::outdatedOwnCopy) {
                answer(check.usable());
                return;
            }
            if (alert)
                alert("Your AWS command line tools located at \"" + ownToolFolder() + "\" are being updated.");
            GlobalQueue::async([answer, alert] {
                Outcome<bool> update = updateOwnCopy();
                MainQueue::post([answer, alert, update] {
                    if (update.error && alert)
                        alert("AWS command line tools upgrade failed: \"" + update.errorText() + "\".");
                    answer(update.value);
                });
            });
        });
    });
}

bool AWS::installAWSTools(const std::string& taskName, const std::string& taskPrefix, bool force) {
    return install(taskName, taskPrefix, force).value;
}

bool AWS::updateAWSTools() {
    return updateOwnCopy().value;
}

bool AWS::canOfferInstall() {
    const std::string installer = kInstallerFolder.value();
    if (installer.empty())
        return false;
    struct stat info {};
    const std::string installScript = TarveloLib::detail::expandingTilde(installer) + "/install";
    return ::stat(installScript.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// How the application's own copy could be installed instead: the installer
// setting to set, or what is wrong with the folder it names.
std::string installerAdvice() {
    const std::string installer = kInstallerFolder.value();
    if (installer.empty())
        return "To install the application's own copy from an offline installer instead, set \"" +
               kInstallerFolder.name() + "\" " + Settings::whereToSet() + " to the installer's folder.";
    if (AWS::canOfferInstall())
        return "The application's own copy can also be installed from the offline installer in \"" + installer +
               "\".";
    return "The folder \"" + installer + "\" named by \"" + kInstallerFolder.name() +
           "\" holds no \"install\" script, so the application's own copy cannot be installed from it.";
}

} // namespace

std::string AWS::missingToolSentence() {
    return "\"aws\" is not installed. Install it with \"sudo apt-get install awscli\" (version " +
           std::string(minimumToolVersion) + " or later). " + installerAdvice();
}

std::string AWS::installFromSystemAdvice(const std::string& purpose) {
    return "AWS tools are required for " + purpose + ", and the \"aws\" command (version " +
           std::string(minimumToolVersion) +
           " or later) was not found. Install it from the system with \"sudo apt-get install awscli\", then open "
           "this window again. " + installerAdvice();
}

void AWS::startInstallAWSTools(std::function<void(bool usable)> answer) {
    GlobalQueue::async([answer = std::move(answer)] {
        bool usable = false;
        if (BackgroundTask::begin(nullptr, kInstallTaskName, BackgroundTask::defaultPrefix)) {
            usable = installAWSTools(kInstallTaskName, BackgroundTask::defaultPrefix, false);
            if (usable)
                BackgroundTask::reportFinished(TaskResult::success(), kInstallTaskName, BackgroundTask::defaultPrefix);
        }
        MainQueue::post([answer, usable] { answer(usable); });
    });
}

std::vector<std::string> AWS::callArguments(std::vector<std::string> words, const EC2Credential& credential,
                                            const std::string& region) {
    words.push_back("--profile");
    words.push_back(credential.name);
    words.push_back("--region");
    words.push_back(region);
    return words;
}

namespace {

// The call as a sentence names it: its first two words ("ec2 create-tags").
std::string callName(const std::vector<std::string>& arguments) {
    std::string call;
    for (size_t index = 0; index < arguments.size() && index < 2; ++index)
        call += (index == 0 ? "" : " ") + AWSInternal::visibleText(arguments[index]);
    return call;
}

} // namespace

std::string AWS::runTool(const std::vector<std::string>& arguments, std::optional<std::chrono::milliseconds> timeLimit) {
    std::string output;
    runTool(arguments, [&](const std::string& piece) { output += piece; }, timeLimit);
    return output;
}

void AWS::runTool(const std::vector<std::string>& arguments, const std::function<void(const std::string&)>& handler,
                  std::optional<std::chrono::milliseconds> timeLimit,
                  const std::optional<std::string>& workingFolder) {
    // The tool's lookup counts within the call's limit.
    const auto started = std::chrono::steady_clock::now();
    const std::string tool = toolPathWithin(timeLimit.value_or(callTimeLimit()));
    if (timeLimit) {
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        timeLimit = std::max(*timeLimit - spent, std::chrono::milliseconds::zero());
    }
    // Neither the system's tool nor an own copy: the shell would only say
    // that a path the user never chose does not exist.
    if (tool == ownToolPath() && ::access(TarveloLib::detail::expandingTilde(tool).c_str(), X_OK) != 0)
        throw TarveloError::apiError(missingToolSentence());
    // An argument reaches the tool as a C string: a NUL would cut it short,
    // and "p<NUL> 2" would name the profile "p".
    for (const std::string& argument : arguments)
        if (argument.find('\0') != std::string::npos)
            throw TarveloError::apiError("The aws call was not made: the value \"" +
                                         AWSInternal::visibleText(argument) +
                                         "\" holds a NUL character, which no command line can pass.");
    // The tool loads a value that begins with one of these prefixes from
    // the file or address after it, and sends what it read instead of the
    // value: a key pair named "file:///home/me/.ssh/id_rsa" would send that
    // private key. Only the values the application itself gives so (the
    // stack's template address, which the tool takes as it is, and a file
    // of its own after "--parameters" or "--cli-input-json") may begin so.
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        for (const char* prefix : {"file://", "fileb://", "http://", "https://"}) {
            if (argument.rfind(prefix, 0) != 0)
                continue;
            const std::string option = index == 0 ? std::string() : arguments[index - 1];
            const bool url = std::string(prefix).rfind("http", 0) == 0;
            // The profile's name is one of the tool's own options, which
            // it takes as written.
            if (option == "--profile" || (url && option == "--template-url") ||
                (!url && (option == "--parameters" || option == "--cli-input-json") &&
                 argument.find('/', std::string(prefix).size()) == std::string::npos))
                continue;
            throw TarveloError::apiError("The aws call was not made: the value \"" +
                                         AWSInternal::visibleText(argument) + "\" begins with \"" + prefix +
                                         "\", and the aws tool would send what it reads at that address instead "
                                         "of the value itself. Choose a name that does not begin with \"" + prefix +
                                         "\".");
        }
    }
    const size_t megabytes = static_cast<size_t>(std::max<std::int64_t>(1, kOutputLimit.intValue()));
    try {
        ShellCommand::run(tool, arguments, {}, true, false, workingFolder, handler, timeLimit,
                          megabytes * 1024 * 1024);
    } catch (const TarveloError& error) {
        if (ShellCommand::endedAtOutputLimit(error))
            throw TarveloError::systemError(
                ShellCommand::outputLimitStatus,
                "The aws call \"" + callName(arguments) + "\" gave more than " + std::to_string(megabytes) +
                    " MB of output and was ended" + ShellCommand::whatWasEnded(error) +
                    ". The limit is the setting \"" + kOutputLimit.name() + "\" (megabytes, " +
                    rangeText(kOutputLimit) + ") " + Settings::whereToSet() +
                    ": raise it when an answer of the account is that large.");
        if (ShellCommand::endedBySignal(error))
            throw TarveloError::systemError(error.code(),
                                            "The aws call \"" + callName(arguments) + "\" failed: " + error.message(),
                                            error.program());
        throw;
    }
}

namespace {

// Runs the tool under the limit of the setting; a run the runner ended at
// that limit becomes a sentence: `ended` says what was ended after how many
// seconds (and, by ShellCommand::whatWasEnded, whether anything it started
// may still be running) and what may still happen on the service's side,
// and the close
// names the setting (seconds, with its declared range) and what to do
// (`advice`).
void runBounded(const std::vector<std::string>& arguments, const std::function<void(const std::string&)>& handler,
                const Settings::Key& setting, std::chrono::milliseconds limit,
                const std::function<std::string(const std::string& seconds, const std::string& whatWasEnded)>& ended,
                const char* advice, const std::optional<std::string>& workingFolder = std::nullopt) {
    try {
        AWS::runTool(arguments, handler, limit, workingFolder);
    } catch (const TarveloError& error) {
        if (!ShellCommand::endedAtTimeLimit(error))
            throw;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        std::string sentence = ended(std::to_string(seconds), ShellCommand::whatWasEnded(error)) +
                               "The limit is " + Settings::limitSettingText(setting.name()) + ": " + advice + ".";
        // A login shell that never starts the tool ends every call so.
        sentence += CallLimit::loginStartupNote();
        throw TarveloError::systemError(ShellCommand::timedOutStatus, sentence);
    }
}

// A call that ends at its limit: named by its words, with what AWS may still
// have carried out (`mayHaveHappened`, "" for a call that only reads).
void runBoundedCall(const std::vector<std::string>& arguments, const std::function<void(const std::string&)>& handler,
                    const Settings::Key& setting, std::chrono::milliseconds limit,
                    const std::string& mayHaveHappened, const std::optional<std::string>& workingFolder = std::nullopt) {
    runBounded(
        arguments, handler, setting, limit,
        [&](const std::string& seconds, const std::string& whatWasEnded) {
            std::string sentence = "The aws call \"" + callName(arguments) + "\" gave no complete answer within " +
                                   seconds + " s and was ended" + whatWasEnded + ". ";
            if (!mayHaveHappened.empty())
                sentence += "AWS may still have carried it out: " + mayHaveHappened + " ";
            return sentence;
        },
        "check the network connection, or raise the setting for a slow one", workingFolder);
}

} // namespace

std::string AWS::readWithTool(const std::vector<std::string>& arguments) {
    std::string output;
    runBoundedCall(arguments, [&](const std::string& piece) { output += piece; }, kCallTimeLimit, callTimeLimit(), "");
    return output;
}

std::string AWS::changeWithTool(const std::vector<std::string>& arguments, const std::string& mayHaveHappened,
                                const std::optional<std::string>& workingFolder) {
    std::string output;
    runBoundedCall(arguments, [&](const std::string& piece) { output += piece; }, kCallTimeLimit, callTimeLimit(),
                   mayHaveHappened, workingFolder);
    return output;
}

void AWS::changeWithTool(const std::vector<std::string>& arguments,
                         const std::function<void(const std::string&)>& handler, const std::string& mayHaveHappened) {
    runBoundedCall(arguments, handler, kCallTimeLimit, callTimeLimit(), mayHaveHappened);
}

void AWS::uploadWithTool(const std::vector<std::string>& arguments,
                         const std::function<void(const std::string&)>& handler, const std::string& mayHaveHappened) {
    runBoundedCall(arguments, handler, kUploadTimeLimit, uploadTimeLimit(), mayHaveHappened);
}

void AWS::waitWithTool(const std::vector<std::string>& arguments, const std::string& waitedFor,
                       const std::string& mayStillHappen) {
    runBounded(
        arguments, nullptr, kWaitTimeLimit, waitTimeLimit(),
        [&](const std::string& seconds, const std::string& whatWasEnded) {
            return "The wait for " + waitedFor + " was ended after " + seconds + " s" + whatWasEnded + ". " +
                   mayStillHappen + " ";
        },
        "raise it when AWS needs longer");
}

std::chrono::milliseconds AWS::uploadTimeLimit() {
    std::int64_t seconds = std::max<std::int64_t>(1, kUploadTimeLimit.intValue());
    return std::chrono::seconds(seconds);
}

std::chrono::milliseconds AWS::callTimeLimit() {
    std::int64_t seconds = std::max<std::int64_t>(1, kCallTimeLimit.intValue());
    return std::chrono::seconds(seconds);
}

std::chrono::milliseconds AWS::waitTimeLimit() {
    std::int64_t seconds = std::max<std::int64_t>(1, kWaitTimeLimit.intValue());
    return std::chrono::seconds(seconds);
}

} // namespace Tarvelo
