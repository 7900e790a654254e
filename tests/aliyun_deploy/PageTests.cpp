// The logic of the Alibaba Cloud page and dialogs against the loopback ECS
// server, in a private network namespace: what is listed, what is sent,
// what marks the editor unsaved, and what reaches the SecretStore.
#include "aliyun/AliyunDialogs.h"
#include "aliyun/AliyunEditorPage.h"
#include "aliyun/AliyunDeployerOfProjects.h"
#include "aliyun/AliyunSecrets.h"
#include "package/Swift4Package.h"
#include "platform/Settings.h"
#include "support/TaskRunSupport.h"
#include "platform/SecretStore.h"
#include "support/EcsTestServer.h"
#include "support/EcsTransportTestSupport.h"
#include "support/LoopbackSshd.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <deque>
#include <sys/stat.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::Aliyun;
using Tarvelo::TestSupport::EcsTestServer;
using Answer = EcsTestServer::Answer;
using TarveloLib::JSONObject;

const char* kKeyId = "AKpage1";
const char* kSecret = "page-secret";

JSONObject parsed(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

std::string instancesAnswer(const std::string& items, int total) {
    return R"({"Instances":{"Instance":[)" + items + R"(]},"TotalCount":)" + std::to_string(total) +
           R"(,"PageSize":100,"PageNumber":1})";
}

std::string instance(const std::string& id, const std::string& status, const std::string& ip = "",
                     const std::string& group = "sg-1") {
    return R"({"InstanceId":")" + id + R"(","InstanceName":"name-)" + id + R"(","Status":")" + status +
           R"(","InstanceType":"ecs.n4.small","KeyPairName":"deploy","PublicIpAddress":{"IpAddress":[)" +
           (ip.empty() ? "" : "\"" + ip + "\"") + R"(]},"SecurityGroupIds":{"SecurityGroupId":[")" + group + R"("]}})";
}

struct Popup {
    std::vector<std::string> titles;
    std::optional<std::string> selected;
};

class FakePageView : public AliyunEditorPage::View {
public:
    void fillAccessKeys(const std::vector<std::string>& t, const std::optional<std::string>& s) override { keys = fill(t, s); }
    void fillRegions(const std::vector<std::string>& t, const std::optional<std::string>& s) override { regions = fill(t, s); }
    void fillKeyPairs(const std::vector<std::string>& t, const std::optional<std::string>& s) override { pairs = fill(t, s); }
    std::optional<std::string> selectedAccessKey() const override { return keys.selected; }
    std::optional<std::string> selectedKeyPair() const override { return pairs.selected; }
    std::optional<int> selectedInstanceRow() const override { return row; }
    void reloadInstances() override { ++reloads; }
    void setBusy(bool b) override { busy = b; }
    void setStatus(const std::string& text) override { status = text; }
    void showMessage(const std::string& message) override { messages.push_back(message); }
    bool confirm(const std::string& question, const std::string& text) override {
        confirmations.push_back(question + " | " + text);
        return answer;
    }
    void markDirty() override { ++dirty; }
    // The editor is unsaved once marked (a test sets dirty to 0 for a save).
    bool hasUnsavedChanges() const override { return dirty > 0; }
    void storeNow(const JSONObject& values, const std::string& what) override {
        stored.emplace_back(TarveloLib::jsonText(values), what);
    }
    void openURL(const std::string& address) override { opened.push_back(address); }

    static Popup fill(const std::vector<std::string>& titles, const std::optional<std::string>& selected) {
        Popup popup{titles, std::nullopt};
        if (selected && std::find(titles.begin(), titles.end(), *selected) != titles.end())
            popup.selected = selected;
        return popup;
    }

    Popup keys, regions, pairs;
    std::optional<int> row;
    int reloads = 0;
    bool busy = false;
    std::string status;
    std::vector<std::string> messages;
    std::vector<std::string> confirmations;
    bool answer = true;
    int dirty = 0;
    // What was stored at once: the values as text, and what they are.
    std::vector<std::pair<std::string, std::string>> stored;
    std::vector<std::string> opened;
};

class AliyunPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::string why = TestSupport::startLoopbackEcs(ecs, kKeyId, kSecret); !why.empty())
            GTEST_SKIP() << why;
        store().store(AliyunSecrets::kind, kKeyId, kSecret);
        ecs->setAnswer("DescribeKeyPairs",
                       Answer::json(R"({"KeyPairs":{"KeyPair":[{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"},)"
                                    R"({"KeyPairName":"other","KeyPairFingerPrint":"3c:4d"}]},"TotalCount":2})"));
        ecs->setAnswer("DescribeInstances",
                       Answer::json(instancesAnswer(instance("i-1", "Running", "198.51.100.7") + "," +
                                                        instance("i-2", "Stopped", "198.51.100.8", "sg-2"),
                                                    2)));
        for (const char* action : {"StartInstance", "StopInstance", "DeleteInstance", "AttachKeyPair",
                                   "AuthorizeSecurityGroup", "AuthorizeSecurityGroupEgress", "DeleteSecurityGroup",
                                   "DeleteKeyPairs", "RevokeSecurityGroup"})
            ecs->setAnswer(action, Answer::json(R"({"RequestId":"R"})"));
    }
    void TearDown() override {
        if (page)
            page->detach();
        TestSupport::sendAcsTransportTo(nullptr);
        if (ecs)
            ecs->releaseHeld();
    }

    SecretStore store() const { return SecretStore(SecretStore::Mode::file, home.path() + "/secrets.json"); }

    // Drains the main queue until nothing is under way (answers included).
    void settle() {
        ASSERT_TRUE(TestSupport::drainMainQueueUntil(
            [&] { return (!page || page->progressCount() == 0) && mainQueue.queue().pendingCount() == 0; }));
        TestSupport::drainMainQueue();
    }

    void loadPage(const std::string& info) {
        page = AliyunEditorPage::make(&view);
        page->load(parsed(info));
        settle();
    }

    std::string configured(const std::string& extra = "") const {
        return std::string(R"({"credentials":[{"key":"AKpage1"},{"key":"AKsecond"}],"credential":{"key":"AKpage1"},)") +
               R"("config":{"region":"cn-hangzhou"})" + extra + "}";
    }

    size_t count(const std::string& action) const { return ecs->requests(action).size(); }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::ScopedSetting backend{"secrets.backend", "file"};
    TestSupport::ScopedSetting secretsFile{"secrets.file.path", home.path() + "/secrets.json"};
    std::unique_ptr<EcsTestServer> ecs;
    FakePageView view;
    std::shared_ptr<AliyunEditorPage> page;
};

TEST_F(AliyunPageTest, NewDeploymentShowsRegionsAndStartsNothing) {
    loadPage("{}");
    EXPECT_EQ(view.regions.titles.size(), 13u);
    EXPECT_FALSE(view.regions.selected);
    EXPECT_TRUE(view.keys.titles.empty());
    EXPECT_TRUE(view.pairs.titles.empty());
    EXPECT_EQ(page->numberOfRows(), 0);
    EXPECT_TRUE(ecs->requests().empty());
    EXPECT_EQ(view.dirty, 0);

    // No access key: a region change is refused and the pop-up shows the
    // configured region again.
    page->updateByRegionWithRegionId("cn-qingdao");
    EXPECT_EQ(view.messages, std::vector<std::string>{"Please register Access Key first"});
    EXPECT_FALSE(view.regions.selected);
    EXPECT_TRUE(ecs->requests().empty());
    EXPECT_EQ(view.dirty, 0);
}

