// Deployment kinds, deployment settings and the support folders.
#include "store/CoreDataStack.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "store/SupportDirectory.h"

#include "support/TestSupport.h"

#include "TarveloLib/TarveloError.h"

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

TEST(DeploymentTypeTest, KindsTable) {
    struct Row {
        DeploymentType::Case kind;
        const char* raw;
        const char* storyboard;
        const char* logo;
    };
    const std::vector<Row> rows = {
        {DeploymentType::cloudFormation, "cloudformation", "DeploymentEditorCloudFormation", "AWS"},
        {DeploymentType::ec2, "ec2", "DeploymentEditorEC2", "AWS"},
        {DeploymentType::appEngine, "app engine", "DeploymentEditorAppEngine", "google-app-engine-logo"},
        {DeploymentType::ubuntu, "generic ubuntu 16.04", "DeploymentEditorUbuntu", "ubuntu"},
        {DeploymentType::aliyun, "aliyun ecs", "DeploymentEditorAliyun", "aliyun"},
    };
    // The table must list every kind exactly once, so a kind added to DeploymentType::allCases
    // without a row here fails at once rather than going untested.
    ASSERT_EQ(rows.size(), DeploymentType::allCases.size());
    for (const Row& row : rows) {
        // Each failing expectation inside the loop is tagged with the row's raw text, so a failure
        // names the kind it belongs to.
        SCOPED_TRACE(row.raw);
        DeploymentType type(row.kind);
        EXPECT_STREQ(type.rawValue(), row.raw);
        // The round trip from raw text back to a kind must give the same kind, so rawValue and
        // fromRawValue have to agree for every row.
        EXPECT_EQ(DeploymentType::fromRawValue(row.raw), type);
        auto configuration = type.configuration();
        ASSERT_NE(configuration, nullptr);
        EXPECT_EQ(configuration->storyboardName(), row.storyboard);
        EXPECT_STREQ(type.logoImage(), row.logo);
        // A kind must hash as its raw text does, so the kind and its raw string land in the same
        // bucket of a std::hash-based container.
        EXPECT_EQ(std::hash<DeploymentType>()(type), std::hash<std::string_view>()(row.raw));
    }
    // Beyond the storyboard name, the ubuntu and ec2 kinds must hand out configurations of their
    // own concrete classes; dynamic_cast gives null if the configuration is of another class.
    EXPECT_NE(dynamic_cast<const UbuntuDeploymentOfConfiguration*>(
                  DeploymentType(DeploymentType::ubuntu).configuration().get()),
              nullptr);
    EXPECT_NE(dynamic_cast<const EC2DeploymentConfiguration*>(DeploymentType(DeploymentType::ec2).configuration().get()),
              nullptr);
}

