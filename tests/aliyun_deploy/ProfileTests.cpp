// The Alibaba Cloud profile's stored form, its targets and secrets, the
// private-key files, the deployment description and the port list.
#include "aliyun/AliProfile.h"
#include "aliyun/AliyunDeployerOfProjects.h"
#include "aliyun/AliyunException.h"
#include "aliyun/AliyunSecrets.h"
#include "deploy/DeploymentSecrets.h"
#include "platform/ErrorSentence.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::Aliyun;
using TarveloLib::JSONObject;

JSONObject parsed(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

std::string keysOf(const JSONObject& dict) {
    std::string keys;
    for (const auto& [key, value] : dict)
        keys += (keys.empty() ? "" : ",") + key;
    return keys;
}

const char* kTwoInstances =
    R"({"region":"cn-hangzhou","keyPairs":[{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b","PrivateKeyBody":"SECRETPEM"}],)"
    R"("instances":[{"InstanceId":"i-1","PublicIpAddress":{"IpAddress":["1.2.3.4","9.9.9.9"]},)"
    R"("SecurityGroupIds":{"SecurityGroupId":["sg-1","sg-2"]}},{"InstanceId":"i-2"}]})";

TEST(AliProfileTest, StoredFormTable) {
    struct Row {
        const char* name;
        std::string stored;
        std::string expectedKeys;     // of the encoded dictionary
        size_t expectedTargets;
        bool expectedHasCredential;
    };
    const std::vector<Row> rows = {
        {"empty object", "{}", "credentials,regions,deploymentItems,credential,config,keypair", 0, false},
        {"id kept", R"({"id":"p-1"})", "credentials,regions,deploymentItems,credential,config,keypair,id", 0, false},
        {"targets kept even when the listing lacks their instance",
         std::string(R"({"config":)") + kTwoInstances +
             R"(,"deploymentItems":[{"instanceId":"i-gone","ipAddress":"5.6.7.8"},{"instanceId":"i-1"}]})",
         "credentials,regions,deploymentItems,credential,config,keypair", 2, false},
        {"targets as text read as none", R"({"deploymentItems":"i-1"})",
         "credentials,regions,deploymentItems,credential,config,keypair", 0, false},
        {"a number element reads as an empty target", R"({"deploymentItems":[7]})",
         "credentials,regions,deploymentItems,credential,config,keypair", 1, false},
        {"legacy secret read", R"({"credential":{"key":"AK1","secret":"S1"},"credentials":[{"key":"AK1","secret":"S1"}]})",
         "credentials,regions,deploymentItems,credential,config,keypair", 0, true},
        {"a private key saved elsewhere kept",
         R"({"keyPairFiles":[{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b","PrivateKeyFile":"/k/deploy.pem"}]})",
         "credentials,regions,deploymentItems,credential,config,keypair,keyPairFiles", 0, false},
        {"a record without a file reads as none",
         R"({"keyPairFiles":[{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"},7]})",
         "credentials,regions,deploymentItems,credential,config,keypair", 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AliProfile profile;
        profile.decode(parsed(row.stored));
        ASSERT_TRUE(profile.credential && profile.config && profile.keypair);
        EXPECT_EQ(profile.deploymentItems.size(), row.expectedTargets);
        EXPECT_EQ(profile.hasCredential(), row.expectedHasCredential);
        const std::string text = profile.jsonText();
        EXPECT_EQ(keysOf(profile.encode()), row.expectedKeys);
        // No secret and no private key body in any stored text.
        EXPECT_EQ(text.find("\"secret\""), std::string::npos) << text;
        EXPECT_EQ(text.find("S1"), std::string::npos) << text;
        EXPECT_EQ(text.find("SECRETPEM"), std::string::npos) << text;
    }
    EXPECT_EQ(keysOf(AliProfile().encode()), "credentials,regions,deploymentItems");
}

TEST(AliProfileTest, LegacySecretIsNotedAndOfferedForFiling) {
    AliProfile profile;
    profile.decode(parsed(R"({"credentials":[{"key":"AK1","secret":"S1"},{"key":"AK2"}],"credential":{"key":"AK2"}})"));
    EXPECT_TRUE(profile.hadStoredSecrets);
    EXPECT_EQ(profile.secretsToFile(), (std::vector<std::pair<std::string, std::string>>{{"AK1", "S1"}}));
    EXPECT_EQ(profile.keyIdsWithoutSecret(), std::vector<std::string>{"AK2"});
    profile.fillSecret("AK2", "S2");
    EXPECT_TRUE(profile.hasCredential());
    EXPECT_EQ(profile.keyIds(), (std::vector<std::string>{"AK1", "AK2"}));
}

