// The App Engine deployer: a project's Linux deployment image, tagged for
// the Google Cloud project's container registry, pushed and deployed as a
// custom runtime in the flexible environment.
//
// Steps: the deployment's "gcloudAppProjectId" and "gcloudAppRegion" (both
// required and checked), the project folder and its package (each missing
// piece fails with its own line); "Building <id>…" and the deployment image
// (its failure ends the run: nothing is tagged, pushed or deployed);
// "Deploying <id>…" and "app.yaml" when the folder has none ("runtime:
// custom\nenv: flex\n"; a write failure is ignored); "docker tag";
// "Pushing image…" and "gcloud docker -- push"; "Deploying image…" and
// "gcloud app deploy"; "Deployed http://<id>.<preview domain>". A failed
// command writes "Failure: " and its error and ends the task.
//
// Thread safety: runs on the task's thread and blocks it.
#pragma once

#include "deploy/DeployerOfProjects.h"

#include "TarveloLib/JSONValue.h"

#include <string>

namespace Tarvelo {

class SwiftPackage;

class AppEngineDeployerOfProjects : public DeployerOfProjects {
public:
    bool deploy(const ProjectSnapshot& project, const DeploymentSnapshot& deployment, const std::string& taskName,
                const std::string& taskPrefix) override;

    // containerRegistryHost + "/" + id + "/" + the normalized name + ":deploy".
    static std::string remoteImageName(const std::string& projectId, const SwiftPackage& package);
};

// "Google AppEngine deployment.\nRegion: R\nProject ID: P", or "Not
// configured." unless both "gcloudAppProjectId" and "gcloudAppRegion" are texts.
std::string appEngineDeploymentDescription(const TarveloLib::JSONObject& deploymentInfo);

// Registers the App Engine and Ubuntu deployers and descriptions for their types.
void registerGoogleAndUbuntuDeployers();

} // namespace Tarvelo
