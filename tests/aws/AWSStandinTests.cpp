// The call form and the failure styles of every AWS operation, against the
// recording `aws` stand-in: exact argument lists, what each operation does
// with the tool's answers and failures, and the waits with a fake clock.
#include "AWSTestSupport.h"

#include "aws/AWSEC2Lookup.h"
#include "platform/Settings.h"

#include "tasks/ShellCommand.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/TarveloError.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <functional>
#include <thread>

using namespace Tarvelo;
using namespace Tarvelo::AWSTestSupport;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::TarveloError;
using TestSupport::TestHome;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Args = std::vector<std::string>;

namespace {

const std::string kRegion = "eu-west-1";
const AWS::EC2Credential kCredential = credentialNamed("work");
const Args kTail = {"--profile", "work", "--region", "eu-west-1"};

Args withTail(Args words) {
    words.insert(words.end(), kTail.begin(), kTail.end());
    return words;
}

JSONObject object(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

struct AWSStandinTest : ::testing::Test {
    TestHome home;
    TestSupport::ScopedManualMainQueue mainQueue;

    std::vector<Args> awsCalls() const {
        std::vector<Args> calls;
        for (const auto& call : home.standinCalls("aws"))
            calls.push_back(call.arguments);
        return calls;
    }
    Args lastCall() const {
        auto calls = awsCalls();
        return calls.empty() ? Args{} : calls.back();
    }
    void answer(const std::string& first, const std::string& second, const std::string& out,
                const std::string& err = "", int status = 0, int call = 0) {
        setAWSAnswer(home, first, second, out, err, status, call);
    }

    // Begins a task heard by a fresh listener.
    std::shared_ptr<TaskListener> beginTask(const std::string& name) {
        auto listener = std::make_shared<TaskListener>();
        EXPECT_TRUE(BackgroundTask::begin(listener, name));
        return listener;
    }
    void endTask(const std::string& name) {
        BackgroundTask::reportFinished(TaskResult::success(), name);
        TestSupport::drainMainQueue();
    }
};

} // namespace

TEST_F(AWSStandinTest, EveryOperationPassesItsWordsInOrderThenProfileAndRegion) {
    AWS::EC2Image image(object(R"({"ImageId": "ami-1"})"));
    struct Case {
        const char* name;
        std::function<void()> call;
        Args words;
    };
    const std::vector<Case> cases = {
        {"launch, dry run, two groups",
         [&] { AWS::runInstances(kRegion, kCredential, image, "t2.micro", "subnet-1", 2, {"sg-1", "sg-2"}, std::nullopt, true); },
         {"ec2", "run-instances", "--dry-run", "--security-group-ids", "sg-1", "sg-2", "--image-id", "ami-1",
          "--subnet-id", "subnet-1", "--instance-type", "t2.micro", "--count", "2", "--enable-api-termination"}},
        {"launch with a key name",
         [&] { AWS::runInstances(kRegion, kCredential, image, "t2.micro", "subnet-1", 1, {}, "my key", false); },
         {"ec2", "run-instances", "--key-name", "my key", "--image-id", "ami-1", "--subnet-id", "subnet-1",
          "--instance-type", "t2.micro", "--count", "1", "--enable-api-termination"}},
        {"launch tagged at the start",
         [&] { AWS::runInstances(kRegion, kCredential, image, "t2.micro", "subnet-1", 1, {}, "k", false, {{"isTarvelo", "1"}}); },
         {"ec2", "run-instances", "--key-name", "k", "--image-id", "ami-1", "--subnet-id", "subnet-1",
          "--instance-type", "t2.micro", "--count", "1", "--enable-api-termination", "--tag-specifications",
          R"([{"ResourceType":"instance","Tags":[{"Key":"isTarvelo","Value":"1"}]}])"}},
        {"tags in their JSON form",
         [&] { AWS::createTags(kRegion, kCredential, {"i-1", "i-2", "i-3"}, "Name", "web, one=x \"q\""); },
         {"ec2", "create-tags", "--resources", "i-1", "i-2", "i-3", "--tags",
          R"([{"Key":"Name","Value":"web, one=x \"q\""}])"}},
        {"security groups", [&] { AWS::describeSecurityGroups(kRegion, kCredential); },
         {"ec2", "describe-security-groups"}},
        {"images with the singular filter",
         [&] { AWS::describeImages(kRegion, kCredential, "Name=name,Values=Tarvelo Deploy Swift 3.0.2"); },
         {"ec2", "describe-images", "--filter", "Name=name,Values=Tarvelo Deploy Swift 3.0.2"}},
        {"key pairs", [&] { AWS::describeKeyPairs(kRegion, kCredential); }, {"ec2", "describe-key-pairs"}},
        {"subnets without a VPC", [&] { AWS::describeSubnets(kRegion, kCredential); }, {"ec2", "describe-subnets"}},
        {"subnets of a VPC", [&] { AWS::describeSubnets(kRegion, kCredential, "vpc-1"); },
         {"ec2", "describe-subnets", "--filters", "Name=vpc-id,Values=vpc-1"}},
        {"instance wait",
         [&] { AWS::waitInstanceRunning(kRegion, kCredential, {AWS::EC2Instance(object(R"({"InstanceId": "i-1"})")),
                                                                AWS::EC2Instance(object(R"({"InstanceId": "i-2"})"))}); },
         {"ec2", "wait", "instance-running", "--instance-ids", "i-1", "i-2"}},
        {"cache cluster wait", [&] { AWS::waitCacheClusterAvailable(kRegion, kCredential, "redis-1"); },
         {"elasticache", "wait", "cache-cluster-available", "--cache-cluster-id", "redis-1"}},
        {"buckets", [&] { AWS::listBuckets(kRegion, kCredential, "t", BackgroundTask::defaultPrefix); }, {"s3", "ls"}},
        {"make bucket", [&] { AWS::makeBucket(kRegion, kCredential, "b-1", "t", BackgroundTask::defaultPrefix, false); },
         {"s3", "mb", "s3://b-1"}},
        {"template", [&] { AWS::getTemplate(kRegion, kCredential, "web stack"); },
         {"cloudformation", "get-template", "--stack-name", "web stack"}},
        {"copy with blanks",
         [&] { AWS::copyToS3(kRegion, kCredential, "/tmp/my file.json", "b-1/key one", "t", BackgroundTask::defaultPrefix); },
         {"s3", "cp", "/tmp/my file.json", "s3://b-1/key one"}},
        {"sync leaves out every .DS_Store",
         [&] { AWS::syncToS3(kRegion, kCredential, "/tmp/build", "b-1/products", "t", BackgroundTask::defaultPrefix); },
         {"s3", "sync", "/tmp/build", "s3://b-1/products", "--exclude", "*.DS_Store"}},
        {"create stack with a parameter in its JSON form",
         [&] { AWS::createStack(kRegion, kCredential, "web", "https://b/t.json", {{"KeyName", "my key, with comma"}},
                                "t", BackgroundTask::defaultPrefix); },
         {"cloudformation", "create-stack", "--capabilities", "CAPABILITY_IAM", "--stack-name", "web",
          "--template-url", "https://b/t.json", "--parameters", "<parameter file>"}},
        {"update stack without parameters",
         [&] { AWS::updateStack(kRegion, kCredential, "web", "https://b/t.json", {}, "t", BackgroundTask::defaultPrefix); },
         {"cloudformation", "update-stack", "--capabilities", "CAPABILITY_IAM", "--stack-name", "web",
          "--template-url", "https://b/t.json"}},
        {"describe stack", [&] { AWS::describeStack(kRegion, kCredential, "web"); },
         {"cloudformation", "describe-stacks", "--stack-name", "web"}},
        {"delete stack", [&] { AWS::deleteStack(kRegion, kCredential, "web"); },
         {"cloudformation", "delete-stack", "--stack-name", "web"}},
        {"VPCs", [&] { AWS::describeVPCs(kRegion, kCredential); }, {"ec2", "describe-vpcs"}},
        {"one VPC", [&] { AWS::describeVPCs(kRegion, kCredential, "vpc-1"); },
         {"ec2", "describe-vpcs", "--vpc-ids", "vpc-1"}},
        {"empty VPC id still passed", [&] { AWS::describeVPCs(kRegion, kCredential, ""); },
         {"ec2", "describe-vpcs", "--vpc-ids", ""}},
        {"gateways", [&] { AWS::describeInternetGateways(kRegion, kCredential, "vpc-1"); },
         {"ec2", "describe-internet-gateways", "--filters", "Name=attachment.vpc-id,Values=vpc-1"}},
        {"route tables", [&] { AWS::describeRouteTables(kRegion, kCredential, "vpc-1"); },
         {"ec2", "describe-route-tables", "--filters", "Name=vpc-id,Values=vpc-1"}},
        {"network ACLs with an empty id", [&] { AWS::describeNetworkAcls(kRegion, kCredential, ""); },
         {"ec2", "describe-network-acls", "--filters", "Name=vpc-id,Values="}},
        {"network ACLs without an id", [&] { AWS::describeNetworkAcls(kRegion, kCredential); },
         {"ec2", "describe-network-acls"}},
        {"zones", [&] { AWS::describeAvailabilityZones(kRegion, kCredential); },
         {"ec2", "describe-availability-zones"}},
        {"addresses", [&] { AWS::describeAddresses(kRegion, kCredential); },
         {"ec2", "describe-addresses", "--filters", "Name=domain,Values=vpc"}},
        {"certificates", [&] { AWS::listCertificates(kRegion, kCredential); }, {"acm", "list-certificates"}},
        {"database wait", [&] { AWS::waitDBInstanceAvailable(kRegion, kCredential, "db-1"); },
         {"rds", "wait", "db-instance-available", "--db-instance-identifier", "db-1"}},
        {"create key pair", [&] { AWS::createKeyPair(kRegion, kCredential, "my key"); },
         {"ec2", "create-key-pair", "--key-name", "my key"}},
        {"import key pair, lines kept",
         [&] { AWS::importKeyPair(kRegion, kCredential, "mine", "ssh-rsa AAAA\nBBBB me@host\n"); },
         {"ec2", "import-key-pair", "--key-name", "mine", "--public-key-material", "ssh-rsa AAAA\nBBBB me@host\n"}},
    };
    // The tool answers "{}" to everything but the stack commands, which need
    // their id (an answer without one is a failure there).
    answer("cloudformation", "create-stack", R"({"StackId": "arn:stack/web"})");
    answer("cloudformation", "update-stack", R"({"StackId": "arn:stack/web"})");
    BackgroundTask::begin(nullptr, "t");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = awsCalls().size();
        try {
            c.call();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "threw " << error.what();
        }
        ASSERT_EQ(awsCalls().size(), before + 1);
        // Stack parameters travel in a private file that is gone after the
        // call, named relative to the folder the tool runs in (the tool
        // would expand "~" and "$" in a full path).
        std::vector<std::string> call = lastCall();
        const std::filesystem::path folder(home.standinCalls("aws").back().workingFolder);
        for (std::string& word : call) {
            if (word.rfind("file://", 0) == 0) {
                // In a private folder of its own (never a fixed /tmp name),
                // gone with its folder after the call.
                EXPECT_EQ(word, "file://parameters.json");
                EXPECT_EQ(folder.filename().string().rfind("QV-parameters-", 0), 0u) << folder;
                EXPECT_NE(folder.parent_path(), std::filesystem::path("/tmp")) << folder;
                EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
                word = "<parameter file>";
            }
        }
        EXPECT_THAT(call, ElementsAreArray(withTail(c.words)));
    }
    endTask("t");
}