TEST(AliProfileTest, SecretsRoundTripThroughTheFileStoreNeverThroughTheText) {
    TestSupport::TemporaryFolder folder;
    const SecretStore store(SecretStore::Mode::file, folder.file("secrets.json"));
    AliProfile profile;
    profile.decode(parsed(R"({"credentials":[{"key":"AK1","secret":"S1"}],"credential":{"key":"AK1","secret":"S1"}})"));
    for (const auto& [id, secret] : profile.secretsToFile())
        store.store(AliyunSecrets::kind, id, secret);
    AliProfile reread;
    reread.decode(profile.encode());
    EXPECT_FALSE(reread.hasCredential());
    AliyunSecrets::load(reread, store);
    EXPECT_TRUE(reread.hasCredential());
    EXPECT_EQ(reread.credentials.front()->secret, "S1");
    struct stat info {};
    ASSERT_EQ(::stat(folder.file("secrets.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(AliProfileTest, TargetsAddRemoveAndRefresh) {
    TestSupport::TestHome home;
    ASSERT_EQ(::mkdir((home.path() + "/.ssh").c_str(), 0700), 0);
    AliProfile profile;
    profile.decode(parsed(std::string(R"({"config":)") + kTwoInstances + "}"));
    EXPECT_FALSE(profile.addDeploymentItem("i-unknown"));
    // No selected key pair: no key file.
    ASSERT_TRUE(profile.addDeploymentItem("i-2"));
    EXPECT_EQ(profile.deploymentItems.back()->sshKeyPath, "");
    profile.keypair = profile.config->keyPairs.front();
    ASSERT_TRUE(profile.addDeploymentItem("i-1"));
    const auto& target = *profile.deploymentItems.back();
    EXPECT_EQ(target.ipAddress, "1.2.3.4");
    EXPECT_EQ(target.securityGroupId, "sg-1");
    EXPECT_EQ(target.sshKeyPath, home.path() + "/.ssh/deploy.1a:2b.pem");
    EXPECT_TRUE(profile.addDeploymentItem("i-1"));
    EXPECT_EQ(profile.deploymentItems.size(), 2u);

    Instance moved;
    moved.id = "i-1";
    moved.ipPublic->ipAddress = {"8.8.4.4"};
    moved.securityGroupIds = {"sg-9"};
    EXPECT_TRUE(profile.deploymentItems.back()->refreshFrom(moved));
    EXPECT_EQ(profile.deploymentItems.back()->ipAddress, "8.8.4.4");
    EXPECT_FALSE(profile.deploymentItems.back()->refreshFrom(moved));

    EXPECT_TRUE(profile.removeDeploymentItem("i-1"));
    EXPECT_FALSE(profile.removeDeploymentItem("i-1"));
    EXPECT_EQ(profile.deploymentItems.size(), 1u);
}

// A target's key file is the selected key pair's private key where it
// really is: the file recorded for it (saved elsewhere than ~/.ssh), else
// the one in ~/.ssh. Settings without a record read as before, and the
// record survives the stored form.
TEST(AliProfileTest, TargetsFollowTheSelectedKeyPairsFile) {
    TestSupport::TestHome home;
    ASSERT_EQ(::mkdir((home.path() + "/.ssh").c_str(), 0700), 0);
    const std::string inSsh = home.path() + "/.ssh/deploy.1a:2b.pem";
    struct Row {
        const char* name;
        std::string records;  // the stored "keyPairFiles", "" for none
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"no record (older settings)", "", inSsh},
        {"recorded elsewhere", R"([{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b","PrivateKeyFile":"/k/d.pem"}])",
         "/k/d.pem"},
        {"a record of another fingerprint", R"([{"KeyPairName":"deploy","KeyPairFingerPrint":"ff","PrivateKeyFile":"/k/d.pem"}])",
         inSsh},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AliProfile profile;
        profile.decode(parsed(std::string(R"({"config":)") + kTwoInstances +
                              R"(,"keypair":{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"})" +
                              (row.records.empty() ? "" : R"(,"keyPairFiles":)" + row.records) + "}"));
        ASSERT_TRUE(profile.addDeploymentItem("i-1"));
        EXPECT_EQ(profile.deploymentItems.back()->sshKeyPath, row.expected);
        AliProfile reread;
        reread.decode(profile.encode());
        EXPECT_EQ(reread.keyFileOf(reread.keypair.get()), row.expected);
        EXPECT_EQ(reread.deploymentItems.back()->sshKeyPath, row.expected);
    }

    AliProfile profile;
    profile.decode(parsed(std::string(R"({"config":)") + kTwoInstances +
                          R"(,"keypair":{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"}})"));
    ASSERT_TRUE(profile.addDeploymentItem("i-1"));
    ASSERT_TRUE(profile.addDeploymentItem("i-2"));
    auto other = AcsKeyPair::make();
    other->name = "spare";
    other->fingerPrint = "3c";
    profile.recordKeyFile(*other, "/kept/spare.pem");
    profile.keypair = other;
    EXPECT_TRUE(profile.targetsFollowKeyPair());
    for (const auto& target : profile.deploymentItems)
        EXPECT_EQ(target->sshKeyPath, "/kept/spare.pem");
    EXPECT_FALSE(profile.targetsFollowKeyPair());
    profile.recordKeyFile(*other, "");  // forgotten: the file in ~/.ssh
    EXPECT_TRUE(profile.targetsFollowKeyPair());
    EXPECT_EQ(profile.deploymentItems.front()->sshKeyPath, home.path() + "/.ssh/spare.3c.pem");
    EXPECT_EQ(keysOf(profile.encode()).find("keyPairFiles"), std::string::npos);
    profile.keypair.reset();
    EXPECT_TRUE(profile.targetsFollowKeyPair());
    EXPECT_EQ(profile.deploymentItems.front()->sshKeyPath, "");
}

