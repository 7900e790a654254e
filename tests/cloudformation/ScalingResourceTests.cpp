// IAM, load-balancing and auto-scaling records.

#include "ResourceCases.h"

#include "cloudformation/CloudFormationModel.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormation;
using Tarvelo::CloudFormationTests::make;
using Tarvelo::CloudFormationTests::ResourceCase;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using Term = CloudFormationTerminal;

// The same policy document in two forms: a parsed value for the constructors and text for splicing
// into expected JSON. The two literals must stay identical, or every row that uses both breaks.
const JSONValue kDocument = TarveloLib::parseJSON(R"({"Statement":[{"Effect":"Allow","Action":"s3:*"}]})");
#define DOC R"({"Statement":[{"Effect":"Allow","Action":"s3:*"}]})"

// Role rows: ManagedPolicyArns is written even when empty. Policies is left out for an empty
// vector, and Path and RoleName appear only when given. InstanceProfile always writes Roles, while
// Path and InstanceProfileName are optional. The User rows pass the type text first, and a user
// with no path and no policies writes an empty Properties object.
TEST(IAMResources, WriteOptionalMembersOnlyWhenPresent) {
    const ResourceCase cases[] = {
        {"role with empty managed policies and no policies",
         make<IAM::Role>("InstanceRole", kDocument, std::vector<std::string>{}, "/", std::vector<IAM::Role::Policy>{},
                         std::nullopt),
         R"({"Type":"AWS::IAM::Role","Properties":{"AssumeRolePolicyDocument":)" DOC R"(,
             "ManagedPolicyArns":[],"Path":"/"}})"},
        {"role with everything",
         make<IAM::Role>("R", kDocument, std::vector<std::string>{"arn:aws:iam::aws:policy/ReadOnlyAccess"},
                         std::nullopt, std::vector<IAM::Role::Policy>{{"inline", kDocument}}, "tarvelo-role"),
         R"({"Type":"AWS::IAM::Role","Properties":{"AssumeRolePolicyDocument":)" DOC R"(,
             "ManagedPolicyArns":["arn:aws:iam::aws:policy/ReadOnlyAccess"],
             "Policies":[{"PolicyName":"inline","PolicyDocument":)" DOC R"(}],"RoleName":"tarvelo-role"}})"},
        {"policy", make<IAM::Policy>("RolePolicies", Terminals{Term::reference("InstanceRole")}, kDocument, "root"),
         R"({"Type":"AWS::IAM::Policy","Properties":{"Roles":[{"Ref":"InstanceRole"}],
             "PolicyDocument":)" DOC R"(,"PolicyName":"root"}})"},
        {"instance profile without path or name",
         make<IAM::InstanceProfile>("InstanceProfile", std::nullopt, Terminals{Term::reference("InstanceRole")},
                                    std::nullopt),
         R"({"Type":"AWS::IAM::InstanceProfile","Properties":{"Roles":[{"Ref":"InstanceRole"}]}})"},
        {"instance profile with both",
         make<IAM::InstanceProfile>("P", Term::string("/"), Terminals{}, Term::string("profile")),
         R"({"Type":"AWS::IAM::InstanceProfile","Properties":{"Roles":[],"Path":"/",
             "InstanceProfileName":"profile"}})"},
        {"user with neither path nor policies",
         make<IAM::User>("AWS::IAM::User", "U", std::nullopt, std::vector<IAM::User::Policy>{}),
         R"({"Type":"AWS::IAM::User","Properties":{}})"},
        {"user with both",
         make<IAM::User>("AWS::IAM::User", "U", "/deploy/", std::vector<IAM::User::Policy>{{"p", kDocument}}),
         R"({"Type":"AWS::IAM::User","Properties":{"Path":"/deploy/",
             "Policies":[{"PolicyName":"p","PolicyDocument":)" DOC R"(}]}})"},
    };
    Tarvelo::CloudFormationTests::checkResourceCases(cases);
}

