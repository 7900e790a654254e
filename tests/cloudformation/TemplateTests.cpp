// The template document, its terminals, parameters and outputs, the fixed
// Mappings table and the name helpers.

#include "LintedTemplates.h"

#include "aws/EC2Instance.h"
#include "cloudformation/CloudFormationModel.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <thread>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormation;
using TarveloLib::JSONArray;
using TarveloLib::JSONConversionError;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using Term = CloudFormationTerminal;

CloudFormationTemplate::Parameter keyNameParameter() {
    return {"KeyName", "Name of an existing EC2 KeyPair to enable SSH access to the instances",
            "AWS::EC2::KeyPair::KeyName"};
}

TEST(CloudFormationTerminal, WritesEachCase) {
    struct Case {
        const char* name;
        Term terminal;
        const char* expected;
    };
    // The gateway exists only so reference(entry) can be seen to write the entry's name,
    // "Gateway", exactly as reference("Gateway") would.
    const EC2::InternetGateway gateway("Gateway");
    const Case cases[] = {
        {"string with a quote", Term::string("say \"hi\"\\"), R"("say \"hi\"\\")"},
        {"plain text converts to a string", "text", R"("text")"},
        {"negative integer", Term::integer(-5), "-5"},
        {"reference", Term::reference("VPC"), R"({"Ref":"VPC"})"},
        {"reference to an entry", Term::reference(gateway), R"({"Ref":"Gateway"})"},
        {"stack id", Term::stackId(), R"({"Ref":"AWS::StackId"})"},
        {"region", Term::region(), R"({"Ref":"AWS::Region"})"},
        {"convertible object", Term::convertible(JSONObject{{"Fn::GetAZs", JSONValue("")}}), R"({"Fn::GetAZs":""})"},
        {"convertible list", Term::convertible(JSONArray{JSONValue(1), JSONValue(true)}), "[1,true]"},
        {"empty join", Term::join({}), R"({"Fn::Join":["",[]]})"},
        {"join of text and getAtt", Term::join({"http://", Term::getAtt("LB", "DNSName")}),
         R"({"Fn::Join":["",["http://",{"Fn::GetAtt":["LB","DNSName"]}]]})"},
        {"base64 of a join is an object, not a string", Term::base64(Term::join({"a", Term::reference("X")})),
         R"({"Fn::Base64":{"Fn::Join":["",["a",{"Ref":"X"}]]}})"},
        {"find in map",
         Term::find("AWSInstanceType2Arch", Term::reference("InstanceType"), Term::string("Arch")),
         R"({"Fn::FindInMap":["AWSInstanceType2Arch",{"Ref":"InstanceType"},"Arch"]})"},
        {"control character escaped", Term::string("a\x01z"), R"("a\u0001z")"},
    };
    // All cases share one EXPECT, so SCOPED_TRACE puts the case name into any failure message.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.terminal.jsonText(), c.expected);
    }
}