TEST(AliProfileTest, ConstantTables) {
    const std::vector<std::string> regions = AliProfile::regionIds();
    ASSERT_EQ(regions.size(), 13u);
    EXPECT_EQ(regions.front(), "ap-northeast-1");
    EXPECT_EQ(regions.back(), "us-west-1");
    EXPECT_EQ(AliProfile::instanceTypes().size(), 8u);
    EXPECT_EQ(AliProfile::instanceTypes().front(), "ecs.xn4.small");
    EXPECT_FALSE(AliProfile::regionImage("cn-hangzhou"));  // no image is built in
    TestSupport::ScopedSetting image("aliyun.image.cn-hangzhou", "m-123");
    EXPECT_EQ(AliProfile::regionImage("cn-hangzhou"), "m-123");
    EXPECT_FALSE(AliProfile::regionImage("mars-1"));
}

TEST(AliLocalConfigurationTest, DescriptionIsItsJSONText) {
    AliLocalConfiguration config;
    config.region = "cn-qingdao";
    EXPECT_EQ(config.description(), R"({"region":"cn-qingdao","keyPairs":[],"instances":[]})");
}

// ---- private-key files -----------------------------------------------------

class KeyFileTest : public ::testing::Test {
protected:
    std::string ssh() const { return home.path() + "/.ssh"; }
    static AcsKeyPair pair(const std::string& name, const std::string& fingerPrint, const std::string& body) {
        AcsKeyPair made;
        made.name = name;
        made.fingerPrint = fingerPrint;
        made.key = body;
        return made;
    }
    // The names in a folder, sorted, without "." and "..".
    static std::vector<std::string> entries(const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (const dirent* entry = ::readdir(dir))
                if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                    names.push_back(entry->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static unsigned modeOf(const std::string& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }
    TestSupport::TestHome home;
};

TEST_F(KeyFileTest, SavesWholeFileOwnerOnlyMakingTheFolder) {
    AcsKeyPair key = pair("deploy", "1a:2b", "-----BEGIN RSA PRIVATE KEY-----\nshort\n");
    EXPECT_FALSE(key.pemPath());  // no ~/.ssh yet
    const std::string path = key.savePrivateKey();
    EXPECT_EQ(path, ssh() + "/deploy.1a:2b.pem");
    EXPECT_EQ(modeOf(ssh()), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_TRUE(key.key.empty());
    EXPECT_EQ(TestSupport::readFile(path), "-----BEGIN RSA PRIVATE KEY-----\nshort\n");

    // A longer old file is replaced whole, not overwritten in place.
    TestSupport::writeFile(path, std::string(4000, 'x'), 0644);
    AcsKeyPair again = pair("deploy", "1a:2b", "new body\n");
    again.savePrivateKey();
    EXPECT_EQ(TestSupport::readFile(path), "new body\n");
    EXPECT_EQ(modeOf(path), 0600u);
    // Nothing temporary is left behind.
    EXPECT_EQ(entries(ssh()), std::vector<std::string>{"deploy.1a:2b.pem"});
}

TEST_F(KeyFileTest, PlantedLinkIsReplacedNotFollowed) {
    ASSERT_EQ(::mkdir(ssh().c_str(), 0700), 0);
    const std::string victim = home.path() + "/victim";
    TestSupport::writeFile(victim, "keep me", 0644);
    ASSERT_EQ(::symlink(victim.c_str(), (ssh() + "/deploy.ab.pem").c_str()), 0);
    AcsKeyPair key = pair("deploy", "ab", "body");
    key.savePrivateKey();
    EXPECT_EQ(TestSupport::readFile(victim), "keep me");
    EXPECT_EQ(TestSupport::readFile(ssh() + "/deploy.ab.pem"), "body");
    EXPECT_EQ(modeOf(ssh() + "/deploy.ab.pem"), 0600u);

    // A link at the name is not the file the application wrote: removal
    // leaves it and its target.
    ASSERT_EQ(::unlink((ssh() + "/deploy.ab.pem").c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), (ssh() + "/deploy.ab.pem").c_str()), 0);
    EXPECT_FALSE(key.removePrivateKey());
    EXPECT_EQ(TestSupport::readFile(victim), "keep me");
}

// Deleting a key pair removes only the key file the application wrote and
// recorded for that very pair: never the user's own keys, whatever name an
// answer or the settings give the pair.
TEST_F(KeyFileTest, RemovesOnlyTheKeyFileItWroteForThePair) {
    ASSERT_EQ(::mkdir(ssh().c_str(), 0700), 0);
    const std::string usersKey = ssh() + "/id_rsa";
    TestSupport::writeFile(usersKey, "the user's key", 0600);
    struct Row {
        const char* name;
        std::string keyPairName;
        std::string fingerPrint;
        bool saved;           // written by savePrivateKey first
        const char* byHand;   // else a file of this text at the name
        bool removed;
    };
    const std::vector<Row> rows = {
        {"the pair's own file", "deploy", "ab:cd", true, nullptr, true},
        {"a file of the user's at the name", "deploy", "ab:cd", false, "hand made", false},
        {"a NUL in the name", std::string("id_rsa\0x", 8), "", false, nullptr, false},
        {"a NUL in the name and fingerprint", std::string("id_rsa\0", 7), "x", false, nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AcsKeyPair key = pair(row.keyPairName, row.fingerPrint, "body");
        const std::string path = ssh() + "/" + row.keyPairName + "." + row.fingerPrint + ".pem";
        if (row.saved) {
            EXPECT_EQ(key.savePrivateKey(), path);
        } else if (row.byHand) {
            TestSupport::writeFile(path, row.byHand, 0600);
        }
        EXPECT_EQ(key.removePrivateKey(), row.removed);
        if (row.saved || row.byHand) {
            EXPECT_EQ(::access(path.c_str(), F_OK) != 0, row.removed);
        }
        EXPECT_EQ(TestSupport::readFile(usersKey), "the user's key");
    }
}

// A name that is not usable (a NUL, a "/", characters outside the allowed
// set) is refused when an answer or the settings are read: the pair has no
// name, so nothing is ever named after it.
TEST(AcsKeyPairDecodeTest, RefusesUnusableNames) {
    struct Row {
        const char* name;
        std::string keyPairName;
        std::string decoded;
    };
    const std::vector<Row> rows = {
        {"plain", "deploy-1.a_b:c", "deploy-1.a_b:c"},
        {"NUL inside", std::string("id_rsa\0x", 8), ""},
        {"NUL at the end", std::string("id_rsa\0", 7), ""},
        {"slash", "../id_rsa", ""},
        {"blank", "a b", ""},
        {"leading dash", "-oProxyCommand", ""},
        {"not ASCII", "cl\xc3\xa9", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AcsKeyPair key;
        key.decode(TarveloLib::JSONObject{{"KeyPairName", TarveloLib::JSONValue(row.keyPairName)},
                                          {"KeyPairFingerPrint", TarveloLib::JSONValue(std::string("ab"))}});
        EXPECT_EQ(key.name, row.decoded);
        EXPECT_EQ(key.fingerPrint, "ab");
    }
}

TEST_F(KeyFileTest, RefusesUnusableNamesFingerprintsAndBodies) {
    ASSERT_EQ(::mkdir(ssh().c_str(), 0700), 0);
    struct Row {
        const char* name;
        AcsKeyPair key;
    };
    const std::vector<Row> rows = {
        {"climbing name", pair("../x", "ab", "body")},
        {"slash in name", pair("a/b", "ab", "body")},
        {"empty name", pair("", "ab", "body")},
        {"leading dot", pair(".hidden", "ab", "body")},
        {"leading dash", pair("-oProxy", "ab", "body")},
        {"blank in name", pair("a b", "ab", "body")},
        {"NUL in name", pair(std::string("id_rsa\0x", 8), "ab", "body")},
        {"NUL in fingerprint", pair("deploy", std::string("ab\0", 3), "body")},
        {"empty fingerprint", pair("deploy", "", "body")},
        {"dot in fingerprint", pair("deploy", "ab/../..", "body")},
        {"empty body", pair("deploy", "ab", "")},
    };
    for (Row row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_THROW(
            {
                try {
                    row.key.savePrivateKey();
                } catch (const AliyunException& error) {
                    EXPECT_STREQ(error.what(), "UnderInitialization");
                    throw;
                }
            },
            AliyunException);
        EXPECT_EQ(row.key.key.empty(), std::string(row.name) == "empty body");
    }
    // Nothing was written anywhere.
    EXPECT_EQ(::rmdir(ssh().c_str()), 0);
    EXPECT_EQ(::access((home.path() + "/x").c_str(), F_OK), -1);
}

TEST_F(KeyFileTest, WriteFailureKeepsTheBodyForSaveAs) {
    // A folder in the key file's place: the rename fails, also for root.
    ASSERT_EQ(::mkdir(ssh().c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((ssh() + "/deploy.ab.pem").c_str(), 0700), 0);
    AcsKeyPair key = pair("deploy", "ab", "body");
    EXPECT_THROW(key.savePrivateKey(), TarveloLib::TarveloError);
    EXPECT_EQ(key.key, "body");
    // The failed attempt leaves no temporary file beside the name.
    EXPECT_EQ(entries(ssh()), std::vector<std::string>{"deploy.ab.pem"});
    key.savePrivateKeyAs(home.path() + "/elsewhere.pem");
    EXPECT_EQ(TestSupport::readFile(home.path() + "/elsewhere.pem"), "body");
    EXPECT_EQ(modeOf(home.path() + "/elsewhere.pem"), 0600u);
}

// A file in ~/.ssh's place: the key is not written, the file is left as it
// was (not even its mode changes), and the reason reads as a sentence, not
// as the error's case name.
TEST_F(KeyFileTest, AFileInTheFoldersPlaceIsNamedAndLeftAlone) {
    TestSupport::writeFile(ssh(), "the user's file", 0644);
    AcsKeyPair key = pair("deploy", "ab", "body");
    try {
        key.savePrivateKey();
        ADD_FAILURE() << "saved";
    } catch (const std::exception& error) {
        EXPECT_EQ(errorSentence(error), ssh() + " is a file, not a folder, so no key file can be written in it.");
    }
    EXPECT_EQ(key.key, "body");
    EXPECT_EQ(modeOf(ssh()), 0644u);
    EXPECT_EQ(TestSupport::readFile(ssh()), "the user's file");
    // The case's own sentence where no reason was given.
    EXPECT_EQ(errorSentence(AliyunException(AliyunException::UnderInitialization)),
              "The key pair has no usable name, fingerprint or private key.");
    EXPECT_STREQ(AliyunException(AliyunException::InvalidPackage).what(), "InvalidPackage");
}

// ---- description and ports ---------------------------------------------------

TEST(AliyunDescriptionTest, Table) {
    struct Row {
        const char* name;
        std::string stored;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"empty", "{}", "Aliyun deployment (need configure)"},
        {"region without targets", R"({"config":{"region":"cn-hangzhou"}})", "Aliyun deployment (need configure)"},
        {"two targets",
         R"({"config":{"region":"cn-hangzhou"},"deploymentItems":[{"instanceId":"a","ipAddress":"1.2.3.4"},)"
         R"({"instanceId":"b","ipAddress":"5.6.7.8"}]})",
         "Aliyun deployment cn-hangzhou: [1.2.3.4,5.6.7.8]"},
        {"target without listed instance still shown",
         R"({"config":{"region":"eu-central-1","instances":[]},"deploymentItems":[{"instanceId":"a","ipAddress":"1.2.3.4"}]})",
         "Aliyun deployment eu-central-1: [1.2.3.4]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(aliyunDeploymentDescription(parsed(row.stored)), row.expected);
    }
}

TEST(AliyunDeployerPortsTest, Table) {
    struct Row {
        const char* text;
        std::vector<std::uint16_t> ports;
        std::vector<std::string> dropped;
    };
    const std::vector<Row> rows = {
        {"", {}, {}},
        {"80,,x", {80}, {"x"}},
        {" 8080", {8080}, {}},
        {"8080, 8181,8080", {8080, 8181}, {}},
        {"0,65535,65536,-1,+80,123456", {65535}, {"0", "65536", "-1", "+80", "123456"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto ports = AliyunDeployerOfProjects::parsePorts(row.text);
        EXPECT_EQ(ports.ports, row.ports);
        EXPECT_EQ(ports.dropped, row.dropped);
    }
}

} // namespace

// Deleting the last Alibaba Cloud deployment that names an access key takes
// the key's secret out of the SecretStore once the store's save succeeded;
// a key another deployment names keeps its secret.
TEST(AliyunSecretOwnership, DeletedDeploymentTakesItsKeySecretsWithIt) {
    Tarvelo::TestSupport::ScopedManualMainQueue mainQueue;
    Tarvelo::TestSupport::TemporaryFolder folder{"aliyun-secrets"};
    Tarvelo::Aliyun::registerAliyunDeployment();
    auto secrets = std::make_shared<Tarvelo::SecretStore>(Tarvelo::SecretStore::Mode::file, folder.file("secrets.json"));
    secrets->store(Tarvelo::Aliyun::AliyunSecrets::kind, "AKgone", "s1");
    secrets->store(Tarvelo::Aliyun::AliyunSecrets::kind, "AKshared", "s2");
    Tarvelo::CoreDataStack stack(folder.file("Model.sqlite"));
    auto make = [&](const std::string& settings) {
        auto* item = Tarvelo::DeploymentItem::create(stack.context());
        item->setDeploymentType(std::string("aliyun ecs"));
        item->setDeploymentData(settings);
        return item;
    };
    auto* gone = make(R"({"credentials":[{"key":"AKgone"},{"key":"AKshared"}],"credential":{"key":"AKgone"}})");
    make(R"({"credentials":[{"key":"AKshared"}]})");
    stack.saveContext();
    EXPECT_EQ(Tarvelo::DeploymentSecrets::referencesOf(*gone),
              (Tarvelo::DeploymentSecrets::References{{"aliyun-access-key", "AKgone"}, {"aliyun-access-key", "AKshared"}}));
    Tarvelo::DeploymentSecrets::Sweeper sweeper(stack.context(), folder.file("pending.json"), secrets);
    sweeper.start();
    stack.context().deleteObject(gone);
    stack.saveContext();
    ASSERT_TRUE(Tarvelo::TestSupport::drainMainQueueUntil([&] { return sweeper.removalsUnderWay() == 0; }));
    EXPECT_FALSE(secrets->lookup(Tarvelo::Aliyun::AliyunSecrets::kind, "AKgone"));
    EXPECT_EQ(secrets->lookup(Tarvelo::Aliyun::AliyunSecrets::kind, "AKshared"), "s2");
}