TEST_F(AliyunPageTest, ListingFetchesTheSecretFirstAndRefreshesTargets) {
    loadPage(configured(R"(,"deploymentItems":[{"instanceId":"i-2","ipAddress":"old","securityGroupId":"old"},)"
                        R"({"instanceId":"i-gone","ipAddress":"1.1.1.1"}])"));
    ASSERT_TRUE(page->secretsReady());
    ASSERT_EQ(count("DescribeInstances"), 1u);
    EXPECT_EQ(ecs->requests("DescribeInstances")[0].refusal, "");
    EXPECT_EQ(view.regions.selected, "cn-hangzhou");
    EXPECT_EQ(view.keys.selected, "AKpage1");
    ASSERT_EQ(page->numberOfRows(), 3) << "two listed, one unlisted target";
    EXPECT_EQ(page->cellText(0, "instance.ip"), "198.51.100.7");
    EXPECT_EQ(page->cellText(1, "instance.status"), "Stopped");
    EXPECT_FALSE(page->isTargetRow(0));
    EXPECT_TRUE(page->isTargetRow(1));
    // The target took the listed address and group; the unlisted one stays.
    const auto& targets = page->profile()->deploymentItems;
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0]->ipAddress, "198.51.100.8");
    EXPECT_EQ(targets[0]->securityGroupId, "sg-2");
    EXPECT_EQ(page->unlistedTargets(), std::vector<std::string>{"i-gone"});
    EXPECT_NE(view.status.find("i-gone"), std::string::npos);
    // A refreshed target is a change to store, but no edit of the user's:
    // stored at once, the editor stays saved.
    EXPECT_EQ(view.dirty, 0);
    ASSERT_EQ(view.stored.size(), 1u);
    EXPECT_EQ(view.stored[0].first,
              R"({"deploymentItems":[{"sshKeyPath":"","instanceId":"i-2","ipAddress":"198.51.100.8","securityGroupId":"sg-2"},)"
              R"({"sshKeyPath":"","instanceId":"i-gone","ipAddress":"1.1.1.1","securityGroupId":""}]})");
    EXPECT_FALSE(view.busy);

    // Ticking and unticking are the user's changes.
    page->setTarget(0, true);
    EXPECT_TRUE(page->isTargetRow(0));
    page->setTarget(0, true);  // already a target: nothing
    EXPECT_EQ(targets.size(), 3u);
    page->setTarget(1, false);
    EXPECT_FALSE(page->isTargetRow(1));
    EXPECT_EQ(view.dirty, 2);

    // A failed listing keeps the rows, shows why and ends the spinner.
    ecs->setAnswer("DescribeInstances", Answer::error(403, "Forbidden", "no"));
    page->refreshInstances();
    settle();
    EXPECT_EQ(page->numberOfRows(), 3);
    EXPECT_NE(view.status.find("Forbidden"), std::string::npos) << view.status;
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(page->progressCount(), 0);
}

// The targets against what the region lists: a refreshed address or group
// is stored at once without marking the page unsaved (a listing that
// changes nothing stores nothing); a
// target whose instance is not listed is a marked row that can only be
// unticked; a region change with targets asks, and drops them only on "OK".
TEST_F(AliyunPageTest, TargetsFollowTheListingAndTheRegion) {
    struct Row {
        const char* name;
        std::string targets;
        std::function<void(AliyunEditorPage&, FakePageView&)> act;
        int dirty;
        bool storedAtOnce;
        std::vector<std::string> targetIds;
        int rows;
        std::string region;
    };
    const std::vector<Row> rows = {
        {"listed with the stored address",
         R"({"instanceId":"i-1","ipAddress":"198.51.100.7","securityGroupId":"sg-1"})",
         [](AliyunEditorPage&, FakePageView&) {}, 0, false, {"i-1"}, 2, "cn-hangzhou"},
        {"refreshed address", R"({"instanceId":"i-2","ipAddress":"","securityGroupId":"sg-2"})",
         [](AliyunEditorPage&, FakePageView&) {}, 0, true, {"i-2"}, 2, "cn-hangzhou"},
        {"released, shown marked and unticked",
         R"({"instanceId":"i-gone","ipAddress":"198.51.100.9","securityGroupId":"sg-1"})",
         [](AliyunEditorPage& page, FakePageView&) {
             ASSERT_TRUE(page.isUnlistedRow(2));
             EXPECT_EQ(page.cellText(2, "instance.id"), "i-gone");
             EXPECT_EQ(page.cellText(2, "instance.ip"), "198.51.100.9");
             EXPECT_EQ(page.cellText(2, "instance.status"), AliyunEditorPage::unlistedStatus);
             EXPECT_TRUE(page.isTargetRow(2));
             page.setTarget(2, true);  // cannot be ticked anew: nothing
             page.setTarget(2, false);
         },
         1, false, {}, 2, "cn-hangzhou"},
        {"region change answered OK", R"({"instanceId":"i-1","ipAddress":"198.51.100.7","securityGroupId":"sg-1"})",
         [](AliyunEditorPage& page, FakePageView& view) {
             view.answer = true;
             page.updateByRegionWithRegionId("cn-beijing");
             ASSERT_EQ(view.confirmations.size(), 1u);
             EXPECT_EQ(view.confirmations[0],
                       "Change the region to cn-beijing? | The deployment's targets in cn-hangzhou (i-1) are removed "
                       "from it.");
         },
         1, false, {}, 2, "cn-beijing"},
        {"region change answered Cancel",
         R"({"instanceId":"i-1","ipAddress":"198.51.100.7","securityGroupId":"sg-1"})",
         [](AliyunEditorPage& page, FakePageView& view) {
             view.answer = false;
             page.updateByRegionWithRegionId("cn-beijing");
             EXPECT_EQ(view.confirmations.size(), 1u);
             EXPECT_EQ(view.regions.selected, "cn-hangzhou") << "the pop-up shows the kept region";
         },
         0, false, {"i-1"}, 2, "cn-hangzhou"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        view = FakePageView();
        loadPage(configured(",\"deploymentItems\":[" + row.targets + "]"));
        row.act(*page, view);
        settle();
        EXPECT_EQ(view.dirty, row.dirty);
        ASSERT_EQ(view.stored.size(), row.storedAtOnce ? 1u : 0u);
        std::vector<std::string> ids;
        for (const auto& target : page->profile()->deploymentItems)
            ids.push_back(target->instanceId);
        EXPECT_EQ(ids, row.targetIds);
        EXPECT_EQ(page->numberOfRows(), row.rows);
        EXPECT_EQ(page->profile()->config->region, row.region);
        // What is stored is what the page shows.
        const std::string stored = TarveloLib::jsonText(page->save());
        for (const std::string& id : row.targetIds)
            EXPECT_NE(stored.find(id), std::string::npos) << stored;
        if (row.storedAtOnce) {
            EXPECT_NE(stored.find("198.51.100.8"), std::string::npos) << stored;
            EXPECT_NE(view.stored[0].first.find("198.51.100.8"), std::string::npos) << view.stored[0].first;
        }
        page->detach();
        page.reset();
        settle();
    }
}

TEST_F(AliyunPageTest, AnAnswerForSettingsNoLongerShownIsDropped) {
    // The listing for the first settings is held until other settings are in.
    ecs->setAnswer("DescribeInstances", Answer::hold());
    page = AliyunEditorPage::make(&view);
    page->load(parsed(configured()));
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return count("DescribeInstances") == 1; }));
    EXPECT_TRUE(view.busy);
    page->load(parsed("{}"));
    EXPECT_EQ(page->progressCount(), 0);
    // The held request fails now; its answer reaches the main queue and is
    // dropped there: no failure line, no spinner change, no rows.
    ecs->releaseHeld();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return mainQueue.queue().pendingCount() > 0; }));
    TestSupport::drainMainQueue();
    EXPECT_EQ(view.status, "");
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(page->progressCount(), 0);
    EXPECT_EQ(page->numberOfRows(), 0);
}

