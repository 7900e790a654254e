// "Project Deploy": the Linux release build of a project, then each of its
// deployments in stored order, one deployment task in the whole program at a
// time.
//
// The work stops at the first failure (of the build or of a deployer):
// nothing after it runs, no "Success." is written. A deployment whose type
// text names no known type is skipped silently; a known type without a
// registered deployer fails the task ("Deploying to <title> is not available
// yet."). After every deployer that ran, successful or not, one usage report
// "/v2/project/deploy?type=" + the percent-encoded type text is sent.
//
// Thread safety: startProjectDeploy runs on the main thread (it reads the
// snapshot the caller took there); the work runs on the task's thread.
#pragma once

#include "deploy/DeploymentSnapshot.h"

#include <functional>
#include <memory>
#include <string>

namespace Tarvelo {

// The task name of every deployment run.
inline constexpr const char* projectDeployTaskName = "Project Deploy";

// Builds the release (writing its own lines and ending the task on failure).
using ReleaseBuild = std::function<void(const std::string& taskName, const std::string& taskPrefix)>;

// The work of the task: build, then each deployment. Answers whether every
// step succeeded (the task is then still running and "Success." written).
bool runProjectDeploy(const ProjectSnapshot& project, const ReleaseBuild& build, const std::string& taskName,
                      const std::string& taskPrefix);

// Starts the task "Project Deploy" with the snapshot (prefix: the project's
// folder) and answers whether it started. When another deployment runs,
// nothing starts and `refused` (when given) hears the message "Another
// deployment is running.".
bool startProjectDeploy(ProjectSnapshot project, ReleaseBuild build,
                        const std::function<void(const std::string& message)>& refused = nullptr);

class BackgroundTaskDelegate;

// The work of a deployment task: answers whether every step succeeded (the
// task is then ended with success, unless the work ended it itself).
using DeploymentWork = std::function<bool(const std::string& taskName, const std::string& taskPrefix)>;

// The starter both deploy actions share: begins the task "Project Deploy"
// under the prefix, with the delegate (may be null), runs the work on the
// global queue and answers whether the task started. When another
// deployment runs, nothing starts and `refused` hears "Another deployment is
// running.". An error thrown by the work fails the task.
bool startDeploymentTask(std::shared_ptr<BackgroundTaskDelegate> delegate, const std::string& prefix,
                         DeploymentWork work,
                         const std::function<void(const std::string& message)>& refused = nullptr);

} // namespace Tarvelo
