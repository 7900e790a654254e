// The ECS client against the loopback ECS server, inside a private network
// namespace (see main below; the shared helper also gives the process a
// private mount namespace, where a test puts a silent name server in place).
#include "aliyun/ECS.h"
#include "support/EcsTestServer.h"
#include "support/EcsTransportTestSupport.h"
#include "support/LoopbackSshd.h"
#include "support/TestSupport.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

using namespace Tarvelo;
using namespace Tarvelo::Aliyun;
using Tarvelo::TestSupport::EcsTestServer;
using Answer = EcsTestServer::Answer;

namespace {

std::string gNoNetworkReason = "main() did not run";
std::thread::id gMainThread;

const char* kKeyId = "testid";
const char* kSecret = "testsecret";
const char* kRegion = "eu-central-1";

AcsCredential credential(const std::string& secret = kSecret) {
    AcsCredential value;
    value.key = kKeyId;
    value.secret = secret;
    return value;
}

// What a completion reported: a one-line summary of its result and message,
// how often it ran and whether always off the main thread.
struct Outcome {
    std::mutex mutex;
    std::string summary;
    std::atomic<int> calls{0};
    std::atomic<bool> offMainThread{true};

    void report(std::string text) {
        if (std::this_thread::get_id() == gMainThread)
            offMainThread = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            summary = std::move(text);
        }
        ++calls;
    }
    bool wait() {
        return TestSupport::waitUntil([&] { return calls.load() > 0; });
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex);
        return summary;
    }
};

std::string optionalText(const std::optional<std::string>& text) {
    return text ? *text : "none";
}

template <typename T, typename Field>
std::string joinedFields(const ECS::Records<T>& records, Field field) {
    std::string text;
    for (const auto& record : records)
        text += (text.empty() ? "" : ",") + field(*record);
    return text;
}

// A loopback peer that takes connections and never says a word: a TLS
// handshake with it waits for ever.
class SilentPeer {
public:
    static std::unique_ptr<SilentPeer> open() {
        auto peer = std::unique_ptr<SilentPeer>(new SilentPeer());
        peer->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (peer->listenFd_ < 0 || ::bind(peer->listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(peer->listenFd_, 8) != 0 ||
            ::getsockname(peer->listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return nullptr;
        peer->port_ = ntohs(address.sin_port);
        return peer;
    }
    ~SilentPeer() {
        for (int fd : accepted_)
            ::close(fd);
        if (listenFd_ >= 0)
            ::close(listenFd_);
    }
    std::string connectTo() const { return "::127.0.0.1:" + std::to_string(port_); }
    // Takes the connections waiting; answers how many were taken so far.
    size_t accept() {
        for (int fd; (fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
            accepted_.push_back(fd);
        return accepted_.size();
    }

private:
    SilentPeer() = default;
    int listenFd_ = -1;
    int port_ = 0;
    std::vector<int> accepted_;
};

// A name server on loopback that never answers, made the system's only
// one for as long as it lives (bind-mounted over /etc/resolv.conf in the
// test program's private mount namespace): a look-up waits for ever.
class SilentNameServer {
public:
    // nullptr, saying why in `why`, when it cannot be set up.
    static std::unique_ptr<SilentNameServer> open(std::string& why) {
        auto server = std::unique_ptr<SilentNameServer>(new SilentNameServer());
        server->fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(53);
        if (server->fd_ < 0 || ::bind(server->fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            why = std::string("no name server socket: ") + std::strerror(errno);
            return nullptr;
        }
        const std::string conf = server->folder_.file("resolv.conf");
        TestSupport::writeFile(conf, "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n");
        if (::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
            why = std::string("/etc/resolv.conf cannot be replaced: ") + std::strerror(errno);
            return nullptr;
        }
        server->mounted_ = true;
        return server;
    }
    ~SilentNameServer() {
        if (mounted_)
            ::umount2("/etc/resolv.conf", MNT_DETACH);
        if (fd_ >= 0)
            ::close(fd_);
    }
    // Whether a query has come in.
    bool asked() const {
        pollfd waiting{fd_, POLLIN, 0};
        return ::poll(&waiting, 1, 0) == 1;
    }

private:
    SilentNameServer() = default;
    TestSupport::TemporaryFolder folder_;
    int fd_ = -1;
    bool mounted_ = false;
};

// Ends the program, naming what hung, unless it is destroyed within the
// bound: a hang fails loudly instead of holding up the whole run.
class HangWatchdog {
public:
    HangWatchdog(const char* what, std::chrono::seconds bound)
        : thread_([this, what, bound] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!disarmedChanged_.wait_for(lock, bound, [&] { return disarmed_; })) {
                  std::fprintf(stderr, "%s did not return within %lld s\n", what,
                               static_cast<long long>(bound.count()));
                  std::abort();
              }
          }) {}
    ~HangWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            disarmed_ = true;
        }
        disarmedChanged_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable disarmedChanged_;
    bool disarmed_ = false;
    std::thread thread_;
};

class EcsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gNoNetworkReason.empty())
            GTEST_SKIP() << gNoNetworkReason;
        std::string why;
        server = EcsTestServer::start(kKeyId, kSecret, &why);
        if (!server)
            GTEST_SKIP() << why;
        TestSupport::sendAcsTransportTo(server.get());
    }
    void TearDown() override {
        TestSupport::sendAcsTransportTo(nullptr);
        if (server)
            server->releaseHeld();
        server.reset();
    }

    std::unique_ptr<EcsTestServer> server;
};

