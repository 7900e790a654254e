// The availability checks of the items: without an id no AWS command runs;
// with one, the real `aws` tool waits against moto_server on loopback (in a
// private network namespace; skipped, saying why, where that cannot be).
#include "cloudformation/items/CloudFormationElastiCache.h"
#include "cloudformation/items/CloudFormationInstance.h"
#include "cloudformation/items/CloudFormationRDS.h"

#include "support/MotoServer.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONReader.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TestSupport::MotoServer;
using TestSupport::TestHome;

namespace {

// The checks here need only a named credential; every other field keeps its default.
AWS::EC2Credential credentialNamed(const std::string& name) {
    AWS::EC2Credential credential;
    credential.name = name;
    return credential;
}

JSONObject object(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

// Reads the promise's result through waitResult(0); an empty optional is counted as false.
bool resultOf(const TarveloThread::Promise<bool>::Pointer& promise) {
    std::optional<bool> result = promise->waitResult(0);
    return result.value_or(false);
}

// Builds distinct names from the stem, the process id and a counter. For example, "redis" on the
// second call in process 4242 gives "redis4242x2". The atomic counter keeps names from repeating
// within a process.
std::string unique(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + std::to_string(::getpid()) + "x" + std::to_string(++counter);
}

// The items of every kind, made from the same data.
std::vector<std::unique_ptr<CloudFormationResourceItem>> itemsOf(const std::string& data) {
    // Each item gets its own parsed copy of the data. The order (ElastiCache Redis, RDS Postgres,
    // RDS MySQL, instance) is the order the failed-wait test expects the calls in.
    std::vector<std::unique_ptr<CloudFormationResourceItem>> items;
    items.push_back(std::make_unique<CloudFormationElastiCacheRedisItem>(object(data)));
    items.push_back(std::make_unique<CloudFormationRDSPostgresItem>(object(data)));
    items.push_back(std::make_unique<CloudFormationRDSMySQLItem>(object(data)));
    items.push_back(std::make_unique<CloudFormationInstanceItem>(object(data)));
    return items;
}

TEST(StatusCheck, WithoutAnIdAnswersFalseAndRunsNoCommand) {
    TestHome home;
    // installStandin puts a recording "aws" command in the test home, answering "{}". The test
    // later requires that it recorded nothing.
    home.installStandin("aws");
    home.setStandinAnswer("aws", "{}");
    struct Case {
        const char* name;
        const char* data;
    };
    // Every case sets "id" and "InstanceId" alike, so each kind of item meets the same condition.
    // "No ID" is the text an undeployed instance shows.
    const Case cases[] = {
        {"no id", R"({"name":"a"})"},
        {"id not a text", R"({"id":5,"InstanceId":5})"},
        {"empty id", R"({"id":"","InstanceId":""})"},
        {"instance placeholder", R"({"InstanceId":"No ID"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& item : itemsOf(c.data))
            EXPECT_FALSE(resultOf(item->checkStatus("us-west-2", credentialNamed("p"))));
    }
    // Four cases times four items gives sixteen checks, and none of them may have invoked the
    // tool.
    EXPECT_TRUE(home.standinCalls("aws").empty());
}

TEST(StatusCheck, AFailedWaitAnswersFalse) {
    TestHome home;
    home.installStandin("aws");
    // Every call answers with no output, the waiter's error text and exit status 255.
    home.setStandinAnswer("aws", "", "Waiter failed: Max attempts exceeded", 255);
    for (const auto& item : itemsOf(R"({"id":"x1","InstanceId":"i-1"})"))
        EXPECT_FALSE(resultOf(item->checkStatus("us-west-2", credentialNamed("p"))));
    auto calls = home.standinCalls("aws");
    // Exactly one call per item, in itemsOf's order; the first argument names the AWS service each
    // item queries.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].arguments.at(0), "elasticache");
    EXPECT_EQ(calls[1].arguments.at(0), "rds");
    EXPECT_EQ(calls[2].arguments.at(0), "rds");
    EXPECT_EQ(calls[3].arguments.at(0), "ec2");
}

struct MotoStatusTest : ::testing::Test {
    TestHome home;
    const AWS::EC2Credential moto = credentialNamed("moto");
    // Raises "aws.wait.timeLimit" to 120 for the real waits against the server.
    TestSupport::ScopedSetting limit{"aws.wait.timeLimit", "120"};

    // The test skips, giving the reason, when the server cannot run. Otherwise the shared server
    // prepares this test's home before any command runs.
    void SetUp() override {
        if (std::string reason = MotoServer::unavailableReason(); !reason.empty())
            GTEST_SKIP() << reason;
        MotoServer::shared().prepareHome(home);
    }
    // Runs the real aws tool with the words, the "moto" credential and the region, and parses its
    // standard output as JSON.
    JSONValue ask(std::vector<std::string> words, const std::string& region) {
        return TarveloLib::parseJSON(AWS::runTool(AWS::callArguments(std::move(words), moto, region)));
    }
};

TEST_F(MotoStatusTest, DeployedResourcesAreAvailable) {
    const std::string region = "us-west-2";

    const std::string cluster = unique("redis");
    ask({"elasticache", "create-cache-cluster", "--cache-cluster-id", cluster, "--engine", "redis",
         "--cache-node-type", "cache.t3.micro", "--num-cache-nodes", "1"},
        region);
    CloudFormationElastiCacheRedisItem redis(object(R"({"type":"elastiCacheRedis","name":"s"})"));
    redis.setId(cluster);
    EXPECT_TRUE(resultOf(redis.checkStatus(region, moto)));

    const std::string database = unique("db");
    ask({"rds", "create-db-instance", "--db-instance-identifier", database, "--db-instance-class", "db.t3.micro",
         "--engine", "postgres", "--master-username", "admin", "--master-user-password", "password1",
         "--allocated-storage", "5"},
        region);
    CloudFormationRDSPostgresItem postgres(object(R"({"type":"rdsPostgres","name":"d"})"));
    postgres.setId(database);
    EXPECT_TRUE(resultOf(postgres.checkStatus(region, moto)));

    // The first image the server lists serves as the launch image. The assertion guards the
    // dereferences that follow.
    JSONValue images = ask({"ec2", "describe-images"}, region);
    const JSONValue* list = images.find("Images");
    ASSERT_TRUE(list != nullptr && list->asArray() != nullptr && !list->asArray()->empty());
    std::string imageId = *list->asArray()->front().find("ImageId")->asString();
    JSONValue launched =
        ask({"ec2", "run-instances", "--image-id", imageId, "--instance-type", "t2.micro", "--count", "1"}, region);
    std::string instanceId = *launched.find("Instances")->asArray()->front().find("InstanceId")->asString();
    // An EC2Instance built from only a name and an id is enough for the static instance check.
    AWS::EC2Instance instance(JSONObject{{"InstanceName", "web"}, {"InstanceId", instanceId}});
    EXPECT_TRUE(resultOf(CloudFormationInstance::checkStatus(instance, region, moto)));

    // Ids that name nothing deployed.
    redis.setId(unique("gone"));
    EXPECT_FALSE(resultOf(redis.checkStatus(region, moto)));
    postgres.setId(unique("gone"));
    EXPECT_FALSE(resultOf(postgres.checkStatus(region, moto)));
}

} // namespace

int main(int argc, char** argv) {
    // Entered before Google Test starts, so every test in this program runs inside the private
    // network.
    Tarvelo::TestSupport::enterPrivateNetwork();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