TEST_F(AliyunPageTest, RegionChangeListsKeyPairsThenInstancesAndCredentialsKeepTheSelection) {
    loadPage(configured());
    page->updateByRegionWithRegionId("cn-hangzhou");  // the configured one: nothing
    EXPECT_EQ(count("DescribeKeyPairs"), 0u);
    page->updateByRegionWithRegionId("eu-central-1");
    settle();
    ASSERT_EQ(count("DescribeKeyPairs"), 1u);
    EXPECT_EQ(ecs->requests("DescribeKeyPairs")[0].parameter("RegionId"), "eu-central-1");
    EXPECT_EQ(ecs->requests("DescribeInstances").back().parameter("RegionId"), "eu-central-1");
    EXPECT_EQ(view.pairs.titles, (std::vector<std::string>{"deploy", "other"}));
    EXPECT_EQ(view.pairs.selected, "deploy");
    EXPECT_EQ(page->profile()->keypair->name, "deploy");
    EXPECT_EQ(view.dirty, 1);

    // The second key selected stays selected when the keys change.
    store().store(AliyunSecrets::kind, "AKsecond", "s2");
    page->profile()->credentials[1]->secret = "s2";
    page->selectCredential("AKsecond");
    page->profile()->credentials.push_back(AcsCredential::make("AKthird", "s3"));
    page->updateCredentials();
    settle();
    EXPECT_EQ(page->profile()->credential->key, "AKsecond");
    EXPECT_EQ(view.keys.selected, "AKsecond");
    EXPECT_EQ(view.keys.titles.size(), 3u);
}