struct ActionRow {
    const char* name;
    std::function<void(ECS&, std::shared_ptr<Outcome>)> call;
    const char* action;
    bool regional;  // sent with the region: RegionId and the regional host
    std::map<std::string, std::string> parameters;  // besides the common pairs and RegionId
    std::string answer;
    std::string expected;
};

std::vector<ActionRow> actionRows() {
    auto success = [](std::shared_ptr<Outcome> o) {
        return [o](bool ok, std::string message) { o->report((ok ? "ok|" : "failed|") + message); };
    };
    auto text = [](std::shared_ptr<Outcome> o) {
        return [o](std::optional<std::string> value, std::string message) { o->report(optionalText(value) + "|" + message); };
    };
    PermissionType ingress;
    ingress.direction = "ingress";
    ingress.ipProtocol = "tcp";
    ingress.portRange = "22/22";
    ingress.sourceCidrIp = "0.0.0.0/0";
    ingress.destCidrIp = "unused";
    PermissionType egress = ingress;
    egress.direction = "";
    EipAddressSetType address;
    address.allocationId = "eip-1";
    address.ipAddress = "47.1.1.1";
    const std::string ok = R"({"RequestId":"R"})";
    return {
        {"describeRegions", [](ECS& e, auto o) { e.describeRegions([o](auto r, std::string m) {
             o->report(joinedFields(r, [](const Region& x) { return x.id + "/" + x.name; }) + "|" + m); }); },
         "DescribeRegions", false, {},
         R"({"Regions":{"Region":[{"RegionId":"eu-central-1","LocalName":"Frankfurt"},7]}})",
         "eu-central-1/Frankfurt,/|"},
        {"createKeyPair", [](ECS& e, auto o) { e.createKeyPair(kRegion, "deploy", [o](auto k, std::string m) {
             o->report(k ? k->name + "/" + k->fingerPrint + "/" + k->key + "|" + m : "none|" + m); }); },
         "CreateKeyPair", true, {{"KeyPairName", "deploy"}},
         R"({"KeyPairName":"deploy","KeyPairFingerPrint":"ab:cd","PrivateKeyBody":"PEM"})", "deploy/ab:cd/PEM|"},
        {"deleteKeyPairs", [=](ECS& e, auto o) { e.deleteKeyPairs(kRegion, {"a", "b\"c"}, success(o)); },
         "DeleteKeyPairs", true, {{"KeyPairNames", R"(["a","b\"c"])"}}, ok, "ok|"},
        {"describeKeyPairs", [](ECS& e, auto o) { e.describeKeyPairs(kRegion, [o](auto r, std::string m) {
             o->report(joinedFields(r, [](const AcsKeyPair& x) { return x.name; }) + "|" + m); }); },
         "DescribeKeyPairs", true, {{"PageSize", "50"}},
         R"({"KeyPairs":{"KeyPair":[{"KeyPairName":"a"},{"KeyPairName":"b"}]}})", "a,b|"},
        {"createSecurityGroup", [=](ECS& e, auto o) { e.createSecurityGroup(kRegion, "web", "for web", std::string("vpc-1"), text(o)); },
         "CreateSecurityGroup", true, {{"SecurityGroupName", "web"}, {"Description", "for web"}, {"VpcId", "vpc-1"}},
         R"({"SecurityGroupId":"sg-1"})", "sg-1|"},
        {"deleteSecurityGroup", [=](ECS& e, auto o) { e.deleteSecurityGroup(kRegion, "sg-1", success(o)); },
         "DeleteSecurityGroup", true, {{"SecurityGroupId", "sg-1"}}, ok, "ok|"},
        {"describeSecurityGroups", [](ECS& e, auto o) { e.describeSecurityGroups(kRegion, [o](auto r, std::string m) {
             o->report(joinedFields(r, [](const SecurityGroup& x) { return x.id + "/" + x.name; }) + "|" + m); }); },
         "DescribeSecurityGroups", true, {{"PageSize", "50"}},
         R"({"SecurityGroups":{"SecurityGroup":[{"SecurityGroupId":"sg-1","SecurityGroupName":"web"}]}})", "sg-1/web|"},
        {"describeSecurityGroupAttribute", [](ECS& e, auto o) { e.describeSecurityGroupAttribute(kRegion, "sg-1", [o](auto r, std::string m) {
             o->report(joinedFields(r, [](const PermissionType& x) { return x.portRange + "/" + x.direction; }) + "|" + m); }); },
         "DescribeSecurityGroupAttribute", true, {{"SecurityGroupId", "sg-1"}},
         R"({"Permissions":{"Permission":[{"PortRange":"22/22","Direction":"ingress"}]}})", "22/22/ingress|"},
        {"authorizeSecurityGroup ingress", [=](ECS& e, auto o) { e.authorizeSecurityGroup(kRegion, "sg-1", "tcp", "22/22", true, "0.0.0.0/0", "accept", "1", "internet", success(o)); },
         "AuthorizeSecurityGroup", true,
         {{"SecurityGroupId", "sg-1"}, {"IpProtocol", "tcp"}, {"PortRange", "22/22"}, {"Policy", "accept"},
          {"Priority", "1"}, {"NicType", "internet"}, {"SourceCidrIp", "0.0.0.0/0"}}, ok, "ok|"},
        {"authorizeSecurityGroup egress", [=](ECS& e, auto o) { e.authorizeSecurityGroup(kRegion, "sg-1", "tcp", "80/80", false, "10.0.0.0/8", "drop", "2", "intranet", success(o)); },
         "AuthorizeSecurityGroupEgress", true,
         {{"SecurityGroupId", "sg-1"}, {"IpProtocol", "tcp"}, {"PortRange", "80/80"}, {"Policy", "drop"},
          {"Priority", "2"}, {"NicType", "intranet"}, {"DestCidrIp", "10.0.0.0/8"}}, ok, "ok|"},
        {"revokeSecurityGroup ingress", [=](ECS& e, auto o) { e.revokeSecurityGroup(kRegion, "sg-1", ingress, success(o)); },
         "RevokeSecurityGroup", true,
         {{"SecurityGroupId", "sg-1"}, {"IpProtocol", "tcp"}, {"PortRange", "22/22"}, {"SourceCidrIp", "0.0.0.0/0"}}, ok, "ok|"},
        {"revokeSecurityGroup empty direction", [=](ECS& e, auto o) { e.revokeSecurityGroup(kRegion, "sg-1", egress, success(o)); },
         "RevokeSecurityGroupEgress", true,
         {{"SecurityGroupId", "sg-1"}, {"IpProtocol", "tcp"}, {"PortRange", "22/22"}, {"DestCidrIp", "unused"}}, ok, "ok|"},
        {"describeImageSupportInstanceTypes", [](ECS& e, auto o) { e.describeImageSupportInstanceTypes(kRegion, "ubuntu", [o](auto r, std::string m) {
             o->report(joinedFields(r, [](const InstanceType& x) { return x.id + "/" + std::to_string(x.memory); }) + "|" + m); }); },
         "DescribeImageSupportInstanceTypes", true, {{"ImageId", "ubuntu"}},
         R"({"InstanceTypes":{"InstanceType":[{"InstanceTypeId":"ecs.t5","MemorySize":0.5},{"InstanceTypeId":"ecs.g6","MemorySize":8}]}})",
         "ecs.t5/0,ecs.g6/8|"},
        {"describeInstances", [](ECS& e, auto o) { e.describeInstances(kRegion, 1, {}, {}, [o](auto r, auto m) {
             o->report(joinedFields(r, [](const Instance& x) { return x.id; }) + "|" + std::to_string(m.size())); }); },
         "DescribeInstances", true, {{"PageNumber", "1"}},
         R"({"Instances":{"Instance":[{"InstanceId":"i-1"}]},"TotalCount":1,"PageSize":10,"PageNumber":1})", "i-1|1"},
        {"describeInstancesByTags", [](ECS& e, auto o) { e.describeInstancesByTags(kRegion, {{"app", "web"}}, [o](auto r, auto m) {
             o->report(joinedFields(r, [](const Instance& x) { return x.id; }) + "|" + std::to_string(m.size())); }); },
         "DescribeInstances", true, {{"PageNumber", "1"}, {"PageSize", "100"}, {"Tag1Key", "app"}, {"Tag1Value", "web"}},
         R"({"Instances":{"Instance":[{"InstanceId":"i-2"}]},"TotalCount":1,"PageSize":100,"PageNumber":1})", "i-2|1"},
        {"createInstance", [=](ECS& e, auto o) { e.createInstance(kRegion, "ubuntu", "sg-1", "ecs.t5", "web 1", "a box",
             ChargeTypeInternet::PayByBandwidth, ChargeTypeInstance::PrePaid, 5, 10, std::string("deploy"),
             std::string("Pa ss+word"), {{"a", "1"}}, std::nullopt, text(o)); },
         "CreateInstance", true,
         {{"ImageId", "ubuntu"}, {"SecurityGroupId", "sg-1"}, {"InstanceType", "ecs.t5"}, {"InstanceName", "web 1"},
          {"Description", "a box"}, {"InternetChargeType", "PayByBandwidth"}, {"InstanceChargeType", "PrePaid"},
          {"InternetMaxBandwidthIn", "5"}, {"InternetMaxBandwidthOut", "10"}, {"KeyPairName", "deploy"},
          {"Password", "Pa ss+word"}, {"Tag.1.Key", "a"}, {"Tag.1.Value", "1"}},
         R"({"InstanceId":"i-9"})", "i-9|"},
        {"startInstance", [=](ECS& e, auto o) { e.startInstance("i-1", success(o)); }, "StartInstance", false, {{"InstanceId", "i-1"}}, ok, "ok|"},
        {"stopInstance", [=](ECS& e, auto o) { e.stopInstance("i-1", success(o)); }, "StopInstance", false, {{"InstanceId", "i-1"}}, ok, "ok|"},
        {"deleteInstance", [=](ECS& e, auto o) { e.deleteInstance("i-1", success(o)); }, "DeleteInstance", false, {{"InstanceId", "i-1"}}, ok, "ok|"},
        {"describeVSwitches", [](ECS& e, auto o) { e.describeVSwitches(kRegion, [o](TarveloLib::JSONArray r, std::string m) {
             o->report(std::to_string(r.size()) + "|" + m); }); },
         "DescribeVSwitches", true, {}, R"({"VSwitches":{"VSwitch":[{"VSwitchId":"vsw-1"},{"VSwitchId":"vsw-2"}]}})", "2|"},
        {"describeEipAddresses", [](ECS& e, auto o) { e.describeEipAddresses(kRegion, [o](auto r, std::string m) {
             o->report(joinedFields(r, [](const EipAddressSetType& x) { return x.allocationId; }) + "|" + m); }); },
         "DescribeEipAddresses", true, {{"PageSize", "50"}},
         R"({"EipAddresses":{"EipAddress":[{"AllocationId":"eip-1"},"x"]}})", "eip-1,|"},
        {"associateEipAddress", [=](ECS& e, auto o) { e.associateEipAddress("i-1", address, success(o)); },
         "AssociateEipAddress", false, {{"AllocationId", "eip-1"}, {"InstanceId", "i-1"}}, ok, "ok|"},
        {"unassociateEipAddress", [=](ECS& e, auto o) { e.unassociateEipAddress("i-1", address, success(o)); },
         "UnassociateEipAddress", false, {{"AllocationId", "eip-1"}, {"InstanceId", "i-1"}}, ok, "ok|"},
        {"allocateEipAddress", [](ECS& e, auto o) { e.allocateEipAddress(kRegion, [o](auto id, auto address, std::string m) {
             o->report(optionalText(id) + "/" + optionalText(address) + "|" + m); }); },
         "AllocateEipAddress", true, {}, R"({"AllocationId":"eip-2","EipAddress":"47.2.2.2"})", "eip-2/47.2.2.2|"},
        {"releaseEipAddress", [=](ECS& e, auto o) { e.releaseEipAddress("eip-1", success(o)); },
         "ReleaseEipAddress", false, {{"AllocationId", "eip-1"}}, ok, "ok|"},
        {"modifyEipAddressAttribute", [=](ECS& e, auto o) { e.modifyEipAddressAttribute("eip-1", 20, success(o)); },
         "ModifyEipAddressAttribute", false, {{"AllocationId", "eip-1"}, {"Bandwidth", "20"}}, ok, "ok|"},
        {"allocatePublicIpAddress", [=](ECS& e, auto o) { e.allocatePublicIpAddress("i-1", text(o)); },
         "AllocatePublicIpAddress", false, {{"InstanceId", "i-1"}}, R"({"IpAddress":"47.3.3.3"})", "47.3.3.3|"},
        {"attachKeyPair", [=](ECS& e, auto o) { e.attachKeyPair(kRegion, {"i-1", "i-2"}, "deploy", success(o)); },
         "AttachKeyPair", false,
         {{"RegionId", "eu-central-1"}, {"KeyPairName", "deploy"}, {"InstanceIds", R"(["i-1","i-2"])"}}, ok, "ok|"},
    };
}

const std::set<std::string> kCommon = {"SignatureVersion", "SignatureMethod", "SignatureNonce", "Action", "Format",
                                       "Version", "AccessKeyId", "Timestamp", "Signature"};

} // namespace