// Both threads ask for stackId and region at the same time. Equal addresses show that each
// accessor hands every caller one shared terminal, rather than one built per call or per thread.
TEST(CloudFormationTerminal, SharedTerminalsAreBuiltOnceAcrossThreads) {
    const Term* seen[4] = {};
    // The comma operator lets each lambda record both addresses in a single statement.
    std::thread a([&] { seen[0] = &Term::stackId(), seen[1] = &Term::region(); });
    std::thread b([&] { seen[2] = &Term::stackId(), seen[3] = &Term::region(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[2]);
    EXPECT_EQ(seen[1], seen[3]);
}

// The description holds quotes but is never expected in the output: the test below finds no trace
// of it in the written text.
const Tarvelo::CloudFormationTests::LintedTemplate kEmpty("empty", [] {
    return CloudFormationTemplate{"2010-09-09", "never written \"anywhere\"", {}, {}, {}};
});

// Every list holds two entries of one name.
const Tarvelo::CloudFormationTests::LintedTemplate kDuplicates("duplicates", [] {
    // The VPC is there only to give the route table something to reference. "Gateway" names both
    // the internet gateway and the route table, so the resources list holds a duplicate just like
    // the parameters and outputs do.
    auto vpc = std::make_shared<EC2::VPC>("VPC", "10.0.0.0/16", false, TerminalTags{});
    auto first = std::make_shared<EC2::InternetGateway>("Gateway");
    auto second = std::make_shared<EC2::RouteTable>("Gateway", Term::reference(*vpc));
    return CloudFormationTemplate{
        "2010-09-09",
        "",
        {keyNameParameter(), {"KeyName", "second", "String"}},
        {vpc, first, second},
        {{"Out", Term::string("one"), "first"}, {"Out", Term::string("two"), "second"}},
    };
});

// The template has empty parameters, resources and outputs, yet all three are still written as {},
// next to the version and the Mappings table. That makes five members, and the description is not
// among them.
TEST(CloudFormationTemplate, EmptyTemplateHasExactlyFiveMembers) {
    const CloudFormationTemplate empty = kEmpty.build();
    const JSONValue parsed = TarveloLib::parseJSON(empty.jsonText());
    const JSONObject& object = *parsed.asObject();
    ASSERT_EQ(object.size(), 5u);
    EXPECT_EQ(*object.find("AWSTemplateFormatVersion"), JSONValue("2010-09-09"));
    // Mappings is written even when no resource uses it, and it equals the shared static table
    // member for member.
    EXPECT_EQ(*object.find("Mappings"), JSONValue(CloudFormationTemplate::mappings()));
    for (const char* member : {"Parameters", "Resources", "Outputs"})
        EXPECT_EQ(*object.find(member), JSONValue(JSONObject{})) << member;
    EXPECT_EQ(empty.jsonText().find("never written"), std::string::npos);
}

// The case initializers show the Parameter's positional order: name, description, type, min
// length, max length, pattern, allowed values, default, noEcho. An unset optional is left out. A
// set one is written even when it holds an empty list or false.
TEST(CloudFormationTemplate, WritesParametersAsDeclared) {
    struct Case {
        const char* name;
        CloudFormationTemplate::Parameter parameter;
        const char* expected;
    };
    const Case cases[] = {
        {"key name has type and description only", keyNameParameter(),
         R"({"Type":"AWS::EC2::KeyPair::KeyName",
             "Description":"Name of an existing EC2 KeyPair to enable SSH access to the instances"})"},
        {"empty allowed values are written",
         {"Size", "d", "String", std::nullopt, std::nullopt, std::nullopt, std::vector<std::string>{}},
         R"({"Type":"String","Description":"d","AllowedValues":[]})"},
        {"every optional field",
         {"Pass", "d", "String", 8, 41, "[a-z]*", std::vector<std::string>{"a", "b"}, "ab", true},
         R"({"Type":"String","Description":"d","MinLength":8,"MaxLength":41,"AllowedPattern":"[a-z]*",
             "AllowedValues":["a","b"],"Default":"ab","NoEcho":true})"},
        {"noEcho false is written when given",
         {"Open", "d", "String", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
         R"({"Type":"String","Description":"d","NoEcho":false})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.parameter.value(), TarveloLib::parseJSON(c.expected));
    }
}

// Per kDuplicates, the second entry of each name wins. The KeyName parameter becomes the plain
// String one, "Gateway" ends as the route table, and Out holds "two".
TEST(CloudFormationTemplate, LaterEntriesReplaceEarlierOnesOfTheSameName) {
    const JSONValue parsed = TarveloLib::parseJSON(kDuplicates.build().jsonText());
    EXPECT_EQ(*parsed.find("Parameters"),
              TarveloLib::parseJSON(R"({"KeyName":{"Type":"String","Description":"second"}})"));
    const JSONObject& resources = *parsed.find("Resources")->asObject();
    // Three resources were given under two names, so only two remain.
    ASSERT_EQ(resources.size(), 2u);
    EXPECT_EQ(*resources.find("Gateway")->find("Type"), JSONValue("AWS::EC2::RouteTable"));
    EXPECT_EQ(*parsed.find("Outputs"), TarveloLib::parseJSON(R"({"Out":{"Value":"two","Description":"second"}})"));
}

// DependsOn is written as one string only when the optional holds a value. An empty string still
// counts as set and is written as "".
TEST(CloudFormationTemplate, WritesDependsOnAsOneStringOnlyWhenSet) {
    struct Case {
        const char* name;
        std::optional<std::string> dependsOn;
        const char* expected;
    };
    const Case cases[] = {
        {"absent", std::nullopt, R"({"Type":"AWS::EC2::Route","Properties":{"DestinationCidrBlock":"0.0.0.0/0",
             "RouteTableId":{"Ref":"RT"},"GatewayId":{"Ref":"GW"}}})"},
        {"set after construction", "AttachGateway",
         R"({"Type":"AWS::EC2::Route","Properties":{"DestinationCidrBlock":"0.0.0.0/0",
             "RouteTableId":{"Ref":"RT"},"GatewayId":{"Ref":"GW"}},"DependsOn":"AttachGateway"})"},
        {"empty text", "", R"({"Type":"AWS::EC2::Route","Properties":{"DestinationCidrBlock":"0.0.0.0/0",
             "RouteTableId":{"Ref":"RT"},"GatewayId":{"Ref":"GW"}},"DependsOn":""})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EC2::Route route("Route", "0.0.0.0/0", Term::reference("RT"), Term::reference("GW"));
        // The route is used through its CloudFormationResource base, so setDependsOn, value and
        // type are tested through the base interface.
        CloudFormationResource& resource = route;
        resource.setDependsOn(c.dependsOn);
        EXPECT_EQ(resource.value(), TarveloLib::parseJSON(c.expected));
        EXPECT_EQ(resource.type(), "AWS::EC2::Route");
    }
}

