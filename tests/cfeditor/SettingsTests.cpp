// The settings layout of a CloudFormation deployment: decoding, instance
// reconciliation with the attached projects, output mapping, stack names,
// swiftlet folders, database requirements and the echo service's answer.
#include "cloudformation/editor/CloudFormationSettings.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

using namespace Tarvelo;
using namespace Tarvelo::CloudFormationSettings;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// Parses the text and dereferences the result of asObject without a check, so callers pass only
// text that parses to a JSON object.
JSONObject object(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

// Joins the InstanceName of each entry with commas, with no separator before the first; an empty
// list gives "". For example, entries Shop and Api give "Shop,Api".
std::string names(const std::vector<AWS::EC2Instance>& entries) {
    std::string text;
    for (const auto& entry : entries)
        text += (text.empty() ? "" : ",") + entry.text("InstanceName");
    return text;
}

} // namespace

// Decoding is lenient. A list holding any non-object reads as empty as a whole. Resources of an
// unknown type or with no type are dropped, so five stored resources become three. A missing port
// gets its type's default, and the region falls back to us-east-1 when it is absent or not a
// string.
TEST(CloudFormationSettings, DecodesListsLeniently) {
    JSONObject info = object(R"({"instances": [{"InstanceName": "a"}, 3],
        "swiftlets": [{"InstanceName": "chat", "SwiftletData": {}}],
        "resources": [{"type": "rdsMySQL", "name": "db"}, {"type": "mongo", "name": "m"}, {"name": "x"},
                      {"type": "rdsPostgres", "name": "pg", "port": 6543}, {"type": "elastiCacheRedis", "name": "r"}]})");
    // The whole instances list is discarded, not just the entry 3: the object {"InstanceName":
    // "a"} is lost too.
    EXPECT_TRUE(instanceEntries(info, instancesKey).empty()) << "a list holding a non-object reads as empty";
    ASSERT_EQ(instanceEntries(info, swiftletsKey).size(), 1u);
    // The kept items stay in their stored order: rdsMySQL, then rdsPostgres, then
    // elastiCacheRedis. The mongo entry and the entry with no type are left out.
    CloudFormationResourceItems items = resourceItems(info);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0]->type(), "rdsMySQL");
    // The MySQL entry stored no port, so reading it fills in 3306.
    EXPECT_EQ(*items[0]->data().find("port")->asInteger(), 3306);
    // An explicit port is kept as stored, even when it differs from the default of its type.
    EXPECT_EQ(*items[1]->data().find("port")->asInteger(), 6543);
    EXPECT_EQ(items[2]->type(), "elastiCacheRedis");
    EXPECT_EQ(region(info), "us-east-1");
    // A region that is not a string, here the number 4, reads as if it were absent.
    EXPECT_EQ(region(object(R"({"region": 4})")), "us-east-1");
    EXPECT_EQ(region(object(R"({"region": "eu-west-1"})")), "eu-west-1");

    // Writing keeps every other key.
    writeResourceEntries(info, items);
    // Writing the instances list replaces only that key. The swiftlets and resources lists checked
    // below must survive both writes.
    writeInstanceEntries(info, {AWS::EC2Instance(JSONObject{{"InstanceName", "b"}})}, instancesKey);
    EXPECT_EQ(resourceItems(info).size(), 3u);
    EXPECT_EQ(names(instanceEntries(info, instancesKey)), "b");
    EXPECT_EQ(instanceEntries(info, swiftletsKey).size(), 1u);
}