TEST_F(EcsClientTest, EveryActionSendsItsRequestAndReadsItsAnswer) {
    for (const ActionRow& row : actionRows()) {
        SCOPED_TRACE(row.name);
        server->setAnswer(row.action, Answer::json(row.answer));
        const size_t before = server->requests(row.action).size();
        auto outcome = std::make_shared<Outcome>();
        row.call(*ECS::make(credential()), outcome);
        ASSERT_TRUE(outcome->wait());
        EXPECT_EQ(outcome->text(), row.expected);
        EXPECT_TRUE(outcome->offMainThread);
        const auto sent = server->requests(row.action);
        ASSERT_EQ(sent.size(), before + 1);
        const auto& request = sent.back();
        EXPECT_EQ(request.refusal, "");
        const std::string host = row.regional ? "ecs.eu-central-1.aliyuncs.com" : "ecs.aliyuncs.com";
        EXPECT_EQ(request.host, host);
        EXPECT_EQ(request.serverName, host);
        std::map<std::string, std::string> rest;
        for (const auto& [name, value] : request.parameters)
            if (!kCommon.count(name) && !(row.regional && name == "RegionId"))
                rest[name] = value;
        EXPECT_EQ(rest, row.parameters);
        if (row.regional) {
            EXPECT_EQ(request.parameter("RegionId"), kRegion);
        } else if (!row.parameters.count("RegionId")) {
            EXPECT_FALSE(request.has("RegionId"));
        }
        EXPECT_EQ(request.pairs.size(), request.parameters.size());
    }
    // Every call came once.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server->requests().size(), actionRows().size());
}

