// One EC2 instance: an element of "Reservations"[]."Instances"[] of
// describe-instances or of "Instances"[] of run-instances, and also the
// settings and deployment results of one instance or swiftlet item of a
// CloudFormation deployment (whose further getters live with that item).
//
// Plain value.
#pragma once

#include "aws/AWSWrappers.h"

#include <optional>
#include <string>

namespace Tarvelo::AWSTypes {

struct EC2Credential;
struct WaitPacing;

struct EC2Instance : JSONMapWrapper {
    using JSONMapWrapper::JSONMapWrapper;
    bool selected = false;

    // "InstanceId"; "" when missing, not a text, or the placeholder "No ID".
    std::string instanceId() const;
    std::string instanceName() const { return text("InstanceName"); }
    std::string publicIpAddress() const { return text("PublicIpAddress"); }
    std::string privateIpAddress() const { return text("PrivateIpAddress"); }
    // "State"."Name" ("running", "stopped", ...); "" when absent.
    std::string stateName() const;
    // The object under "AutoScaling"; none when absent or not an object.
    std::optional<TarveloLib::JSONObject> autoScaling() const;
    // autoScalingEnabled of the "AutoScaling" object; false without one.
    bool autoScalingIsEnabled() const;

    // The status check of an instance item; blocks until the wait ends. No
    // id: false without running the tool. Auto scaling enabled: waits for a
    // healthy target of the load balancer whose identifier the item keeps
    // as its id. Otherwise the tool's "instance-status-ok" waiter. True when
    // the wait ended well, false on any failure (including a time limit).
    bool waitUntilReady(const std::string& region, const EC2Credential& credential) const;
    bool waitUntilReady(const std::string& region, const EC2Credential& credential, const WaitPacing& pacing) const;

    // Same keys with equal values (in any order); `selected` is not compared.
    bool operator==(const EC2Instance& other) const { return jsonMap == other.jsonMap; }
    bool operator!=(const EC2Instance& other) const { return !(*this == other); }
};

} // namespace Tarvelo::AWSTypes