// reconcileInstances returns no value when the stored list needs no rewrite, and otherwise the new
// list of entries.
TEST(CloudFormationSettings, ReconcilesInstancesWithAttachedProjects) {
    const std::string shop = R"({"ProjectId": "/p/shop", "InstanceName": "Shop", "InstancePorts": [80, 443],
                                 "InstanceIcon": "old", "InstanceType": "t2.micro", "InstanceId": "i-1"})";
    // writes says whether a list comes back. expectedNames is the returned list joined by names().
    // Each ProjectFacts is built from a folder path, a name, ports and an icon, in that order.
    struct Case {
        const char* name;
        std::string stored;
        std::vector<ProjectFacts> projects;
        bool writes;
        std::string expectedNames;
    } cases[] = {
        {"all projects detached", "[" + shop + "]", {}, true, ""},
        {"detached, list already empty", "[]", {}, false, ""},
        {"detached, no list", "", {}, false, ""},
        {"same ports in another order", "[" + shop + "]", {{"/p/shop", "Shop", {443, 80}, "old"}}, false, "Shop"},
        {"ports changed", "[" + shop + "]", {{"/p/shop", "Shop", {8080}, "old"}}, true, "Shop"},
        {"only the icon changed", "[" + shop + "]", {{"/p/shop", "Shop", {80, 443}, "new"}}, false, "Shop"},
        {"renamed project", "[" + shop + "]", {{"/p/shop", "My Shop", {80, 443}, ""}}, true, "My Shop"},
        {"entry without ProjectId dropped", "[" + shop + R"(, {"InstanceName": "stray"}])",
         {{"/p/shop", "Shop", {80, 443}, ""}}, true, "Shop"},
        {"new project added", "[" + shop + "]",
         {{"/p/shop", "Shop", {80, 443}, ""}, {"/p/api", "Api", {8080}, ""}}, true, "Shop,Api"},
        {"project without folder skipped", "[]", {{"", "Nowhere", {}, ""}}, false, ""},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        JSONObject info;
        // An empty stored text leaves the instances key out entirely, which is a different case
        // from a stored "[]". Both must report no write when no project is attached.
        if (!row.stored.empty())
            info.set(instancesKey, TarveloLib::parseJSON(row.stored));
        auto result = reconcileInstances(info, row.projects);
        // Port lists are compared regardless of order, so {443, 80} matches [80, 443]. An
        // icon-only change is also not a reason to write.
        ASSERT_EQ(result.has_value(), row.writes);
        if (result) {
            EXPECT_EQ(names(*result), row.expectedNames);
        }
    }

    // What the kept and new entries hold.
    JSONObject info;
    // The stored Shop entry has ports [80, 443], the old icon, type t2.micro and id i-1.
    info.set(instancesKey, TarveloLib::parseJSON("[" + shop + "]"));
    // Shop's ports change to {8080, 81} and Api is new, so both an update and an addition are
    // exercised.
    auto result = reconcileInstances(info, {{"/p/shop", "Shop", {8080, 81}, ""}, {"/p/api", "Api", {8080}, ""}});
    ASSERT_TRUE(result);
    ASSERT_EQ(result->size(), 2u);
    // jsonText is compared as exact text, so key order matters. The kept entry keeps its keys in
    // their stored positions. Its ports are replaced in the project's order, [8080,81], and its
    // icon is reset to a fixed value even though the project gave "". InstanceType and InstanceId
    // are carried over.
    EXPECT_EQ(TarveloLib::jsonText((*result)[0].jsonMap),
              R"({"ProjectId":"/p/shop","InstanceName":"Shop","InstancePorts":[8080,81],)"
              R"("InstanceIcon":"tarvelo-project-icon-colour","InstanceType":"t2.micro","InstanceId":"i-1"})");
    // A new entry gets type t2.nano and the fixed icon, and its keys come in this order:
    // ProjectId, InstanceName, InstancePorts, InstanceType, InstanceIcon.
    EXPECT_EQ(TarveloLib::jsonText((*result)[1].jsonMap),
              R"({"ProjectId":"/p/api","InstanceName":"Api","InstancePorts":[8080],"InstanceType":"t2.nano",)"
              R"("InstanceIcon":"tarvelo-project-icon-colour"})");
}

