/*
 * Maps each deployment kind to its stored raw text, its editor configuration and its logo name,
 * with one switch per mapping over the five cases.
 */
#include "store/DeploymentType.h"

namespace Tarvelo {

std::optional<DeploymentType> DeploymentType::fromRawValue(std::string_view text) noexcept {
    // A linear scan with exact, case-sensitive comparison: "ec2" gives ec2, while "EC2" or "ec2 "
    // gives none.
    for (Case value : allCases) {
        if (text == DeploymentType(value).rawValue())
            return DeploymentType(value);
    }
    return std::nullopt;
}

const char* DeploymentType::rawValue() const noexcept {
    switch (value_) {
    case cloudFormation: return "cloudformation";
    case ec2: return "ec2";
    case appEngine: return "app engine";
    case ubuntu: return "generic ubuntu 16.04";
    case aliyun: return "aliyun ecs";
    }
    // Reached only by a value outside the enum, which answers "".
    return "";
}

// Each call makes a new configuration object that carries the kind's editor form name.
std::shared_ptr<const DeploymentConfiguration> DeploymentType::configuration() const {
    switch (value_) {
    case cloudFormation:
        return std::make_shared<CloudFormationDeploymentConfiguration>("DeploymentEditorCloudFormation");
    case ec2: return std::make_shared<EC2DeploymentConfiguration>("DeploymentEditorEC2");
    case appEngine: return std::make_shared<AppEngineDeploymentConfiguration>("DeploymentEditorAppEngine");
    case ubuntu: return std::make_shared<UbuntuDeploymentOfConfiguration>("DeploymentEditorUbuntu");
    case aliyun: return std::make_shared<AliyunDeploymentConfiguration>("DeploymentEditorAliyun");
    }
    return nullptr;
}

const char* DeploymentType::logoImage() const noexcept {
    switch (value_) {
    case cloudFormation:
    // cloudFormation and ec2 share the "AWS" logo.
    case ec2: return "AWS";
    case appEngine: return "google-app-engine-logo";
    case ubuntu: return "ubuntu";
    case aliyun: return "aliyun";
    }
    return "";
}

const std::vector<DeploymentType>& DeploymentType::offered() {
    // This order is the order of the welcome panel's deployment tiles.
    static const std::vector<DeploymentType> kinds{cloudFormation, aliyun, appEngine, ec2};
    return kinds;
}

} // namespace Tarvelo
