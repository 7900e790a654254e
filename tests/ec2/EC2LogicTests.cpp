// The logic behind the EC2 pane and its dialogs: the pane's settings, the
// SSH key check and the chosen instances; the launch sheet's images, counts,
// checks and retry window; the key-pair dialog's names, PEM bodies, public
// key material (with the real openssl), region groups and private key file.
#include "ec2/EC2EditorModel.h"
#include "ec2/EC2KeyPairs.h"
#include "ec2/EC2Launch.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Tarvelo;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

// ---- the pane ------------------------------------------------------------------

TEST(EC2EditorSettingsTest, ReadsWithDefaultsAndWritesExactlyTheFourKeys) {
    struct Row {
        const char* name;
        JSONObject info;
        std::string region;
        std::optional<std::string> credential;
        std::vector<std::string> instances;
    };
    const std::vector<Row> rows = {
        {"empty", {}, "us-east-1", std::nullopt, {}},
        {"mistyped region and instances", {{"region", JSONValue(int64_t{3})}, {"instances", JSONValue("i-1")}},
         "us-east-1", std::nullopt, {}},
        {"full", {{"region", JSONValue("eu-west-1")}, {"credential", JSONValue("work")},
                  {"instances", JSONValue(JSONArray{JSONValue("i-1"), JSONValue(int64_t{2}), JSONValue("i-3")})}},
         "eu-west-1", std::string("work"), {"i-1", "i-3"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto settings = EC2Editor::Settings::read(row.info);
        EXPECT_EQ(settings.region, row.region);
        EXPECT_EQ(settings.credential, row.credential);
        EXPECT_EQ(settings.instances, row.instances);
    }
    EC2Editor::Settings settings;
    settings.region = "eu-west-1";
    settings.credential = "work";
    settings.sshKeyPath = "/k.pem";
    settings.instances = {"i-1"};
    EXPECT_EQ(TarveloLib::jsonText(JSONValue(settings.info())),
              R"({"region":"eu-west-1","credential":"work","ssh-key-path":"/k.pem","instances":["i-1"]})");
}

TEST(EC2EditorKeyCheckTest, WarnsForMissingUnreadableAndNonPrivateFilesAndResolvesTilde) {
    TestSupport::TestHome home;
    TestSupport::writeFile(home.path() + "/.ssh/id_rsa", "-----BEGIN RSA PRIVATE KEY-----\nAAAA\n-----END RSA PRIVATE KEY-----\n", 0600);
    TestSupport::writeFile(home.path() + "/.ssh/id_rsa.pub", "ssh-rsa AAAA me@host\n");
    TestSupport::writeFile(home.path() + "/secret.pem", "PRIVATE", 0000);
    ASSERT_EQ(::symlink((home.path() + "/.ssh/id_rsa").c_str(), (home.path() + "/link.pem").c_str()), 0);
    ::mkdir((home.path() + "/folder").c_str(), 0755);
    const std::string unreadable = home.path() + "/secret.pem";
    auto readable = [&](const std::string& path) { return path != unreadable; };
    struct Row {
        const char* name;
        std::string text;
        std::string path;
        std::optional<std::string> warning;
    };
    const std::string notThere = "The indicated file does not exist.";
    const std::string noRead = "The permissions on the SSH key do not permit read access.";
    const std::string notPrivate = "The indicated file does not appear to be a private key file.";
    const std::vector<Row> rows = {
        {"private key", home.path() + "/.ssh/id_rsa", home.path() + "/.ssh/id_rsa", std::nullopt},
        {"public key", home.path() + "/.ssh/id_rsa.pub", home.path() + "/.ssh/id_rsa.pub", notPrivate},
        {"missing", home.path() + "/nothing", home.path() + "/nothing", notThere},
        {"empty", "", "", notThere},
        {"unreadable", unreadable, unreadable, noRead},
        {"tilde", "~/.ssh/id_rsa", home.path() + "/.ssh/id_rsa", std::nullopt},
        {"tilde link resolved", "~/link.pem", home.path() + "/.ssh/id_rsa", std::nullopt},
        {"absolute link kept", home.path() + "/link.pem", home.path() + "/link.pem", std::nullopt},
        {"folder", home.path() + "/folder", home.path() + "/folder", notPrivate},
        {"FIFO", home.path() + "/fifo", home.path() + "/fifo", notPrivate},
        {"link to a device", home.path() + "/zero.pem", home.path() + "/zero.pem", notPrivate},
        {"huge file", home.path() + "/huge.pem", home.path() + "/huge.pem", notPrivate},
    };
    ASSERT_EQ(::mkfifo((home.path() + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("/dev/zero", (home.path() + "/zero.pem").c_str()), 0);
    TestSupport::writeFile(home.path() + "/huge.pem", "PRIVATE" + std::string(2 << 20, 'k'), 0600);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The check runs on the window's thread: a FIFO without a writer must
        // not hold it up (the watchdog opens the FIFO for writing when the
        // check has not returned in time, so the test fails instead of hanging).
        EC2Editor::KeyCheck check;
        EXPECT_TRUE(TestSupport::returnsDespiteFifo(home.path() + "/fifo",
                                                    [&] { check = EC2Editor::checkSSHKey(row.text, readable); }));
        EXPECT_EQ(check.path, row.path);
        EXPECT_EQ(check.warning, row.warning);
    }
}

AWS::EC2Instance listedInstance(const std::string& id) {
    return AWS::EC2Instance(JSONObject{{"InstanceId", JSONValue(id)}});
}

AWS::Outcome<std::vector<AWS::EC2Instance>> listing(std::vector<std::string> ids) {
    AWS::Outcome<std::vector<AWS::EC2Instance>> outcome;
    for (const std::string& id : ids)
        outcome.value.push_back(listedInstance(id));
    return outcome;
}

TEST(EC2EditorSelectionTest, TicksSurviveRefreshesAndFailedListingsButNotARegionChange) {
    EC2Editor::InstanceSelection selection;
    selection.load({"i-1", "i-gone"});
    EXPECT_TRUE(selection.unlisted().empty()) << "nothing is shown before a listing answers";
    selection.setListing(listing({"i-1", "i-2", "i-3"}));
    EXPECT_TRUE(selection.listed()[0].selected);
    EXPECT_FALSE(selection.listed()[1].selected);
    EXPECT_EQ(selection.savedIds(), (std::vector<std::string>{"i-1", "i-gone"}));
    // The chosen id no listing shows is shown on a row of its own.
    EXPECT_EQ(selection.unlisted(), (std::vector<std::string>{"i-gone"}));

    // A tick made after loading survives the next listing.
    selection.setChosen("i-3", true);
    selection.setListing(listing({"i-3", "i-2", "i-1"}));
    EXPECT_TRUE(selection.listed()[0].selected);
    EXPECT_EQ(selection.savedIds(), (std::vector<std::string>{"i-3", "i-1", "i-gone"}));

    // A failed listing shows its error and keeps every choice.
    AWS::Outcome<std::vector<AWS::EC2Instance>> failed;
    failed.error = std::make_exception_ptr(TarveloLib::TarveloError::systemError(255, "expired token"));
    selection.setListing(failed);
    EXPECT_TRUE(selection.listed().empty());
    EXPECT_EQ(selection.unlisted(), (std::vector<std::string>{"i-1", "i-gone", "i-3"}));
    EXPECT_NE(selection.listingError().find("expired token"), std::string::npos);
    EXPECT_EQ(selection.savedIds(), (std::vector<std::string>{"i-1", "i-gone", "i-3"}));

    // Instances whose names could not be read are listed, and the pane says why.
    AWS::Outcome<std::vector<AWS::EC2Instance>> unnamed = listing({"i-1"});
    unnamed.partialError =
        std::make_exception_ptr(TarveloLib::TarveloError::systemError(255, "An error occurred (Throttling)\n"));
    selection.setListing(unnamed);
    EXPECT_EQ(selection.listed().size(), 1u);
    EXPECT_EQ(selection.listingError(), "The names of the instances could not be read: An error occurred (Throttling).");

    // Unticking forgets an id even when no listing shows it; its row stays
    // (unticked) until the next listing.
    selection.setChosen("i-gone", false);
    EXPECT_EQ(selection.unlisted(), (std::vector<std::string>{"i-gone", "i-3"}));
    EXPECT_FALSE(selection.isChosen("i-gone"));
    selection.setListing(listing({"i-1"}));
    EXPECT_EQ(selection.unlisted(), (std::vector<std::string>{"i-3"}));
    EXPECT_TRUE(selection.listingError().empty());
    EXPECT_EQ(selection.savedIds(), (std::vector<std::string>{"i-1", "i-3"}));

    selection.reset();
    selection.setListing(listing({"i-1"}));
    EXPECT_FALSE(selection.listed()[0].selected);
    EXPECT_TRUE(selection.savedIds().empty());
}

// A name given in the table shows over what listings read (they may have
// read the tags before AWS took it) until a listing started after AWS took
// it; a refused name, or a region change, leaves listings as they read.
TEST(EC2EditorSelectionTest, AGivenNameShowsUntilAListingStartedAfterAWSTookIt) {
    auto named = [](const std::string& name) {
        AWS::Outcome<std::vector<AWS::EC2Instance>> outcome;
        outcome.value.push_back(AWS::EC2Instance(
            JSONObject{{"InstanceId", JSONValue("i-1")}, {"InstanceName", JSONValue(name)}}));
        return outcome;
    };
    struct Step {
        const char* name;
        std::function<void(EC2Editor::InstanceSelection&)> act;
        int listing;         // the number of the listing that lands
        std::string reads;   // the name it read
        std::string shown;
    };
    const std::vector<Step> steps = {
        {"given, no answer yet", [](auto& s) { s.giveName("i-1", "shop"); }, 1, "web", "shop"},
        {"taken after listing 2 started", [](auto& s) { s.nameTaken("i-1", "shop", 2); }, 2, "web", "shop"},
        {"a listing started after it", [](auto&) {}, 3, "shop", "shop"},
        {"then AWS's name again", [](auto&) {}, 4, "web", "web"},
        {"given again, then refused", [](auto& s) {
             s.giveName("i-1", "cart");
             s.nameRefused("i-1", "cart");
         }, 5, "web", "web"},
        {"an older name's answer changes nothing", [](auto& s) {
             s.giveName("i-1", "depot");
             s.nameRefused("i-1", "cart");
             s.nameTaken("i-1", "cart", 1);
         }, 6, "web", "depot"},
        {"region changed", [](auto& s) { s.reset(); }, 7, "web", "web"},
    };
    EC2Editor::InstanceSelection selection;
    selection.setListing(named("web"), 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act(selection);
        selection.setListing(named(step.reads), step.listing);
        ASSERT_EQ(selection.listed().size(), 1u);
        EXPECT_EQ(selection.listed()[0].instanceName(), step.shown);
    }
}

// ---- the launch sheet ----------------------------------------------------------

TEST(EC2LaunchTest, CatalogueImagesInToolchainOrderForTheRegion) {
    AWS::AMIMapping mapping;
    mapping["us-east-1"]["3.1"]["imageId"] = "ami-31";
    mapping["us-east-1"]["4.2.1"]["imageId"] = "ami-421";
    mapping["us-east-1"]["4.0"]["other"] = "x";
    mapping["eu-west-1"]["4.1"]["imageId"] = "ami-eu";
    std::vector<std::string> shown;
    for (const AWS::EC2Image& image : EC2Launch::catalogueImages(mapping, "us-east-1"))
        shown.push_back(image.displayName());
    EXPECT_EQ(shown, (std::vector<std::string>{"Tarvelo Deploy Swift 4.2.1 (ami-421)",
                                               "Tarvelo Deploy Swift 3.1.1 (ami-31)"}));
    EXPECT_TRUE(EC2Launch::catalogueImages(mapping, "ap-south-1").empty());
}

TEST(EC2LaunchTest, CountsAndRequestChecks) {
    struct CountRow {
        const char* text;
        std::optional<int> count;
    };
    for (const CountRow& row : std::vector<CountRow>{{"2", 2}, {" 3 ", 3}, {"0", std::nullopt}, {"-1", std::nullopt},
                                                     {"two", std::nullopt}, {"", std::nullopt}, {"2x", std::nullopt},
                                                     {"99999999999", std::nullopt}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(EC2Launch::instanceCount(row.text), row.count);
    }
    EC2Launch::Request complete;
    complete.image = AWS::EC2Image(JSONObject{{"ImageId", JSONValue("ami-1")}});
    complete.keyName = "k";
    complete.instanceType = "t2.micro";
    complete.subnetId = "subnet-1";
    complete.count = 1;
    EXPECT_EQ(EC2Launch::requestProblem(complete), std::nullopt);
    struct Row {
        const char* name;
        std::function<void(EC2Launch::Request&)> change;
    };
    for (const Row& row : std::vector<Row>{{"no image", [](auto& r) { r.image = AWS::EC2Image(); }},
                                           {"no key pair", [](auto& r) { r.keyName.clear(); }},
                                           {"no type", [](auto& r) { r.instanceType.clear(); }},
                                           {"no subnet", [](auto& r) { r.subnetId.clear(); }},
                                           {"count 0", [](auto& r) { r.count = 0; }}}) {
        SCOPED_TRACE(row.name);
        EC2Launch::Request request = complete;
        row.change(request);
        EXPECT_TRUE(EC2Launch::requestProblem(request).has_value());
    }
    EXPECT_EQ(EC2Launch::usageReportPath(2, 5), "/v2/instance/add?icount=2&pcount=5");
}

TEST(EC2LaunchTest, RetryWindowRetriesOnlyWithinTwentySecondsOfThePress) {
    EC2Launch::RetryWindow window;
    EXPECT_FALSE(window.retries(100.0));  // before any press: the wait sheet
    window.start(100.0);
    for (double at : {100.0, 105.0, 119.9})
        EXPECT_TRUE(window.retries(at)) << at;
    for (double at : {120.0, 130.0})
        EXPECT_FALSE(window.retries(at)) << at;
}

// ---- the key-pair dialog -------------------------------------------------------

TEST(EC2KeyPairsTest, NamesAndPEMBodies) {
    EXPECT_EQ(EC2KeyPairs::nameProblem(""), std::string("Enter a name for the new key pair before proceeding."));
    EXPECT_TRUE(EC2KeyPairs::nameProblem("-x").has_value());
    EXPECT_TRUE(EC2KeyPairs::nameProblem("a\nb").has_value());
    EXPECT_EQ(EC2KeyPairs::nameProblem("my key-1"), std::nullopt);

    const std::string publicBlock = "-----BEGIN PUBLIC KEY-----\nAAA\nBBB\n-----END PUBLIC KEY-----\n";
    const std::string privateBlock = "-----BEGIN RSA PRIVATE KEY-----\nCCC\n-----END RSA PRIVATE KEY-----\n";
    struct Row {
        const char* name;
        std::string text;
        std::optional<std::string> body;
    };
    for (const Row& row : std::vector<Row>{
             {"public", publicBlock, "AAA\nBBB"},
             {"both: the public one", privateBlock + publicBlock, "AAA\nBBB"},
             {"private", privateBlock, "CCC"},
             {"no end", "-----BEGIN PUBLIC KEY-----\nAAA\n", std::nullopt},
             {"none", "ssh-rsa AAAA", std::nullopt}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(EC2KeyPairs::pemBody(row.text), row.body);
    }
}

TEST(EC2KeyPairsTest, GroupsAreAtMostFourAndEven) {
    struct Row {
        size_t regions;
        std::vector<size_t> sizes;
    };
    for (const Row& row : std::vector<Row>{{0, {}}, {1, {1}}, {3, {1, 1, 1}}, {4, {1, 1, 1, 1}},
                                           {15, {4, 4, 4, 3}}, {16, {4, 4, 4, 4}}}) {
        SCOPED_TRACE(row.regions);
        std::vector<std::string> regions;
        for (size_t i = 0; i < row.regions; ++i)
            regions.push_back("r" + std::to_string(i));
        const auto groups = EC2KeyPairs::regionGroups(regions);
        std::vector<size_t> sizes;
        std::vector<std::string> joined;
        for (const auto& group : groups) {
            sizes.push_back(group.size());
            joined.insert(joined.end(), group.begin(), group.end());
        }
        EXPECT_EQ(sizes, row.sizes);
        EXPECT_EQ(joined, regions);
    }
}

TEST(EC2KeyPairsTest, GroupsImportInParallelAndCollectFailures) {
    std::vector<std::string> regions;
    for (int i = 0; i < 8; ++i)
        regions.push_back("r" + std::to_string(i));
    std::mutex mutex;
    std::set<std::thread::id> threads;
    ::testing::internal::CaptureStdout();
    const auto failures = EC2KeyPairs::importInGroups(regions, "k", [&](const std::string& region) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        }
        if (region == "r5" || region == "r1")
            throw TarveloLib::TarveloError::systemError(255, "refused in " + region);
    });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].region, "r1");
    EXPECT_EQ(failures[1].region, "r5");
    EXPECT_NE(printed.find("Importing k to r0\n"), std::string::npos);
    EXPECT_NE(printed.find("Import succeeded of k to r0\n"), std::string::npos);
    EXPECT_NE(printed.find("Import failed of k to r5: "), std::string::npos);
    const std::string summary = EC2KeyPairs::failureSummary("k", failures);
    EXPECT_EQ(summary.rfind("The key pair \"k\" could not be imported into 2 regions:\nr1: ", 0), 0u) << summary;
}

// The names in a folder, hidden ones included.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class KeyFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::system("command -v openssl >/dev/null 2>&1 && command -v ssh-keygen >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "openssl or ssh-keygen is missing (scripts/deps.sh installs them)";
        key = folder.file("key.pem");
        ASSERT_EQ(::system(("openssl genrsa -traditional -out '" + key + "' 2048 2>/dev/null").c_str()), 0);
        ASSERT_EQ(::system(("ssh-keygen -q -y -f '" + key + "' > '" + folder.file("key.pub") + "'").c_str()), 0);
        ASSERT_EQ(::system(("openssl pkey -in '" + key + "' -pubout -out '" + folder.file("public.pem") + "'").c_str()), 0);
    }
    // Whether openssl reads the Base64 body as a public key.
    bool decodesAsPublicKey(const std::string& body) {
        const std::string pem = folder.file("check.pem");
        TestSupport::writeFile(pem, "-----BEGIN PUBLIC KEY-----\n" + body + "\n-----END PUBLIC KEY-----\n");
        return ::system(("openssl pkey -pubin -in '" + pem + "' -noout 2>/dev/null").c_str()) == 0;
    }

    TestSupport::TestHome home;  // the runner's login shells read only its start-up files
    TestSupport::TemporaryFolder folder;
    std::string key;
};