// Output keys are a prefix plus the instance name lowercased with blanks removed, so "My Shop"
// matches "IPAddressmyshop". Outputs for other names are ignored. Keys absent from the entry are
// only added when an output supplies them; for example, the second case gains no PrivateIpAddress.
// With auto scaling, the LoadBalancerDNS and LoadBalancerId outputs are used and IPAddress is
// ignored.
TEST(CloudFormationSettings, MapsOutputsThroughTheDeployersNames) {
    struct Case {
        const char* name;
        std::string entry;
        std::string outputs;
        bool changes;
        std::string expected;  // the entry afterwards
    } cases[] = {
        {"name with a blank and capitals", R"({"InstanceName": "My Shop"})",
         R"([{"OutputKey": "IPAddressmyshop", "OutputValue": "54.214.1.2"},
             {"OutputKey": "PrivateIPAddressmyshop", "OutputValue": "10.0.0.5"},
             {"OutputKey": "InstanceIdmyshop", "OutputValue": "i-42"},
             {"OutputKey": "InstanceIdother", "OutputValue": "i-9"}])",
         true,
         R"({"InstanceName":"My Shop","PublicIpAddress":"54.214.1.2","PrivateIpAddress":"10.0.0.5","InstanceId":"i-42"})"},
        {"no outputs empties ids and addresses", R"({"InstanceName": "a", "InstanceId": "i-1", "PublicIpAddress": "1.2.3.4"})",
         "[]", true, R"({"InstanceName":"a","InstanceId":"","PublicIpAddress":""})"},
        {"the No ID placeholder reads as empty", R"({"InstanceName": "a", "InstanceId": "No ID"})", "[]", false,
         R"({"InstanceName":"a","InstanceId":"No ID"})"},
        {"same values change nothing",
         R"({"InstanceName": "Api", "PublicIpAddress": "1.1.1.1", "PrivateIpAddress": "", "InstanceId": "i-7"})",
         R"([{"OutputKey": "IPAddressapi", "OutputValue": "1.1.1.1"}, {"OutputKey": "InstanceIdapi", "OutputValue": "i-7"}])",
         false, R"({"InstanceName":"Api","PublicIpAddress":"1.1.1.1","PrivateIpAddress":"","InstanceId":"i-7"})"},
        {"auto scaling keeps DNS without output, empties the id",
         R"({"InstanceName": "web", "AutoScaling": {"Enabled": true}, "DNSName": "lb.example", "InstanceId": "lb-1"})",
         "[]", true, R"({"InstanceName":"web","AutoScaling":{"Enabled":true},"DNSName":"lb.example","InstanceId":""})"},
        {"auto scaling takes the load balancer's outputs",
         R"({"InstanceName": "web", "AutoScaling": {"Enabled": true}})",
         R"([{"OutputKey": "LoadBalancerDNSweb", "OutputValue": "new.lb"}, {"OutputKey": "LoadBalancerIdweb", "OutputValue": "arn:lb"},
             {"OutputKey": "IPAddressweb", "OutputValue": "9.9.9.9"}])",
         true, R"({"InstanceName":"web","AutoScaling":{"Enabled":true},"DNSName":"new.lb","InstanceId":"arn:lb"})"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        bool changed = false;
        AWS::EC2Instance entry(object(row.entry));
        // The entry is marked as selected so the test can check that reconciling clears the mark.
        entry.selected = true;
        // outputMap turns the OutputKey/OutputValue array into a lookup. changed is set through
        // the reference.
        auto result = reconcileInstanceOutputs({entry}, outputMap(*TarveloLib::parseJSON(row.outputs).asArray()), changed);
        EXPECT_EQ(changed, row.changes);
        ASSERT_EQ(result.size(), 1u);
        // Every returned entry comes back unselected, whether or not anything changed.
        EXPECT_FALSE(result[0].selected);
        EXPECT_EQ(result[0].jsonMap, object(row.expected));
    }

    // Resources: "ResourceId" + the name as stored; a missing output keeps the id.
    JSONObject info = object(R"({"resources": [{"type": "rdsPostgres", "name": "MainDB", "id": "old"},
                                               {"type": "elastiCacheRedis", "name": "cache", "id": "c-1"}]})");
    // The first resource is stored with id "old" and the second with "c-1".
    CloudFormationResourceItems items = resourceItems(info);
    bool changed = false;
    // The match is case sensitive on the stored name: "ResourceIdMainDB" applies and
    // "ResourceIdmaindb" is ignored. The cache has no output, so it keeps c-1.
    reconcileResourceOutputs(items, {{"ResourceIdMainDB", "db-1"}, {"ResourceIdmaindb", "wrong"}}, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(items[0]->id(), "db-1");
    EXPECT_EQ(items[1]->id(), "c-1");
    // The flag is reset by hand before the second call. A call that finds nothing new must leave
    // it false.
    changed = false;
    reconcileResourceOutputs(items, {{"ResourceIdMainDB", "db-1"}}, changed);
    EXPECT_FALSE(changed);
}