// A key-pair listing that lands after the access keys changed keeps the
// chosen key pair; one it lacks gives way to the first listed, and the page
// says so and counts the change as unsaved.
TEST_F(AliyunPageTest, AKeyPairListingKeepsTheChosenPairOrSaysWhichTookItsPlace) {
    struct Row {
        const char* name;
        std::string chosen;
        std::string kept;
        std::string status;
        int dirty;
    };
    const std::vector<Row> rows = {
        {"listed: kept", "other", "other", "", 0},
        {"not listed: replaced and said", "gone", "deploy",
         "The key pair \"gone\" is not among the key pairs of cn-hangzhou: \"deploy\" is chosen in its place.", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        view = FakePageView();
        loadPage(configured(R"(,"keypair":{"KeyPairName":")" + row.chosen + R"("})"));
        ASSERT_EQ(page->profile()->keypair->name, row.chosen);
        page->updateCredentials();
        settle();
        EXPECT_EQ(page->profile()->keypair->name, row.kept);
        EXPECT_EQ(view.pairs.selected, row.kept);
        EXPECT_EQ(view.status, row.status);
        EXPECT_EQ(view.dirty, row.dirty);
        // A choice of the user's ends the note.
        page->selectKeyPair(std::string("other"));
        EXPECT_EQ(view.status, "");
        page->detach();
    }
}

// After a region change, the new region's key-pair listing decides on the
// key pair chosen in the old one: kept when listed; otherwise the first
// listed, or none when the region lists none, takes its place, which the
// status line says and which is a change to save; a listing that failed
// keeps it, shown, with the failure said. A save stores what the pop-up
// shows.
TEST_F(AliyunPageTest, ARegionsKeyPairListingDecidesOnTheKeyPairChosenBefore) {
    struct Row {
        const char* name;
        Answer listing;
        std::string kept;  // "": none
        std::vector<std::string> titles;
        std::string status;
    };
    const std::string none = R"({"KeyPairs":{"KeyPair":[]},"TotalCount":0})";
    const std::vector<Row> rows = {
        {"listed: kept", Answer::json(R"({"KeyPairs":{"KeyPair":[{"KeyPairName":"other"},{"KeyPairName":"deploy"}]},"TotalCount":2})"),
         "deploy", {"other", "deploy"}, ""},
        {"others listed: the first in its place", Answer::json(R"({"KeyPairs":{"KeyPair":[{"KeyPairName":"other"}]},"TotalCount":1})"),
         "other", {"other"},
         "The key pair \"deploy\" is not among the key pairs of eu-central-1: \"other\" is chosen in its place."},
        {"none listed: none chosen", Answer::json(none), "", {},
         "The key pair \"deploy\" is not among the key pairs of eu-central-1, which has none: no key pair is chosen."},
        {"the listing failed: kept", Answer::error(403, "Forbidden.RAM", "User not authorized to operate on the specified resource."),
         "deploy", {"deploy"}, "The key pairs of eu-central-1 could not be listed, so the key pair \"deploy\" stays chosen unchecked: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        view = FakePageView();
        loadPage(configured(R"(,"keypair":{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"})"));
        EXPECT_EQ(view.pairs.selected, "deploy") << "the stored key pair shows";
        ecs->setAnswer("DescribeKeyPairs", row.listing);
        page->updateByRegionWithRegionId("eu-central-1");
        settle();
        EXPECT_EQ(page->profile()->keypair ? page->profile()->keypair->name : "", row.kept);
        EXPECT_EQ(view.pairs.titles, row.titles);
        EXPECT_EQ(view.pairs.selected.value_or(""), row.kept);
        EXPECT_EQ(view.status.substr(0, row.status.size()), row.status) << view.status;
        EXPECT_GE(view.dirty, 1) << "the region change is one to save";
        const JSONObject saved = page->save();
        const JSONObject* keypair = saved.find("keypair") ? saved.find("keypair")->asObject() : nullptr;
        ASSERT_NE(keypair, nullptr);
        EXPECT_EQ(TarveloLib::typedValue(*keypair, "KeyPairName", std::string("?")), row.kept);
        // The user's choice of a shown key pair stands, and ends the note.
        if (!row.kept.empty()) {
            page->selectKeyPair(row.kept);
            EXPECT_EQ(page->profile()->keypair->name, row.kept);
            EXPECT_EQ(view.status.find("The key pair"), std::string::npos) << view.status;
        }
        page->detach();
    }
    ecs->setAnswer("DescribeKeyPairs", Answer::json(none));
}

TEST_F(AliyunPageTest, InstanceActionGuards) {
    struct Row {
        const char* name;
        std::function<void(AliyunEditorPage&)> action;
        int row;
        bool answer;
        std::string expectedAction;  // "" when nothing is sent
        std::string expectedConfirmation;
        std::string expectedMessage;
    };
    const std::vector<Row> rows = {
        {"start running", [](auto& p) { p.instanceControlStart(); }, 0, true, "", "",
         "Instance name-i-1 is Running already."},
        {"start stopped", [](auto& p) { p.instanceControlStart(); }, 1, true, "StartInstance",
         "Start Instance name-i-2 right now? | Instance i-2 currently is Stopped.", ""},
        {"start cancelled", [](auto& p) { p.instanceControlStart(); }, 1, false, "",
         "Start Instance name-i-2 right now? | Instance i-2 currently is Stopped.", ""},
        {"stop stopped", [](auto& p) { p.instanceControlStop(); }, 1, true, "", "",
         "Instance name-i-2 is Stopped already."},
        {"stop running", [](auto& p) { p.instanceControlStop(); }, 0, true, "StopInstance",
         "Stop Instance name-i-1 right now? | Please backup data if need", ""},
        {"release running", [](auto& p) { p.instanceControlRelease(); }, 0, true, "", "",
         "Instance must be fully stopped before release"},
        {"release stopped", [](auto& p) { p.instanceControlRelease(); }, 1, true, "DeleteInstance",
         "Release name-i-2 right now? | CAUTION: Data may be lost if no backup", ""},
        {"no row", [](auto& p) { p.instanceControlRelease(); }, -1, true, "", "",
         "Choose an instance in the table first."},
        {"attach, no row", [](auto& p) { p.instanceAttachKeyPair(); }, -1, true, "", "",
         "Choose an instance in the table first."},
        {"attach", [](auto& p) { p.instanceAttachKeyPair(); }, 0, true, "AttachKeyPair", "", ""},
    };
    loadPage(configured(R"(,"keypair":{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"})"));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const size_t before = ecs->requests().size();
        const size_t listings = count("DescribeInstances");
        view.confirmations.clear();
        view.messages.clear();
        view.answer = row.answer;
        view.row = row.row < 0 ? std::nullopt : std::optional<int>(row.row);
        row.action(*page);
        settle();
        const auto sent = ecs->requests();
        std::vector<std::string> actions;
        for (size_t i = before; i < sent.size(); ++i)
            if (sent[i].parameter("Action") != "DescribeInstances")
                actions.push_back(sent[i].parameter("Action"));
        EXPECT_EQ(actions, row.expectedAction.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{row.expectedAction});
        EXPECT_EQ(view.confirmations, row.expectedConfirmation.empty() ? std::vector<std::string>{}
                                                                       : std::vector<std::string>{row.expectedConfirmation});
        EXPECT_EQ(view.messages, row.expectedMessage.empty() ? std::vector<std::string>{}
                                                             : std::vector<std::string>{row.expectedMessage});
        // A sent action and the release refusal refresh the list.
        EXPECT_EQ(count("DescribeInstances") > listings,
                  !row.expectedAction.empty() || row.expectedMessage == "Instance must be fully stopped before release");
        if (row.expectedAction == "AttachKeyPair") {
            EXPECT_EQ(sent[before].parameter("KeyPairName"), "deploy");
            EXPECT_EQ(sent[before].parameter("InstanceIds"), "[\"i-1\"]");
        }
        EXPECT_EQ(page->progressCount(), 0);
    }
    EXPECT_EQ(view.dirty, 0);
}

TEST_F(AliyunPageTest, SaveWritesNoSecretAndFilesIt) {
    store().store(AliyunSecrets::kind, "AKold", "old-secret");
    store().store(AliyunSecrets::kind, "AKshared", "shared-secret");
    loadPage(R"({"credentials":[{"key":"AKpage1"},{"key":"AKold"},{"key":"AKshared"},{"key":"AKlegacy","secret":"legacy"}],)"
             R"("credential":{"key":"AKpage1"},"config":{"region":"cn-hangzhou"}})");
    // Filed first; then the legacy secret leaves the stored text at once.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !view.stored.empty(); }));
    EXPECT_EQ(store().lookup(AliyunSecrets::kind, "AKlegacy"), "legacy");
    EXPECT_EQ(view.dirty, 0);
    EXPECT_EQ(view.stored[0].first, R"({"credentials":[{"key":"AKpage1"},{"key":"AKold"},{"key":"AKshared"},)"
                                    R"({"key":"AKlegacy"}],"credential":{"key":"AKpage1"}})");
    auto& list = page->profile()->credentials;
    list.erase(list.begin() + 1, list.begin() + 3);  // AKold and AKshared go
    const JSONObject info = page->save();
    TestSupport::drainMainQueueUntil([&] { return store().lookup(AliyunSecrets::kind, "AKlegacy").has_value(); });
    TestSupport::drainMainQueue();
    const std::string text = TarveloLib::jsonText(info);
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find(":\"legacy\""), std::string::npos) << text;
    EXPECT_EQ(store().lookup(AliyunSecrets::kind, "AKlegacy"), "legacy");
    // A key the settings dropped keeps its secret until the store's save
    // succeeded (DeploymentSecrets removes it then).
    EXPECT_EQ(store().lookup(AliyunSecrets::kind, "AKold"), "old-secret");
    EXPECT_EQ(store().lookup(AliyunSecrets::kind, "AKshared"), "shared-secret");
    EXPECT_EQ(store().lookup(AliyunSecrets::kind, kKeyId), kSecret);
    struct stat info2 {};
    ASSERT_EQ(::stat((home.path() + "/secrets.json").c_str(), &info2), 0);
    EXPECT_EQ(info2.st_mode & 0777, 0600u);

    // A failed secret write is shown, and the text still holds no secret.
    SecretStore::failNextFileWriteForTesting();
    page->profile()->credentials.push_back(AcsCredential::make("AKnew", "new-secret"));
    const std::string again = TarveloLib::jsonText(page->save());
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !view.messages.empty(); }));
    EXPECT_NE(view.messages.back().find("AK"), std::string::npos) << view.messages.back();
    EXPECT_EQ(again.find("new-secret"), std::string::npos);
}

