// The work of the instance launch sheet: the images it offers, the checks of
// a launch request, the launch itself as the background task "Launching EC2
// Instances", and the retry window after the user authorized EC2.
//
// Thread safety: launchImages and runLaunch block (aws commands) and run on
// the global queue; the rest are pure or main-thread values.
#pragma once

#include "aws/AWSClient.h"
#include "package/ToolChainVersion.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {
class DeploymentItem;
}

namespace Tarvelo::EC2Launch {

inline constexpr const char* taskName = "Launching EC2 Instances";

// The catalogue's images of the region, newest toolchain first ("4.2.1",
// "4.1", "4.0.3", "4.0", "3.1"), each named "Tarvelo Deploy Swift …".
std::vector<AWS::EC2Image> catalogueImages(const AWS::AMIMapping& mapping, const std::string& region);
// The catalogue's images followed by the region's images named "Tarvelo
// Deploy Swift 3.0.2"; a failed query adds none and is the outcome's error.
// Blocking.
AWS::Outcome<std::vector<AWS::EC2Image>> launchImages(const std::string& region, const AWS::EC2Credential& credential);
// The sheet's lookups, in the order it names them.
inline constexpr const char* keyPairsLookup = "the key pairs";
inline constexpr const char* subnetsLookup = "the subnets";
inline constexpr const char* securityGroupsLookup = "the security groups";
inline constexpr const char* imagesLookup = "the region's images named \"Tarvelo Deploy Swift 3.0.2\"";
// What the sheet says of its failed lookups (what was looked up, and why it
// failed): one sentence per cause, naming together the lookups that failed
// with it ("The key pairs and the subnets could not be listed: ..."), in
// the order given. "" when none failed.
using LookupFailures = std::vector<std::pair<std::string, std::exception_ptr>>;
std::string lookupProblems(const LookupFailures& failures);
// The toolchains of the projects a deployment serves, newest first, each
// once; a project without a stored toolchain counts with the default one.
// Main thread.
std::vector<ToolChainVersion> projectToolchains(const DeploymentItem& deployment);
// What the sheet says when the region offers no image at all (none for any
// toolchain of the catalogue, none named "Tarvelo Deploy Swift 3.0.2"): the
// toolchains of the deployment's projects that lack one ("any Swift
// toolchain" without projects) and where their images come from: "amiMapping"
// in "aws-data.json" (AWS::noImageMessage for a single such toolchain), and
// for Swift 3.0 an image of that name in the region.
std::string noImagesMessage(const std::string& region, const std::vector<ToolChainVersion>& toolchains);

// The instance count of the count field: a whole number of at least 1, none
// otherwise.
std::optional<int> instanceCount(const std::string& text);

struct Request {
    std::string region;
    AWS::EC2Credential credential;
    AWS::EC2Image image;
    std::string instanceType;
    std::string keyName;
    std::string subnetId;
    int count = 0;
    std::vector<std::string> securityGroupIds;
    int projectCount = 0;
};

// Why a request cannot be launched ("Choose …"); none when complete.
std::optional<std::string> requestProblem(const Request& request);

struct Result {
    enum class Kind {
        launched,       // the instances run and carry the application's tag
        optInRequired,  // the account is not authorized for EC2 yet
        failed,         // any other failure (message: the tool's or the error's text)
        refused,        // another launch task is still running
    };
    Kind kind = Kind::failed;
    std::vector<AWS::EC2Instance> instances;
    std::string message;
};

// The usage report path "/v2/instance/add?icount=N&pcount=P".
std::string usageReportPath(int count, int projectCount);

// Launches as the background task "Launching EC2 Instances" (begun here;
// refused when one runs): run-instances with the tag "isTarvelo"="1" at the
// start, the tag once more with create-tags, "Success", the task's end and
// the usage report. Every attempt ends its task, a failed one with a
// "Failure: " line and a failed result. Blocking.
Result runLaunch(const Request& request);

// After the user pressed Launch in the authorization sheet, "OptInRequired"
// failures are retried `interval` seconds after they arrive while they
// arrive less than `window` seconds after the press.
class RetryWindow {
public:
    static constexpr double window = 20.0;
    static constexpr double interval = 5.0;

    // The press, at this time (seconds on a monotonic clock).
    void start(double now) { start_ = now; }
    bool started() const { return start_.has_value(); }
    // Whether a failure arriving now is retried.
    bool retries(double now) const { return start_ && now < *start_ + window; }

private:
    std::optional<double> start_;
};

} // namespace Tarvelo::EC2Launch