// name() is kept apart from the written value. The exact text comparison fixes Value before
// Description.
TEST(CloudFormationTemplate, OutputHoldsValueAndDescription) {
    CloudFormationTemplate::Output output("LoadBalancerDNSapi", Term::getAtt("LoadBalancer", "DNSName"), "Address");
    EXPECT_EQ(output.name(), "LoadBalancerDNSapi");
    EXPECT_EQ(TarveloLib::jsonText(output.value()),
              R"({"Value":{"Fn::GetAtt":["LoadBalancer","DNSName"]},"Description":"Address"})");
}

// JSON has no NaN. Both the single terminal and a whole template holding it throw
// JSONConversionError, so no part of the text is returned.
TEST(CloudFormationTemplate, AValueTheWriterRefusesFailsTheWholeText) {
    const Term nan = Term::convertible(std::numeric_limits<double>::quiet_NaN());
    EXPECT_THROW(nan.jsonText(), JSONConversionError);
    CloudFormationTemplate tmpl{"2010-09-09", "", {}, {}, {{"Broken", nan, "not a number"}}};
    // try/catch is used instead of EXPECT_THROW so the error's kind can be checked as well.
    try {
        (void)tmpl.jsonText();
        FAIL() << "a NaN was written";
    } catch (const JSONConversionError& error) {
        EXPECT_EQ(error.kind(), JSONConversionError::Kind::notConvertible);
    }
}