// Older settings with a secret in clear: the secret leaves the text only
// after the SecretStore confirmed the write, at once while the editor holds
// no unsaved edits, else with their save. A failed write is said, and
// every save until then keeps the secret in the text.
TEST_F(AliyunPageTest, AnInClearSecretStaysInTheTextUntilTheStoreConfirmedIt) {
    const std::string legacy = R"({"credentials":[{"key":"AKpage1"},{"key":"AKlegacy","secret":"legacy"}],)"
                               R"("credential":{"key":"AKlegacy","secret":"legacy"},"config":{"region":"cn-hangzhou"}})";
    SecretStore::failNextFileWriteForTesting();
    loadPage(legacy);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !view.messages.empty(); }));
    ASSERT_EQ(view.messages.size(), 1u);
    EXPECT_NE(view.messages[0].find("stay in the settings for now"), std::string::npos) << view.messages[0];
    EXPECT_EQ(view.dirty, 0);
    EXPECT_TRUE(view.stored.empty());
    EXPECT_FALSE(store().lookup(AliyunSecrets::kind, "AKlegacy"));
    // A save now (the store still failing) keeps the secret in the text.
    SecretStore::failNextFileWriteForTesting();
    std::string text = TarveloLib::jsonText(page->save());
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return view.messages.size() == 2; })) << "the failed write is said";
    EXPECT_NE(text.find(R"({"key":"AKlegacy","secret":"legacy"})"), std::string::npos) << text;
    EXPECT_FALSE(store().lookup(AliyunSecrets::kind, "AKlegacy"));

    // The next start files it: the settings without it are stored at once,
    // and the page stays saved; so does a start while the editor holds an
    // edit of the user's, whose save drops the text.
    for (const bool edited : {false, true}) {
        SCOPED_TRACE(edited ? "an unsaved edit" : "nothing edited");
        view = FakePageView();
        view.dirty = edited ? 1 : 0;
        page->detach();
        loadPage(text);
        // Filed once the page no longer holds them as older settings' secrets.
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !page->profile()->hadStoredSecrets; }));
        settle();
        EXPECT_EQ(store().lookup(AliyunSecrets::kind, "AKlegacy"), "legacy");
        EXPECT_EQ(view.dirty, edited ? 1 : 0);
        EXPECT_TRUE(view.messages.empty());
        if (edited) {
            EXPECT_TRUE(view.stored.empty()) << view.stored[0].first;
        } else {
            ASSERT_EQ(view.stored.size(), 1u);
            EXPECT_EQ(view.stored[0].first,
                      R"({"credentials":[{"key":"AKpage1"},{"key":"AKlegacy"}],"credential":{"key":"AKlegacy"}})");
        }
        const std::string saved = TarveloLib::jsonText(page->save());
        settle();
        EXPECT_EQ(saved.find("secret"), std::string::npos) << saved;
        EXPECT_NE(saved.find("AKlegacy"), std::string::npos) << saved;
    }
}

TEST_F(AliyunPageTest, LinksOpenOnlyHttpsSettings) {
    loadPage("{}");
    page->openECSDashboard();
    TestSupport::ScopedSetting bad("aliyun.product.address", "javascript:alert(1)");
    page->openProductInfo();
    ASSERT_EQ(view.opened.size(), 1u);
    EXPECT_EQ(view.opened[0].rfind("https://", 0), 0u);
}

// ---- dialogs ------------------------------------------------------------------------------------

class FakeDialogView : public virtual AliyunDialogView {
public:
    void setBusy(bool b) override { busy = b; }
    void showMessage(const std::string& message) override { messages.push_back(message); }
    bool confirm(const std::string& question, const std::string&) override {
        confirmations.push_back(question);
        return answer;
    }
    void reload() override { ++reloads; }
    void dismiss() override { dismissed = true; }
    bool busy = false;
    std::vector<std::string> messages;
    std::vector<std::string> confirmations;
    bool answer = true;
    int reloads = 0;
    bool dismissed = false;
};

class FakeKeysView : public AliyunAccessKeyManager::View, public FakeDialogView {
public:
    void setFields(const std::string& keyId) override { idField = keyId; }
    std::string idField = "untouched";
};

TEST_F(AliyunPageTest, AccessKeyManagerRules) {
    loadPage(configured());
    FakeKeysView keysView;
    auto keys = AliyunAccessKeyManager::make(&keysView);
    keys->delegate = page;
    page->profile()->credentials[1]->secret = "second";
    struct Row {
        const char* name;
        std::string id;
        std::string secret;
        bool expectedTaken;
        std::string expectedKeys;  // id=secret, in order
    };
    const std::vector<Row> rows = {
        {"new key trimmed", " AKnew ", " s-new\t", true, "AKpage1=page-secret,AKsecond=second,AKnew=s-new"},
        {"id with a blank", "AK bad", "x", false, "AKpage1=page-secret,AKsecond=second,AKnew=s-new"},
        {"id with a quote", "AK\"", "x", false, "AKpage1=page-secret,AKsecond=second,AKnew=s-new"},
        {"new key without secret", "AKempty", "  ", false, "AKpage1=page-secret,AKsecond=second,AKnew=s-new"},
        {"replace keeps the old secret", "AKsecond", "", true, "AKpage1=page-secret,AKnew=s-new,AKsecond=second"},
        {"replace with a new secret", "AKpage1", "fresh", true, "AKnew=s-new,AKsecond=second,AKpage1=fresh"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        keysView.messages.clear();
        EXPECT_EQ(keys->addNewKey(row.id, row.secret), row.expectedTaken);
        EXPECT_EQ(keysView.messages.empty(), row.expectedTaken);
        std::string seen;
        for (const auto& each : page->profile()->credentials)
            seen += (seen.empty() ? "" : ",") + each->key + "=" + each->secret;
        EXPECT_EQ(seen, row.expectedKeys);
    }
    // The selected key stayed the selected one, now with its new secret.
    EXPECT_EQ(page->profile()->credential->key, "AKpage1");
    EXPECT_EQ(page->profile()->credential->secret, "fresh");
    EXPECT_EQ(keys->cellText(0, "secret"), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
    keys->keySelected(1);
    EXPECT_EQ(keysView.idField, "AKsecond");  // the id only
    keys->deleteKey(0);
    EXPECT_EQ(page->profile()->credentials.size(), 2u);
    EXPECT_EQ(view.keys.titles, (std::vector<std::string>{"AKsecond", "AKpage1"}));
    EXPECT_GE(view.dirty, 4);
    settle();
}

class FakeGroupsView : public AliyunSecurityGroups::View, public FakeDialogView {
public:
    void fillGroups(const std::vector<std::string>& names, const std::optional<std::string>& s) override {
        groups = names;
        selected = s;
    }
    std::optional<std::string> selectedGroupName() const override { return selected; }
    std::optional<int> selectedRuleRow() const override { return ruleRow; }
    void clearNewGroupFields() override { cleared = true; }
    std::vector<std::string> groups;
    std::optional<std::string> selected;
    std::optional<int> ruleRow;
    bool cleared = false;
};

TEST_F(AliyunPageTest, SecurityGroupsByNameWithInboundAndOutboundRules) {
    ecs->setAnswer("DescribeSecurityGroups",
                   Answer::json(R"({"SecurityGroups":{"SecurityGroup":[{"SecurityGroupId":"sg-a","SecurityGroupName":"web"},)"
                                R"({"SecurityGroupId":"sg-b","SecurityGroupName":"web"},{"SecurityGroupId":"sg-c","SecurityGroupName":"db"}]},"TotalCount":3})"));
    ecs->setAnswer("DescribeSecurityGroupAttribute",
                   Answer::json(R"({"Permissions":{"Permission":[{"Direction":"ingress","SourceCidrIp":"0.0.0.0/0","DestCidrIp":"x",)"
                                R"("PortRange":"22/22","IpProtocol":"tcp"},{"Direction":"egress","SourceCidrIp":"y","DestCidrIp":"10.0.0.0/8","PortRange":"80/80"}]}})"));
    loadPage(configured());
    FakeGroupsView groupsView;
    auto groups = AliyunSecurityGroups::make(&groupsView);
    groups->delegate = page;
    groups->viewDidLoad();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return groups->progressCount() == 0 && groups->numberOfRows() == 2; }));
    EXPECT_EQ(groupsView.groups, (std::vector<std::string>{"web", "web", "db"}));
    EXPECT_EQ(groupsView.selected, "web");
    EXPECT_EQ(ecs->requests("DescribeSecurityGroupAttribute").back().parameter("SecurityGroupId"), "sg-a");
    EXPECT_EQ(groups->cellText(0, "IP"), "0.0.0.0/0");
    EXPECT_EQ(groups->cellText(0, "Direction"), "Inbound");
    EXPECT_EQ(groups->cellText(1, "IP"), "10.0.0.0/8");
    EXPECT_EQ(groups->cellText(1, "Direction"), "Outbound");
    EXPECT_EQ(groups->cellText(1, "PortRange"), "80/80");

    AliyunSecurityGroups::NewRule rule{"tcp", "Outbound", "accept", "internet", "10.1.0.0/16", "8080/8080", "5"};
    groups->actionNewRule(rule);
    rule.direction = "Inbound";
    groups->actionNewRule(rule);
    rule.portRange = "";
    groups->actionNewRule(rule);  // nothing sent
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return groups->progressCount() == 0; }));
    TestSupport::drainMainQueue();
    ASSERT_EQ(count("AuthorizeSecurityGroupEgress"), 1u);
    ASSERT_EQ(count("AuthorizeSecurityGroup"), 1u);
    const auto egress = ecs->requests("AuthorizeSecurityGroupEgress")[0];
    EXPECT_EQ(egress.parameter("SecurityGroupId"), "sg-a");  // the first group of that name
    EXPECT_EQ(egress.parameter("DestCidrIp"), "10.1.0.0/16");
    EXPECT_EQ(ecs->requests("AuthorizeSecurityGroup")[0].parameter("SourceCidrIp"), "10.1.0.0/16");

    groupsView.answer = false;
    groups->actionDeleteGroup();
    EXPECT_EQ(count("DeleteSecurityGroup"), 0u);
    groupsView.answer = true;
    groups->actionDeleteGroup();
    groups->actionNewGroup("web", "dup");  // a listed name: nothing
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return groups->progressCount() == 0; }));
    ASSERT_EQ(count("DeleteSecurityGroup"), 1u);
    EXPECT_EQ(ecs->requests("DeleteSecurityGroup")[0].parameter("SecurityGroupId"), "sg-a");
    EXPECT_EQ(count("CreateSecurityGroup"), 0u);
    EXPECT_FALSE(groupsView.cleared);
    groups->detach();
}