TEST_F(AWSStandinTest, FailureStylesReachTheCallerTheTaskAndStandardOutputAsEachSays) {
    enum class Style { throwing, quiet, printing, taskReporting };
    struct Case {
        const char* name;
        std::string first, second;
        Style style;
        // Runs the operation; answers the outcome's error text, or throws.
        std::function<std::string(const std::string& task)> call;
    };
    AWS::EC2Image image(object(R"({"ImageId": "ami-1"})"));
    const std::vector<Case> cases = {
        {"launch", "ec2", "run-instances", Style::throwing,
         [&](const std::string&) {
             AWS::runInstances(kRegion, kCredential, image, "t2.micro", "s", 1, {}, std::nullopt, false);
             return std::string();
         }},
        {"certificates", "acm", "list-certificates", Style::throwing,
         [&](const std::string&) {
             AWS::listCertificates(kRegion, kCredential);
             return std::string();
         }},
        {"security groups", "ec2", "describe-security-groups", Style::quiet,
         [&](const std::string&) { return AWS::describeSecurityGroups(kRegion, kCredential).errorText(); }},
        {"VPCs", "ec2", "describe-vpcs", Style::quiet,
         [&](const std::string&) { return AWS::describeVPCs(kRegion, kCredential).errorText(); }},
        {"describe stack", "cloudformation", "describe-stacks", Style::quiet,
         [&](const std::string&) { return AWS::describeStack(kRegion, kCredential, "web").errorText(); }},
        {"images", "ec2", "describe-images", Style::printing,
         [&](const std::string&) { return AWS::describeImages(kRegion, kCredential, "f").errorText(); }},
        {"instances", "ec2", "describe-instances", Style::printing,
         [&](const std::string&) { return AWS::describeInstances(kRegion, kCredential, "isTarvelo").errorText(); }},
        {"buckets", "s3", "ls", Style::taskReporting,
         [&](const std::string& task) {
             return AWS::listBuckets(kRegion, kCredential, task, BackgroundTask::defaultPrefix).errorText();
         }},
        {"copy", "s3", "cp", Style::taskReporting,
         [&](const std::string& task) {
             return AWS::copyToS3(kRegion, kCredential, "/f", "b/k", task, BackgroundTask::defaultPrefix).errorText();
         }},
        {"update stack", "cloudformation", "update-stack", Style::taskReporting,
         [&](const std::string& task) {
             return AWS::updateStack(kRegion, kCredential, "web", "u", {}, task, BackgroundTask::defaultPrefix)
                 .errorText();
         }},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer(c.first, c.second, "", "An error occurred (AuthFailure) when calling " + c.second + "\n", 255);
        std::string task = "failure task " + std::to_string(++n);
        auto listener = beginTask(task);
        ::testing::internal::CaptureStdout();
        std::string errorText;
        bool threw = false;
        try {
            errorText = c.call(task);
        } catch (const TarveloError& error) {
            threw = true;
            EXPECT_EQ(error.kind(), TarveloError::Kind::systemError);
            EXPECT_EQ(error.code(), 255);
            errorText = error.message();
        }
        std::string printed = ::testing::internal::GetCapturedStdout();
        TestSupport::drainMainQueue();

        EXPECT_EQ(threw, c.style == Style::throwing);
        EXPECT_THAT(errorText, HasSubstr("AuthFailure"));
        bool printsLine = c.style == Style::printing || (c.style == Style::taskReporting && c.second != "update-stack");
        EXPECT_EQ(printed.find("AuthFailure") != std::string::npos, printsLine) << printed;
        bool endsTask = c.style == Style::taskReporting;
        ASSERT_EQ(listener->result().has_value(), endsTask);
        if (endsTask) {
            EXPECT_TRUE(listener->result()->isFailure());
            EXPECT_THAT(listener->result()->errorDescription(), HasSubstr("AuthFailure"));
        } else {
            endTask(task);
        }
        if (c.second == "update-stack") {
            EXPECT_THAT(listener->output(), HasSubstr("AuthFailure"));
        }
    }
}