TEST(DeploymentTypeTest, UnknownTextsGiveNoKind) {
    // Lookup is exact: case, surrounding spaces, a shortened name ("aliyun" for "aliyun ecs") and
    // the empty string all give no kind.
    for (const char* text : {"", "EC2", "ec2 ", " ec2", "Generic Ubuntu 16.04", "aliyun", "app-engine", "cloudFormation"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(DeploymentType::fromRawValue(text));
    }
}

// offered() is a fixed, ordered list of four kinds, in a different order from the kinds table
// above.
TEST(DeploymentTypeTest, OfferedKinds) {
    const auto& offered = DeploymentType::offered();
    ASSERT_EQ(offered.size(), 4u);
    EXPECT_EQ(offered[0], DeploymentType::cloudFormation);
    EXPECT_EQ(offered[1], DeploymentType::aliyun);
    EXPECT_EQ(offered[2], DeploymentType::appEngine);
    EXPECT_EQ(offered[3], DeploymentType::ec2);
    // ubuntu is a full kind with a raw value and a configuration, yet it is never in the offered
    // list.
    EXPECT_EQ(std::count(offered.begin(), offered.end(), DeploymentType(DeploymentType::ubuntu)), 0);
}

// Members are built in declaration order: folder_ before stack_, whose file lies inside it, and
// stack_ before deployment_, which is made in its context. Reordering them would use a member
// before it exists.
class DeploymentInfoTest : public ::testing::Test {
protected:
    TestSupport::ScopedManualMainQueue mainQueue_;
    TestSupport::TemporaryFolder folder_{"deployment-info"};
    CoreDataStack stack_{folder_.file("Model.sqlite")};
    DeploymentItem* deployment_ = DeploymentItem::create(stack_.context());
};

TEST_F(DeploymentInfoTest, UnreadableSettingsReadAsEmpty) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::size_t entries;
    };
    // Only a JSON object counts as settings. A list, a bare number or string, cut-off text and
    // text followed by garbage all read as an empty object, and none of them throws.
    const std::vector<Case> cases = {
        {"absent", std::nullopt, 0},
        {"empty", std::string(""), 0},
        {"list", std::string("[1,2]"), 0},
        {"number", std::string("12"), 0},
        {"text", std::string("\"x\""), 0},
        {"malformed", std::string("{\"region\":"), 0},
        {"trailing garbage", std::string("{} x"), 0},
        {"object", std::string("{\"region\":\"eu-west-1\",\"count\":2}"), 2},
    };
    // The cases run in order on the same item, so the item ends holding the object case, which the
    // checks below rely on.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        deployment_->setDeploymentData(row.text);
        EXPECT_EQ(deployment_->deploymentInfo().size(), row.entries);
    }
    // This holds the "object" text set last in the loop, so "region" can be looked up in it.
    const JSONObject info = deployment_->deploymentInfo();
    const JSONValue* region = info.find("region");
    ASSERT_NE(region, nullptr);
    ASSERT_NE(region->asString(), nullptr);
    EXPECT_EQ(*region->asString(), "eu-west-1");
}

TEST_F(DeploymentInfoTest, WritingStoresCompactJSON) {
    // Writing an empty object still stores the text "{}" rather than clearing the data.
    deployment_->setDeploymentInfo(JSONObject{});
    EXPECT_EQ(deployment_->deploymentData(), "{}");

    JSONObject info;
    info.set("region", "us-east-2");
    info.set("instances", TarveloLib::JSONArray{JSONValue("i-1"), JSONValue("i-2")});
    info.set("public", true);
    deployment_->setDeploymentInfo(info);
    // Keys come out in the order they were set, with no spaces between tokens.
    EXPECT_EQ(deployment_->deploymentData(), R"({"region":"us-east-2","instances":["i-1","i-2"],"public":true})");
    EXPECT_EQ(deployment_->deploymentInfo(), info);

    // Saved with the store and read back whole.
    stack_.saveContext();
    // A second stack opened on the same file sees only what saveContext wrote, so this checks the
    // saved text and not the in-memory copy.
    CoreDataStack other(folder_.file("Model.sqlite"));
    auto deployments = DeploymentItem::items(other.context());
    ASSERT_EQ(deployments.size(), 1u);
    EXPECT_EQ(deployments[0]->deploymentInfo(), info);
}

TEST_F(DeploymentInfoTest, AFailedWriteKeepsTheOldTextAndTellsTheCaller) {
    deployment_->setDeploymentData(std::string("{\"a\":1}"));
    JSONObject bad;
    bad.set("a", 2);
    // NaN has no JSON form, so converting this object has to fail.
    bad.set("broken", std::numeric_limits<double>::quiet_NaN());
    // The failed write prints a line, which is captured here so its exact text can be checked.
    testing::internal::CaptureStdout();
    EXPECT_THROW(deployment_->setDeploymentInfo(bad), TarveloLib::JSONConversionError);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "not set\n");
    // The throw leaves the earlier text in place; the half-built object never reaches the stored
    // data.
    EXPECT_EQ(deployment_->deploymentData(), "{\"a\":1}");
}