// Each record writes its own properties. The load balancer's last tag list becomes Tags, and the
// one before it becomes LoadBalancerAttributes. Tags is always written, so no tags gives []. A
// target group always writes Tags and TargetGroupAttributes, and its port and health-check values
// stay numbers, unlike the string ports of ACL entries. Listener rows show the constructor writing
// Certificates as [] for an empty vector, while fieldByField with nullopt omits the member. Each
// ARN becomes a CertificateArn object, and a trailing name becomes DependsOn.
TEST(LoadBalancingResources, WriteTheirProperties) {
    using namespace ElasticLoadBalancingV2;
    // Designated initializers name the fields. The one forward action to TG is shared by all three
    // listener rows.
    const std::vector<Listener::DefaultActions> forward{{.type = "forward", .targetGroupArn = Term::reference("TG")}};
    // Arguments left as nullopt drop their members, as the two target-group rows show side by
    // side.
    const ResourceCase cases[] = {
        {"load balancer without tags or options has no Name",
         make<LoadBalancer>("LoadBalancerapi", Terminals{Term::reference("PublicSubnet0")}, std::nullopt,
                            std::nullopt, std::nullopt, std::nullopt, TextTags{}),
         R"({"Type":"AWS::ElasticLoadBalancingV2::LoadBalancer","Properties":{
             "Subnets":[{"Ref":"PublicSubnet0"}],"Tags":[]}})"},
        {"load balancer with every option",
         make<LoadBalancer>("LB", Terminals{}, "internet-facing", "ipv4", Terminals{Term::reference("SG")},
                            TextTags{{"k", "v"}}, TextTags{{"Name", "api"}}),
         R"({"Type":"AWS::ElasticLoadBalancingV2::LoadBalancer","Properties":{"Subnets":[],
             "Tags":[{"Key":"Name","Value":"api"}],"Scheme":"internet-facing","IpAddressType":"ipv4",
             "SecurityGroups":[{"Ref":"SG"}],"LoadBalancerAttributes":[{"Key":"k","Value":"v"}]}})"},
        {"target group without health checks",
         make<TargetGroup>("TG", 8080, "HTTP", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, TextTags{}, TextTags{}, Term::reference("VPC")),
         R"({"Type":"AWS::ElasticLoadBalancingV2::TargetGroup","Properties":{"Tags":[],"TargetGroupAttributes":[],
             "Port":8080,"Protocol":"HTTP","VpcId":{"Ref":"VPC"}}})"},
        {"target group health checks as numbers",
         make<TargetGroup>("TG", 80, "HTTP", 30, "/health", 8080, "HTTP", 5, 2, 4,
                           TextTags{{"stickiness.enabled", "false"}}, TextTags{{"Name", "tg"}}, Term::string("vpc-1")),
         R"({"Type":"AWS::ElasticLoadBalancingV2::TargetGroup","Properties":{"Tags":[{"Key":"Name","Value":"tg"}],
             "TargetGroupAttributes":[{"Key":"stickiness.enabled","Value":"false"}],"Port":80,"Protocol":"HTTP",
             "VpcId":"vpc-1","HealthCheckIntervalSeconds":30,"HealthCheckPath":"/health","HealthCheckPort":8080,
             "HealthCheckProtocol":"HTTP","HealthCheckTimeoutSeconds":5,"HealthyThresholdCount":2,
             "UnhealthyThresholdCount":4}})"},
        {"listener made without certificate ARNs writes []",
         make<Listener>("L", 80, forward, Term::reference("LB"), std::vector<std::string>{}, "HTTP"),
         R"({"Type":"AWS::ElasticLoadBalancingV2::Listener","Properties":{"Port":80,"Protocol":"HTTP",
             "DefaultActions":[{"Type":"forward","TargetGroupArn":{"Ref":"TG"}}],"LoadBalancerArn":{"Ref":"LB"},
             "Certificates":[]}})"},
        {"listener with certificates and policy",
         make<Listener>("L", 443, forward, Term::reference("LB"), std::vector<std::string>{"arn:1", "arn:2"}, "HTTPS",
                        "ELBSecurityPolicy-2016-08", "LB"),
         R"({"Type":"AWS::ElasticLoadBalancingV2::Listener","Properties":{"Port":443,"Protocol":"HTTPS",
             "DefaultActions":[{"Type":"forward","TargetGroupArn":{"Ref":"TG"}}],"LoadBalancerArn":{"Ref":"LB"},
             "Certificates":[{"CertificateArn":"arn:1"},{"CertificateArn":"arn:2"}],
             "SslPolicy":"ELBSecurityPolicy-2016-08"},"DependsOn":"LB"})"},
        {"listener field by field without certificates",
         std::make_shared<Listener>(Listener::fieldByField("L", 80, "HTTP", forward, Term::reference("LB"),
                                                           std::nullopt, std::nullopt)),
         R"({"Type":"AWS::ElasticLoadBalancingV2::Listener","Properties":{"Port":80,"Protocol":"HTTP",
             "DefaultActions":[{"Type":"forward","TargetGroupArn":{"Ref":"TG"}}],
             "LoadBalancerArn":{"Ref":"LB"}}})"},
    };
    Tarvelo::CloudFormationTests::checkResourceCases(cases);
}

