// The settings of a CloudFormation deployment as its deploymentInfo holds
// them, and the plain rules the editor applies to them.
//
// Keys of deploymentInfo (the one layout the editor and the deployer share):
//   "region"      text, the AWS region ("us-east-1" when missing);
//   "credential"  text, the name of the AWS credential profile;
//   "key-pair"    text, the EC2 key pair's name;
//   "stack-name"  text, the CloudFormation stack's name;
//   "vpc-id"      text, an existing VPC; absent: the stack makes its own
//                 ("managed");
//   "instances"   instance entries, one per attached project;
//   "swiftlets"   instance entries that carry "SwiftletData";
//   "resources"   resource entries (see CloudFormationResourceItem.h).
// No database password is ever kept here: RDS items keep a reference to
// their secret-store entry.
//
// Plain functions over values; no threads, no store.
#pragma once

#include "aws/AWSClient.h"
#include "cloudformation/items/CloudFormationResourceItem.h"

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo::CloudFormationSettings {

inline constexpr const char* regionKey = "region";
inline constexpr const char* credentialKey = "credential";
inline constexpr const char* keyPairKey = "key-pair";
inline constexpr const char* stackNameKey = "stack-name";
inline constexpr const char* vpcIdKey = "vpc-id";
inline constexpr const char* instancesKey = "instances";
inline constexpr const char* swiftletsKey = "swiftlets";
inline constexpr const char* resourcesKey = "resources";

inline constexpr const char* defaultRegion = "us-east-1";
inline constexpr const char* managedVPC = "managed";
inline constexpr const char* defaultInstanceType = "t2.nano";
inline constexpr const char* defaultInstanceIcon = "tarvelo-project-icon-colour";

// "region" when it is a text, else "us-east-1".
std::string region(const TarveloLib::JSONObject& info);
// The text under the key; none when missing or not a text.
std::optional<std::string> text(const TarveloLib::JSONObject& info, std::string_view key);

// The entries under "instances" or "swiftlets" (not selected), in stored
// order; empty unless the value is a list of objects.
std::vector<AWS::EC2Instance> instanceEntries(const TarveloLib::JSONObject& info, std::string_view key);
// The items of "resources", in stored order; entries of no known "type" are
// skipped; RDS items get their engine's port when they have none. Empty
// unless the value is a list of objects.
CloudFormationResourceItems resourceItems(const TarveloLib::JSONObject& info);

// Replace the value under the key (or "resources") by the entries'
// dictionaries; every other key stays.
void writeInstanceEntries(TarveloLib::JSONObject& info, const std::vector<AWS::EC2Instance>& entries,
                          std::string_view key);
void writeResourceEntries(TarveloLib::JSONObject& info, const CloudFormationResourceItems& items);

// What the editor knows of an attached project.
struct ProjectFacts {
    std::string folder;  // "" when the project has no folder
    std::string name;
    std::vector<std::int64_t> deploymentPorts;
    std::string icon;  // "" when none
};

// The instance list after matching the stored entries to the attached
// projects by "ProjectId": one entry per project with a folder, names and
// ports brought up to date (ports compared without order), new projects
// added with "t2.nano", entries of detached projects (or without
// "ProjectId") dropped. None when nothing needs writing (a changed icon
// alone writes nothing).
std::optional<std::vector<AWS::EC2Instance>> reconcileInstances(const TarveloLib::JSONObject& info,
                                                                const std::vector<ProjectFacts>& projects);

// ---- Stack outputs.

using OutputMap = std::map<std::string, std::string>;

// "OutputKey" -> "OutputValue" of the output objects with both texts; a later
// key replaces an earlier one.
OutputMap outputMap(const TarveloLib::JSONArray& outputs);

// The entries with the stack's ids and addresses, looked up under the output
// names the deployer gives them (outputName: the word and the token of the
// entry's "InstanceName"). Auto-scaled entries take "LoadBalancerDNS" (kept
// when missing) and "LoadBalancerId"; others "IPAddress",
// "PrivateIPAddress" and "InstanceId" (emptied when missing). `changed` is
// set when any value changed. Selection flags are cleared.
std::vector<AWS::EC2Instance> reconcileInstanceOutputs(std::vector<AWS::EC2Instance> entries,
                                                       const OutputMap& outputs, bool& changed);
// The items' "id" from "ResourceId" + the name's token, when present and
// different; sets `changed` then.
void reconcileResourceOutputs(CloudFormationResourceItems& items, const OutputMap& outputs, bool& changed);

// ---- Names and addresses.

// Whether CloudFormation accepts the stack name: a letter, then up to 127
// letters, digits or hyphens.
bool isValidStackName(const std::string& name);
// The alert shown for a name that is not.
std::string invalidStackNameMessage(const std::string& name);

// Where a swiftlet's repository is cloned: its owner folder and repository
// folder names, from the repository address's path (extension of the last
// component dropped): "/team/chat.git" gives team/chat, "/chat.git"
// other/chat, "/a/b/c.git" a/b. None for an address git may not be given
// (only https, ssh, git and file addresses), a path with fewer than two
// components, or a name that is not [A-Za-z0-9._-]+, is "." or "..", or
// starts with "-".
struct SwiftletFolders {
    std::string owner;
    std::string repository;
    bool operator==(const SwiftletFolders&) const = default;
};
std::optional<SwiftletFolders> swiftletFolders(const std::string& repositoryAddress);

// Why the swiftlets cannot all be deployed side by side: two different
// swiftlet names ("InstanceName"), or two input names of one swiftlet, that
// give the same environment variables ("chat-server" and "chat_server" both
// give QVCF_CHAT_SERVER_...); "" when they can.
std::string swiftletNameClash(const std::vector<AWS::EC2Instance>& swiftlets);

// Why the extra resources cannot be deployed in the chosen VPC: databases
// and caches need the private subnets of the network the stack makes itself
// ("managed"), so in an existing VPC the first one is refused; "" when the
// VPC is managed or there are no extra resources.
std::string existingVpcResourceProblem(const std::string& vpc, const std::vector<std::string>& resourceNames);

// The database kinds a swiftlet's "requires" asks for that `existing` does
// not hold yet, each at most once, in the order of the "rds" list
// ("postgres" -> rdsPostgres, "mysql" -> rdsMySQL, "redis" ->
// elastiCacheRedis); other types are skipped.
std::vector<std::string> requiredResourceTypes(const TarveloLib::JSONValue* requirements,
                                               const CloudFormationResourceItems& existing);

// The answer of the public-address echo service, trimmed, when it is a
// dotted-quad IPv4 address; none otherwise.
std::optional<std::string> echoedIPv4Address(const std::string& body);

// The address an address setting holds when it may be used: "https://", a
// host, then only characters that stand plainly in an address (letters,
// digits and - . _ ~ : / % ? = & + # @ !). Plain "http://" is accepted only
// for the loopback host (127.0.0.1, localhost), which never leaves the
// machine. Otherwise none, and `problem` (when given) holds the sentence
// naming the setting.
std::optional<std::string> usableAddress(const std::string& settingName, const std::string& address,
                                         std::string* problem = nullptr);

// The swiftlet catalogue in a document: the list of objects under
// "swiftlets"; empty for any other shape or a parse error.
std::vector<TarveloLib::JSONObject> swiftletCatalogueOf(const std::string& documentText);
// The catalogue the application ships, or the file the setting
// "cloudformation.swiftlets.file" names when it is set (an unreadable file
// gives an empty catalogue). Read once.
const std::vector<TarveloLib::JSONObject>& swiftletCatalogue();
// The same, read afresh at each call (any thread).
std::vector<TarveloLib::JSONObject> currentSwiftletCatalogue();
// The repository address ("repo") the catalogue gives the swiftlet `name`;
// none when no entry of that name has one, or its entries disagree.
std::optional<std::string> catalogueSwiftletAddress(const std::vector<TarveloLib::JSONObject>& catalogue,
                                                    const std::string& name);

} // namespace Tarvelo::CloudFormationSettings