TEST_F(AWSStandinTest, EmptyOrOtherShapedAnswersGiveEmptyResultsOrFailures) {
    struct Case {
        const char* name;
        std::string answer;
        size_t vpcs;
        bool failed;
    };
    const std::vector<Case> cases = {
        {"two VPCs and a stray number", R"({"Vpcs": [{"VpcId": "vpc-1"}, 7, {"VpcId": "vpc-2"}]})", 2, false},
        {"key missing", R"({"Other": []})", 0, false},
        {"not a list", R"({"Vpcs": {"VpcId": "vpc-1"}})", 0, false},
        {"not an object", "[1, 2]", 0, false},
        {"nothing printed", "", 0, true},
        {"not JSON", "Vpcs: none", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("ec2", "describe-vpcs", c.answer);
        auto vpcs = AWS::describeVPCs(kRegion, kCredential);
        EXPECT_EQ(vpcs.value.size(), c.vpcs);
        EXPECT_EQ(!vpcs.succeeded(), c.failed);
    }
    answer("ec2", "describe-vpcs", R"({"Vpcs": [{"VpcId": "vpc-1"}, 7, {"VpcId": "vpc-2"}]})");
    auto vpcs = AWS::describeVPCs(kRegion, kCredential).value;
    ASSERT_EQ(vpcs.size(), 2u);
    EXPECT_EQ(vpcs[0].vpcId(), "vpc-1");
    EXPECT_EQ(vpcs[1].vpcId(), "vpc-2");
}

TEST_F(AWSStandinTest, InstancesAreTheRunningOnesNamedByTheirTags) {
    const std::string reservations = R"({"Reservations": [
        {"Instances": [{"InstanceId": "i-1", "State": {"Name": "running"}},
                       {"InstanceId": "i-2", "State": {"Name": "stopped"}}]},
        {"Other": 1},
        {"Instances": [{"InstanceId": "i-3", "State": {"Name": "running"}}, "stray"]}]})";
    const std::string onlyStopped =
        R"({"Reservations": [{"Instances": [{"InstanceId": "i-2", "State": {"Name": "stopped"}}]}]})";
    struct Case {
        const char* name;
        std::string instances;
        std::string tags;
        int tagsStatus;
        std::vector<std::string> ids;
        std::vector<std::string> names;
        bool tagsAsked;
    };
    const std::vector<Case> cases = {
        {"named and unnamed", reservations,
         R"({"Tags": [{"ResourceId": "i-1", "Value": "web"}, {"ResourceId": "i-9", "Value": "gone"}]})", 0,
         {"i-1", "i-3"}, {"web", ""}, true},
        {"tags fail: instances kept unnamed", reservations, "", 255, {"i-1", "i-3"}, {"", ""}, true},
        {"tags of another shape", reservations, R"({"Tags": 3})", 0, {"i-1", "i-3"}, {"", ""}, true},
        {"nothing running: no tag query", onlyStopped, "{}", 0, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("ec2", "describe-instances", c.instances);
        answer("ec2", "describe-tags", c.tags, c.tagsStatus ? "An error occurred (Throttling)" : "", c.tagsStatus);
        size_t before = awsCalls().size();
        ::testing::internal::CaptureStdout();
        auto listed = AWS::describeInstances(kRegion, kCredential, "isTarvelo");
        ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(listed);
        // A failed name query leaves the instances usable and says why.
        EXPECT_EQ(static_cast<bool>(listed.partialError), c.tagsStatus != 0);
        std::vector<std::string> ids, names;
        for (const auto& instance : listed.value) {
            ids.push_back(instance.instanceId());
            names.push_back(instance.instanceName());
            EXPECT_FALSE(instance.selected);
        }
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(names, c.names);
        auto calls = awsCalls();
        ASSERT_EQ(calls.size(), before + (c.tagsAsked ? 2 : 1));
        EXPECT_THAT(calls[before], ElementsAreArray(withTail(
                                       {"ec2", "describe-instances", "--filter", "Name=tag-key,Values=isTarvelo"})));
        if (c.tagsAsked) {
            EXPECT_THAT(calls[before + 1], ElementsAreArray(withTail({"ec2", "describe-tags", "--filters",
                                                                      "Name=key,Values=Name",
                                                                      "Name=resource-id,Values=i-1,i-3"})));
        }
    }
}

// A fleet too large for one command line: the names are asked for in
// batches, every one of 10,000 instances is named, and a failed batch leaves
// only its own instances unnamed and is reported.
TEST_F(AWSStandinTest, NamesOfALargeFleetAreAskedForInBatches) {
    constexpr size_t fleet = 10000;
    std::string reservations = R"({"Reservations": [{"Instances": [)";
    for (size_t index = 0; index < fleet; ++index)
        reservations += std::string(index == 0 ? "" : ",") + R"({"InstanceId": "i-)" + std::to_string(100000 + index) +
                        R"(", "State": {"Name": "running"}})";
    reservations += "]}]}";
    TestSupport::writeFile(home.path() + "/instances.json", reservations);
    // Answers describe-tags with a "Name" tag for each id it is asked about
    // (records the ids of each call); a call naming the id in "fail-on" fails.
    home.installScript("aws", R"(#!/bin/bash
if [ "$2" = "describe-instances" ]; then cat "$HOME/instances.json"; exit 0; fi
[ "$2" = "describe-tags" ] || exit 3
ids=
for word in "$@"; do
    case "$word" in Name=resource-id,Values=*) ids=${word#Name=resource-id,Values=} ;; esac
done
echo "$ids" >> "$HOME/batches"
if [ -f "$HOME/fail-on" ] && [[ ",$ids," == *",$(< "$HOME/fail-on"),"* ]]; then
    echo "An error occurred (RequestLimitExceeded) when calling the DescribeTags operation" >&2
    exit 255
fi
IFS=, read -r -a list <<< "$ids"
printf '{"Tags": ['
separator=
for id in "${list[@]}"; do
    printf '%s{"ResourceId": "%s", "ResourceType": "instance", "Key": "Name", "Value": "name-%s"}' "$separator" "$id" "$id"
    separator=,
done
printf ']}\n'
)");
    struct Case {
        const char* name;
        std::string failOn;  // an id whose batch fails; "" for none
        size_t unnamed;
    };
    const Case cases[] = {
        {"every batch answers", "", 0},
        {"the third batch fails", "i-" + std::to_string(100000 + 2 * AWS::namesBatchSize + 5), AWS::namesBatchSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home.path() + "/batches");
        std::filesystem::remove(home.path() + "/fail-on");
        if (!c.failOn.empty())
            TestSupport::writeFile(home.path() + "/fail-on", c.failOn);
        ::testing::internal::CaptureStdout();
        auto listed = AWS::describeInstances(kRegion, kCredential, "isTarvelo");
        const std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(listed) << listed.errorText();
        ASSERT_EQ(listed.value.size(), fleet);
        size_t named = 0;
        for (const auto& instance : listed.value) {
            if (instance.instanceName().empty())
                continue;
            EXPECT_EQ(instance.instanceName(), "name-" + instance.instanceId());
            ++named;
        }
        EXPECT_EQ(named, fleet - c.unnamed);
        if (c.unnamed == 0) {
            EXPECT_FALSE(listed.partialError);
        } else {
            ASSERT_TRUE(listed.partialError);
            const std::string reported = AWSTypes::errorText(listed.partialError);
            EXPECT_THAT(reported, HasSubstr("RequestLimitExceeded"));
            EXPECT_THAT(reported, HasSubstr(std::to_string(c.unnamed) + " of 10000 instances are shown without their names"));
            EXPECT_THAT(printed, HasSubstr("RequestLimitExceeded"));
        }
        // Every id asked about once, no batch above the batch size.
        std::vector<std::string> batches;
        std::string text = TestSupport::readFile(home.path() + "/batches");
        for (size_t start = 0, end; start < text.size(); start = end + 1) {
            end = text.find('\n', start);
            batches.push_back(text.substr(start, end - start));
        }
        EXPECT_EQ(batches.size(), (fleet + AWS::namesBatchSize - 1) / AWS::namesBatchSize);
        size_t asked = 0;
        for (const std::string& batch : batches) {
            const size_t ids = static_cast<size_t>(std::count(batch.begin(), batch.end(), ',')) + 1;
            EXPECT_LE(ids, AWS::namesBatchSize);
            asked += ids;
        }
        EXPECT_EQ(asked, fleet);
    }
}