// The constructor takes the minimum size before the maximum, so 2 and 7 become MinSize 2 and
// MaxSize 7. Tags is always written, and each PropagatedTags entry carries its own
// PropagateAtLaunch flag. Every nullopt option is omitted, while a given one appears, for example
// 300 as Cooldown and 120 as HealthCheckGracePeriod. Neither row's expected value contains
// InstanceId, and a final name becomes DependsOn.
TEST(AutoScalingResources, GroupTakesMinimumFirstAndNeverWritesInstanceId) {
    using AutoScaling::AutoScalingGroup;
    // AvailabilityZones and VPCZoneIdentifier take raw JSON values and are written unchanged.
    const ResourceCase cases[] = {
        {"sizes only",
         make<AutoScalingGroup>("G", 2, 7, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                std::nullopt, std::nullopt, std::nullopt, PropagatedTags{}, std::nullopt),
         R"({"Type":"AWS::AutoScaling::AutoScalingGroup","Properties":{"Tags":[],"MaxSize":7,"MinSize":2}})"},
        {"every option",
         make<AutoScalingGroup>("G", 1, 3, Term::reference("LaunchConfigapi"),
                                JSONValue(JSONObject{{"Fn::GetAZs", ""}}), 300, 2, 120, "ELB",
                                Terminals{Term::reference("Classic")}, Terminals{Term::reference("TG")},
                                PropagatedTags{{"Name", "api", true}, {"Team", "ops", false}},
                                JSONValue(JSONArray{JSONObject{{"Ref", "PublicSubnet0"}}}), "LB"),
         R"({"Type":"AWS::AutoScaling::AutoScalingGroup","Properties":{
             "Tags":[{"Key":"Name","Value":"api","PropagateAtLaunch":true},
                     {"Key":"Team","Value":"ops","PropagateAtLaunch":false}],
             "MaxSize":3,"MinSize":1,"AvailabilityZones":{"Fn::GetAZs":""},"Cooldown":300,"DesiredCapacity":2,
             "HealthCheckGracePeriod":120,"HealthCheckType":"ELB","LaunchConfigurationName":{"Ref":"LaunchConfigapi"},
             "LoadBalancerNames":[{"Ref":"Classic"}],"TargetGroupARNs":[{"Ref":"TG"}],
             "VPCZoneIdentifier":[{"Ref":"PublicSubnet0"}]},"DependsOn":"LB"})"},
    };
    Tarvelo::CloudFormationTests::checkResourceCases(cases);
}

// The script and metadata cannot go in one small expected text, so each row is checked piece by
// piece. Type, Metadata and the absence of DependsOn are checked first. Then UserData is compared
// with bootstrapUserData and erased, leaving the remaining properties to match small JSON.
TEST(AutoScalingResources, LaunchConfigurationCarriesScriptAndMetadata) {
    using AutoScaling::LaunchConfiguration;
    // Its own row type, since the record is held by value and its expectation comes in two parts.
    struct Case {
        const char* name;
        LaunchConfiguration configuration;
        // Expected Properties without UserData.
        const char* properties;
        // Expected Metadata, written even when empty.
        const char* metadata;
    };
    // The first row has no Init, so Metadata is {}. AssociatePublicIpAddress and
    // IamInstanceProfile are absent when nullopt, but false is written when false is given. In the
    // second row an empty authentication vector still writes an empty object, and an empty Init
    // writes empty configSets.
    const Case cases[] = {
        {"no metadata, no optional members",
         LaunchConfiguration("LaunchConfigapi", Term::reference("KeyName"), Term::string("ami-1"),
                             Term::string("t2.small"), "InstallAndRun", false, std::nullopt, std::nullopt, false,
                             Terminals{Term::reference("SG")}, std::nullopt, std::nullopt),
         R"({"KeyName":{"Ref":"KeyName"},"ImageId":"ami-1","InstanceType":"t2.small","InstanceMonitoring":false,
             "EbsOptimized":false,"SecurityGroups":[{"Ref":"SG"}]})",
         "{}"},
        {"public address false is written, profile and Init",
         LaunchConfiguration("LaunchConfigapi", Term::reference("KeyName"), Term::string("ami-1"),
                             Term::string("t2.small"), "InstallAndRun", true, false, Term::reference("Profile"), true,
                             Terminals{}, std::vector<Authentication::Properties>{},
                             Init("AWS::CloudFormation::Init", {}, {})),
         R"({"KeyName":{"Ref":"KeyName"},"ImageId":"ami-1","InstanceType":"t2.small","InstanceMonitoring":true,
             "EbsOptimized":true,"SecurityGroups":[],"IamInstanceProfile":{"Ref":"Profile"},
             "AssociatePublicIpAddress":false})",
         R"({"AWS::CloudFormation::Authentication":{},"AWS::CloudFormation::Init":{"configSets":{}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JSONValue value = c.configuration.value();
        EXPECT_EQ(*value.find("Type"), JSONValue("AWS::AutoScaling::LaunchConfiguration"));
        EXPECT_EQ(*value.find("Metadata"), TarveloLib::parseJSON(c.metadata));
        // find returns null for a missing member, so these records must write no DependsOn.
        EXPECT_EQ(value.find("DependsOn"), nullptr);
        // Copies the Properties object, so erasing UserData leaves value unchanged.
        JSONObject properties = *value.find("Properties")->asObject();
        // The script comes from the same logical name and the "InstallAndRun" argument, so the
        // test checks the link without repeating the script text.
        EXPECT_EQ(*properties.find("UserData"), bootstrapUserData("LaunchConfigapi", "InstallAndRun").jsonValue());
        // With UserData removed, the rest compares against the short expected properties.
        properties.erase("UserData");
        EXPECT_EQ(JSONValue(properties), TarveloLib::parseJSON(c.properties));
    }
}

} // namespace