class FakeNewInstanceView : public AliyunNewInstance::View, public FakeDialogView {
public:
    void setInstanceTypes(const std::vector<std::string>& t) override { types = t; }
    void setBandwidths(const std::string& in, const std::string& out) override { bandwidths = in + "/" + out; }
    void setStatus(const std::string& text) override { statuses.push_back(text); }
    void setCreateEnabled(bool enabled) override { createEnabled = enabled; }
    std::vector<std::string> types;
    std::string bandwidths;
    std::vector<std::string> statuses;
    bool createEnabled = false;
};

class NewInstanceTest : public AliyunPageTest {
protected:
    void SetUp() override {
        AliyunPageTest::SetUp();
        if (IsSkipped())
            return;
        ecs->setAnswer("DescribeVSwitches",
                       Answer::json(R"({"VSwitches":{"VSwitch":[{"VSwitchId":"vsw-1","VpcId":"vpc-1"},{"VSwitchId":"vsw-2"}]}})"));
        ecs->setAnswer("CreateSecurityGroup", Answer::json(R"({"SecurityGroupId":"sg-new"})"));
        ecs->setAnswer("CreateInstance", Answer::json(R"({"InstanceId":"i-new"})"));
        loadPage(configured());
    }
    std::shared_ptr<AliyunNewInstance> open() {
        auto dialog = AliyunNewInstance::make(&dialogView);
        dialog->delegate = page;
        dialog->viewDidLoad();
        if (!dialogView.dismissed) {
            EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return dialog->progressLocks() == 0; }));
        }
        return dialog;
    }
    AliyunNewInstance::Input input() const { return {"web-1", "", 0, "ecs.n4.small", "1", "1"}; }
    void waitChain(const std::shared_ptr<AliyunNewInstance>& dialog) {
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return dialog->progressLocks() == 0 && dialog->progressCount() == 0; }));
        TestSupport::waitUntil([] { return false; }, std::chrono::milliseconds(200));
        TestSupport::drainMainQueue();
    }
    TestSupport::ScopedSetting image{"aliyun.image.cn-hangzhou", "m-prepared"};
    FakeNewInstanceView dialogView;
};

TEST_F(NewInstanceTest, ValidationTable) {
    auto dialog = open();
    EXPECT_EQ(dialogView.bandwidths, "1/1");
    EXPECT_EQ(dialogView.types.size(), 8u);
    EXPECT_EQ(dialogView.statuses.back(), "vswtiches loaded");
    struct Row {
        const char* name;
        std::function<void(AliyunNewInstance::Input&)> change;
        std::string expected;  // "" when accepted
    };
    const std::vector<Row> rows = {
        {"bandwidth 0", [](auto& i) { i.bandwidthIn = "0"; }, "Please validate all parameters"},
        {"bandwidth 201", [](auto& i) { i.bandwidthOut = "201"; }, "Please validate all parameters"},
        {"bandwidth 12a", [](auto& i) { i.bandwidthIn = "12a"; }, "Please validate all parameters"},
        {"bandwidth empty", [](auto& i) { i.bandwidthIn = ""; }, "Please validate all parameters"},
        {"no VSwitch", [](auto& i) { i.switchRow.reset(); }, "Please validate all parameters"},
        {"no name", [](auto& i) { i.name = ""; }, "Please validate all parameters"},
        {"no VpcId", [](auto& i) { i.switchRow = 1; }, "Please input a valid VSwitchId"},
        {"bandwidths 200 and 1", [](auto& i) { i.bandwidthIn = "200"; }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        dialogView.messages.clear();
        AliyunNewInstance::Input given = input();
        row.change(given);
        dialog->performCreation(given);
        EXPECT_EQ(dialogView.messages, row.expected.empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{row.expected});
    }
    waitChain(dialog);
    ASSERT_EQ(count("CreateSecurityGroup"), 1u);
    EXPECT_EQ(ecs->requests("CreateSecurityGroup")[0].parameter("VpcId"), "vpc-1");
    ASSERT_EQ(count("AuthorizeSecurityGroup"), 1u);
    EXPECT_EQ(ecs->requests("AuthorizeSecurityGroup")[0].parameter("PortRange"), "22/22");
    ASSERT_EQ(count("CreateInstance"), 1u);
    const auto create = ecs->requests("CreateInstance")[0];
    EXPECT_EQ(create.parameter("ImageId"), "m-prepared");
    EXPECT_EQ(create.parameter("InternetMaxBandwidthIn"), "200");
    EXPECT_EQ(create.parameter("VSwitchId"), "vsw-1");
    EXPECT_EQ(create.parameter("SecurityGroupId"), "sg-new");
    EXPECT_FALSE(create.has("Password"));
    EXPECT_EQ(dialogView.statuses.back(), "Instance: i-new");
    EXPECT_TRUE(dialogView.dismissed);
    const size_t listings = count("DescribeInstances");
    dialog->viewWillDisappear();
    settle();
    EXPECT_EQ(count("DescribeInstances"), listings + 1);
}

TEST_F(NewInstanceTest, RefusedRuleDeletesTheGroupAndCancelStopsTheChain) {
    ecs->setAnswer("AuthorizeSecurityGroup", Answer::error(403, "Forbidden", "no rule"));
    auto dialog = open();
    dialog->performCreation(input());
    waitChain(dialog);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return count("DeleteSecurityGroup") == 1; }));
    TestSupport::drainMainQueueUntil([&] { return dialogView.statuses.back().find("deleted") != std::string::npos; });
    EXPECT_EQ(ecs->requests("DeleteSecurityGroup")[0].parameter("SecurityGroupId"), "sg-new");
    EXPECT_EQ(count("CreateInstance"), 0u);
    EXPECT_NE(dialogView.statuses.back().find("sg-new was deleted"), std::string::npos) << dialogView.statuses.back();
    EXPECT_TRUE(dialogView.createEnabled);

    // Cancel while the group is being made: no rule, no instance, the group goes.
    ecs->setAnswer("AuthorizeSecurityGroup", Answer::json(R"({"RequestId":"R"})"));
    FakeNewInstanceView second;
    auto other = AliyunNewInstance::make(&second);
    other->delegate = page;
    other->viewDidLoad();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return other->progressLocks() == 0; }));
    other->performCreation(input());
    other->performCancel();
    other->detach();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return count("DeleteSecurityGroup") == 2; }));
    TestSupport::drainMainQueue();
    EXPECT_EQ(count("AuthorizeSecurityGroup"), 1u);
    EXPECT_EQ(count("CreateInstance"), 0u);
}