// A profile name holding a NUL would reach the tool cut short ("p<NUL> 2"
// as "p", another profile): no call is made with it, and a deployment naming
// it finds no profile.
TEST_F(AWSStandinTest, AProfileNameHoldingANULNeverReachesTheTool) {
    using namespace std::string_literals;
    TestSupport::writeFile(home.path() + "/.aws/credentials",
                           "[p]\naws_access_key_id=A1\n[p\0 2]\naws_access_key_id=A2\n"s, 0600);
    answer("ec2", "describe-instances",
           R"({"Reservations": [{"Instances": [{"InstanceId": "i-1", "State": {"Name": "running"}}]}]})");
    std::vector<std::string> listed;
    for (const AWS::EC2Credential& credential : AWS::readAWSCredentials())
        listed.push_back(credential.name);
    EXPECT_THAT(listed, ElementsAre("p"));

    auto deployment = AWS::instances(object(R"({"credential": "p\u0000 2", "instances": ["i-1"]})"));
    EXPECT_FALSE(deployment);

    const AWS::EC2Credential cut = credentialNamed("p\0 2"s);
    struct Case {
        const char* name;
        std::function<std::string()> call;  // the error's sentence
    };
    const std::vector<Case> cases = {
        {"a listing", [&] { return AWS::describeInstances(kRegion, cut, "isTarvelo").errorText(); }},
        {"a quiet listing", [&] { return AWS::describeKeyPairs(kRegion, cut).errorText(); }},
        {"a change", [&] {
             try {
                 AWS::createTags(kRegion, cut, {"i-1"}, "Name", "web");
             } catch (const std::exception& error) {
                 return errorSentence(error);
             }
             return std::string();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        const std::string sentence = c.call();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(sentence, "The aws call was not made: the value \"p\\u0000 2\" holds a NUL character, which no "
                            "command line can pass.");
    }
    for (const Args& call : awsCalls())
        EXPECT_THAT(call, Not(::testing::Contains("p"))) << "no call names the other profile";
    EXPECT_THAT(awsCalls(), IsEmpty());
}

TEST_F(AWSStandinTest, DeploymentInstancesAreTheChosenOnesOfItsRegionAndProfile) {
    TestSupport::writeFile(home.path() + "/.aws/credentials", "[work]\naws_access_key_id=A\n", 0600);
    answer("ec2", "describe-instances", R"({"Reservations": [{"Instances": [
        {"InstanceId": "i-1", "State": {"Name": "running"}}, {"InstanceId": "i-2", "State": {"Name": "running"}},
        {"InstanceId": "i-3", "State": {"Name": "running"}}]}]})");
    answer("ec2", "describe-tags", R"({"Tags": []})");

    auto chosen = AWS::instances(object(R"({"credential": "work", "region": "ap-south-1",
                                            "instances": ["i-3", "i-gone", 5, "i-1"]})"));
    ASSERT_TRUE(chosen) << chosen.errorText();
    std::vector<std::string> ids;
    for (const auto& instance : chosen.value)
        ids.push_back(instance.instanceId());
    EXPECT_THAT(ids, ElementsAre("i-1", "i-3"));
    EXPECT_THAT(awsCalls()[0], ElementsAre("ec2", "describe-instances", "--filter", "Name=tag-key,Values=isTarvelo",
                                           "--profile", "work", "--region", "ap-south-1"));

    size_t before = awsCalls().size();
    auto defaultRegion = AWS::instances(object(R"({"credential": "work", "instances": ["i-2"]})"));
    ASSERT_EQ(defaultRegion.value.size(), 1u);
    EXPECT_EQ(awsCalls()[before].back(), "us-east-1");

    before = awsCalls().size();
    auto unknown = AWS::instances(object(R"({"credential": "nobody", "instances": ["i-1"]})"));
    EXPECT_TRUE(unknown.value.empty());
    EXPECT_FALSE(unknown);
    EXPECT_EQ(awsCalls().size(), before);
}

TEST_F(AWSStandinTest, BucketListTakesTheLastWordOfEveryLine) {
    answer("s3", "ls", "2017-01-02 10:00:00 first-bucket\n\n2017-01-03   11:00:00    second.bucket  \n");
    BackgroundTask::begin(nullptr, "buckets");
    auto buckets = AWS::listBuckets(kRegion, kCredential, "buckets", BackgroundTask::defaultPrefix);
    EXPECT_TRUE(buckets);
    EXPECT_THAT(buckets.value, ElementsAre("first-bucket", "second.bucket"));
    endTask("buckets");
}

TEST_F(AWSStandinTest, UploadsStreamTheirOutputIntoTheTask) {
    answer("s3", "cp", "upload: ./a to s3://b/a\n");
    answer("s3", "mb", "make_bucket: b\n");
    auto listener = beginTask("uploads");
    EXPECT_TRUE(AWS::copyToS3(kRegion, kCredential, "a", "b/a", "uploads", BackgroundTask::defaultPrefix));
    EXPECT_TRUE(AWS::makeBucket(kRegion, kCredential, "b", "uploads", BackgroundTask::defaultPrefix, true));
    TestSupport::drainMainQueue();
    EXPECT_EQ(listener->output(), "upload: ./a to s3://b/a\nmake_bucket: b\n");
    EXPECT_FALSE(listener->result());

    // A refused bucket name ends the task only when asked to.
    answer("s3", "mb", "", "make_bucket failed: s3://Bad_Name An error occurred (InvalidBucketName)\n", 1);
    auto silent = AWS::makeBucket(kRegion, kCredential, "Bad_Name", "uploads", BackgroundTask::defaultPrefix, false);
    TestSupport::drainMainQueue();
    EXPECT_FALSE(silent.value);
    EXPECT_THAT(silent.errorText(), HasSubstr("InvalidBucketName"));
    EXPECT_FALSE(listener->result());
    auto reported = AWS::makeBucket(kRegion, kCredential, "Bad_Name", "uploads", BackgroundTask::defaultPrefix, true);
    TestSupport::drainMainQueue();
    EXPECT_FALSE(reported.value);
    ASSERT_TRUE(listener->result());
    EXPECT_TRUE(listener->result()->isFailure());
}

TEST_F(AWSStandinTest, StackCreationNeedsItsIdAndAnUnchangedStackIsNoFailure) {
    struct Case {
        const char* name;
        std::string out, err;
        int status;
        std::string stackId;
        bool unchanged, failed;
    };
    const std::vector<Case> cases = {
        {"created", R"({"StackId": "arn:aws:cloudformation:stack/web/1"})", "", 0,
         "arn:aws:cloudformation:stack/web/1", false, false},
        {"answer without an id", R"({"Other": 1})", "", 0, "", false, true},
        {"id not a text", R"({"StackId": 5})", "", 0, "", false, true},
        {"no updates", "", "\nAn error occurred (ValidationError) when calling the UpdateStack operation: No updates "
                           "are to be performed.\n", 255, "", true, false},
        {"refused", "", "An error occurred (ValidationError): Template format error\n", 255, "", false, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        answer("cloudformation", "update-stack", c.out, c.err, c.status);
        std::string task = "stack task " + std::to_string(++n);
        auto listener = beginTask(task);
        auto change = AWS::updateStack(kRegion, kCredential, "web", "https://b/t", {{"KeyName", "k"}}, task,
                                       BackgroundTask::defaultPrefix);
        TestSupport::drainMainQueue();
        EXPECT_EQ(change.value.stackId, c.stackId);
        EXPECT_EQ(change.value.unchanged, c.unchanged);
        EXPECT_EQ(!change.succeeded(), c.failed);
        EXPECT_EQ(listener->result().has_value(), c.failed);
        if (c.failed)
            EXPECT_FALSE(listener->output().empty());
        else
            endTask(task);
    }
}

TEST_F(AWSStandinTest, StackDescriptionTemplateAndDeletion) {
    answer("cloudformation", "describe-stacks",
           R"({"Stacks": [{"StackName": "web", "StackStatus": "CREATE_IN_PROGRESS"}, {"StackName": "other"}]})");
    auto stack = AWS::describeStack(kRegion, kCredential, "web");
    ASSERT_TRUE(stack.value);
    EXPECT_EQ(AWSTypes::textEntry(*stack.value, "StackStatus"), "CREATE_IN_PROGRESS");

    answer("cloudformation", "describe-stacks", R"({"Stacks": []})");
    EXPECT_FALSE(AWS::describeStack(kRegion, kCredential, "web").value);

    const std::string body = "{\n    \"TemplateBody\": {\"Resources\": {}}\n}\n";
    answer("cloudformation", "get-template", body);
    EXPECT_EQ(AWS::getTemplate(kRegion, kCredential, "web").value, body);
    answer("cloudformation", "get-template", "", "Stack with id web does not exist", 255);
    auto missing = AWS::getTemplate(kRegion, kCredential, "web");
    EXPECT_FALSE(missing.value);
    EXPECT_THAT(missing.errorText(), HasSubstr("does not exist"));

    answer("cloudformation", "delete-stack", "");
    EXPECT_TRUE(AWS::deleteStack(kRegion, kCredential, "web").value);
    answer("cloudformation", "delete-stack", "", "Stack with id web does not exist", 255);
    EXPECT_FALSE(AWS::deleteStack(kRegion, kCredential, "web").value);
}

TEST_F(AWSStandinTest, CertificatesAndKeyMaterial) {
    answer("acm", "list-certificates", R"({"CertificateSummaryList": [
        {"CertificateArn": "arn:1", "DomainName": "a.example"}, {"CertificateArn": "arn:2"}]})");
    EXPECT_THAT(AWS::listCertificates(kRegion, kCredential),
                ElementsAre(AWS::CertificatePair{"a.example", "arn:1"}));

    const std::string material = "-----BEGIN RSA PRIVATE KEY-----\nMIIEsecret\n-----END RSA PRIVATE KEY-----";
    answer("ec2", "create-key-pair", R"({"KeyName": "k", "KeyMaterial": "-----BEGIN RSA PRIVATE KEY-----\nMIIEsecret\n-----END RSA PRIVATE KEY-----"})");
    ::testing::internal::CaptureStdout();
    auto created = AWS::createKeyPair(kRegion, kCredential, "k");
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), Not(HasSubstr("MIIEsecret")));
    EXPECT_EQ(created, material);
    answer("ec2", "create-key-pair", R"({"KeyName": "k"})");
    EXPECT_EQ(AWS::createKeyPair(kRegion, kCredential, "k"), std::nullopt);

    size_t before = awsCalls().size();
    try {
        AWS::importKeyPair(kRegion, kCredential, "k", material);
        ADD_FAILURE() << "a private key was imported";
    } catch (const TarveloError& error) {
        EXPECT_THAT(error.message(), HasSubstr("private key"));
        EXPECT_THAT(error.message(), Not(HasSubstr("MIIEsecret")));
    }
    EXPECT_EQ(awsCalls().size(), before);
}