// A valid stack name starts with an ASCII letter and holds only ASCII letters, digits and hyphens,
// with 1 to 128 characters. Blanks, underscores, non-ASCII letters and an embedded NUL are
// refused.
TEST(CloudFormationSettings, NamesAndAddresses) {
    struct NameCase {
        std::string name;
        bool valid;
    } names[] = {{"shop", true},          {"My-Stack-2", true}, {"", false},          {"2stack", false},
                 {"-stack", false},       {"my stack", false},  {"my_stack", false},  {"   ", false},
                 {std::string(128, 'a'), true}, {std::string(129, 'a'), false}, {"stäck", false},
                 {std::string(100000, 'a'), false}, {std::string("stack\0", 6), false}};
    for (const NameCase& row : names) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isValidStackName(row.name), row.valid);
    }

    // An address with one path segment gets the owner folder "other". A deeper path takes its
    // first two segments. Dot-only segments, a leading dash, a blank, plain http and an address
    // with no path give no folders.
    struct AddressCase {
        const char* address;
        std::optional<SwiftletFolders> expected;
    } addresses[] = {
        {"https://github.example/team/chat.git", SwiftletFolders{"team", "chat"}},
        {"https://github.example/chat.git", SwiftletFolders{"other", "chat"}},
        {"https://github.example/a/b/c.git", SwiftletFolders{"a", "b"}},
        {"git@github.example:team/chat.git", SwiftletFolders{"team", "chat"}},
        {"file:///srv/git/team/chat.git", SwiftletFolders{"srv", "git"}},
        {"https://github.example/../chat.git", std::nullopt},
        {"https://github.example/team/...git", std::nullopt},
        {"https://github.example/-x/chat.git", std::nullopt},
        {"-x", std::nullopt},
        {"http://github.example/team/chat.git", std::nullopt},
        {"https://github.example/", std::nullopt},
        {"https://github.example/te am/chat.git", std::nullopt},
    };
    const std::string huge(100000, 'a');
    // A 100000-character owner segment is accepted as is.
    EXPECT_EQ(swiftletFolders("https://github.example/" + huge + "/chat.git"), (SwiftletFolders{huge, "chat"}));
    // The explicit length of 37 keeps the embedded NUL, which a C string literal would otherwise
    // cut off. The NUL sits inside the owner segment, so no folders come back.
    EXPECT_EQ(swiftletFolders(std::string("https://github.example/te\0am/chat.git", 37)), std::nullopt);
    for (const AddressCase& row : addresses) {
        SCOPED_TRACE(row.address);
        EXPECT_EQ(swiftletFolders(row.address), row.expected);
    }
}

// The rds kinds postgres, redis and mysql map to rdsPostgres, elastiCacheRedis and rdsMySQL. Other
// kinds, and entries without "type", are skipped. Each type comes back at most once and only when
// no resource of that type is attached. Requirements that are not an object, or whose rds is not a
// list, give nothing.
TEST(CloudFormationSettings, RequirementsAddEachMissingKindOnce) {
    JSONObject noneInfo;
    JSONObject withPostgres = object(R"({"resources": [{"type": "rdsPostgres", "name": "db"}]})");
    struct Case {
        const char* name;
        std::string requirementsText;
        // This is a pointer so that each row can name one of the two objects declared above the
        // table.
        const JSONObject* info;
        std::vector<std::string> expected;
    } cases[] = {
        {"postgres listed twice", R"({"rds": [{"type": "postgres"}, {"type": "postgres"}]})", &noneInfo, {"rdsPostgres"}},
        {"already there", R"({"rds": [{"type": "postgres"}, {"type": "redis"}]})", &withPostgres, {"elastiCacheRedis"}},
        {"unknown kinds skipped", R"({"rds": [{"type": "mongo"}, {"type": "mysql"}, {"kind": "redis"}]})", &noneInfo,
         {"rdsMySQL"}},
        {"not a list", R"({"rds": {"type": "postgres"}})", &noneInfo, {}},
        {"not an object", R"([1])", &noneInfo, {}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        JSONValue requirements = TarveloLib::parseJSON(row.requirementsText);
        // The resources are decoded from the row's settings on each pass, so each row sees its own
        // set of attached resources.
        EXPECT_EQ(requiredResourceTypes(&requirements, resourceItems(*row.info)), row.expected);
    }
}

// Whitespace around the body, including "\r\n", is trimmed. What remains must be exactly four
// dot-separated decimal parts, each with at most three digits and a value of 0 to 255. Any other
// body gives no address.
TEST(CloudFormationSettings, EchoAnswerMustBeIPv4) {
    struct Case {
        const char* body;
        std::optional<std::string> expected;
    } cases[] = {{"203.0.113.7\n", "203.0.113.7"}, {"  10.0.0.1 \r\n", "10.0.0.1"}, {"", std::nullopt},
                 {"<html>503</html>", std::nullopt}, {"256.1.1.1", std::nullopt}, {"1.2.3", std::nullopt},
                 {"1.2.3.4; rm -rf /", std::nullopt}, {"::1", std::nullopt}, {"1.2.3.4.5", std::nullopt},
                 {"1..2.3", std::nullopt}, {"1234.1.1.1", std::nullopt}};
    for (const Case& row : cases) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(echoedIPv4Address(row.body), row.expected);
    }
    // A very long run of digits is refused rather than read as an address.
    EXPECT_EQ(echoedIPv4Address(std::string(100000, '1')), std::nullopt);
    // The explicit length of 8 keeps a trailing NUL, which is not trimmed as whitespace, so the
    // body is refused.
    EXPECT_EQ(echoedIPv4Address(std::string("1.2.3.4\0", 8)), std::nullopt);
}