TEST_F(NewInstanceTest, RegionWithoutImageSaysWhichSetting) {
    TestSupport::ScopedSetting none("aliyun.image.cn-hangzhou", "");
    open();
    EXPECT_TRUE(dialogView.dismissed);
    ASSERT_EQ(dialogView.messages.size(), 1u);
    EXPECT_NE(dialogView.messages[0].find("\"aliyun.image.cn-hangzhou\" " + Settings::whereToSet() + "."),
              std::string::npos)
        << "the settings file is named: " << dialogView.messages[0];
    EXPECT_EQ(count("DescribeVSwitches"), 0u);
}

class FakePairsView : public AliyunKeyPairManager::View, public FakeDialogView {
public:
    void setTitles(const std::string& t, const std::string& p) override { title = t + " | " + p; }
    std::string typedName() const override { return {}; }
    void clearName() override {}
    void setListNote(const std::string& n) override { note = n; }
    std::optional<std::string> offerSaveAs(const std::string& problem) override {
        problems.push_back(problem);
        return std::nullopt;
    }
    std::string title;
    std::string note;
    std::vector<std::string> problems;
};

// The key-pair dialog after its region's listing: a listing that failed
// leaves no silent empty list, and one that worked says nothing more.
TEST_F(AliyunPageTest, KeyPairsDialogSaysWhyItsListIsEmpty) {
    struct Row {
        const char* name;
        const char* region;
        Answer answer;
        int rows;
        std::string note;  // the start of the note, "" for none
    };
    const std::vector<Row> rows = {
        {"refused", "eu-central-1", Answer::error(403, "Forbidden", "not allowed"), 0,
         "No key pairs are shown: the key pairs of eu-central-1 could not be listed. "},
        {"no network", "us-west-1", Answer::close(), 0,
         "No key pairs are shown: the key pairs of us-west-1 could not be listed. "},
        {"listed", "ap-south-1",
         Answer::json(R"({"KeyPairs":{"KeyPair":[{"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b"}]},)"
                      R"("TotalCount":1})"),
         1, ""},
    };
    loadPage(configured());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ecs->setAnswer("DescribeKeyPairs", row.answer);
        page->updateByRegionWithRegionId(row.region);
        settle();
        FakePairsView pairsView;
        auto pairs = AliyunKeyPairManager::make(&pairsView);
        pairs->delegate = page;
        pairs->viewDidLoad();
        EXPECT_EQ(pairs->numberOfRows(), row.rows);
        if (row.note.empty()) {
            EXPECT_EQ(pairsView.note, "");
        } else {
            EXPECT_EQ(pairsView.note.substr(0, row.note.size()), row.note) << pairsView.note;
            EXPECT_GT(pairsView.note.size(), row.note.size()) << "the failure itself is told";
        }
    }
    // A later listing that fails keeps the listed pairs and says they may be old.
    ecs->setAnswer("DescribeKeyPairs", Answer::close());
    page->updateCredentials();
    settle();
    FakePairsView pairsView;
    auto pairs = AliyunKeyPairManager::make(&pairsView);
    pairs->delegate = page;
    pairs->viewDidLoad();
    EXPECT_EQ(pairs->numberOfRows(), 1);
    EXPECT_EQ(pairsView.note.rfind("The list may be out of date: the key pairs of ap-south-1 could not be listed. ", 0),
              0u)
        << pairsView.note;
}

TEST_F(AliyunPageTest, KeyPairCreatedSavedAndARefusedDeleteKeepsTheFile) {
    ecs->setAnswer("CreateKeyPair", Answer::json(R"({"KeyPairName":"deploy2","KeyPairFingerPrint":"aa:bb",)"
                                                 R"("PrivateKeyBody":"-----BEGIN RSA PRIVATE KEY-----\nX\n"})"));
    loadPage(configured());
    FakePairsView pairsView;
    auto pairs = AliyunKeyPairManager::make(&pairsView);
    pairs->delegate = page;
    pairs->viewDidLoad();
    EXPECT_EQ(pairsView.title, "Key Pairs in cn-hangzhou | a unique name in cn-hangzhou");
    pairs->addNewKey("../evil");
    EXPECT_EQ(pairsView.messages.size(), 1u);
    pairs->addNewKey("deploy2");
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return pairs->progressCount() == 0 && pairs->numberOfRows() == 1; }));
    const std::string pem = home.path() + "/.ssh/deploy2.aa:bb.pem";
    EXPECT_EQ(TestSupport::readFile(pem), "-----BEGIN RSA PRIVATE KEY-----\nX\n");
    struct stat info {};
    ASSERT_EQ(::stat(pem.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(page->profile()->keypair->name, "deploy2");
    EXPECT_EQ(view.pairs.selected, "deploy2");
    EXPECT_EQ(pairs->cellText(0, "KeyPairFingerPrint"), "aa:bb");
    EXPECT_EQ(pairs->cellText(0, "PrivateKeyBody"), "");
    EXPECT_TRUE(pairsView.problems.empty());
    // A name already listed, or none, is answered, and nothing is asked of
    // the service.
    const size_t creates = count("CreateKeyPair");
    ASSERT_EQ(pairsView.messages.size(), 1u);
    pairs->addNewKey("deploy2");
    pairs->addNewKey("");
    EXPECT_EQ(pairsView.messages, (std::vector<std::string>{pairsView.messages[0],
                                                            "A key pair named \"deploy2\" exists already in cn-hangzhou.",
                                                            "Type a name for the new key pair first."}));
    EXPECT_EQ(count("CreateKeyPair"), creates);
    EXPECT_EQ(pairs->numberOfRows(), 1);

    ecs->setAnswer("DeleteKeyPairs", Answer::error(400, "DependencyViolation", "in use"));
    pairs->deleteKey(0);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return pairs->progressCount() == 0 && pairsView.messages.size() == 4; }));
    EXPECT_EQ(pairs->numberOfRows(), 1);
    EXPECT_TRUE(page->profile()->keypair);
    EXPECT_EQ(TestSupport::readFile(pem), "-----BEGIN RSA PRIVATE KEY-----\nX\n");

    ecs->setAnswer("DeleteKeyPairs", Answer::json(R"({"RequestId":"R"})"));
    pairs->deleteKey(0);
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return pairs->numberOfRows() == 0; }));
    EXPECT_FALSE(page->profile()->keypair);
    EXPECT_EQ(::access(pem.c_str(), F_OK), -1);
    pairs->detach();
}