namespace {

// A clock that only moves when the wait sleeps. Four polls instead of 40 keep
// the test short (every poll runs the tool).
struct FakePacing {
    double clock = 1000.0;
    std::vector<double> sleeps;
    AWS::WaitPacing pacing() {
        AWS::WaitPacing result;
        result.healthPolls = 4;
        result.sleep = [this](double seconds) {
            sleeps.push_back(seconds);
            clock += seconds;
        };
        result.now = [this] { return clock; };
        return result;
    }
};

} // namespace

TEST_F(AWSStandinTest, HealthyTargetWaitEndsAtTheFirstHealthyTargetAndFailsOtherwise) {
    EXPECT_EQ(AWS::WaitPacing::standard().healthPolls, 40);
    EXPECT_EQ(AWS::WaitPacing::standard().healthInterval, 15.0);
    const std::string twoGroups =
        R"({"TargetGroups": [{"TargetGroupArn": "tg-1"}, {"Name": "no arn"}, {"TargetGroupArn": "tg-2"}]})";
    const std::string unhealthy = R"({"TargetHealthDescriptions": [{"TargetHealth": {"State": "unhealthy"}}]})";
    const std::string healthyLater = R"({"TargetHealthDescriptions": [{"TargetHealth": {"State": "initial"}},
                                        {"Target": {}}, {"TargetHealth": {"State": "healthy"}}]})";
    struct Poll {
        int call;
        std::string out;
        int status;
    };
    struct Case {
        const char* name;
        std::string groups;
        std::vector<Poll> polls;  // answers of describe-target-health by call
        std::string timeLimit;
        bool succeeds;
        size_t sleeps;
        size_t healthCalls;
        std::string errorText;
    };
    const std::vector<Case> cases = {
        {"healthy in the first poll", twoGroups, {{1, healthyLater, 0}}, "3600", true, 0, 1, ""},
        {"healthy in the second group of the third poll", twoGroups,
         {{1, unhealthy, 0}, {2, unhealthy, 0}, {3, unhealthy, 0}, {4, unhealthy, 0}, {5, unhealthy, 0},
          {6, healthyLater, 0}},
         "3600", true, 2, 6, ""},
        {"never healthy", twoGroups, {{0, unhealthy, 0}}, "3600", false, 3, 8, "became healthy in 4 checks"},
        {"time limit", twoGroups, {{0, unhealthy, 0}}, "35", false, 2, 6, "time limit"},
        {"no target groups", R"({"TargetGroups": []})", {}, "3600", false, 0, 0, "no target groups"},
        {"groups missing", R"({"LoadBalancers": []})", {}, "3600", false, 0, 0, "TargetGroups"},
        {"poll of another shape", twoGroups, {{0, R"({"Other": 1})", 0}}, "3600", false, 0, 1,
         "TargetHealthDescriptions"},
        {"poll fails in the third poll", twoGroups,
         {{0, unhealthy, 0}, {5, "", 255}}, "3600", false, 2, 5, "AccessDenied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.path() + "/.standin/aws");
        TestSupport::ScopedSetting limit("aws.wait.timeLimit", c.timeLimit);
        answer("elbv2", "describe-target-groups", c.groups);
        for (const Poll& poll : c.polls)
            answer("elbv2", "describe-target-health", poll.out, poll.status ? "An error occurred (AccessDenied)" : "",
                   poll.status, poll.call);
        FakePacing fake;
        std::string error;
        try {
            AWS::waitForHealthyTargets(kRegion, kCredential, "arn:lb/1", fake.pacing());
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        EXPECT_EQ(error.empty(), c.succeeds) << error;
        EXPECT_THAT(error, HasSubstr(c.errorText));
        EXPECT_EQ(fake.sleeps.size(), c.sleeps);
        for (double seconds : fake.sleeps)
            EXPECT_EQ(seconds, 15.0);
        size_t healthCalls = 0;
        for (const Args& call : awsCalls()) {
            if (call.size() > 1 && call[1] == "describe-target-health") {
                ++healthCalls;
                EXPECT_EQ(call[3], healthCalls % 2 == 1 ? "tg-1" : "tg-2");
            }
        }
        EXPECT_EQ(healthCalls, c.healthCalls);
        EXPECT_THAT(awsCalls()[0], ElementsAreArray(withTail(
                                       {"elbv2", "describe-target-groups", "--load-balancer-arn", "arn:lb/1"})));
    }
}

// The time limit bounds the wait as a whole: each run of the tool gets what
// is left, and none starts once it is spent (here each reading of the clock
// finds 20 s gone, as if every run took that long).
TEST_F(AWSStandinTest, HealthyTargetWaitGivesEachRunWhatIsLeftOfTheLimit) {
    answer("elbv2", "describe-target-groups", R"({"TargetGroups": [{"TargetGroupArn": "tg-1"}]})");
    answer("elbv2", "describe-target-health",
           R"({"TargetHealthDescriptions": [{"TargetHealth": {"State": "unhealthy"}}]})");
    TestSupport::ScopedSetting limit("aws.wait.timeLimit", "35");
    double clock = 1000;
    AWS::WaitPacing pacing;
    pacing.sleep = [&](double seconds) { clock += seconds; };
    pacing.now = [&] { return clock += 20; };
    std::string error;
    try {
        AWS::waitForHealthyTargets(kRegion, kCredential, "arn:lb/1", pacing);
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    EXPECT_THAT(error, HasSubstr("within the time limit of 35 s"));
    size_t healthCalls = 0;
    for (const Args& call : awsCalls())
        healthCalls += call.size() > 1 && call[1] == "describe-target-health";
    EXPECT_EQ(healthCalls, 0u);
    EXPECT_EQ(awsCalls().size(), 1u);
}

// Limits a user may write for "no limit" give the built-in limit, not a wait
// that ends at once or a negative one.
TEST(AWSWaitLimitTest, OutOfRangeLimitsGiveTheBuiltInLimit) {
    const std::pair<const char*, std::chrono::milliseconds> cases[] = {
        {"1", std::chrono::seconds(1)},
        {"604800", std::chrono::seconds(604800)},
        {"9999999999", std::chrono::seconds(3600)},
        {"9223372036854776", std::chrono::seconds(3600)},
        {"0", std::chrono::seconds(3600)},
        {"-1", std::chrono::seconds(3600)},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        TestSupport::ScopedSetting limit("aws.wait.timeLimit", value);
        EXPECT_EQ(AWS::waitTimeLimit(), expected);
    }
}

TEST_F(AWSStandinTest, InstanceReadinessWaitsTheWayTheItemIsDeployed) {
    struct Case {
        const char* name;
        std::string item;
        int waitStatus;
        bool ready;
        Args firstWords;  // none: the tool is not run
    };
    const std::vector<Case> cases = {
        {"no id", R"({"InstanceName": "web"})", 0, false, {}},
        {"placeholder id", R"({"InstanceId": "No ID"})", 0, false, {}},
        {"single instance", R"({"InstanceId": "i-1"})", 0, true,
         {"ec2", "wait", "instance-status-ok", "--instance-ids", "i-1"}},
        {"single instance, wait fails", R"({"InstanceId": "i-1", "AutoScaling": {"Enabled": false}})", 255, false,
         {"ec2", "wait", "instance-status-ok", "--instance-ids", "i-1"}},
        {"auto-scaled", R"({"InstanceId": "arn:lb/2", "AutoScaling": {"Enabled": true}})", 0, true,
         {"elbv2", "describe-target-groups", "--load-balancer-arn", "arn:lb/2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(home.path() + "/.standin/aws");
        answer("ec2", "wait", "", c.waitStatus ? "Waiter InstanceStatusOk failed" : "", c.waitStatus);
        answer("elbv2", "describe-target-groups", R"({"TargetGroups": [{"TargetGroupArn": "tg-1"}]})");
        answer("elbv2", "describe-target-health", R"({"TargetHealthDescriptions": [{"TargetHealth": {"State": "healthy"}}]})");
        FakePacing fake;
        EXPECT_EQ(AWS::EC2Instance(object(c.item)).waitUntilReady(kRegion, kCredential, fake.pacing()), c.ready);
        auto calls = awsCalls();
        if (c.firstWords.empty()) {
            EXPECT_THAT(calls, IsEmpty());
        } else {
            ASSERT_FALSE(calls.empty());
            EXPECT_THAT(calls[0], ElementsAreArray(withTail(c.firstWords)));
        }
    }
}

namespace {

// An `aws` that answers one byte a second and never ends by itself, and
// writes its process group to "$HOME/drip.group".
const std::string kDrippingTool = "#!/bin/bash\n" + TestSupport::recordingProcessGroup("$HOME/drip.group") +
                                  "sleep 600 &\n"
                                  "while :; do printf ' '; sleep 1; done\n";

// One call or wait against the dripping tool: the sentence it ends with.
struct BoundedCallCase {
    const char* name;
    const char* setting;  // the limit's setting, set to `limit`
    const char* limit;
    std::string call;  // as the sentence names it (a wait: what was waited for)
    // What the sentence says may have happened ("" for a call that reads; a
    // wait: what may still happen on AWS's side).
    std::string mayHaveHappened;
    std::function<std::string()> run;  // the error's sentence
};

// The sentence of a call that lists, reads, creates or changes something.
std::string callSentence(const BoundedCallCase& c) {
    const std::string range = std::string(c.setting) == "aws.upload.timeLimit" ? "1 to 604800" : "1 to 86400";
    return "The aws call \"" + c.call + "\" gave no complete answer within " + c.limit +
           " s and was ended, with everything it had started. " +
           (c.mayHaveHappened.empty() ? "" : "AWS may still have carried it out: " + c.mayHaveHappened + " ") +
           "The limit is the setting \"" + c.setting + "\" (seconds, " + range + ") " + Settings::whereToSet() +
           ": check the network connection, or raise the setting for a slow one.";
}

std::string thrownSentence(const std::function<void()>& run) {
    try {
        run();
    } catch (const std::exception& error) {
        return errorSentence(error);
    }
    return std::string();
}

// Each call ends at its limit with a sentence naming the call, what may have
// happened and the setting, and whatever the tool started ends with it.
void expectEachEndsAtItsLimit(const TestHome& home, const std::vector<BoundedCallCase>& cases,
                              const std::function<std::string(const BoundedCallCase&)>& expected = callSentence) {
    for (const BoundedCallCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(home.path() + "/drip.group");
        TestSupport::ScopedSetting limit(c.setting, c.limit);
        const auto started = std::chrono::steady_clock::now();
        ::testing::internal::CaptureStdout();
        const std::string sentence = c.run();
        ::testing::internal::GetCapturedStdout();
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(sentence, expected(c));
        EXPECT_GE(took, std::chrono::seconds(std::stoi(c.limit)));
        EXPECT_LT(took, std::chrono::seconds(std::stoi(c.limit) + 20));
        const std::string groupFile = home.path() + "/drip.group";
        ASSERT_TRUE(std::filesystem::exists(groupFile)) << "the tool ran";
        const pid_t group = static_cast<pid_t>(std::stol(TestSupport::readFile(groupFile)));
        ASSERT_GT(group, 1);
        EXPECT_TRUE(TestSupport::processGroupEnds(group)) << "the tool's process group is gone";
    }
}

} // namespace

// A tool that answers one byte a second never ends by itself: every call that
// lists or reads ends at "aws.call.timeLimit" with a sentence naming the
// setting, and whatever the tool started ends with it.
TEST_F(AWSStandinTest, ListingsAndReadsEndAtTheCallTimeLimit) {
    home.installScript("aws", kDrippingTool);
    const char* const setting = "aws.call.timeLimit";
    const std::vector<BoundedCallCase> cases = {
        {"instances", setting, "5", "ec2 describe-instances", "",
         [&] { return AWS::describeInstances(kRegion, kCredential, "isTarvelo").errorText(); }},
        {"security groups", setting, "1", "ec2 describe-security-groups", "",
         [&] { return AWS::describeSecurityGroups(kRegion, kCredential).errorText(); }},
        {"VPCs", setting, "1", "ec2 describe-vpcs", "",
         [&] { return AWS::describeVPCs(kRegion, kCredential).errorText(); }},
        {"buckets", setting, "1", "s3 ls", "",
         [&] { return AWS::listBuckets(kRegion, kCredential, "t", BackgroundTask::defaultPrefix).errorText(); }},
        {"template", setting, "1", "cloudformation get-template", "",
         [&] { return AWS::getTemplate(kRegion, kCredential, "web").errorText(); }},
        {"stack", setting, "1", "cloudformation describe-stacks", "",
         [&] { return AWS::describeStack(kRegion, kCredential, "web").errorText(); }},
        {"parameter", setting, "1", "ssm get-parameters", "",
         [&] { return AWS::secureParameter(kRegion, kCredential, "/a").errorText(); }},
        {"parameter names", setting, "1", "ssm get-parameters-by-path", "",
         [&] { return AWS::parameterNamesUnder(kRegion, kCredential, "/a").errorText(); }},
        {"parameter versions", setting, "1", "ssm get-parameters-by-path", "",
         [&] { return AWS::parameterVersionsUnder(kRegion, kCredential, "/a").errorText(); }},
        {"certificates", setting, "1", "acm list-certificates", "",
         [&] { return thrownSentence([&] { AWS::listCertificates(kRegion, kCredential); }); }},
    };
    expectEachEndsAtItsLimit(home, cases);
}

// The same tool against every call that creates or changes something: each
// ends at its limit (uploads at their own), and the sentence says what may
// now be there, so the user can look.
TEST_F(AWSStandinTest, CallsThatCreateOrChangeEndAtTheirTimeLimit) {
    home.installScript("aws", kDrippingTool);
    const char* const call = "aws.call.timeLimit";
    const char* const upload = "aws.upload.timeLimit";
    const std::string task = "changes";
    const AWS::EC2Image image(object(R"({"ImageId":"ami-1"})"));
    const std::vector<BoundedCallCase> cases = {
        {"create key pair", call, "1", "ec2 create-key-pair",
         "the key pair \"deploy\" may now exist in eu-west-1 without its private key, which was not received. Look "
         "for it in the EC2 console (Key Pairs) and delete it there before creating it again.",
         [&] { return thrownSentence([&] { AWS::createKeyPair(kRegion, kCredential, "deploy"); }); }},
        {"import key pair", call, "1", "ec2 import-key-pair",
         "the key pair \"deploy\" may now exist in eu-west-1. Look for it in the EC2 console (Key Pairs) before "
         "importing it again.",
         [&] {
             return thrownSentence([&] { AWS::importKeyPair(kRegion, kCredential, "deploy", "ssh-rsa AAAA"); });
         }},
        {"put parameter", call, "2", "ssm put-parameter",
         "the parameter \"/app/db\" may now hold the new value in eu-west-1.",
         [&] { return AWS::putSecureParameter(kRegion, kCredential, "/app/db", "pw").errorText(); }},
        {"run instances", call, "1", "ec2 run-instances",
         "2 instances of the image \"ami-1\" may have been launched in eu-west-1, billed while they run. Look for "
         "them in the EC2 console (Instances) before launching again.",
         [&] {
             return thrownSentence([&] {
                 AWS::runInstances(kRegion, kCredential, image, "t2.micro", "subnet-1", 2, {}, std::nullopt, false,
                                   {});
             });
         }},
        {"create tags", call, "1", "ec2 create-tags", "the tag \"Name\" may have been set on \"i-1\", \"i-2\" in eu-west-1.",
         [&] { return thrownSentence([&] { AWS::createTags(kRegion, kCredential, {"i-1", "i-2"}, "Name", "web"); }); }},
        {"make bucket", call, "1", "s3 mb", "the bucket \"b-1\" may now exist in eu-west-1.",
         [&] {
             return AWS::makeBucket(kRegion, kCredential, "b-1", task, BackgroundTask::defaultPrefix, false)
                 .errorText();
         }},
        {"create stack", call, "1", "cloudformation create-stack",
         "the stack \"web\" may have been created in eu-west-1. Look at it in the CloudFormation console before "
         "deploying again.",
         [&] {
             return AWS::createStack(kRegion, kCredential, "web", "https://b/t", {{"P", "v"}}, task,
                                     BackgroundTask::defaultPrefix, {})
                 .errorText();
         }},
        {"update stack", call, "1", "cloudformation update-stack",
         "the stack \"web\" may have begun an update in eu-west-1. Look at it in the CloudFormation console before "
         "deploying again.",
         [&] {
             return AWS::updateStack(kRegion, kCredential, "web", "https://b/t", {}, task,
                                     BackgroundTask::defaultPrefix, {})
                 .errorText();
         }},
        {"delete stack", call, "1", "cloudformation delete-stack",
         "the deletion of the stack \"web\" in eu-west-1 may have begun. Look at it in the CloudFormation console.",
         [&] { return AWS::deleteStack(kRegion, kCredential, "web").errorText(); }},
        {"delete parameters", call, "1", "ssm delete-parameters",
         "the parameters \"/app/a\", \"/app/b\" may have been deleted in eu-west-1.",
         [&] { return AWS::deleteParameters(kRegion, kCredential, {"/app/a", "/app/b"}).errorText(); }},
        {"copy", upload, "1", "s3 cp", "part of \"/tmp/a.zip\" may have been copied to \"s3://b-1/a.zip\".",
         [&] {
             return AWS::copyToS3(kRegion, kCredential, "/tmp/a.zip", "b-1/a.zip", task, BackgroundTask::defaultPrefix)
                 .errorText();
         }},
        {"sync", upload, "2", "s3 sync", "some files of \"/tmp/build\" may have been copied to \"s3://b-1/p\".",
         [&] {
             return AWS::syncToS3(kRegion, kCredential, "/tmp/build", "b-1/p", task, BackgroundTask::defaultPrefix)
                 .errorText();
         }},
    };
    // The call limit does not bound an upload, nor the upload limit a call.
    TestSupport::ScopedSetting longCalls(call, "86400");
    TestSupport::ScopedSetting longUploads(upload, "604800");
    for (const BoundedCallCase& c : cases) {
        auto listener = beginTask(task);
        expectEachEndsAtItsLimit(home, {c});
        TestSupport::drainMainQueue();
        if (BackgroundTask::runningTasks().contains(task))
            endTask(task);
    }
}

// Every waiter ends at "aws.wait.timeLimit" with a sentence naming what was
// waited for, what may still happen on AWS's side and the setting, and
// whatever the tool started ends with it.
TEST_F(AWSStandinTest, WaitersEndAtTheWaitTimeLimit) {
    home.installScript("aws", kDrippingTool);
    const char* const setting = "aws.wait.timeLimit";
    const AWS::EC2Instance first(object(R"({"InstanceId":"i-1"})"));
    const AWS::EC2Instance second(object(R"({"InstanceId":"i-2"})"));
    const std::vector<BoundedCallCase> cases = {
        {"instances running", setting, "2", "the instances \"i-1\", \"i-2\" in eu-west-1 to be running",
         "They may still start on AWS's side, or be terminated; look at them in the EC2 console (Instances).",
         [&] { return thrownSentence([&] { AWS::waitInstanceRunning(kRegion, kCredential, {first, second}); }); }},
        {"instance status", setting, "1", "the instance \"i-1\" in eu-west-1 to pass its status checks",
         "It may still pass them on AWS's side, or be terminated; look at it in the EC2 console (Instances).",
         [&] {
             return thrownSentence([&] { AWS::waitInstances(kRegion, kCredential, {first}, "instance-status-ok"); });
         }},
        {"instances stopped", setting, "1",
         "the instances \"i-1\", \"i-2\" in eu-west-1 to reach the state \"instance-stopped\"",
         "They may still reach it on AWS's side, or be terminated; look at them in the EC2 console (Instances).",
         [&] {
             return thrownSentence(
                 [&] { AWS::waitInstances(kRegion, kCredential, {first, second}, "instance-stopped"); });
         }},
        {"database", setting, "1", "the database \"db-1\" in eu-west-1 to become available",
         "It may still become available on AWS's side, or be deleted; look at it in the RDS console (Databases).",
         [&] { return thrownSentence([&] { AWS::waitDBInstanceAvailable(kRegion, kCredential, "db-1"); }); }},
        {"cache cluster", setting, "1", "the cache cluster \"cache-1\" in eu-west-1 to become available",
         "It may still become available on AWS's side, or be deleted; look at it in the ElastiCache console "
         "(Clusters).",
         [&] { return thrownSentence([&] { AWS::waitCacheClusterAvailable(kRegion, kCredential, "cache-1"); }); }},
    };
    // The call limit does not bound a wait.
    TestSupport::ScopedSetting longCalls("aws.call.timeLimit", "1");
    expectEachEndsAtItsLimit(home, cases, [](const BoundedCallCase& c) {
        return "The wait for " + c.call + " was ended after " + c.limit + " s, with everything it had started. " +
               c.mayHaveHappened + " The limit is the setting \"aws.wait.timeLimit\" (seconds, 1 to 604800) " +
               Settings::whereToSet() + ": raise it when AWS needs longer.";
    });
}

TEST(AWSCallLimitTest, TheCallLimitIsReadInSecondsWithinItsRange) {
    const std::pair<const char*, std::chrono::milliseconds> cases[] = {
        {"1", std::chrono::seconds(1)},     {"86400", std::chrono::seconds(86400)},
        {"86401", std::chrono::seconds(600)}, {"0", std::chrono::seconds(600)},
        {"-5", std::chrono::seconds(600)},  {"soon", std::chrono::seconds(600)},
    };
    EXPECT_EQ(AWS::callTimeLimit(), std::chrono::seconds(600));
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        TestSupport::ScopedSetting limit("aws.call.timeLimit", value);
        EXPECT_EQ(AWS::callTimeLimit(), expected);
    }
}

TEST_F(AWSStandinTest, DeploymentLookUpIsTheClient) {
    TestSupport::writeFile(home.path() + "/.aws/credentials",
                           "[work]\naws_access_key_id=A\nregion=ap-south-1\n[plain]\naws_access_key_id=B\n", 0600);
    installAWSEC2Lookup();
    std::shared_ptr<EC2Lookup> lookup = ec2Lookup();
    ASSERT_TRUE(std::dynamic_pointer_cast<AWSEC2Lookup>(lookup));

    auto work = lookup->credential(object(R"({"credential": "work"})"));
    ASSERT_TRUE(work);
    EXPECT_EQ(work->profile, "work");
    EXPECT_EQ(work->region, "ap-south-1");
    auto plain = lookup->credential(object(R"({"credential": "plain"})"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->region, "");
    EXPECT_FALSE(lookup->credential(object(R"({"credential": "nobody"})")));

    answer("ec2", "describe-instances",
           R"({"Reservations": [{"Instances": [{"InstanceId": "i-1", "State": {"Name": "running"}}]}]})");
    answer("ec2", "describe-tags", R"({"Tags": [{"ResourceId": "i-1", "Value": "web"}]})");
    auto maps = lookup->instances(object(R"({"credential": "work", "instances": ["i-1"]})"));
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(instanceIdOf(maps[0]), "i-1");
    EXPECT_EQ(AWSTypes::textEntry(maps[0], "InstanceName"), "web");

    answer("ec2", "describe-instances", "", "An error occurred (AuthFailure)", 255);
    ::testing::internal::CaptureStdout();
    EXPECT_THROW(lookup->instances(object(R"({"credential": "work", "instances": ["i-1"]})")), TarveloError);
    ::testing::internal::GetCapturedStdout();
    EXPECT_THROW(lookup->instances(object(R"({"credential": "nobody"})")), TarveloError);

    lookup->waitInstances("eu-west-1", *work, {"i-1", "i-2"}, "instance-status-ok");
    EXPECT_THAT(lastCall(), ElementsAreArray(withTail({"ec2", "wait", "instance-status-ok", "--instance-ids", "i-1", "i-2"})));
    setEC2Lookup(nullptr);
}

namespace {

// An `aws` that writes about 100 MB a second without end (bursts of 10 MB)
// as "$HOME/flood.mode" says: "lines", "one line" (no line break ever) or
// "errors" (lines on standard error); it writes its process group to
// "$HOME/flood.group".
const std::string kFloodingTool =
    "#!/bin/bash\n" + TestSupport::recordingProcessGroup("$HOME/flood.group") +
    "mode=$(cat \"$HOME/flood.mode\")\n"
    "while :; do\n"
    "  case \"$mode\" in\n"
    "    lines) yes 'An answer line that goes on, and on, and on' | head -c 10485760 ;;\n"
    "    'one line') head -c 10485760 /dev/zero | tr '\\0' x ;;\n"
    "    errors) yes 'warning: a complaint that goes on and on' | head -c 10485760 >&2 ;;\n"
    "  esac\n"
    "  sleep 0.1\n"
    "done\n";

} // namespace

// Every kind of call keeps a bounded amount of a tool that floods its output:
// the call is ended once the output passes "aws.call.outputLimit", long
// before its time limit, with a sentence naming the call and the setting,
// whatever the tool started ends with it, and the process needs little more
// memory at its peak than the limit. The version check keeps 64 KB.
TEST_F(AWSStandinTest, EveryCallEndsOnceAFloodPassesTheOutputLimit) {
    home.installScript("aws", kFloodingTool);
    struct Row {
        const char* name;
        const char* mode;
        std::string call;  // as the sentence names it; "" for the version check
        std::function<std::string()> run;  // the error's sentence
    };
    const std::string task = "flooded";
    const AWS::EC2Instance instance(object(R"({"InstanceId":"i-1"})"));
    const std::vector<Row> rows = {
        {"read, lines", "lines", "ec2 describe-instances",
         [&] { return AWS::describeInstances(kRegion, kCredential, "isTarvelo").errorText(); }},
        {"read, one line", "one line", "ec2 describe-vpcs",
         [&] { return AWS::describeVPCs(kRegion, kCredential).errorText(); }},
        {"read failing with errors", "errors", "ssm get-parameters",
         [&] { return AWS::secureParameter(kRegion, kCredential, "/a").errorText(); }},
        {"change, lines", "lines", "ec2 create-key-pair",
         [&] { return thrownSentence([&] { AWS::createKeyPair(kRegion, kCredential, "deploy"); }); }},
        {"change, one line", "one line", "cloudformation create-stack",
         [&] {
             return AWS::createStack(kRegion, kCredential, "web", "https://b/t", {{"P", "v"}}, task,
                                     BackgroundTask::defaultPrefix, {})
                 .errorText();
         }},
        {"upload into a task", "lines", "s3 cp",
         [&] {
             return AWS::copyToS3(kRegion, kCredential, "/tmp/a.zip", "b-1/a.zip", task, BackgroundTask::defaultPrefix)
                 .errorText();
         }},
        {"waiter", "errors", "ec2 wait",
         [&] { return thrownSentence([&] { AWS::waitInstances(kRegion, kCredential, {instance}, "instance-stopped"); }); }},
        {"version check, lines", "lines", "", [&] { return AWS::checkAWSTools().problem; }},
        {"version check, one line", "one line", "", [&] { return AWS::checkAWSTools().problem; }},
    };
    TestSupport::ScopedSetting outputLimit("aws.call.outputLimit", "1");
    TestSupport::ScopedSetting callLimit("aws.call.timeLimit", "3");
    TestSupport::ScopedSetting uploadLimit("aws.upload.timeLimit", "3");
    TestSupport::ScopedSetting waitLimit("aws.wait.timeLimit", "3");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestSupport::writeFile(home.path() + "/flood.mode", row.mode);
        std::filesystem::remove(home.path() + "/flood.group");
        auto listener = beginTask(task);
        std::string sentence;
        const TestSupport::PeakMemoryGrowth growth;
        ::testing::internal::CaptureStdout();
        sentence = row.run();
        ::testing::internal::GetCapturedStdout();
        const std::optional<long> grown = growth.kilobytes();
        TestSupport::drainMainQueue();
        if (BackgroundTask::runningTasks().contains(task))
            endTask(task);
        if (row.call.empty())
            EXPECT_EQ(sentence, "The \"aws\" tool at \"" + AWS::awsToolPath() +
                                    "\" printed more than 64 KB when asked for its version (\"aws --version\") and "
                                    "was ended. Check that it runs from a terminal.");
        else
            EXPECT_EQ(sentence, "The aws call \"" + row.call +
                                    "\" gave more than 1 MB of output and was ended, with everything it had started. "
                                    "The limit is the setting \"aws.call.outputLimit\" (megabytes, 1 to 4096) " +
                                    Settings::whereToSet() + ": raise it when an answer of the account is that large.");
        ASSERT_TRUE(grown) << "the peak cannot be measured here";
        EXPECT_LT(*grown, 48L * 1024) << "kilobytes more at the peak";
        EXPECT_EQ(TestSupport::recordedGroupProblem(home.path() + "/flood.group"), "");
    }
}

// A "which" that floods when asked where the tool is (as a broken one on the
// login PATH may): it is ended past the few kilobytes a path can take, long
// before the call's limit, with whatever it started, the process needs
// little more memory at its peak, and the application's own copy is used as
// for any "which" that fails.
TEST_F(AWSStandinTest, AWhichThatFloodsIsEndedAndTheOwnCopyIsUsed) {
    home.installScript("which", kFloodingTool);
    TestSupport::ScopedSetting callLimit("aws.call.timeLimit", "10");
    for (const char* mode : {"lines", "one line"}) {
        SCOPED_TRACE(mode);
        TestSupport::writeFile(home.path() + "/flood.mode", mode);
        std::filesystem::remove(home.path() + "/flood.group");
        const TestSupport::PeakMemoryGrowth growth;
        const std::string tool = AWS::awsToolPath();
        const std::optional<long> grown = growth.kilobytes();

        EXPECT_EQ(tool, AWS::ownToolPath());
        ASSERT_TRUE(grown) << "the peak cannot be measured here";
        EXPECT_LT(*grown, 16L * 1024) << "kilobytes more at the peak";
        EXPECT_EQ(TestSupport::recordedGroupProblem(home.path() + "/flood.group"), "");
    }
}

// The sentences at the end say what happened: a tool ended by a signal is
// named with the call and the signal; words that are not UTF-8 are shown by
// their bytes; something the tool started that left its session and holds
// the output is said to be maybe still running, never to have been ended.
TEST_F(AWSStandinTest, TheSentencesAtTheEndSayWhatHappened) {
    struct Row {
        const char* name;
        std::string script;
        const char* limit;  // "aws.call.timeLimit" and "aws.wait.timeLimit"
        std::function<std::string()> run;
        std::string sentence;
    };
    const std::string limitClose = "The limit is the setting \"aws.call.timeLimit\" (seconds, 1 to 86400) " +
                                   Settings::whereToSet() +
                                   ": check the network connection, or raise the setting for a slow one.";
    const AWS::EC2Instance instance(object(R"({"InstanceId":"i-1"})"));
    const std::string escaped = "echo \"$!\" >> \"$HOME/escaped.pids\"\n";
    const std::vector<Row> rows = {
        {"read ended by a signal", "echo 'loading plugins' >&2\nkill -SEGV $$\n", "600",
         [&] { return AWS::describeVPCs(kRegion, kCredential).errorText(); },
         "The aws call \"ec2 describe-vpcs\" failed: aws was ended by signal 11 (Segmentation fault) and could not "
         "finish."},
        {"change ended by a signal", "kill -ABRT $$\n", "600",
         [&] { return AWS::deleteStack(kRegion, kCredential, "web").errorText(); },
         "The aws call \"cloudformation delete-stack\" failed: aws was ended by signal 6 (Aborted) and could not "
         "finish."},
        {"words that are not UTF-8", "printf 'An error occurred (AccessDenied): acc\\xe8s refus\\xe9\\n' >&2\nexit 255\n",
         "600", [&] { return AWS::describeVPCs(kRegion, kCredential).errorText(); },
         "An error occurred (AccessDenied): acc\\xe8s refus\\xe9"},
        {"a read whose child left the session", "setsid sleep 300 &\n" + escaped + "sleep 300\n", "1",
         [&] { return AWS::describeVPCs(kRegion, kCredential).errorText(); },
         "The aws call \"ec2 describe-vpcs\" gave no complete answer within 1 s and was ended; something it started "
         "left its session and may still be running. " + limitClose},
        {"a wait whose child left the session", "setsid sleep 300 &\n" + escaped + "sleep 300\n", "1",
         [&] { return thrownSentence([&] { AWS::waitInstances(kRegion, kCredential, {instance}, "instance-stopped"); }); },
         "The wait for the instance \"i-1\" in eu-west-1 to reach the state \"instance-stopped\" was ended after 1 s; "
         "something it started left its session and may still be running. It may still reach it on AWS's side, or "
         "be terminated; look at it in the EC2 console (Instances). The limit is the setting \"aws.wait.timeLimit\" "
         "(seconds, 1 to 604800) " + Settings::whereToSet() + ": raise it when AWS needs longer."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        home.installScript("aws", "#!/bin/bash\n" + row.script);
        TestSupport::ScopedSetting callLimit("aws.call.timeLimit", row.limit);
        TestSupport::ScopedSetting waitLimit("aws.wait.timeLimit", row.limit);
        ::testing::internal::CaptureStdout();
        const std::string sentence = row.run();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(sentence, row.sentence);
    }
    std::istringstream pids(TestSupport::readFile(home.path() + "/escaped.pids"));
    for (pid_t pid = 0; pids >> pid;)
        if (pid > 1)
            ::kill(pid, SIGKILL);
}