TEST_F(KeyFilesTest, PublicMaterialNeverCarriesThePrivateKey) {
    const std::string opensshLine = TestSupport::readFile(folder.file("key.pub"));
    const std::string publicPEM = TestSupport::readFile(folder.file("public.pem"));
    const std::string privatePEM = TestSupport::readFile(key);
    ASSERT_EQ(privatePEM.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);

    EXPECT_EQ(EC2KeyPairs::publicKeyMaterial(opensshLine, folder.file("key.pub")),
              opensshLine.substr(0, opensshLine.find_last_not_of('\n') + 1));
    const std::string fromPublic = EC2KeyPairs::publicKeyMaterial(publicPEM, folder.file("public.pem"));
    EXPECT_TRUE(decodesAsPublicKey(fromPublic));
    const std::string fromPrivate = EC2KeyPairs::publicKeyMaterial(privatePEM, key);
    EXPECT_EQ(fromPrivate, fromPublic);
    EXPECT_FALSE(AWS::holdsPrivateKey(fromPrivate));
    EXPECT_THROW(EC2KeyPairs::publicKeyMaterial("hello\n", folder.file("x")), AWS::DeploymentError);
}

TEST_F(KeyFilesTest, PrivateKeyFileIsOwnerOnlyAndReplacesALinkWithoutFollowingIt) {
    const std::string target = folder.file("precious");
    TestSupport::writeFile(target, "keep me");
    const std::string path = folder.file("new.pem");
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    {
        EC2KeyPairs::PrivateKeyFile file(path);
        file.reserve();
        file.commit("-----BEGIN RSA PRIVATE KEY-----\nX\n-----END RSA PRIVATE KEY-----\n");
    }
    struct stat info {};
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(TestSupport::readFile(target), "keep me");
    EXPECT_NE(TestSupport::readFile(path).find("PRIVATE KEY"), std::string::npos);

    // A reserved file that is never committed, or whose commit fails (a
    // folder stands at the path), leaves nothing behind, before or after.
    const std::set<std::string> before = namesIn(folder.path());
    {
        EC2KeyPairs::PrivateKeyFile file(folder.file("abandoned.pem"));
        file.reserve();
        // Nothing named while the key pair is made: a kill leaves no copy.
        EXPECT_EQ(namesIn(folder.path()), before);
    }
    EXPECT_EQ(namesIn(folder.path()), before);
    const std::string occupied = folder.file("occupied.pem");
    TestSupport::writeFile(occupied + "/inside", "kept");
    const std::set<std::string> withFolder = namesIn(folder.path());
    {
        EC2KeyPairs::PrivateKeyFile file(occupied);
        file.reserve();
        try {
            file.commit("-----BEGIN RSA PRIVATE KEY-----\nX\n-----END RSA PRIVATE KEY-----\n");
            ADD_FAILURE() << "a commit over a folder succeeded";
        } catch (const TarveloLib::TarveloError& error) {
            EXPECT_NE(error.message().find("Saving the private key as " + occupied + " failed: "), std::string::npos)
                << error.message();
        }
        EXPECT_EQ(namesIn(folder.path()), withFolder);
    }
    EXPECT_EQ(TestSupport::readFile(occupied + "/inside"), "kept");

    // A folder that does not exist fails before anything else happens, naming
    // the folder and why.
    EC2KeyPairs::PrivateKeyFile nowhere(folder.file("missing/k.pem"));
    try {
        nowhere.reserve();
        ADD_FAILURE() << "reserving in a missing folder succeeded";
    } catch (const TarveloLib::TarveloError& error) {
        EXPECT_EQ(error.code(), ENOENT);
        EXPECT_NE(error.message().find(folder.file("missing") + ": " + std::strerror(ENOENT)), std::string::npos)
            << error.message();
    }
}

} // namespace