TEST(CloudFormationSettings, SwiftletCatalogueShapes) {
    // The catalogue text must be an object whose "swiftlets" list holds only objects.
    EXPECT_EQ(swiftletCatalogueOf(R"({"swiftlets": [{"name": "chat"}, {"name": "feed"}]})").size(), 2u);
    // One non-object entry empties the whole catalogue, as it does for instance lists.
    EXPECT_TRUE(swiftletCatalogueOf(R"({"swiftlets": [{"name": "chat"}, 1]})").empty());
    EXPECT_TRUE(swiftletCatalogueOf(R"([{"name": "chat"}])").empty());
    // Text that does not parse also gives an empty catalogue.
    EXPECT_TRUE(swiftletCatalogueOf("{").empty());
    // The shipped catalogue parses (it may be empty).
    (void)swiftletCatalogue();
}

TEST(CloudFormationSettings, SwiftletNamesAndInputsThatWouldShareVariables) {
    // The inputs text is spliced into the JSON unparsed, so each call passes valid JSON for the
    // inputs value.
    auto swiftlet = [](const std::string& name, const std::string& inputs) {
        return AWS::EC2Instance(*TarveloLib::parseJSON(R"({"InstanceName": ")" + name +
                                                       R"(", "SwiftletData": {"inputs": )" + inputs + "}}")
                                     .asObject());
    };
    struct Case {
        const char* name;
        std::vector<AWS::EC2Instance> swiftlets;
        const char* clash;  // nullptr: none
    } cases[] = {
        {"dash and dot in names", {swiftlet("chat-server", "[]"), swiftlet("api.v2", "[]")}, nullptr},
        {"one swiftlet added twice", {swiftlet("chat-server", "[]"), swiftlet("chat-server", "[]")}, nullptr},
        {"names that meet", {swiftlet("chat-server", "[]"), swiftlet("chat.server", "[]")},
         "The swiftlets \"chat-server\" and \"chat.server\""},
        {"inputs that meet", {swiftlet("chat", R"([{"db-name": {"value": "a"}}, {"db_name": {"value": "b"}}])")},
         "The inputs of the swiftlet \"chat\" \"db-name\" and \"db_name\""},
        {"inputs of two swiftlets may meet",
         {swiftlet("a", R"([{"db-name": {}}])"), swiftlet("b", R"([{"db_name": {}}])")}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result is "" when there is no clash, and otherwise a message naming the colliding
        // pair in quotes. "chat-server" and "chat.server" collide, but an identical name listed
        // twice does not. Inputs collide only within one swiftlet.
        const std::string clash = swiftletNameClash(c.swiftlets);
        if (c.clash == nullptr)
            EXPECT_EQ(clash, "");
        else
            EXPECT_NE(clash.find(c.clash), std::string::npos) << clash;
    }
}

TEST(CloudFormationSettings, AddressSettingsMustBePlainHttps) {
    struct Case {
        const char* address;
        bool usable;
    } cases[] = {
        {"https://checkip.amazonaws.com/", true},
        {"https://console.aws.amazon.com", true},
        {"https://docs.aws.amazon.com/a/b.html?x=1#part", true},
        {"http://127.0.0.1:9/", true},  // loopback only
        {"http://localhost:8080/echo", true},
        {"http://checkip.amazonaws.com/", false},
        {"http://127.0.0.1.example.com/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"https:///path", false},
        {"https://host/a b", false},
        {"https://host/\"><script>", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        std::string problem;
        // The setting's name is passed so that the problem text can name it.
        const auto address = usableAddress("cloudformation.echo.address", c.address, &problem);
        EXPECT_EQ(address.has_value(), c.usable);
        if (c.usable) {
            EXPECT_EQ(*address, c.address);
        } else {
            EXPECT_NE(problem.find("The setting cloudformation.echo.address must be a plain https address"),
                      std::string::npos) << problem;
        }
    }
}
