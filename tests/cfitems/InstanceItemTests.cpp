// Instance and swiftlet items: the access and addressing choices, the typed
// getters, the certificate choice, equality and the swiftlet inputs.
#include "cloudformation/items/CloudFormationInstance.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

using namespace Tarvelo;
using TarveloLib::JSONObject;

namespace {

// Callers pass only JSON object literals, because the object view of the parsed value is
// dereferenced directly.
JSONObject instanceObject(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

// Wraps the parsed object in an EC2Instance, which is the form the static CloudFormationInstance
// getters and setters take.
AWS::EC2Instance instance(const std::string& text) {
    return AWS::EC2Instance(instanceObject(text));
}

// Each stored object is decoded with fromDictionary and compared with the option it must yield,
// and SCOPED_TRACE names the failing case.
TEST(AccessOption, DecodesStoredObjects) {
    struct Case {
        const char* name;
        const char* stored;
        AccessOption expected;
    };
    // The type must be exactly "enabled", so "Enabled" reads as disabled. When both keys are
    // present, "ip" is taken and the "ips" list is ignored. "enabled" with neither key, a non-text
    // list element or a non-text "ip" all fall back to disabled rather than to a partial list.
    const Case cases[] = {
        {"one address", R"({"type":"enabled","ip":"1.2.3.4"})", AccessOption::single("1.2.3.4")},
        {"ip wins over ips", R"({"type":"enabled","ip":"1.2.3.4","ips":["5.6.7.8"]})", AccessOption::single("1.2.3.4")},
        {"list", R"({"type":"enabled","ips":["1.2.3.4","10.0.0.0/8"]})",
         AccessOption::list({"1.2.3.4", "10.0.0.0/8"})},
        {"empty list", R"({"type":"enabled","ips":[]})", AccessOption::list({})},
        {"capital Enabled", R"({"type":"Enabled","ip":"1.2.3.4"})", AccessOption::disabledOption()},
        {"enabled alone", R"({"type":"enabled"})", AccessOption::disabledOption()},
        {"non-text element", R"({"type":"enabled","ips":["1.2.3.4",5]})", AccessOption::disabledOption()},
        {"ip not a text", R"({"type":"enabled","ip":5})", AccessOption::disabledOption()},
        {"disabled", R"({"type":"disabled","ip":"1.2.3.4"})", AccessOption::disabledOption()},
        {"no type", R"({"ip":"1.2.3.4"})", AccessOption::disabledOption()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AccessOption::fromDictionary(instanceObject(c.stored)), c.expected);
    }
}

// This is a round trip: dictionary() must give the stored text exactly, typeText must name the
// stored "type", and decoding the dictionary must give back the same option.
TEST(AccessOption, StoredFormAndWhoIsAdmitted) {
    struct Case {
        const char* name;
        AccessOption option;
        const char* stored;
        const char* typeText;
        bool admits;
    };
    // admitsAnyone is false for an empty list as well as for disabled, so an enabled option with
    // no addresses lets nobody in.
    const Case cases[] = {
        {"one address", AccessOption::single("1.2.3.4"), R"({"type":"enabled","ip":"1.2.3.4"})", "enabled", true},
        {"list", AccessOption::list({"a", "b"}), R"({"type":"enabled","ips":["a","b"]})", "enabled", true},
        {"empty list", AccessOption::list({}), R"({"type":"enabled","ips":[]})", "enabled", false},
        {"disabled", AccessOption::disabledOption(), R"({"type":"disabled"})", "disabled", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSONObject stored = c.option.dictionary();
        EXPECT_EQ(stored, instanceObject(c.stored));
        // The size check pins the key count on its own, for example that a disabled option stores
        // only "type" and no leftover "ip" or "ips".
        EXPECT_EQ(stored.size(), instanceObject(c.stored).size());
        EXPECT_STREQ(c.option.typeText(), c.typeText);
        EXPECT_EQ(c.option.admitsAnyone(), c.admits);
        EXPECT_EQ(AccessOption::fromDictionary(stored), c.option);
    }
}

// eipWant reads the EIPWant key. "managed", "Create" and "DYNAMIC" all mean a managed address,
// "None" means no address, and any other text is an existing address kept in its own case. Empty
// text, a number or a missing key all fall back to managed.
TEST(InstanceAddressing, EIPWantReadsAsItsChoice) {
    struct Case {
        const char* name;
        const char* data;
        InstanceAddressing expected;
    };
    const Case cases[] = {
        {"managed", R"({"EIPWant":"managed"})", InstanceAddressing::managedAddressing()},
        {"Create", R"({"EIPWant":"Create"})", InstanceAddressing::managedAddressing()},
        {"DYNAMIC", R"({"EIPWant":"DYNAMIC"})", InstanceAddressing::managedAddressing()},
        {"None", R"({"EIPWant":"None"})", InstanceAddressing::noneAddressing()},
        {"address keeps its case", R"({"EIPWant":"Host.Example"})", InstanceAddressing::existing("Host.Example")},
        {"address", R"({"EIPWant":"52.1.2.3"})", InstanceAddressing::existing("52.1.2.3")},
        // An empty choice would associate no address at all: it reads as managed.
        {"empty text", R"({"EIPWant":""})", InstanceAddressing::managedAddressing()},
        {"number", R"({"EIPWant":3})", InstanceAddressing::managedAddressing()},
        {"absent", R"({})", InstanceAddressing::managedAddressing()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstanceAddressing read = CloudFormationInstance::eipWant(instance(c.data));
        EXPECT_EQ(read, c.expected);
        // Reading the written text back with fromText must return the same choice, so every choice
        // survives being stored as text.
        EXPECT_EQ(InstanceAddressing::fromText(read.text()), read);
    }
}

// On an empty map every getter returns its default: empty texts, no ports, disabled SSH, and no
// swiftlet or certificate data.
TEST(InstanceItem, GettersFallBackToTheirDefaults) {
    auto empty = instance("{}");
    EXPECT_EQ(CloudFormationInstance::projectId(empty), "");
    EXPECT_TRUE(CloudFormationInstance::instancePorts(empty).empty());
    EXPECT_EQ(CloudFormationInstance::sshOption(empty), AccessOption::disabledOption());
    EXPECT_FALSE(CloudFormationInstance::swiftletData(empty));
    EXPECT_FALSE(CloudFormationInstance::certificates(empty));
    EXPECT_EQ(CloudFormationInstance::publicAddress(empty), "");

    // A port list that mixes the number 80 with the text "443" yields no ports at all, not just
    // 80. One non-integer element discards the whole list.
    auto mixedPorts = instance(R"({"InstancePorts":[80,"443"]})");
    EXPECT_TRUE(CloudFormationInstance::instancePorts(mixedPorts).empty());
    EXPECT_EQ(CloudFormationInstance::instancePorts(instance(R"({"InstancePorts":[80,443]})")),
              (std::vector<std::int64_t>{80, 443}));

    // A DNSName that is present wins even when it is empty, so the PublicIpAddress beside it is
    // not used. Only without a DNSName key does the IP answer.
    auto dnsFirst = instance(R"({"DNSName":"","PublicIpAddress":"1.2.3.4"})");
    EXPECT_EQ(CloudFormationInstance::publicAddress(dnsFirst), "");
    EXPECT_EQ(CloudFormationInstance::publicAddress(instance(R"({"PublicIpAddress":"1.2.3.4"})")), "1.2.3.4");

    // The tile class follows whether SwiftletData is an object. An empty object still gives the
    // swiftlet tile, while an array gives the plain resource tile.
    EXPECT_EQ(CloudFormationInstance::tileClass(instance(R"({"SwiftletData":{}})")),
              "CloudFormationSwiftletResourceCollectionItem");
    EXPECT_EQ(CloudFormationInstance::tileClass(instance(R"({"SwiftletData":[]})")),
              "CloudFormationResourceCollectionItem");
}

TEST(InstanceItem, CertificatesReadAndWritten) {
    using Pairs = std::vector<CertificateChoice>;
    struct Case {
        const char* name;
        const char* data;
        std::optional<Pairs> expected;
    };
    // An absent key, an empty array or non-object elements give nullopt. Object elements missing
    // "Arn" or "Name" are dropped one by one, so {"Name":"a"} alone gives an empty list and the
    // mixed case keeps only ("a","x").
    const Case cases[] = {
        {"absent", R"({})", std::nullopt},
        {"empty", R"({"Certificates":[]})", std::nullopt},
        {"not objects", R"({"Certificates":["a"]})", std::nullopt},
        {"no Arn", R"({"Certificates":[{"Name":"a"}]})", Pairs{}},
        {"one complete, one without Name", R"({"Certificates":[{"Name":"a","Arn":"x"},{"Arn":"y"}]})",
         Pairs{{"a", "x"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloudFormationInstance::certificates(instance(c.data)), c.expected);
    }

    // setCertificates writes each pair as a Name/Arn object. An empty list writes an empty array,
    // which is kept as a key, while nullopt removes the key and restores the original map.
    auto item = instance(R"({"InstanceName":"web"})");
    CloudFormationInstance::setCertificates(item, Pairs{{"example.org", "arn:1"}});
    EXPECT_EQ(item.jsonMap,
              instanceObject(R"({"InstanceName":"web","Certificates":[{"Name":"example.org","Arn":"arn:1"}]})"));
    CloudFormationInstance::setCertificates(item, Pairs{});
    EXPECT_EQ(item.jsonMap, instanceObject(R"({"InstanceName":"web","Certificates":[]})"));
    CloudFormationInstance::setCertificates(item, std::nullopt);
    EXPECT_EQ(item.jsonMap, instanceObject(R"({"InstanceName":"web"})"));
}

// Equality ignores key order and the selected flag. A change to any one key, including the nested
// SSHOption object, makes two items differ.
TEST(InstanceItem, EqualityComparesWholeMapsOnly) {
    auto a = instance(R"({"InstanceName":"web","InstanceType":"t2.nano","SSHOption":{"type":"disabled"}})");
    auto b = instance(R"({"SSHOption":{"type":"disabled"},"InstanceType":"t2.nano","InstanceName":"web"})");
    b.selected = true;
    EXPECT_EQ(a, b);
    auto c = a;
    c.jsonMap.set("EIPWant", "none");
    EXPECT_NE(a, c);
    auto d = a;
    d.jsonMap.set("SSHOption", JSONObject{{"type", "enabled"}, {"ip", "1.2.3.4"}});
    EXPECT_NE(a, d);
}

// The item view's mutableData edits the same map that instance() reads, so a write through it
// shows up in instanceType.
TEST(InstanceItem, ContractViewCarriesTheMap) {
    CloudFormationInstanceItem item(instance(R"({"InstanceName":"web","SwiftletData":{"inputs":[]}})"));
    EXPECT_EQ(item.tileClass(), "CloudFormationSwiftletResourceCollectionItem");
    item.mutableData().set("InstanceType", "t2.micro");
    EXPECT_EQ(CloudFormationInstance::instanceType(item.instance()), "t2.micro");
}

// The inputs are an array of one-key objects mixed with other shapes, and the "requires" block
// must pass through untouched.
TEST(SwiftletInputs, ShownAndWrittenBack) {
    auto item = instance(R"({"SwiftletData":{"inputs":[
        {"A":{"value":"one"}}, {"B":{"hint":"h"}}, {"C":"text"}, {"D":{"value":1}}, {"A":{"value":"two"}},
        {"E":{"value":"e"},"F":{}}
    ],"requires":{"rds":[{"type":"postgres"}]}}})");
    // Only one-key elements whose inner value is an object count as inputs. {"C":"text"} and the
    // two-key E/F element are skipped. A missing or non-text "value" reads as empty, so B and D
    // give "". The duplicate name A appears twice, in order.
    auto inputs = CloudFormationInstance::swiftletInputs(item);
    ASSERT_TRUE(inputs);
    EXPECT_EQ(*inputs, (std::vector<std::pair<std::string, std::string>>{
                           {"A", "one"}, {"B", ""}, {"D", ""}, {"A", "two"}}));

    // Later pairs of a name win; other keys of the inner object stay; the
    // elements that are no inputs stay unchanged.
    ASSERT_TRUE(CloudFormationInstance::setSwiftletInputs(item, {{"A", "x"}, {"B", "bee"}, {"A", "y"}}));
    // With the pairs A=x, B=bee and A=y, the later A wins, so both A elements get "y". B gains
    // "value" and keeps "hint". D, which is not named in the pairs, keeps its numeric value, and
    // C, E/F and "requires" are unchanged.
    EXPECT_EQ(item.jsonMap, instanceObject(R"({"SwiftletData":{"inputs":[
        {"A":{"value":"y"}}, {"B":{"hint":"h","value":"bee"}}, {"C":"text"}, {"D":{"value":1}}, {"A":{"value":"y"}},
        {"E":{"value":"e"},"F":{}}
    ],"requires":{"rds":[{"type":"postgres"}]}}})"));

    struct Case {
        const char* name;
        const char* data;
        bool opens;
    };
    // Only an array of objects opens, and an empty array does too. Inputs given as an object, a
    // non-object element anywhere, or no SwiftletData make both the read and the write fail.
    const Case cases[] = {
        {"empty inputs", R"({"SwiftletData":{"inputs":[]}})", true},
        {"inputs not an array", R"({"SwiftletData":{"inputs":{}}})", false},
        {"an element not an object", R"({"SwiftletData":{"inputs":[{"A":{}},"B"]}})", false},
        {"no SwiftletData", R"({})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto other = instance(c.data);
        EXPECT_EQ(CloudFormationInstance::swiftletInputs(other).has_value(), c.opens);
        auto before = other.jsonMap;
        EXPECT_EQ(CloudFormationInstance::setSwiftletInputs(other, {{"A", "v"}}), c.opens);
        // A failed write must leave the whole map as it was, with no partial edit.
        if (!c.opens) {
            EXPECT_EQ(other.jsonMap, before);
        }
    }
}

// makeSwiftletItem copies the entry's name to InstanceName and its ports to InstancePorts, and
// stores the path as ProjectId. It adds a t2.nano type, the project icon and empty inputs and
// requires. The entry's "repo" key is not copied, and the item starts unselected.
TEST(SwiftletInputs, ItemMadeFromACatalogueEntry) {
    auto bare = CloudFormationInstance::makeSwiftletItem(instanceObject(R"({"name":"Chat","repo":"r","ports":[8080]})"),
                                                         "/clones/chat");
    EXPECT_EQ(bare.jsonMap, instanceObject(R"({"SwiftletData":{"inputs":[],"requires":{}},"ProjectId":"/clones/chat",
        "InstanceName":"Chat","InstanceType":"t2.nano","InstanceIcon":"tarvelo-project-icon-colour",
        "InstancePorts":[8080]})"));
    EXPECT_FALSE(bare.selected);

    // Inputs from the entry are copied into SwiftletData. A "requires" value that is not an
    // object, here [1], becomes an empty object.
    auto full = CloudFormationInstance::makeSwiftletItem(
        instanceObject(R"({"name":"Chat","ports":[1],"inputs":[{"K":{"value":"v"}}],"requires":[1]})"), "/c");
    EXPECT_EQ(*CloudFormationInstance::swiftletData(full),
              instanceObject(R"({"inputs":[{"K":{"value":"v"}}],"requires":{}})"));
}

} // namespace