// Describers are registered by storyboard name, so installing one for ubuntu's form does not touch
// app engine. Without a describer, the description is the empty string.
TEST_F(DeploymentInfoTest, EachKindIsDescribedByTheDescriberInstalledForItsForm) {
    deployment_->setDeploymentData(std::string(R"({"region":"eu-west-1"})"));
    const DeploymentType ubuntu(DeploymentType::ubuntu);
    const DeploymentType appEngine(DeploymentType::appEngine);
    EXPECT_EQ(ubuntu.configuration()->deploymentDescription(*deployment_), "");
    registerDeploymentDescriber(ubuntu.configuration()->storyboardName(), [](const DeploymentItem& deployment) {
        return "Ubuntu in " + *deployment.deploymentInfo().find("region")->asString();
    });
    EXPECT_EQ(ubuntu.configuration()->deploymentDescription(*deployment_), "Ubuntu in eu-west-1");
    // Another kind keeps its own (none).
    EXPECT_EQ(appEngine.configuration()->deploymentDescription(*deployment_), "");
    // Registering nullptr removes the describer, and the description goes back to empty.
    registerDeploymentDescriber(ubuntu.configuration()->storyboardName(), nullptr);
    EXPECT_EQ(ubuntu.configuration()->deploymentDescription(*deployment_), "");
}

TEST_F(DeploymentInfoTest, DeploymentItemNamesItsEditor) {
    // The item's own editor name is the same for every kind; only the per-kind configurations use
    // the longer names checked in the kinds table.
    EXPECT_EQ(deployment_->storyboardName(), "DeploymentEditor");
    const StoryboardProvider& provider = *deployment_;
    EXPECT_EQ(provider.storyboardName(), "DeploymentEditor");
}

TEST(SupportDirectoryTest, FoldersAndPaths) {
    const std::vector<std::pair<SupportDirectory::Folder, const char*>> rows = {
        {SupportDirectory::dependencies, "dependencies"}, {SupportDirectory::projects, "projects"},
        {SupportDirectory::deployments, "deployments"},   {SupportDirectory::aws, "aws"},
        {SupportDirectory::swiftlets, "swiftlets"},       {SupportDirectory::logs, "logs"},
    };
    for (const auto& [folder, name] : rows) {
        SCOPED_TRACE(name);
        EXPECT_STREQ(SupportDirectory::rawValue(folder), name);
        EXPECT_EQ(SupportDirectory::path(folder), std::string("~/Library/Tarvelo/TarveloDivozuved/") + name);
    }
    // Each folder path has 35 characters before the folder name. A 34-character root means path()
    // adds a single slash between the root and the name.
    EXPECT_EQ(std::string(SupportDirectory::root).size(), 34u);
    EXPECT_EQ(SupportDirectory::path(SupportDirectory::aws), "~/Library/Tarvelo/TarveloDivozuved/aws");
}

TEST(SupportDirectoryTest, DirMakesMissingFoldersOnce) {
    TestSupport::TestHome home;
    const std::string logs = home.path() + "/Library/Tarvelo/TarveloDivozuved/logs";
    // The folder must not exist yet, so the call below is what creates it.
    struct stat info {};
    ASSERT_NE(::stat(logs.c_str(), &info), 0);

    // With umask 022, a new folder comes out 0755. The old mask is put back at the end so later
    // tests are not affected.
    mode_t old = ::umask(022);
    TarveloLib::Dir dir = SupportDirectory::dir(SupportDirectory::logs);
    EXPECT_EQ(dir.path(), logs + "/");
    ASSERT_EQ(::stat(logs.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0755u);
    struct stat parent {};
    // The missing parents were created as well, up to Library under the test home.
    ASSERT_EQ(::stat((home.path() + "/Library").c_str(), &parent), 0);
    EXPECT_TRUE(S_ISDIR(parent.st_mode));

    // A second call changes nothing.
    ::chmod(logs.c_str(), 0700);
    SupportDirectory::dir(SupportDirectory::logs);
    ASSERT_EQ(::stat(logs.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A folder that cannot be made is not reported.
    ::chmod((home.path() + "/Library/Tarvelo/TarveloDivozuved").c_str(), 0500);
    // Under root, file permissions do not stop mkdir, so the blocked case can only be checked for
    // other users.
    if (::geteuid() != 0) {
        TarveloLib::Dir blocked = SupportDirectory::dir(SupportDirectory::aws);
        // The failure is not thrown; it shows only as a Dir that does not exist.
        EXPECT_FALSE(blocked.exists());
    }
    ::chmod((home.path() + "/Library/Tarvelo/TarveloDivozuved").c_str(), 0755);
    ::umask(old);
}
