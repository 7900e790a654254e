// The editable resources of a CloudFormation deployment.
//
// Every extra resource (a Redis cluster, a Postgres or MySQL database) and
// every instance or swiftlet is kept as a text-keyed data dictionary in the
// deployment's settings. At run time the dictionary is wrapped in an item
// that hands out and takes its data, names its producer (which turns it into
// template resources, outputs and environment entries), names the identifier
// of its editor tile, and checks whether the deployed resource is available.
//
// Shared keys of the extra resources: "type" (the kind's text), "name" (part
// of the template's logical ids and of the environment names, letters A-Z,
// a-z and digits only) and "id" (the deployed resource's physical id, written
// by the editor from the stack output "ResourceId" + name).
//
// Items are values: copy them with clone(). They are read and changed on the
// main thread; produce() and the work of checkStatus() run elsewhere on their
// own copies.
#pragma once

#include "aws/AWSClient.h"

#include "TarveloLib/JSONValue.h"
#include "TarveloThread/Promise.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo {

class CloudFormationResourceProducer;

class CloudFormationResourceItem {
public:
    virtual ~CloudFormationResourceItem() = default;

    // A copy of the same kind.
    virtual std::unique_ptr<CloudFormationResourceItem> clone() const = 0;

    // The data dictionary: read, replace, change in place.
    virtual const TarveloLib::JSONObject& data() const = 0;
    virtual TarveloLib::JSONObject& mutableData() = 0;
    void setData(TarveloLib::JSONObject data) { mutableData() = std::move(data); }

    // The producer of the item's kind.
    virtual const CloudFormationResourceProducer& producer() const = 0;

    // The identifier under which the editor's tile factory makes the tile.
    virtual std::string tileClass() const = 0;

    // Starts the availability check on a thread of its own (with copies of
    // the item's data, the region and the credential). True when the
    // deployed resource is available; false when the item has no id (no
    // AWS command runs then) or the check failed. Never rejected.
    virtual TarveloThread::Promise<bool>::Pointer checkStatus(const std::string& region,
                                                              const AWS::EC2Credential& credential) const = 0;

    // data["id"], data["name"], data["type"] when they are texts, else "".
    std::string id() const;
    std::string name() const;
    std::string type() const;
    void setId(const std::string& id);
    void setName(const std::string& name);

protected:
    CloudFormationResourceItem() = default;
    CloudFormationResourceItem(const CloudFormationResourceItem&) = default;
    CloudFormationResourceItem& operator=(const CloudFormationResourceItem&) = default;
};

using CloudFormationResourceItems = std::vector<std::unique_ptr<CloudFormationResourceItem>>;

// The item of a stored extra resource, by its "type"; nullptr for a data
// dictionary of any other type (such entries are skipped).
std::unique_ptr<CloudFormationResourceItem> makeCloudFormationResourceItem(TarveloLib::JSONObject data);

// Copies of every item of a list.
CloudFormationResourceItems cloneItems(const CloudFormationResourceItems& items);

// Why a name cannot name an extra resource; "" when it can. A name becomes
// part of logical ids and output names (letters A-Z, a-z and digits only,
// at least one) and, upper-cased, of environment names, so no two extra
// resources of a deployment may have names that are equal apart from case.
// `otherNames` are the names of the deployment's other extra resources.
std::string resourceNameProblem(std::string_view name, const std::vector<std::string>& otherNames);

// The name with the letters a-z upper-cased, as it stands in environment
// names (QVCF_<NAME>_HOST) and in the comparison of names apart from case.
std::string upperCasedName(std::string_view name);

// A name as it stands inside environment variable names (QVCF_<NAME>_HOST,
// QVCF_SWIFTLET_INPUT_<NAME>): letters upper-cased, digits kept, every other
// character (a "-", a ".", a space, each non-ASCII character) an "_".
// "chat-server" gives CHAT_SERVER.
std::string environmentNameToken(std::string_view name);

// Why a list of names (of one deployment's swiftlets, or of one swiftlet's
// inputs) cannot all name environment variables: two different names that
// give the same token; "" when they can. `what` names the names in the
// message ("swiftlets", "inputs of the swiftlet \"chat\""). Equal names are
// one name.
std::string environmentNameClash(const std::vector<std::string>& names, const std::string& what);

// The names of the items, leaving out the one at `skipIndex` (-1: none).
std::vector<std::string> resourceNames(const CloudFormationResourceItems& items, long skipIndex = -1);

} // namespace Tarvelo
