// The kinds of deployment target, stored in a DeploymentItem's
// deploymentType as their raw text.
//
// Thread safety: plain constant values, usable from any thread.
#pragma once

#include "store/DeploymentConfiguration.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo {

class DeploymentType {
public:
    enum Case { cloudFormation, ec2, appEngine, ubuntu, aliyun };

    constexpr DeploymentType(Case value) noexcept : value_(value) {}

    // The kind whose raw text equals the text exactly, or none.
    static std::optional<DeploymentType> fromRawValue(std::string_view text) noexcept;

    Case value() const noexcept { return value_; }
    // "cloudformation", "ec2", "app engine", "generic ubuntu 16.04", "aliyun ecs".
    const char* rawValue() const noexcept;

    // The kind's configuration, naming its editor form.
    std::shared_ptr<const DeploymentConfiguration> configuration() const;

    // The name of the kind's logo image among the application's resources
    // ("AWS", "AWS", "google-app-engine-logo", "ubuntu", "aliyun"); the user
    // interface turns it into an icon.
    const char* logoImage() const noexcept;

    static constexpr std::array<Case, 5> allCases{cloudFormation, ec2, appEngine, ubuntu, aliyun};

    // The kinds offered for new deployments: cloudFormation, aliyun,
    // appEngine, ec2 (not ubuntu).
    static const std::vector<DeploymentType>& offered();

    bool operator==(const DeploymentType& other) const noexcept { return value_ == other.value_; }
    bool operator!=(const DeploymentType& other) const noexcept { return value_ != other.value_; }

private:
    Case value_;
};

} // namespace Tarvelo

template <> struct std::hash<Tarvelo::DeploymentType> {
    std::size_t operator()(const Tarvelo::DeploymentType& type) const noexcept {
        return std::hash<std::string_view>()(type.rawValue());
    }
};