TEST_F(EcsClientTest, FailuresFailEveryKindOfAction) {
    struct Case {
        const char* name;
        Answer answer;
        std::string message;  // the start of the expected message
    };
    const Case cases[] = {
        {"refusal with 400", Answer::error(400, "InvalidKeyPairName.Duplicate", "exists"),
         "InvalidKeyPairName.Duplicate: exists (RequestId: "},
        {"refusal with 200", Answer::error(200, "Throttling", "slow down"), "Throttling: slow down"},
        {"HTML with 503", Answer::html(503, "<html>down</html>"), "The ECS service answered with HTTP status 503"},
        {"closed connection", Answer::close(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* action : {"CreateKeyPair", "DescribeKeyPairs", "StartInstance", "DescribeRegions",
                                   "CreateInstance", "DescribeInstances", "DescribeSecurityGroups"})
            server->setAnswer(action, c.answer);
        auto keyPair = std::make_shared<Outcome>();
        ECS::make(credential())->createKeyPair(kRegion, "k", [keyPair](auto pair, std::string m) {
            keyPair->report(std::string(pair ? "pair" : "none") + "|" + m); });
        auto keyPairs = std::make_shared<Outcome>();
        ECS::make(credential())->describeKeyPairs(kRegion, [keyPairs](auto list, std::string m) {
            keyPairs->report(std::to_string(list.size()) + "|" + m); });
        auto start = std::make_shared<Outcome>();
        ECS::make(credential())->startInstance("i-1", [start](bool ok, std::string m) {
            start->report(std::string(ok ? "ok" : "failed") + "|" + m); });
        auto regions = std::make_shared<Outcome>();
        ECS::make(credential())->describeRegions([regions](auto list, std::string m) {
            regions->report(std::to_string(list.size()) + "|" + m); });
        auto groups = std::make_shared<Outcome>();
        ECS::make(credential())->describeSecurityGroups(kRegion, [groups](auto list, std::string m) {
            groups->report(std::to_string(list.size()) + "|" + m); });
        auto instances = std::make_shared<Outcome>();
        ECS::make(credential())->describeInstances(kRegion, 1, {}, {}, [instances](auto list, auto messages) {
            instances->report(std::to_string(list.size()) + "|" + (messages.empty() ? "" : messages.back())); });
        auto created = std::make_shared<Outcome>();
        ECS::make(credential())->createInstance(kRegion, "img", "sg", "t", "n", "d", ChargeTypeInternet::PayByTraffic,
                                                ChargeTypeInstance::PostPaid, 1, 1, std::nullopt, std::nullopt, {},
                                                std::nullopt, [created](auto id, std::string m) {
                                                    created->report(optionalText(id) + "|" + m); });
        for (auto* o : {&keyPair, &keyPairs, &start, &regions, &groups, &instances, &created}) {
            ASSERT_TRUE((*o)->wait());
            const std::string text = (*o)->text();
            const std::string head = text.substr(0, text.find('|'));
            const std::string message = text.substr(text.find('|') + 1);
            EXPECT_TRUE(head == "none" || head == "0" || head == "failed") << text;
            EXPECT_FALSE(message.empty()) << text;
            EXPECT_EQ(message.rfind(c.message, 0), 0u) << text;
        }
        EXPECT_EQ(created->text().substr(created->text().size() - 2), "{}");
    }
}

TEST_F(EcsClientTest, TheServiceRefusesBadSignaturesReusedNoncesAndMalformedTimestamps) {
    server->setAnswer("StartInstance", Answer::json("{}"));
    auto wrong = std::make_shared<Outcome>();
    ECS::make(credential("not the secret"))->startInstance("i-1", [wrong](bool ok, std::string m) {
        wrong->report(std::string(ok ? "ok" : "failed") + "|" + m); });
    ASSERT_TRUE(wrong->wait());
    EXPECT_EQ(wrong->text().rfind("failed|SignatureDoesNotMatch: ", 0), 0u) << wrong->text();

    AcsSources fixed;
    fixed.nonce = [] { return std::string("SAME-NONCE"); };
    std::vector<std::string> results;
    for (int i = 0; i < 2; ++i) {
        auto outcome = std::make_shared<Outcome>();
        ECS::make(credential(), fixed)->startInstance("i-1", [outcome](bool ok, std::string m) {
            outcome->report(std::string(ok ? "ok" : "failed") + "|" + m); });
        ASSERT_TRUE(outcome->wait());
        results.push_back(outcome->text());
    }
    EXPECT_EQ(results[0], "ok|");
    EXPECT_EQ(results[1].rfind("failed|SignatureNonceUsed: ", 0), 0u) << results[1];

    // A timestamp that is not ISO 8601 in UTC is refused, signed or not.
    auto request = ECS::make(credential());
    request->timeStamp = "2016-02-23 12:46:24";
    auto late = std::make_shared<Outcome>();
    request->startInstance("i-1", [late](bool ok, std::string m) {
        late->report(std::string(ok ? "ok" : "failed") + "|" + m); });
    ASSERT_TRUE(late->wait());
    EXPECT_EQ(late->text().rfind("failed|InvalidTimeStamp.Format: ", 0), 0u) << late->text();
}

TEST_F(EcsClientTest, PagingIsBoundedAndCompletesOnce) {
    auto page = [](int number, int count, int total, int size, bool withTotal = true) {
        std::string items;
        for (int i = 0; i < count; ++i)
            items += std::string(items.empty() ? "" : ",") + "{\"InstanceId\":\"i-" + std::to_string(number) + "-" +
                     std::to_string(i) + "\"}";
        return Answer::json("{\"Instances\":{\"Instance\":[" + items + "]}," +
                            (withTotal ? "\"TotalCount\":" + std::to_string(total) + "," : std::string()) +
                            "\"PageSize\":" + std::to_string(size) + ",\"PageNumber\":" + std::to_string(number) + "}");
    };
    struct Case {
        const char* name;
        std::vector<Answer> pages;  // pages 1, 2, ...
        size_t requests;
        size_t instances;
        bool failed;
    };
    const Case cases[] = {
        {"250 at PageSize 100", {page(1, 100, 250, 100), page(2, 100, 250, 100), page(3, 50, 250, 100)}, 3, 250, false},
        {"exactly 100", {page(1, 100, 100, 100)}, 1, 100, false},
        {"TotalCount 0", {page(1, 0, 0, 100)}, 1, 0, false},
        {"page 2 without TotalCount", {page(1, 100, 250, 100), page(2, 100, 250, 100, false)}, 2, 0, true},
        {"PageSize 0", {page(1, 10, 250, 0)}, 1, 0, true},
        {"repeated PageNumber", {page(1, 100, 250, 100), page(1, 100, 250, 100)}, 2, 0, true},
        {"empty page short of TotalCount", {page(1, 100, 250, 100), page(2, 0, 250, 100)}, 2, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string why;
        server = EcsTestServer::start(kKeyId, kSecret, &why);
        ASSERT_TRUE(server) << why;
        TestSupport::sendAcsTransportTo(server.get());
        for (size_t i = 0; i < c.pages.size(); ++i)
            server->setAnswer("DescribeInstances", c.pages[i], static_cast<int>(i + 1));
        auto outcome = std::make_shared<Outcome>();
        auto messages = std::make_shared<std::vector<std::string>>();
        ECS::make(credential())->describeInstancesByTags(kRegion, {}, [outcome, messages](auto list, auto m) {
            *messages = m;
            outcome->report(std::to_string(list.size()));
        });
        ASSERT_TRUE(outcome->wait());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(outcome->calls.load(), 1);
        EXPECT_EQ(outcome->text(), std::to_string(c.instances));
        const auto sent = server->requests("DescribeInstances");
        EXPECT_EQ(sent.size(), c.requests);
        std::set<std::string> nonces;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].refusal, "");
            EXPECT_EQ(sent[i].parameter("PageNumber"), std::to_string(i + 1));
            nonces.insert(sent[i].parameter("SignatureNonce"));
        }
        EXPECT_EQ(nonces.size(), sent.size());
        EXPECT_EQ(messages->size(), c.requests);
        EXPECT_EQ(!messages->empty() && !messages->back().empty(), c.failed);
    }
}

