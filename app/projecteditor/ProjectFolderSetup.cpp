#include "projecteditor/ProjectFolderSetup.h"
#include "tasks/CallLimit.h"

#include "TarveloLib/File.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "package/SPMDependency.h"
#include "platform/ErrorSentence.h"
#include "platform/ToolchainLocator.h"
#include "projecteditor/DependencyCatalogue.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"

#include <exception>
#include <string>
#include <utility>

namespace Tarvelo::ProjectFolderSetup {

namespace {
// The longest one step of a new project's set-up (the template's clone, its
// command) may take, in seconds.
const Settings::Key kStepTimeLimit{"project.template.timeLimit", "1800", {1, 86400}};
} // namespace

bool swiftMissingNow() {
    // A toolchain installed since the PATH was learned is found by asking again.
    return ToolchainLocator::isSwiftMissing(ShellCommand::loginShellPath()) &&
           ToolchainLocator::isSwiftMissing(ShellCommand::relearnLoginShellPath());
}

namespace {

ShellCommand::OutputHandler taskOutput(const std::string& taskName, const std::string& taskPrefix) {
    return [taskName, taskPrefix](const std::string& text) {
        BackgroundTask::reportProgress(text, true, taskName, taskPrefix);
    };
}

void removeFinderLitter(const std::string& folder) { TarveloLib::File(folder + "/.DS_Store").remove(); }

void requireFolder(const std::string& folder) {
    if (folder.empty() || !TarveloLib::File(folder).exists())
        throw TarveloLib::TarveloError::fileError(2, "The project folder " + folder + " does not exist.");
}

std::unique_ptr<SwiftPackage> finish(const std::string& folder, const std::string& taskName,
                                     const std::string& taskPrefix, const PackageLoaderFunction& loader) {
    std::unique_ptr<SwiftPackage> package = loader(folder, ToolChainVersion::latest);
    if (package == nullptr) {
        BackgroundTask::reportProgress(notAPackageLine(folder), false, taskName, taskPrefix);
        BackgroundTask::reportFinished(TaskResult::failureWith(NoBiggie()), taskName, taskPrefix);
        return nullptr;
    }
    BackgroundTask::reportFinished(TaskResult::success(), taskName, taskPrefix);
    return package;
}

void requireSwift(const SwiftMissingCheck& swiftMissing) {
    if (swiftMissing ? swiftMissing() : swiftMissingNow())
        throw ToolchainLocator::SwiftMissingError();
}

// A failed command whose words the task already shows: only its sentence
// is left to say.
class ShownFailure : public std::exception, public ErrorWithSentence {
public:
    explicit ShownFailure(std::string sentence) : sentence_(std::move(sentence)) {}
    const char* what() const noexcept override { return sentence_.c_str(); }
    std::string sentence() const override { return sentence_; }

private:
    std::string sentence_;
};

// What a failed outside command wrote on standard error, without its last
// line breaks; "" for any other error and for words that are the sentence itself.
std::string commandWords(const std::exception_ptr& error, const std::string& sentence) {
    std::string words;
    try {
        std::rethrow_exception(error);
    } catch (const TarveloLib::TarveloError& failure) {
        if (!failure.program().empty())
            words = failure.message();
    } catch (...) {
    }
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r'))
        words.pop_back();
    return words == sentence ? std::string() : words;
}

template <class Steps>
std::unique_ptr<SwiftPackage> guarded(const std::string& taskName, const std::string& taskPrefix, Steps steps) {
    try {
        return steps();
    } catch (const ToolchainLocator::SwiftMissingError&) {
        // Not git's fault: the failure line alone says what is missing and
        // where to point at it.
        BackgroundTask::reportFinished(TaskResult::failure(std::current_exception()), taskName, taskPrefix);
        return nullptr;
    } catch (...) {
        TaskResult failure = TaskResult::failure(std::current_exception());
        const std::string sentence = failure.errorDescription();
        // The command's own words (git writes its progress and its errors on
        // standard error) go to the task before its failure line, so the
        // window shows them; the line the failure line repeats is left to it,
        // so the error is said once, and the log then has them once.
        if (const std::string words = commandWords(std::current_exception(), sentence); !words.empty()) {
            if (const std::string unsaid = linesBeyondSentence(words, sentence); !unsaid.empty())
                BackgroundTask::reportProgress(unsaid, true, taskName, taskPrefix);
            failure = TaskResult::failureWith(ShownFailure(sentence));
        }
        BackgroundTask::reportProgress("git clone failed: " + sentence, false, taskName, taskPrefix);
        BackgroundTask::reportFinished(failure, taskName, taskPrefix);
        return nullptr;
    }
}

} // namespace

std::string addressWithSuffix(const std::string& address) {
    return TarveloLib::endsWithText(address, ".git") ? address : address + ".git";
}

std::string cloneTaskName(const std::string& address) {
    return "Cloning Repository " + TarveloLib::pathLastComponent(address);
}

std::string templateTaskName(const std::string& templateName) { return "Creating Template " + templateName; }

std::string notAPackageLine(const std::string& folder) {
    return "The directory was not a SPM package.\nThe repository was cloned to " + folder +
           ".\nCreate a new SPM library or exe project there.";
}

std::unique_ptr<SwiftPackage> cloneRepository(const std::string& folder, const std::string& address,
                                              bool removeOrigin, const std::string& taskName,
                                              const std::string& taskPrefix, const PackageLoaderFunction& loader,
                                              const SwiftMissingCheck& swiftMissing) {
    return guarded(taskName, taskPrefix, [&] {
        requireFolder(folder);
        removeFinderLitter(folder);
        if (std::optional<std::string> reason = SPMDependency::unauthenticatedAddressReason(address))
            throw TarveloLib::TarveloError::systemError(
                -1, "The repository address " + address + " was refused: " + *reason + ".");
        // git finds its transport by the scheme as written: "HTTPS://" is
        // handed over as "https://".
        const std::string cloned = SPMDependency::withLowercaseScheme(address);
        if (!SPMDependency::isAcceptedRepositoryURL(cloned))
            throw TarveloLib::TarveloError::systemError(
                -1, "The repository address " + address + " is not an https, ssh or file URL.");
        CallLimit::run(kStepTimeLimit, "git clone", CallLimit::networkAdvice, "git",
                       {"clone", "--progress", "--", cloned, "."}, {}, false, folder,
                       taskOutput(taskName, taskPrefix));
        if (removeOrigin)
            CallLimit::run(kStepTimeLimit, "git remote", CallLimit::slowMachineAdvice, "git",
                           {"remote", "remove", "origin"}, {}, false, folder, taskOutput(taskName, taskPrefix));
        requireSwift(swiftMissing);
        return finish(folder, taskName, taskPrefix, loader);
    });
}

std::unique_ptr<SwiftPackage> runTemplateCommand(const std::string& folder, const std::vector<std::string>& command,
                                                 const std::string& taskName, const std::string& taskPrefix,
                                                 const PackageLoaderFunction& loader,
                                                 const SwiftMissingCheck& swiftMissing) {
    return guarded(taskName, taskPrefix, [&] {
        requireFolder(folder);
        removeFinderLitter(folder);
        if (command.empty())
            throw TarveloLib::TarveloError::systemError(-1, "The template has no command.");
        requireSwift(swiftMissing);
        std::vector<std::string> arguments(command.begin() + 1, command.end());
        CallLimit::run(kStepTimeLimit, command.front(), CallLimit::slowMachineAdvice, command.front(), arguments, {},
                       false, folder, taskOutput(taskName, taskPrefix));
        return finish(folder, taskName, taskPrefix, loader);
    });
}

} // namespace Tarvelo::ProjectFolderSetup