// ---- from an empty deployment to a deployed project ----------------------------------------------

TEST_F(AliyunPageTest, EndToEndFromAnEmptyDeploymentToADeployedProject) {
    TestSupport::LoopbackSshd sshd(home.path());
    if (!sshd.running())
        GTEST_SKIP() << "no loopback sshd: " << sshd.unavailableReason();
    // A PEM key pair as the service makes it; its public half may log in as root.
    TestSupport::TemporaryFolder keys;
    const std::string made = keys.file("made");
    ASSERT_EQ(std::system(("ssh-keygen -q -m PEM -t rsa -b 2048 -N '' -f '" + made + "' >/dev/null").c_str()), 0);
    const std::string body = TestSupport::readFile(made);
    ASSERT_EQ(body.rfind("-----BEGIN RSA PRIVATE KEY-----", 0), 0u);
    const std::string authorized = sshd.root() + "/root/.ssh/authorized_keys";
    TestSupport::writeFile(authorized, TestSupport::readFile(authorized) + TestSupport::readFile(made + ".pub"), 0600);
    sshd.routeHost("198.51.100.7");
    ASSERT_EQ(::unlink((home.path() + "/secrets.json").c_str()), 0);  // start with an empty store

    ecs->setAnswer("CreateKeyPair", Answer::json(R"({"KeyPairName":"deploy","KeyPairFingerPrint":"1a:2b","PrivateKeyBody":)" +
                                                 TarveloLib::jsonText(body) + "}"));
    ecs->setAnswer("DescribeKeyPairs", Answer::json(R"({"KeyPairs":{"KeyPair":[]},"TotalCount":0})"));
    ecs->setAnswer("DescribeInstances",
                   Answer::json(R"({"Instances":{"Instance":[)" + instance("i-a", "Running", "203.0.113.9") +
                                R"(]},"TotalCount":2,"PageSize":1,"PageNumber":1})"),
                   1);
    ecs->setAnswer("DescribeInstances",
                   Answer::json(R"({"Instances":{"Instance":[)" + instance("i-web", "Running", "198.51.100.7", "sg-web") +
                                R"(]},"TotalCount":2,"PageSize":1,"PageNumber":2})"),
                   2);

    loadPage("{}");
    // The access key.
    FakeKeysView keysView;
    auto keyManager = AliyunAccessKeyManager::make(&keysView);
    keyManager->delegate = page;
    ASSERT_TRUE(keyManager->addNewKey(kKeyId, kSecret));
    keyManager->detach();
    // The region: key pairs, then the two-page listing.
    page->updateByRegionWithRegionId("cn-hangzhou");
    settle();
    // The key pair.
    FakePairsView pairsView;
    auto pairManager = AliyunKeyPairManager::make(&pairsView);
    pairManager->delegate = page;
    pairManager->viewDidLoad();
    pairManager->addNewKey("deploy");
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return pairManager->numberOfRows() == 1; }));
    pairManager->detach();
    ASSERT_EQ(page->numberOfRows(), 2);
    ASSERT_EQ(page->cellText(1, "instance.ip"), "198.51.100.7");
    page->setTarget(1, true);
    const JSONObject info = page->save();
    ASSERT_TRUE(TestSupport::waitUntil([&] { return store().lookup(AliyunSecrets::kind, kKeyId).has_value(); }));
    TestSupport::drainMainQueue();
    const std::string stored = TarveloLib::jsonText(info);
    EXPECT_EQ(stored.find(kSecret), std::string::npos) << stored;
    EXPECT_EQ(stored.find("PRIVATE KEY"), std::string::npos) << stored;
    struct stat mode {};
    ASSERT_EQ(::stat((home.path() + "/secrets.json").c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);

    // Deploy the project with the saved settings; only the created key can log in.
    ASSERT_EQ(::unlink(sshd.clientKey().c_str()), 0);
    TestSupport::TemporaryFolder projectFolder;
    const std::string root = projectFolder.file("Shop");
    TestSupport::writeFile(root + "/.build_lin/release/Shop", "#!/bin/sh\necho shop\n", 0755);
    ProjectSnapshot project;
    project.folder = root;
    project.name = "Shop";
    project.toolChain = "4.2.1";
    project.deploymentPortsText = "8080";
    DeploymentSnapshot deployment;
    deployment.type = "aliyun ecs";
    deployment.name = "Shop on ECS";
    deployment.info = info;
    // The owner id an earlier run kept: the snapshot has no store to keep a
    // new one in.
    deployment.info.set("stack-owner", TarveloLib::JSONValue("5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b"));
    AliyunDeployerOfProjects deployer([root](const std::string&, ToolChainVersion toolChain) -> std::unique_ptr<SwiftPackage> {
        auto package = std::make_unique<Swift4Package>();
        package->setFolderPath(root);
        package->setName("Shop");
        package->setToolChain(toolChain);
        return package;
    });
    const TestSupport::TaskRun run = TestSupport::runTask(
        "Aliyun End To End", root,
        [&](const std::string& name, const std::string& prefix) {
            if (deployer.deploy(project, deployment, name, prefix))
                BackgroundTask::reportFinished(TaskResult::success(), name, prefix);
        },
        std::chrono::seconds(180));
    ASSERT_TRUE(run.finished) << run.text;
    ASSERT_FALSE(run.failed) << run.text << sshd.serverLog();
    const auto rules = ecs->requests("AuthorizeSecurityGroup");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].refusal, "");
    EXPECT_EQ(rules[0].parameter("SecurityGroupId"), "sg-web");
    EXPECT_EQ(rules[0].parameter("PortRange"), "8080/8080");
    EXPECT_TRUE(run.hasLine("deployment 8080/8080 applied")) << run.text;
    EXPECT_EQ(TestSupport::readFile(sshd.root() + "/tarvelo-deployed/shop/Shop"), "#!/bin/sh\necho shop\n");
    bool restarted = false;
    for (const std::string& line : sshd.standinLog())
        restarted = restarted || line == "systemctl restart shop.service";
    EXPECT_TRUE(restarted);
}

} // namespace

int main(int argc, char** argv) {
    Tarvelo::TestSupport::enterPrivateNamespaces();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
