// The settings of one Alibaba Cloud deployment, stored as its deploymentInfo:
// the access keys, the regions last listed, the selected access key, the
// local configuration (selected region with the key pairs and instances last
// listed there), the selected key pair, the deployment targets and an
// identifying text.
//
// Stored form (AliProfile::encode): "credentials", "regions" and
// "deploymentItems" always; "credential", "config" and "keypair" when set;
// "id" when not empty. Access key secrets are never written: a credential
// is {"key": id} and its secret lives in the SecretStore (AliyunSecrets.h).
// Key pairs carry an empty "PrivateKeyBody": a private key lives only in
// its file, under ~/.ssh (AcsKeyPair::savePrivateKey) or where the user
// saved it when ~/.ssh could not take it. Such a file is recorded in
// "keyPairFiles" (written when there is one): an array of objects with
// "KeyPairName", "KeyPairFingerPrint" and "PrivateKeyFile". A target's key
// file (`sshKeyPath`) is the file of the selected key pair: the recorded
// one, else the one under ~/.ssh; settings without "keyPairFiles" read as
// before.
//
// Reading (AliProfile::decode) never fails: a missing or ill-typed entry
// gives the empty value of its field, and afterwards `credential`, `config`
// and `keypair` are always set, possibly empty. Settings written by older
// versions with a "secret" in a credential are still read: the secret is
// used, `hadStoredSecrets` tells the holder to file it in the SecretStore,
// and the next encode leaves it out. Every stored target is kept, also one
// whose instance the last listing lacks (the editor shows it as a marked
// row the user can untick; the deployer names and skips it): dropping them
// silently would lose the user's choice.
//
// Thread safety: a profile has no lock; one thread uses it at a time. The
// constant tables may be read from any thread.
#pragma once

#include "aliyun/AcsCredential.h"
#include "aliyun/AcsKeyPair.h"
#include "aliyun/Instance.h"
#include "aliyun/Region.h"

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Tarvelo::Aliyun {

// The selected region and what was last listed there.
class AliLocalConfiguration : public TarveloLib::JSONConvertible {
public:
    std::string region;
    std::vector<std::shared_ptr<AcsKeyPair>> keyPairs;
    std::vector<std::shared_ptr<Instance>> instances;

    static std::shared_ptr<AliLocalConfiguration> make() { return std::make_shared<AliLocalConfiguration>(); }

    void decode(const TarveloLib::JSONObject& dict);
    // "region", "keyPairs", "instances", always all three.
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // jsonText, or "{LocalConfig:: JSON Fault}".
    std::string description() const;

    // The listed instance with the id, or null.
    std::shared_ptr<Instance> instance(const std::string& instanceId) const;
};

// One deployment target.
class AliDeploymentItem : public TarveloLib::JSONConvertible {
public:
    std::string sshKeyPath;       // the private-key file that reaches the instance
    std::string instanceId;
    std::string ipAddress;        // the public address the deployer connects to
    std::string securityGroupId;  // the group whose inbound rules the deployer opens

    // A target for the instance (its first public address and first security
    // group), without a key file yet: the profile gives it the chosen key
    // pair's.
    static std::shared_ptr<AliDeploymentItem> make(const Instance* instance = nullptr);

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;

    // Takes the instance's current first public address and first security
    // group (a listing brings them); answers whether anything changed.
    bool refreshFrom(const Instance& instance);
};

// Where the private key of a key pair went when it is not in ~/.ssh.
struct AliKeyPairFile {
    std::string name;
    std::string fingerPrint;
    std::string path;
};

class AliProfile : public TarveloLib::JSONConvertible {
public:
    std::vector<std::shared_ptr<AcsCredential>> credentials;
    std::vector<std::shared_ptr<Region>> regions;
    std::shared_ptr<AcsCredential> credential;
    std::shared_ptr<AliLocalConfiguration> config;
    std::shared_ptr<AcsKeyPair> keypair;
    std::vector<std::shared_ptr<AliDeploymentItem>> deploymentItems;
    std::string id;
    // The private keys saved elsewhere than ~/.ssh, one per key pair.
    std::vector<AliKeyPairFile> keyPairFiles;

    // Set by decode when a stored credential still carried its secret.
    bool hadStoredSecrets = false;

    static std::shared_ptr<AliProfile> make() { return std::make_shared<AliProfile>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    // encode's values of `keys` alone (a key without a value is left out),
    // without the cost of the others (the listed instances).
    TarveloLib::JSONObject encode(std::span<const std::string_view> keys) const;
    // The stored settings with the profile's keys replaced by encode's (one
    // encode leaves out is removed): keys that other code keeps in the
    // deployment's settings stay as they are, in their place.
    TarveloLib::JSONObject encodeOver(const TarveloLib::JSONObject& stored) const;
    std::string jsonText() const override;

    // A selected access key with a non-empty id and secret.
    bool hasCredential() const;
    // What to choose before asking the cloud anything: "" when an access key
    // and a region are chosen; otherwise which one, naming the pop-up as
    // `popUpOwner` + "\"Access key\" pop-up" (e.g. "the deployment's ").
    std::string missingChoice(const std::string& popUpOwner) const;

    // Makes the listed instance a target (true when it is one already);
    // false without a configuration or when the instance is not listed.
    bool addDeploymentItem(const std::string& instanceId);
    // Removes the first target of the instance; false when there is none.
    bool removeDeploymentItem(const std::string& instanceId);
    bool isTarget(const std::string& instanceId) const;

    // The private-key file of the key pair: the one recorded for it
    // (keyPairFiles), else AcsKeyPair::pemPath; "" for none.
    std::string keyFileOf(const AcsKeyPair* keyPair) const;
    // Records (an empty path forgets) where the key pair's private key is.
    void recordKeyFile(const AcsKeyPair& keyPair, const std::string& path);
    // Every target is reached with the selected key pair's file
    // (keyFileOf); answers whether a target's key file changed.
    bool targetsFollowKeyPair();

    // The first access key with the id, or null.
    std::shared_ptr<AcsCredential> credentialWithKey(const std::string& key) const;

    // Access key secrets: the distinct ids (of `credentials` and the selected
    // key) whose secret is empty, and the (id, secret) pairs to file.
    std::vector<std::string> keyIdsWithoutSecret() const;
    std::vector<std::pair<std::string, std::string>> secretsToFile() const;
    // Gives every access key with the id and an empty secret that secret.
    void fillSecret(const std::string& key, const std::string& secret);
    // The distinct non-empty access key ids the profile holds.
    std::vector<std::string> keyIds() const;

    // The regions offered, each with the machine image that new instances
    // there start from. The image ids are the settings
    // "aliyun.image.<region>" (empty by default: no image is built in).
    static const std::vector<std::string>& regionIds();  // sorted
    static std::string imageSettingName(const std::string& region);
    // The region's image id; none for an unknown region or an empty setting.
    static std::optional<std::string> regionImage(const std::string& region);
    static bool isKnownRegion(const std::string& region);

    // The instance types offered for new instances, in order.
    static const std::vector<std::string>& instanceTypes();
};

} // namespace Tarvelo::Aliyun
