/*
 * Builds the data of the instance launch sheet and runs the launch itself. Its images are the
 * region's catalogue entries from the AMI mapping, followed by the result of a describe-images
 * query for the Swift 3.0 image. Failed lookups are grouped by cause into one text, and the
 * deployment's toolchains feed the message shown when the region has no image. instanceCount and
 * requestProblem check the user's input before runLaunch is called; runLaunch begins the
 * background task, runs and re-tags the instances, ends the task on every path after it began, and
 * only after a success sends usageReportPath's path.
 */
#include "ec2/EC2Launch.h"
#include "platform/ErrorSentence.h"

#include "shell/ShellSettings.h"
#include "store/Entities.h"
#include "store/SupportDirectory.h"
#include "tasks/BackgroundTask.h"
#include "tasks/TaskResult.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace Tarvelo::EC2Launch {

using TarveloLib::JSONObject;

std::vector<AWS::EC2Image> catalogueImages(const AWS::AMIMapping& mapping, const std::string& region) {
    // The order of this table is the order of the answer, and each version key is looked up in the
    // region's entry of the mapping; the second value becomes the image's display name.
    static const std::pair<const char*, const char*> table[] = {
        {"4.2.1", "Tarvelo Deploy Swift 4.2.1"}, {"4.1", "Tarvelo Deploy Swift 4.1"},
        {"4.0.3", "Tarvelo Deploy Swift 4.0.3"}, {"4.0", "Tarvelo Deploy Swift 4.0"},
        {"3.1", "Tarvelo Deploy Swift 3.1.1"},
    };
    std::vector<AWS::EC2Image> images;
    const auto regionEntry = mapping.find(region);
    // A region absent from the mapping gives an empty list, not an error.
    if (regionEntry == mapping.end())
        return images;
    for (const auto& [version, name] : table) {
        const auto versionEntry = regionEntry->second.find(version);
        if (versionEntry == regionEntry->second.end())
            continue;
        const auto id = versionEntry->second.find("imageId");
        // A version missing from the region, or present without "imageId", is skipped, so the list
        // can hold fewer images than the table.
        if (id == versionEntry->second.end())
            continue;
        // The image carries only the fields ImageId and Name.
        images.emplace_back(JSONObject{{"ImageId", id->second}, {"Name", name}});
    }
    return images;
}

namespace {

// Swift 3.0 has no entry in the catalogue: its image is found by this name.
constexpr const char* swift30LaunchImageName = "Tarvelo Deploy Swift 3.0.2";

// "a", "a or b", "a, b or c".
std::string joinedToolchains(const std::vector<ToolChainVersion>& toolchains, std::string_view lastJoin) {
    std::vector<std::string> names;
    for (ToolChainVersion toolchain : toolchains)
        names.push_back(toolchain.rawValue());
    return TarveloLib::joinedAsList(names, lastJoin);
}

} // namespace

AWS::Outcome<std::vector<AWS::EC2Image>> launchImages(const std::string& region, const AWS::EC2Credential& credential) {
    AWS::Outcome<std::vector<AWS::EC2Image>> images;
    // The catalogue part is always filled, even when the query below fails.
    images.value = catalogueImages(AWS::amiMapping(), region);
    auto found = AWS::describeImages(region, credential, std::string("Name=name,Values=") + swift30LaunchImageName);
    // The query's images go after the catalogue's, and its error, if any, becomes the outcome's
    // error while the catalogue images stay.
    images.value.insert(images.value.end(), found.value.begin(), found.value.end());
    images.error = found.error;
    return images;
}