TEST_F(EcsClientTest, PagingCapIsASetting) {
    TestSupport::ScopedSetting cap("aliyun.ecs.paging.maxpages", "2");
    for (int i = 1; i <= 3; ++i)
        server->setAnswer("DescribeKeyPairs",
                          Answer::json("{\"KeyPairs\":{\"KeyPair\":[{\"KeyPairName\":\"k" + std::to_string(i) +
                                       "\"}]},\"TotalCount\":3,\"PageSize\":1,\"PageNumber\":" + std::to_string(i) + "}"),
                          i);
    auto outcome = std::make_shared<Outcome>();
    ECS::make(credential())->describeKeyPairs(kRegion, [outcome](auto list, std::string m) {
        outcome->report(std::to_string(list.size()) + "|" + m); });
    ASSERT_TRUE(outcome->wait());
    EXPECT_EQ(outcome->text().rfind("0|The ECS listing DescribeKeyPairs stopped at page 2", 0), 0u) << outcome->text();
    EXPECT_EQ(server->requests("DescribeKeyPairs").size(), 2u);
}

TEST_F(EcsClientTest, SevenTagsSendFive) {
    server->setAnswer("DescribeInstances", Answer::json(R"({"Instances":{"Instance":[]},"TotalCount":0,"PageSize":100,"PageNumber":1})"));
    server->setAnswer("CreateInstance", Answer::json(R"({"InstanceId":"i-1"})"));
    AcsParameters tags;
    for (int i = 1; i <= 7; ++i)
        tags["t" + std::to_string(i)] = "v" + std::to_string(i);
    auto listed = std::make_shared<Outcome>();
    ECS::make(credential())->describeInstancesByTags(kRegion, tags, [listed](auto, auto) { listed->report(""); });
    auto created = std::make_shared<Outcome>();
    ECS::make(credential())->createInstance(kRegion, "img", "sg", "t", "n", "d", ChargeTypeInternet::PayByTraffic,
                                            ChargeTypeInstance::PostPaid, 1, 1, std::nullopt, std::nullopt, tags,
                                            std::nullopt, [created](auto, std::string) { created->report(""); });
    ASSERT_TRUE(listed->wait());
    ASSERT_TRUE(created->wait());
    const auto list = server->requests("DescribeInstances").at(0);
    const auto create = server->requests("CreateInstance").at(0);
    for (int n = 1; n <= 7; ++n) {
        SCOPED_TRACE(n);
        const std::string i = std::to_string(n);
        EXPECT_EQ(list.has("Tag" + i + "Key"), n <= 5);
        EXPECT_EQ(list.has("Tag" + i + "Value"), n <= 5);
        EXPECT_EQ(create.has("Tag." + i + ".Key"), n <= 5);
        EXPECT_EQ(create.has("Tag." + i + ".Value"), n <= 5);
    }
    EXPECT_EQ(list.parameter("Tag1Key"), "t1");
    EXPECT_FALSE(create.has("Password"));
    EXPECT_FALSE(create.has("KeyPairName"));
}

