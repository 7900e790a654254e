#include "aliyun/AcsCredential.h"
#include "aliyun/AcsKeyPair.h"
#include "aliyun/EipAddressSetType.h"
#include "aliyun/Instance.h"
#include "aliyun/InstanceType.h"
#include "aliyun/PermissionType.h"
#include "aliyun/Region.h"
#include "aliyun/SecurityGroup.h"
#include "aliyun/VpcAttributesType.h"

#include "platform/Settings.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <optional>

using namespace Tarvelo::Aliyun;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

JSONObject parsed(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

// Encode, write, read, decode: what a stored profile does.
template <typename T> std::shared_ptr<T> roundTrip(const T& record) {
    auto copy = std::make_shared<T>();
    copy->decode(parsed(record.jsonText()));
    return copy;
}

} // namespace

TEST(RecordTests, DecodeRulesTakeOnlyTheirKinds) {
    struct Case {
        const char* name;
        const char* json;
        int64_t amount;
        std::vector<std::string> tags;
        std::string id;
    };
    const Case cases[] = {
        {"integer and list of texts", R"({"AvailableInstanceAmount":7,"Tags":["a","b"],"SecurityGroupId":"sg"})", 7,
         {"a", "b"}, "sg"},
        {"amount as text of digits", R"({"AvailableInstanceAmount":"7"})", 0, {}, ""},
        {"amount as double", R"({"AvailableInstanceAmount":7.0})", 0, {}, ""},
        {"tags as dictionary", R"({"Tags":{"Tag":["a"]}})", 0, {}, ""},
        {"tags with a number", R"({"Tags":["a",1]})", 0, {}, ""},
        {"id as number", R"({"SecurityGroupId":5})", 0, {}, ""},
        {"key in another letter case", R"({"securitygroupid":"sg","availableInstanceAmount":3})", 0, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SecurityGroup group;
        group.decode(parsed(R"({"AvailableInstanceAmount":99,"Tags":["old"],"SecurityGroupId":"old","VpcId":"v"})"));
        group.decode(parsed(c.json));
        EXPECT_EQ(group.availableInstanceAmount, c.amount);
        EXPECT_EQ(group.tags, c.tags);
        EXPECT_EQ(group.id, c.id);
        EXPECT_EQ(group.vpcId, "");  // every field written on every decode
    }
    IpAddressSetType set;
    set.decode(parsed(R"({"IpAddress":["1.2.3.4",5]})"));
    EXPECT_TRUE(set.ipAddress.empty());
    PermissionType rule;
    rule.decode(parsed(R"({"Priority":1,"Direction":"ingress"})"));
    EXPECT_EQ(rule.priority, "");
    rule.decode(parsed(R"({"Priority":"1"})"));
    EXPECT_EQ(rule.priority, "1");
    EXPECT_EQ(rule.direction, "");
    EXPECT_EQ(rule.encode().size(), 14u);
}

TEST(RecordTests, InstanceTypeMemoryIsTruncated) {
    struct Case {
        const char* json;
        int64_t memory;
    };
    const Case cases[] = {
        {R"({"MemorySize":0.5})", 0}, {R"({"MemorySize":8.0})", 8},    {R"({"MemorySize":15.5})", 15},
        {R"({"MemorySize":8})", 8},   {R"({"MemorySize":"8"})", 0},    {R"({"MemorySize":1e300})", 0},
        {R"({})", 0},                 {R"({"MemorySize":-2.7})", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        InstanceType type;
        type.decode(parsed(c.json));
        EXPECT_EQ(type.memory, c.memory);
        // The written form reads back unchanged.
        EXPECT_EQ(roundTrip(type)->memory, c.memory);
    }
}

TEST(RecordTests, EqualityFollowsEachRecordsRule) {
    Region a, b;
    a.decode(parsed(R"({"RegionId":"eu-central-1","LocalName":"Frankfurt"})"));
    b.decode(parsed(R"({"RegionId":"eu-central-1","LocalName":"Frankfurt"})"));
    EXPECT_TRUE(a == b);
    b.name = "other";
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a.jsonText(), R"({"RegionId":"eu-central-1","LocalName":"Frankfurt"})");

    EipAddressSetType first, second;
    first.ipAddress = second.ipAddress = "47.1.1.1";
    first.allocationId = "eip-1";
    second.allocationId = "eip-2";
    EXPECT_TRUE(first == second);

    Instance one, two;
    one.id = two.id = "i-1";
    one.name = "a";
    two.name = "b";
    EXPECT_TRUE(one == two);

    AcsKeyPair k1, k2;
    k1.name = k2.name = "k";
    k1.key = "x";
    EXPECT_FALSE(k1 == k2);
}

TEST(RecordTests, DescriptionsAndEncodingsHoldNoSecret) {
    AcsCredential credential;
    credential.decode(parsed(R"({"key":"LTAIkeyid","secret":"S3cr3tValue"})"));
    EXPECT_EQ(credential.secret, "S3cr3tValue");
    for (const std::string& text : {credential.description(), credential.jsonText(),
                                    TarveloLib::jsonText(credential.encode())}) {
        EXPECT_NE(text.find("LTAIkeyid"), std::string::npos) << text;
        EXPECT_EQ(text.find("S3cr3tValue"), std::string::npos) << text;
    }

    AcsKeyPair keyPair;
    keyPair.decode(parsed(R"({"KeyPairName":"deploy","KeyPairFingerPrint":"ab:cd","PrivateKeyBody":"-----BEGIN RSA PRIVATE KEY-----MIIsecret"})"));
    EXPECT_EQ(keyPair.key, "-----BEGIN RSA PRIVATE KEY-----MIIsecret");
    for (const std::string& text : {keyPair.description(), keyPair.jsonText()}) {
        EXPECT_NE(text.find("deploy"), std::string::npos) << text;
        EXPECT_NE(text.find("ab:cd"), std::string::npos) << text;
        EXPECT_EQ(text.find("MIIsecret"), std::string::npos) << text;
    }
    EXPECT_EQ(keyPair.encode().find("PrivateKeyBody")->asString()->size(), 0u);
}

TEST(RecordTests, AddressRecordsDecodeInPlaceAndRoundTrip) {
    VpcAttributesType vpc;
    vpc.decode(parsed(R"({"VpcId":"vpc-1","VSwitchId":"vsw-1","NatIpAddress":"1.1.1.1",
                          "PrivateIpAddress":{"IpAddress":["10.0.0.1","10.0.0.2"]}})"));
    auto set = vpc.privateIpAddress;
    auto back = roundTrip(vpc);
    EXPECT_EQ(back->vpcId, "vpc-1");
    EXPECT_EQ(back->vSwitchId, "vsw-1");
    EXPECT_EQ(back->natIpAddress, "1.1.1.1");
    EXPECT_EQ(back->privateIpAddress->ipAddress, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    vpc.decode(JSONObject());
    EXPECT_EQ(vpc.privateIpAddress, set);  // same set, emptied
    EXPECT_TRUE(set->ipAddress.empty());

    struct Case {
        const char* name;
        const char* json;
        std::vector<std::string> locks;
    };
    const Case cases[] = {
        {"locks as list", R"({"OperationLocks":{"LockReason":["financial"]}})", {"financial"}},
        {"locks missing", R"({})", {}},
        {"lock reason as text", R"({"OperationLocks":{"LockReason":"financial"}})", {}},
        {"locks as list of objects", R"({"OperationLocks":[{"LockReason":"x"}]})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EipAddressSetType eip;
        eip.decode(parsed(c.json));
        EXPECT_EQ(eip.operationLocks, c.locks);
        EXPECT_EQ(roundTrip(eip)->operationLocks, c.locks);
    }
    EipAddressSetType eip;
    eip.decode(parsed(R"({"IpAddress":"47.1.1.1","AllocationId":"eip-1","Bandwidth":"5","Status":"InUse"})"));
    EXPECT_EQ(eip.bandwidth, 0);
    EXPECT_EQ(eip.encode().size(), 10u);
    EXPECT_EQ(roundTrip(eip)->allocationId, "eip-1");
}

TEST(RecordTests, InstanceDecodesItsSpecialKeys) {
    struct Case {
        const char* name;
        const char* json;
        ChargeTypeInternet internet;
        ChargeTypeInstance instance;
        bool device;
        bool io;
        std::string locks;
        std::vector<std::string> groups;
    };
    const auto traffic = ChargeTypeInternet::PayByTraffic;
    const auto bandwidth = ChargeTypeInternet::PayByBandwidth;
    const auto post = ChargeTypeInstance::PostPaid;
    const auto pre = ChargeTypeInstance::PrePaid;
    const Case cases[] = {
        {"empty", "{}", traffic, post, false, false, "", {}},
        {"charge types", R"({"InternetChargeType":"PayByBandwidth","InstanceChargeType":"PrePaid"})", bandwidth, pre,
         false, false, "", {}},
        {"charge type in another case", R"({"InternetChargeType":"paybybandwidth","InstanceChargeType":"prepaid"})",
         traffic, post, false, false, "", {}},
        {"flags as texts", R"({"DeviceAvailable":"True","IoOptimized":"True"})", traffic, post, true, true, "", {}},
        {"flags as lower-case texts", R"({"DeviceAvailable":"true","IoOptimized":"False"})", traffic, post, false,
         false, "", {}},
        {"flags as JSON booleans", R"({"DeviceAvailable":true,"IoOptimized":false})", traffic, post, true, false, "",
         {}},
        {"lock reason text", R"({"OperationLocks":{"LockReason":"security"}})", traffic, post, false, false,
         "security", {}},
        {"lock reason list", R"({"OperationLocks":{"LockReason":["security"]}})", traffic, post, false, false, "", {}},
        {"security groups nested", R"({"SecurityGroupIds":{"SecurityGroupId":["sg-1","sg-2"]}})", traffic, post,
         false, false, "", {"sg-1", "sg-2"}},
        {"security groups as plain list", R"({"SecurityGroupIds":["sg-1"]})", traffic, post, false, false, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Instance instance;
        instance.decode(parsed(c.json));
        EXPECT_EQ(instance.chargeTypeInternet, c.internet);
        EXPECT_EQ(instance.chargeTypeInstance, c.instance);
        EXPECT_EQ(instance.deviceAvailable, c.device);
        EXPECT_EQ(instance.ioOptimized, c.io);
        EXPECT_EQ(instance.operationLocks, c.locks);
        EXPECT_EQ(instance.securityGroupIds, c.groups);
        // Through the written form everything but the lock reason comes back.
        auto back = roundTrip(instance);
        EXPECT_EQ(back->chargeTypeInternet, c.internet);
        EXPECT_EQ(back->chargeTypeInstance, c.instance);
        EXPECT_EQ(back->deviceAvailable, c.device);
        EXPECT_EQ(back->ioOptimized, c.io);
        EXPECT_EQ(back->securityGroupIds, c.groups);
        EXPECT_EQ(back->operationLocks, "");
    }
}

TEST(RecordTests, InstanceEncodesTwentyEightEntriesAndKeepsItsNestedRecords) {
    Instance fresh;
    const JSONObject encoded = fresh.encode();
    EXPECT_EQ(encoded.size(), 28u);
    EXPECT_FALSE(encoded.contains("OperationLocks"));
    EXPECT_EQ(*encoded.find("InternetChargeType")->asString(), "PayByTraffic");
    EXPECT_EQ(*encoded.find("InstanceChargeType")->asString(), "PostPaid");
    EXPECT_EQ(*encoded.find("DeviceAvailable")->asString(), "False");
    EXPECT_EQ(*encoded.find("IoOptimized")->asString(), "False");

    Instance instance;
    instance.decode(parsed(R"({"InstanceId":"i-1","Cpu":2,"Memory":4096,"PublicIpAddress":{"IpAddress":["47.0.0.1"]},
        "InnerIpAddress":{"IpAddress":["10.1.1.1"]},"EipAddress":{"IpAddress":"47.9.9.9","AllocationId":"eip-9"},
        "VpcAttributes":{"VpcId":"vpc-1","PrivateIpAddress":{"IpAddress":["192.168.0.2"]}},"KeyPairName":"deploy"})"));
    auto vpc = instance.vpcAttributes;
    auto publicSet = instance.ipPublic;
    auto back = roundTrip(instance);
    EXPECT_EQ(back->id, "i-1");
    EXPECT_EQ(back->cpu, 2);
    EXPECT_EQ(back->memory, 4096);
    EXPECT_EQ(back->ipPublic->ipAddress, std::vector<std::string>{"47.0.0.1"});
    EXPECT_EQ(back->ipPrivate->ipAddress, std::vector<std::string>{"10.1.1.1"});
    EXPECT_EQ(back->eipAddress->allocationId, "eip-9");
    EXPECT_EQ(back->vpcAttributes->privateIpAddress->ipAddress, std::vector<std::string>{"192.168.0.2"});
    EXPECT_EQ(back->keyPairName, "deploy");

    // A second decode fills the same nested records.
    instance.decode(parsed(R"({"VpcAttributes":{"VpcId":"vpc-2"},"PublicIpAddress":["47.0.0.1"]})"));
    EXPECT_EQ(instance.vpcAttributes, vpc);
    EXPECT_EQ(vpc->vpcId, "vpc-2");
    EXPECT_EQ(instance.ipPublic, publicSet);
    EXPECT_TRUE(publicSet->ipAddress.empty());
    EXPECT_EQ(instance.eipAddress->allocationId, "");
}

TEST(RecordTests, ChargeTypesComeOnlyFromTheirExactRawValues) {
    EXPECT_EQ(chargeTypeInstance("PostPaid"), ChargeTypeInstance::PostPaid);
    EXPECT_EQ(chargeTypeInstance("postpaid"), std::nullopt);
    EXPECT_EQ(chargeTypeInternet("PayByBandwidth"), ChargeTypeInternet::PayByBandwidth);
    EXPECT_EQ(chargeTypeInternet(""), std::nullopt);
    EXPECT_EQ(rawValue(ChargeTypeInternet::PayByTraffic), "PayByTraffic");
    EXPECT_EQ(rawValue(ChargeTypeInstance::PrePaid), "PrePaid");
}

// The timeouts of ECS requests cannot be turned off (0 would let a
// deployment wait for ever) nor set beyond reason: each has a range, and a
// value outside it gives the built-in value.
TEST(AliyunSettingsTest, TimeoutsAndPagingHaveRanges) {
    struct Case {
        const char* name;
        double minimum;
        double maximum;
    };
    const Case cases[] = {
        {"aliyun.ecs.timeout.connect", 0.1, 600},
        {"aliyun.ecs.timeout.request", 0.1, 3600},
        {"aliyun.ecs.paging.maxpages", 1, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Tarvelo::Settings::Range> range = Tarvelo::Settings::rangeOf(c.name);
        ASSERT_TRUE(range);
        EXPECT_DOUBLE_EQ(range->minimum, c.minimum);
        EXPECT_DOUBLE_EQ(range->maximum, c.maximum);
        EXPECT_GT(range->minimum, 0);
    }
}