std::string lookupProblems(const LookupFailures& failures) {
    // Causes in the order first met, each with the lookups that met it.
    std::vector<std::pair<std::string, std::vector<std::string>>> causes;
    for (const auto& [lookup, error] : failures) {
        // An empty exception_ptr means that lookup worked.
        if (!error)
            continue;
        // Causes are compared as finished sentences, so two lookups with the same error text share
        // one line.
        const std::string cause = endedAsSentence(errorSentence(error));
        auto same = std::find_if(causes.begin(), causes.end(), [&](const auto& known) { return known.first == cause; });
        if (same == causes.end())
            causes.push_back({cause, {lookup}});
        else
            same->second.push_back(lookup);
    }
    std::string text;
    for (const auto& [cause, lookups] : causes) {
        std::string named = TarveloLib::joinedAsList(lookups, "and");
        // The joined list starts with "the …", which is capitalized, e.g. "the key pairs and the
        // subnets" becomes "The key pairs and the subnets".
        named[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(named[0])));
        // Lines are separated by line feeds with none at the end; two lookups with one cause give
        // a single line "The key pairs and the subnets could not be looked up: <cause>".
        text += (text.empty() ? "" : "\n") + named + " could not be looked up: " + cause;
    }
    return text;
}

std::vector<ToolChainVersion> projectToolchains(const DeploymentItem& deployment) {
    std::vector<ToolChainVersion> toolchains;
    for (const ProjectItem* project : deployment.projects()) {
        const ToolChainVersion toolchain =
            project->toolChain() ? toolChainVersion(*project->toolChain()) : ToolChainVersion::defaultVersion;
        // A linear search keeps each toolchain once; projects are few.
        if (std::find(toolchains.begin(), toolchains.end(), toolchain) == toolchains.end())
            toolchains.push_back(toolchain);
    }
    // Sorted by descending ordinal, so the highest ordinal comes first.
    std::sort(toolchains.begin(), toolchains.end(),
              [](ToolChainVersion left, ToolChainVersion right) { return left.ordinal() > right.ordinal(); });
    return toolchains;
}

std::string noImagesMessage(const std::string& region, const std::vector<ToolChainVersion>& toolchains) {
    std::vector<ToolChainVersion> catalogued;
    bool swift30 = false;
    // Swift 3.0 is split off because its image is found by name in the region, not through
    // "amiMapping", so it needs its own advice.
    for (ToolChainVersion toolchain : toolchains) {
        if (toolchain == ToolChainVersion::swift30)
            swift30 = true;
        else
            catalogued.push_back(toolchain);
    }
    // Exactly one catalogued toolchain and no Swift 3.0 uses the shared AWS wording instead of the
    // sentences built below.
    if (catalogued.size() == 1 && !swift30)
        return AWS::noImageMessage(region, catalogued.front().rawValue());
    const std::string where =
        " under \"amiMapping\" in \"aws-data.json\" in the folder " + std::string(SupportDirectory::root) + ".";
    // With no toolchains at all, the message names no version.
    if (toolchains.empty())
        return "No machine image is configured for any Swift toolchain in the region " + region +
               ". Add the image id for your projects' toolchain" + where;
    std::string message = "No machine image is configured for Swift " + joinedToolchains(toolchains, "or") +
                          (toolchains.size() > 1 ? ", the toolchains of this deployment's projects," : "") +
                          " in the region " + region + ".";
    // Only catalogued toolchains: "Add their image ids". A mix with Swift 3.0 names just the
    // catalogued ones in the "amiMapping" advice; Swift 3.0 alone gets no "amiMapping" advice,
    // only the sentence below.
    if (!catalogued.empty() && !swift30)
        message += " Add their image ids" + where;
    else if (!catalogued.empty())
        message += std::string(" Add the image id") + (catalogued.size() > 1 ? "s" : "") + " for Swift " +
                   joinedToolchains(catalogued, "and") + where;
    if (swift30)
        message += std::string(" Swift 3.0 projects run on an image named \"") + swift30LaunchImageName +
                   "\", and the region has none: copy that image into the region or choose another region.";
    return message;
}

std::optional<int> instanceCount(const std::string& text) {
    // Only spaces and tabs are trimmed; other white space makes the parse fail.
    size_t first = text.find_first_not_of(" \t");
    size_t last = text.find_last_not_of(" \t");
    // An empty or blank field gives none.
    if (first == std::string::npos)
        return std::nullopt;
    const std::string trimmed = text.substr(first, last - first + 1);
    int value = 0;
    const auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    // Trailing characters ("3x"), overflow (result_out_of_range), zero and negative numbers all
    // give none; " 3 " gives 3.
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || value < 1)
        return std::nullopt;
    return value;
}