TEST_F(EcsClientTest, TransportFailuresCompleteOnceWithAMessage) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;  // start of the message
    };
    const Case cases[] = {
        {"held answer times out", [&] {
             server->setAnswer("StopInstance", Answer::hold());
             Settings::setOverride("aliyun.ecs.timeout.request", "0.5"); },
         "ECS request timed out"},
        {"no mapping: the host does not resolve here", [&] { AcsTransport::setTestConnectTo(""); },
         "Could not resolve host"},
        {"system CAs do not trust the test certificate", [&] { AcsTransport::setTestCAFile(""); },
         "SSL certificate problem"},
        {"a domain that makes no URL", [&] { Settings::setOverride("aliyun.ecs.domain", "bad domain"); },
         "Invalid URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        const size_t before = server->requests().size();
        auto outcome = std::make_shared<Outcome>();
        ECS::make(credential())->stopInstance("i-1", [outcome](bool ok, std::string m) {
            outcome->report(std::string(ok ? "ok" : "failed") + "|" + m); });
        ASSERT_TRUE(outcome->wait());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(outcome->calls.load(), 1);
        EXPECT_TRUE(outcome->offMainThread);
        EXPECT_EQ(outcome->text().rfind("failed|" + c.message, 0), 0u) << outcome->text();
        if (std::string(c.name) != "held answer times out") {
            EXPECT_EQ(server->requests().size(), before);
        }
        Settings::clearOverrides();
        TestSupport::sendAcsTransportTo(server.get());
    }
}

