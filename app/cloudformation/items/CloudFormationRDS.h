// The RDS database resources: one Postgres or MySQL database instance.
//
// Data keys beside "type" ("rdsPostgres" or "rdsMySQL"), "name" and "id":
//   "allocatedStorage"    integer (GB), 100 when absent;
//   "instanceClass"       text, "db.t2.small" when absent;
//   "username"            text, the master user name;
//   "passwordEntry"       text, the reference of the master password's entry
//                         in the secret store (kind "rds-password"); the
//                         password itself is never kept in the data;
//   "password"            text, only in settings written before passwords
//                         moved to the secret store: read while there is no
//                         entry, moved into the store by
//                         migrateLegacyPassword() or the next setPassword();
//   "port"                integer; the engine's default port when the item
//                         is made from data without an integer port;
//   "PublicAccessOption"  the stored form of an AccessOption; disabled when
//                         absent.
//
// The secret store calls (password, setPassword, migrateLegacyPassword) may
// block: call them on task threads. Windows use the store's asynchronous
// forms with passwordEntryKind and a new entry reference (newPasswordEntry).
#pragma once

#include "cloudformation/items/AccessOption.h"
#include "cloudformation/items/CloudFormationResourceItem.h"
#include "cloudformation/items/CloudFormationResourceProducer.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo {

// Writes, for a database item named N of the engine E, the DB subnet group
// "RDS"+E+"SubnetGroup"+N (on the public subnets when the item admits
// anybody from outside, else on the private ones), the security group
// "RDS"+E+"SecurityGroup"+N admitting the VPC's block and the admitted
// addresses on the database's port, and the database "RDS"+E+"Instance"+N;
// the output "ResourceId"+N; the environment entries QVCF_<N>_HOST, _PORT,
// _USERNAME, _PASSWORD, _ID and the list QVCF_RDS_<E>; and the NoEcho stack
// parameter "RDS"+E+"Password"+N holding the password, to which the
// database's master password and QVCF_<N>_PASSWORD refer.
class CloudFormationRDSResourceProducer : public CloudFormationResourceProducer {
public:
    explicit CloudFormationRDSResourceProducer(std::string engine) : engine(std::move(engine)) {}
    std::string engine;

    CloudFormationProduction produce(const CloudFormationResourceItem& item, const CloudFormationTerminal& vpc,
                                     const std::vector<CloudFormationTerminal>& publicSubnets,
                                     const std::vector<CloudFormationTerminal>& privateSubnets,
                                     const std::optional<TarveloLib::JSONObject>& existingResources,
                                     CloudFormationEnvironment& environment,
                                     std::vector<CloudFormationTemplate::Output>& outputs,
                                     CloudFormationStackParameters& parameters) const override;
};

class CloudFormationResourceItemRDS : public CloudFormationResourceItem {
public:
    static constexpr const char* passwordEntryKind = "rds-password";

    // 5432 or 3306.
    virtual std::int64_t defaultPort() const = 0;
    // "postgres" or "mysql".
    virtual std::string engine() const = 0;

    std::int64_t allocatedStorage() const;
    std::string instanceClass() const;
    std::string username() const;
    std::int64_t port() const;
    AccessOption publicAccessOption() const;

    // The reference of the password's entry; "" when there is none.
    std::string passwordEntry() const;
    // Whether the data still holds a password in the clear.
    bool hasLegacyPassword() const;

    // The password: the entry's secret when the item has an entry (the
    // empty text when the entry is missing), else the legacy "password"
    // text, else the empty text. Blocking. Throws the secret store's error
    // when the store cannot be read.
    std::string password() const;

    void setUsername(const std::string& username);
    void setPort(std::int64_t port);
    void setPublicAccessOption(const AccessOption& option);

    // Stores the password in a new entry of the secret store, then makes it
    // the item's entry and drops any legacy "password". Blocking. Throws the
    // store's error; the item is then unchanged (its previous password
    // stays). Earlier entries are left alone: saved settings or copies of
    // the item may still name them.
    void setPassword(const std::string& password);
    // Makes `entry` (already stored) the item's entry and drops any legacy
    // "password".
    void adoptPasswordEntry(const std::string& entry);

    // Moves a legacy "password" into the secret store (as setPassword does)
    // when the item has no entry; answers whether the data changed. Blocking;
    // throws the store's error, leaving the data unchanged.
    bool migrateLegacyPassword();

    // Copies the password into a new entry of the item's own (for a copy of
    // a deployment, whose items must not share an entry with the original);
    // answers whether the item had an entry. Blocking; throws the store's
    // error, leaving the data unchanged.
    bool takeOwnPasswordEntry();

    // A new random entry reference.
    static std::string newPasswordEntry();

    // The database's page in the AWS web console.
    static std::string consoleLink(const std::string& region, const std::string& id);

    TarveloThread::Promise<bool>::Pointer checkStatus(const std::string& region,
                                                      const AWS::EC2Credential& credential) const override;
    const TarveloLib::JSONObject& data() const override { return data_; }
    TarveloLib::JSONObject& mutableData() override { return data_; }

protected:
    CloudFormationResourceItemRDS(TarveloLib::JSONObject data, std::int64_t defaultPort);

private:
    TarveloLib::JSONObject data_;
};

class CloudFormationRDSPostgresItem : public CloudFormationResourceItemRDS {
public:
    explicit CloudFormationRDSPostgresItem(TarveloLib::JSONObject data = {});
    std::int64_t defaultPort() const override { return 5432; }
    std::string engine() const override { return "postgres"; }
    std::unique_ptr<CloudFormationResourceItem> clone() const override;
    const CloudFormationResourceProducer& producer() const override;
    // "rdsPostgres".
    std::string tileClass() const override;
};

class CloudFormationRDSMySQLItem : public CloudFormationResourceItemRDS {
public:
    explicit CloudFormationRDSMySQLItem(TarveloLib::JSONObject data = {});
    std::int64_t defaultPort() const override { return 3306; }
    std::string engine() const override { return "mysql"; }
    std::unique_ptr<CloudFormationResourceItem> clone() const override;
    const CloudFormationResourceProducer& producer() const override;
    // "rdsMySQL".
    std::string tileClass() const override;
};

// data["port"] when it is an integer, else 0.
std::int64_t rdsPort(const TarveloLib::JSONObject& data);

// takeOwnPasswordEntry for every database among stored resource entries
// (the "resources" list of a deployment's settings); other entries stay.
// Blocking; throws the store's error (entries done before keep their new
// reference).
void givePasswordsOwnEntries(TarveloLib::JSONArray& resourceEntries);

// The instance classes offered, the default first.
const std::vector<std::string>& rdsInstanceClasses();

// A random master user name (a letter, then 15 letters, digits or "_") and
// password (16 characters of letters, digits, "_" and !#$^&*-\|?<>{}[]()),
// drawn uniformly from the kernel's random source.
std::pair<std::string, std::string> randomRDSCredentials();

} // namespace Tarvelo