std::optional<std::string> requestProblem(const Request& request) {
    // The checks run in the sheet's order and only the first problem is reported.
    if (request.image.imageId().empty())
        return std::string("Choose a machine image.");
    if (request.keyName.empty())
        return std::string("Choose a key pair.");
    if (request.instanceType.empty())
        return std::string("Choose an instance type.");
    if (request.subnetId.empty())
        return std::string("Choose a subnet.");
    if (request.count < 1)
        return std::string("Enter a number of instances of 1 or more.");
    return std::nullopt;
}

std::string usageReportPath(int count, int projectCount) {
    // E.g. count 2 and 3 projects give "/v2/instance/add?icount=2&pcount=3".
    return "/v2/instance/add?icount=" + std::to_string(count) + "&pcount=" + std::to_string(projectCount);
}

namespace {

std::string joinedIds(const std::vector<AWS::EC2Instance>& instances) {
    std::string joined;
    for (const AWS::EC2Instance& instance : instances)
        joined += (joined.empty() ? "" : ", ") + instance.instanceId();
    return joined;
}

} // namespace

Result runLaunch(const Request& request) {
    Result result;
    const std::string prefix = BackgroundTask::defaultPrefix;
    // Refused before any task begins, so nothing here is reported to BackgroundTask.
    if (!BackgroundTask::begin(nullptr, taskName, prefix)) {
        result.kind = Result::Kind::refused;
        result.message = "An earlier launch of EC2 instances is still running.";
        return result;
    }
    // Every failure after the begin goes through here, so the task always gets a "Failure: " line
    // and a finished report; the caller sets result.kind first.
    auto fail = [&](std::exception_ptr error, const std::string& message) {
        BackgroundTask::reportProgress("Failure: " + message, false, taskName, prefix);
        BackgroundTask::reportFinished(TaskResult::failure(error), taskName, prefix);
        result.message = message;
    };
    try {
        result.instances = AWS::runInstances(request.region, request.credential, request.image, request.instanceType,
                                             request.subnetId, request.count, request.securityGroupIds,
                                             request.keyName, false, {{AWS::applicationTagKey, "1"}});
    } catch (const std::exception& error) {
        const std::string message = errorSentence(error);
        // Only a TarveloError whose sentence holds "OptInRequired" counts as an opt-in failure;
        // every other exception is a plain failure.
        const bool optIn = dynamic_cast<const TarveloLib::TarveloError*>(&error) != nullptr &&
                           message.find("OptInRequired") != std::string::npos;
        result.kind = optIn ? Result::Kind::optInRequired : Result::Kind::failed;
        fail(std::current_exception(), message);
        return result;
    }
    // The ids of the launched instances, for the second tagging.
    std::vector<std::string> ids;
    for (const AWS::EC2Instance& instance : result.instances)
        ids.push_back(instance.instanceId());
    try {
        AWS::createTags(request.region, request.credential, ids, AWS::applicationTagKey, "1");
    } catch (const std::exception& error) {
        // The instances carry the tag from their start; they are handed back
        // all the same, so the pane lists them.
        result.kind = Result::Kind::failed;
        fail(std::current_exception(), "The instances " + joinedIds(result.instances) +
                                           " were launched, but tagging them again failed: " + errorSentence(error));
        return result;
    }
    // Success is reported and the task finished before the usage report is sent, so the report is
    // never sent after a failure.
    result.kind = Result::Kind::launched;
    BackgroundTask::reportProgress("Success", false, taskName, prefix);
    BackgroundTask::reportFinished(TaskResult::success(), taskName, prefix);
    AnalyticsAPI::call(usageReportPath(request.count, request.projectCount));
    return result;
}

} // namespace Tarvelo::EC2Launch