TEST_F(EcsClientTest, CompletionsOutliveTheCallersObjectAndConnectionsAreKept) {
    server->setAnswer("StartInstance", Answer::json("{}"));
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 3; ++i) {
        auto outcome = std::make_shared<Outcome>();
        outcomes.push_back(outcome);
        // The object is dropped at once; the call keeps it alive.
        ECS::make(credential())->startInstance("i-1", [outcome](bool ok, std::string m) {
            outcome->report(std::string(ok ? "ok" : "failed") + "|" + m); });
        ASSERT_TRUE(outcome->wait());
    }
    for (auto& outcome : outcomes) {
        EXPECT_EQ(outcome->text(), "ok|");
        EXPECT_EQ(outcome->calls.load(), 1);
        EXPECT_TRUE(outcome->offMainThread);
    }
    // One after the other, the three requests went over one connection.
    EXPECT_EQ(server->connectionCount(), 1);
}

TEST_F(EcsClientTest, ARequestAfterThisJobIsSentByTheSameThreadOnceTheJobReturned) {
    // The caller starts the probe request, then waits a while for it to reach
    // the server and marks its own end. A request held for after the job
    // cannot arrive before that end; a plain get arrives meanwhile, from
    // another thread.
    enum class Caller { completion, testThread, completionsSecondCall };
    struct Case {
        const char* name;
        Caller caller;
        bool afterTheJob;
    };
    const Case cases[] = {
        {"called in a get completion", Caller::completion, true},
        {"called from the test thread: a get", Caller::testThread, false},
        {"called twice in one completion: the second is a get", Caller::completionsSecondCall, false},
    };
    const std::string base = "https://ecs.aliyuncs.com/?Action=";
    EcsTestServer* peer = server.get();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct Probe {
            std::thread::id callerThread;
            std::thread::id probeThread;
            std::atomic<bool> sentWhileInside{false};
            std::atomic<bool> callerReturned{false};
            std::atomic<bool> returnedBeforeProbe{false};
            std::atomic<int> probeCalls{0};
        };
        auto probe = std::make_shared<Probe>();
        const std::string action = "Probe" + std::to_string(&c - cases);
        auto caller = [probe, peer, base, action, c] {
            probe->callerThread = std::this_thread::get_id();
            if (c.caller == Caller::completionsSecondCall)
                AcsTransport::getAfterThisJob(base + "First" + action, [](AcsTransport::Result&) {});
            AcsTransport::getAfterThisJob(base + action, [probe](AcsTransport::Result&) {
                probe->probeThread = std::this_thread::get_id();
                probe->returnedBeforeProbe = probe->callerReturned.load();
                ++probe->probeCalls;
            });
            probe->sentWhileInside = TestSupport::waitUntil([&] { return !peer->requests(action).empty(); },
                                                            std::chrono::milliseconds(500));
            probe->callerReturned = true;
        };
        if (c.caller == Caller::testThread)
            caller();
        else
            AcsTransport::get(base + "Start" + action, [caller](AcsTransport::Result&) { caller(); });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return probe->callerReturned.load() && probe->probeCalls.load() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(probe->probeCalls.load(), 1);
        EXPECT_EQ(probe->sentWhileInside.load(), !c.afterTheJob);
        EXPECT_EQ(probe->probeThread == probe->callerThread, c.afterTheJob);
        if (c.afterTheJob) {
            EXPECT_TRUE(probe->returnedBeforeProbe.load());
        }
        if (c.caller == Caller::completionsSecondCall) {
            EXPECT_TRUE(TestSupport::waitUntil([&] { return !peer->requests("First" + action).empty(); }));
        }
    }
}