// Two tables of 53 instance types each. Every NAT entry has exactly one member, Arch, which is
// "NAT" followed by the plain table's Arch for the same type.
TEST(CloudFormationTemplate, MappingsTableIsFixedAndShared) {
    const JSONObject& table = CloudFormationTemplate::mappings();
    ASSERT_EQ(table.size(), 2u);
    const JSONObject& arch = *table.find("AWSInstanceType2Arch")->asObject();
    const JSONObject& nat = *table.find("AWSInstanceType2NATArch")->asObject();
    EXPECT_EQ(arch.size(), 53u);
    EXPECT_EQ(nat.size(), 53u);
    std::map<std::string, int> perArch;
    // Each NAT type must also be a key of the plain table. Its plain Arch is tallied so the mix of
    // architectures can be checked.
    for (const auto& [type, value] : nat) {
        SCOPED_TRACE(type);
        const JSONValue* plain = arch.find(type);
        ASSERT_NE(plain, nullptr);
        ASSERT_EQ(value.asObject()->size(), 1u);
        EXPECT_EQ(*value.find("Arch")->asString(), "NAT" + *plain->find("Arch")->asString());
        ++perArch[*plain->find("Arch")->asString()];
    }
    // 10 + 2 + 41 = 53, so the tally accounts for every NAT type.
    EXPECT_EQ(perArch, (std::map<std::string, int>{{"PV64", 10}, {"HVMG2", 2}, {"HVM64", 41}}));
    struct Case {
        const char* type;
        const char* arch;
    };
    // These spot checks pin single types to their architecture in both tables, e.g. g2.2xlarge to
    // HVMG2 and NATHVMG2.
    for (const Case& c : {Case{"t2.micro", "HVM64"}, Case{"m1.small", "PV64"}, Case{"g2.2xlarge", "HVMG2"},
                          Case{"cc2.8xlarge", "HVM64"}, Case{"t1.micro", "PV64"}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(*arch.find(c.type)->find("Arch"), JSONValue(c.arch));
        EXPECT_EQ(*nat.find(c.type)->find("Arch"), JSONValue(std::string("NAT") + c.arch));
    }
    const JSONObject* fromThread = nullptr;
    // Asking from another thread returns the same address, so the table is one shared object.
    std::thread([&] { fromThread = &CloudFormationTemplate::mappings(); }).join();
    EXPECT_EQ(fromThread, &table);
}

// Both helpers keep ASCII letters and digits with their case and drop every other byte. For "Café
// Ünïcode" that keeps C, a, f, n, c, o, d, e and gives "Cafncode". Non-ASCII digits such as "٣" go
// as well.
TEST(LogicalNames, KeepOnlyAsciiLettersAndDigits) {
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"dashes, underscores and spaces", "- _ -__", ""},
        {"spaces dropped", "Web Server 2", "WebServer2"},
        {"dash dropped", "My Redis-1", "MyRedis1"},
        {"case kept", "aBc", "aBc"},
        {"accented letters dropped", "Café Ünïcode", "Cafncode"},
        {"other scripts dropped", "日本語db٣", "db"},
        {"control characters dropped", "a\x01" "b\tc\x7f", "abc"},
        {"punctuation dropped", "x.y/z:1@2", "xyz12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(alphanumericOnly(c.text), c.expected);
        EXPECT_EQ(logicalIdToken(c.text), c.expected);
    }
}

// The output name is the prefix followed by the instance name reduced to ASCII letters and digits
// and lower-cased. For example, "Café-Web_1" becomes "CafWeb1" and then "cafweb1". A missing
// InstanceName, or one that is not text, leaves the prefix alone.
TEST(LogicalNames, OutputNamesMatchTheLowerCasedInstanceName) {
    struct Case {
        const char* name;
        JSONObject entry;
        const char* expected;
    };
    const Case cases[] = {
        {"project name with underscore", {{"InstanceName", "api_server"}}, "IPAddressapiserver"},
        {"capitals lower-cased", {{"InstanceName", "Api_Server"}}, "IPAddressapiserver"},
        {"accents and dashes dropped", {{"InstanceName", "Café-Web_1"}}, "IPAddresscafweb1"},
        {"missing name", {}, "IPAddress"},
        {"name not a text", {{"InstanceName", 7}}, "IPAddress"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outputName("IPAddress", c.entry), c.expected);
    }
    // An instance item reads the same.
    const AWSTypes::EC2Instance item(JSONObject{{"InstanceName", "Api_Server"}});
    // An EC2Instance built from the same object gives the same suffix, "apiserver".
    EXPECT_EQ(outputName("InstanceId", item), "InstanceIdapiserver");
    // The token the deployer puts into a logical id for the same project.
    EXPECT_EQ("IPAddress" + logicalIdToken("api_server"), outputName("IPAddress", cases[1].entry));
}

} // namespace
