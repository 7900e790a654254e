// The two contracts of template entries and the common form of a resource.
//
// CloudFormationDictEntry: anything written as one named member of a
// template object (a resource, a parameter, an output, a cfn-init block):
// `name` is the member's key, `value()` its JSON value, computed on each
// call.
//
// CloudFormationResource: an entry under "Resources". Every record holds its
// CloudFormation type, its logical id and an optional dependency; only the
// dependency can change after construction. Its value is
//     {"Type":type,"Properties":{...},"Metadata":{...},"DependsOn":"Other"}
// where "Metadata" appears only for the records that carry boot metadata and
// "DependsOn" only when a dependency is set (as one string, "" included).
//
// Thread safety: records are plain values; any number of threads may read
// one, and setDependsOn needs exclusive access (the builder's own record).
#pragma once

#include "cloudformation/CloudFormationTerminal.h"

#include "TarveloLib/JSONValue.h"

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace Tarvelo {

class CloudFormationDictEntry {
public:
    virtual ~CloudFormationDictEntry() = default;

    virtual const std::string& name() const = 0;
    virtual TarveloLib::JSONValue value() const = 0;

protected:
    CloudFormationDictEntry() = default;
    CloudFormationDictEntry(const CloudFormationDictEntry&) = default;
    CloudFormationDictEntry& operator=(const CloudFormationDictEntry&) = default;
};

class CloudFormationResource : public CloudFormationDictEntry {
public:
    const std::string& name() const override { return name_; }
    const std::string& type() const { return type_; }
    const std::optional<std::string>& dependsOn() const { return dependsOn_; }
    void setDependsOn(std::optional<std::string> dependsOn) { dependsOn_ = std::move(dependsOn); }

    // The resource value: "Type", "Properties", "Metadata" when metadata()
    // gives one, "DependsOn" when set.
    TarveloLib::JSONValue value() const override;

    // The record's own properties object.
    virtual TarveloLib::JSONObject properties() const = 0;
    // The boot metadata of instances and launch configurations; none for
    // every other record.
    virtual std::optional<TarveloLib::JSONObject> metadata() const { return std::nullopt; }

protected:
    CloudFormationResource(std::string type, std::string name, std::optional<std::string> dependsOn)
        : type_(std::move(type)), name_(std::move(name)), dependsOn_(std::move(dependsOn)) {}
    CloudFormationResource(const CloudFormationResource&) = default;
    CloudFormationResource& operator=(const CloudFormationResource&) = default;

private:
    std::string type_;
    std::string name_;
    std::optional<std::string> dependsOn_;
};

// The resources of a template, held through the contract; the builder may
// set dependencies on them after construction.
using CloudFormationResourceList = std::vector<std::shared_ptr<CloudFormationResource>>;

namespace CloudFormation {

using Terminals = std::vector<CloudFormationTerminal>;
// Tags as (key, value) pairs, written in order as {"Key":k,"Value":v}.
using TerminalTags = std::vector<std::pair<std::string, CloudFormationTerminal>>;
using TextTags = std::vector<std::pair<std::string, std::string>>;
// Auto-scaling tags: key, value, propagate at launch.
using PropagatedTags = std::vector<std::tuple<std::string, std::string, bool>>;

// Helpers for the records' properties objects.
TarveloLib::JSONArray jsonArray(const Terminals& terminals);
TarveloLib::JSONArray jsonArray(const std::vector<std::string>& texts);
TarveloLib::JSONArray tagsArray(const TerminalTags& tags);
TarveloLib::JSONArray tagsArray(const TextTags& tags);

} // namespace CloudFormation

} // namespace Tarvelo