TEST_F(EcsClientTest, NoSecretReachesTheProgramsOutput) {
    const std::string privateKey = "-----BEGIN RSA PRIVATE KEY-----MIIEsecretbody";
    server->setAnswer("CreateKeyPair", Answer::json(R"({"KeyPairName":"k","KeyPairFingerPrint":"f","PrivateKeyBody":")" +
                                                    privateKey + "\"}"));
    server->setAnswer("CreateInstance", Answer::error(400, "InvalidPassword.Malformed", "bad password"));
    TestSupport::TemporaryFolder folder;
    const std::string capture = folder.file("output");
    std::fflush(stdout);
    std::fflush(stderr);
    const int saved[2] = {::dup(1), ::dup(2)};
    const int file = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 1);
    ::dup2(file, 2);
    auto keyPair = std::make_shared<Outcome>();
    auto created = std::make_shared<Outcome>();
    ECS::make(credential())->createKeyPair(kRegion, "k", [keyPair](auto pair, std::string) {
        keyPair->report(pair ? pair->description() : ""); });
    ECS::make(credential())->createInstance(kRegion, "img", "sg", "t", "n", "d", ChargeTypeInternet::PayByTraffic,
                                            ChargeTypeInstance::PostPaid, 1, 1, std::nullopt,
                                            std::string("Hunter2Password"), {}, std::nullopt,
                                            [created](auto, std::string m) { created->report(m); });
    const bool done = keyPair->wait() && created->wait();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved[0], 1);
    ::dup2(saved[1], 2);
    ::close(saved[0]);
    ::close(saved[1]);
    ::close(file);
    ASSERT_TRUE(done);
    const std::string output = TestSupport::readFile(capture);
    const auto sent = server->requests("CreateInstance").at(0);
    for (const std::string& secret : {std::string(kSecret), privateKey, std::string("MIIEsecretbody"),
                                      std::string("Hunter2Password"), sent.parameter("Signature")}) {
        EXPECT_EQ(output.find(secret), std::string::npos) << secret;
        EXPECT_EQ(keyPair->text().find(secret), std::string::npos) << secret;
        EXPECT_EQ(created->text().find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(sent.parameter("Password"), "Hunter2Password");  // it was sent, only not shown
}

TEST_F(EcsClientTest, QuitAbandonsRequestsInFlightAndJoinsTheTransport) {
    // Timeouts far beyond the watchdog: only the abandoning can end the
    // transfers in time.
    TestSupport::ScopedSetting connectTimeout("aliyun.ecs.timeout.connect", "120");
    TestSupport::ScopedSetting requestTimeout("aliyun.ecs.timeout.request", "300");
    enum class Peer { heldAnswers, heldFurtherPage, silentPeer, silentNameServer };
    struct Case {
        const char* name;
        size_t requests;
        Peer peer;
    };
    const Case cases[] = {
        {"answers held back after the requests arrived", 3, Peer::heldAnswers},
        {"a listing's second page held back (sent by the thread that read the first)", 2, Peer::heldFurtherPage},
        {"a peer that takes the connection and never speaks TLS", 2, Peer::silentPeer},
        {"a name server that never answers", 1, Peer::silentNameServer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->setAnswer("StopInstance", Answer::hold());
        server->setAnswer("DescribeInstances",
                          Answer::json("{\"Instances\":{\"Instance\":[{\"InstanceId\":\"i-1\"}]},"
                                       "\"TotalCount\":2,\"PageSize\":1,\"PageNumber\":1}"),
                          1);
        server->setAnswer("DescribeInstances", Answer::hold(), 2);
        std::unique_ptr<SilentPeer> silent;
        std::unique_ptr<SilentNameServer> nameServer;
        if (c.peer == Peer::silentPeer) {
            silent = SilentPeer::open();
            ASSERT_TRUE(silent);
            AcsTransport::setTestConnectTo(silent->connectTo());
        } else if (c.peer == Peer::silentNameServer) {
            std::string why;
            nameServer = SilentNameServer::open(why);
            ASSERT_TRUE(nameServer) << why;
            AcsTransport::setTestConnectTo("");  // the host name is looked up
        }
        const size_t before = server->requests("StopInstance").size();
        const size_t pagesBefore = server->requests("DescribeInstances").size();
        std::vector<std::shared_ptr<Outcome>> outcomes;
        if (c.peer == Peer::heldFurtherPage) {
            auto outcome = std::make_shared<Outcome>();
            outcomes.push_back(outcome);
            ECS::make(credential())->describeInstancesByTags(kRegion, {}, [outcome](auto list, auto m) {
                outcome->report(std::to_string(list.size()) + "|" + m.back()); });
        }
        for (size_t i = 0; c.peer != Peer::heldFurtherPage && i < c.requests; ++i) {
            auto outcome = std::make_shared<Outcome>();
            outcomes.push_back(outcome);
            ECS::make(credential())->stopInstance("i-1", [outcome](bool ok, std::string m) {
                outcome->report(std::string(ok ? "ok" : "failed") + "|" + m); });
        }
        ASSERT_TRUE(TestSupport::waitUntil([&] {
            switch (c.peer) {
            case Peer::heldAnswers:
                return server->requests("StopInstance").size() == before + c.requests;
            case Peer::heldFurtherPage:
                return server->requests("DescribeInstances").size() == pagesBefore + c.requests;
            case Peer::silentPeer:
                return silent->accept() == c.requests;
            case Peer::silentNameServer:
                return nameServer->asked();
            }
            return false;
        }));
        {
            HangWatchdog watchdog("AcsTransport::shutDown", std::chrono::seconds(10));
            EXPECT_TRUE(AcsTransport::shutDown(std::chrono::seconds(60)));
        }
        // Every thread of the transport has been joined: nothing can call
        // back any more.
        for (const auto& outcome : outcomes)
            EXPECT_EQ(outcome->calls.load(), 0) << outcome->text();

        // Closed: a request is dropped at once and never answered.
        auto late = std::make_shared<Outcome>();
        ECS::make(credential())->stopInstance("i-1", [late](bool, std::string m) { late->report(m); });
        EXPECT_EQ(late->calls.load(), 0);
        EXPECT_TRUE(AcsTransport::shutDown(std::chrono::seconds(1)));

        // Opened again, the transport works as before.
        nameServer.reset();
        ASSERT_TRUE(AcsTransport::reopenForTests());
        TestSupport::sendAcsTransportTo(server.get());
        server->setAnswer("StopInstance", Answer::json("{}"));
        auto after = std::make_shared<Outcome>();
        ECS::make(credential())->stopInstance("i-1", [after](bool ok, std::string m) {
            after->report(std::string(ok ? "ok" : "failed") + "|" + m); });
        ASSERT_TRUE(after->wait());
        EXPECT_EQ(after->text(), "ok|");
        EXPECT_EQ(late->calls.load(), 0);
    }
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    gMainThread = std::this_thread::get_id();
    gNoNetworkReason = TestSupport::enterPrivateNamespaces();
    return RUN_ALL_TESTS();
}
