// The release builds of a CloudFormation deployment: the facts of a finished
// build, the toolchain each build gets, a package that does not load, and the
// polling split of the build promises.

#include "DeployerTestSupport.h"

#include "cloudformation/deployer/CloudFormationDeployer.h"
#include "deploy/DeploymentSecrets.h"
#include "package/PackageBuilds.h"
#include "package/Swift4Package.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::CloudFormationDeployer;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects the strings stored under key as an array. The key must be present and hold an array of
// strings, because the lookup and both conversions are dereferenced without a check.
std::vector<std::string> texts(const BuildFacts& facts, const char* key) {
    std::vector<std::string> result;
    for (const JSONValue& value : *facts.find(key)->asArray())
        result.push_back(*value.asString());
    return result;
}

// Each case builds the same release folder but a different toolchain and Dockerfile fragment, so
// the file facts stay fixed while the preparation keys vary.
TEST(ReleaseBuildFacts, ReleaseFolderAndDockerfileLines) {
    struct Case {
        const char* name;
        ToolChainVersion toolChain;
        const char* dockerfile;  // the project's own fragment; nullptr: none
        // Whether remotePreCommands and aptDependencies are expected; the two keys appear together
        // or not at all.
        bool preKeys;
        std::vector<std::string> pre;
        std::vector<std::string> apt;
        // Names expected in the skipped messages, matched by substring and in order.
        std::vector<std::string> skipped;
    } cases[] = {
        {"apt line with a double blank", ToolChainVersion::swift403,
         "FROM swift\nRUN apt-get -y update && apt-get install -y libpq-dev  libcurl4\n", true, {},
         {"libpq-dev", "libcurl4"}, {}},
        {"continued command keeps its next line whole", ToolChainVersion::swift403,
         "RUN ./configure \\\n    --prefix=/usr\nRUN make\n", true, {"./configure \\", "    --prefix=/usr", "make"}, {},
         {}},
        {"names that are no Debian names are skipped", ToolChainVersion::swift403,
         "RUN apt-get install -y good-name Bad_Name\n", true, {}, {"good-name"}, {"Bad_Name"}},
        {"toolchain 3.0 has no preparation", ToolChainVersion::swift30, "RUN echo a\n", false, {}, {}, {}},
        {"no Dockerfile additions", ToolChainVersion::swift403, nullptr, false, {}, {}, {}},
    };
    for (const Case& c : cases) {
        // Labels any failure inside this iteration with the case name.
        SCOPED_TRACE(c.name);
        TestSupport::TemporaryFolder folder("tarvelo-cf-facts");
        // Of these four release entries, the expectations below accept only libz.so as a library
        // and only libz.so and Api Server in allFiles. The versioned library and the directory
        // whose name ends in .so are both left out.
        TestSupport::writeFile(folder.file(".build_lin/release/libz.so"), "lib");
        TestSupport::writeFile(folder.file(".build_lin/release/libz.so.1"), "lib");
        TestSupport::writeFile(folder.file(".build_lin/release/Api Server"), "exe");
        TestSupport::writeFile(folder.file(".build_lin/release/sub.so/x"), "dir");
        // Creates the dependency folder that this toolchain uses, holding only an empty file.
        TestSupport::writeFile(folder.file(std::string(dependencyFolder(c.toolChain)) + "/.keep"), "");
        // QVDockerfile is written only when the case supplies a fragment.
        if (c.dockerfile != nullptr)
            TestSupport::writeFile(folder.file("QVDockerfile"), c.dockerfile);
        Swift4Package package;
        package.setFolderPath(folder.path());
        package.setName("Api Server");
        package.setToolChain(c.toolChain);
        std::vector<std::string> skipped;
        // The skipped vector gathers one message for each package name that is rejected.
        const BuildFacts facts = linuxBuildFacts(package, {8080, 8181}, &skipped);
        EXPECT_EQ(texts(facts, "libraries"), std::vector<std::string>{"libz.so"});
        EXPECT_THAT(texts(facts, "allFiles"), ElementsAre("libz.so", "Api Server"));
        EXPECT_THAT(texts(facts, "executables"), ElementsAre("Api Server"));
        // The package name is lower-cased and its space becomes an underscore, so "Api Server"
        // gives "api_server".
        EXPECT_EQ(TarveloLib::typedValue(facts, "projectName", ""), "api_server");
        EXPECT_EQ(TarveloLib::typedValue(facts, "projectRoot", ""), folder.path());
        EXPECT_EQ(TarveloLib::typedValue(facts, "toolchain", ""), c.toolChain.rawValue());
        EXPECT_EQ(*facts.find("projectPorts"), JSONValue(JSONArray{JSONValue(8080), JSONValue(8181)}));
        // The 3.0 case has a fragment yet gets neither key, while the missing-fragment case gets
        // none either.
        EXPECT_EQ(facts.contains("remotePreCommands"), c.preKeys);
        EXPECT_EQ(facts.contains("aptDependencies"), c.preKeys);
        if (c.preKeys) {
            // Non-apt RUN commands become pre commands. A line ending in a backslash keeps that
            // backslash, and the next line is kept whole with its indent. The whole apt-get line
            // goes to aptDependencies, where flags and the double blank add no names.
            EXPECT_EQ(texts(facts, "remotePreCommands"), c.pre);
            EXPECT_EQ(texts(facts, "aptDependencies"), c.apt);
        }
        // Asserted so the indexed loop below stays within both vectors.
        ASSERT_EQ(skipped.size(), c.skipped.size());
        for (size_t i = 0; i < skipped.size(); ++i)
            EXPECT_THAT(skipped[i], HasSubstr(c.skipped[i]));
    }
}

// With no .build_lin/release folder there are no libraries, and allFiles holds only the package
// name.
TEST(ReleaseBuildFacts, AMissingReleaseFolderGivesNoLibraries) {
    TestSupport::TemporaryFolder folder("tarvelo-cf-facts");
    Swift4Package package;
    package.setFolderPath(folder.path());
    package.setName("shop");
    package.setToolChain(ToolChainVersion::swift30);
    const BuildFacts facts = linuxBuildFacts(package, {});
    EXPECT_TRUE(texts(facts, "libraries").empty());
    EXPECT_THAT(texts(facts, "allFiles"), ElementsAre("shop"));
}

TEST(ReleaseBuilds, ToolchainsAndPortsOfProjectsAndSwiftlets) {
    std::vector<std::string> seen;
    // Records the folder, toolchain and ports of each build as one line and returns empty facts.
    LinuxBuild record = [&](const std::string& folder, const std::vector<uint16_t>& ports, ToolChainVersion toolChain,
                            const std::string&, const std::string&) {
        std::string line = folder + " " + toolChain.rawValue();
        for (uint16_t port : ports)
            line += " " + std::to_string(port);
        seen.push_back(line);
        return BuildFacts{};
    };
    // A project without a toolchain is built with 4.0.3. A project that names 4.2.1 keeps it.
    projectBuildWork(LinkedProject{"/p/a", "a", std::nullopt, {80}}, record, "t", "p");
    projectBuildWork(LinkedProject{"/p/b", "b", "4.2.1", {}}, record, "t", "p");
    // The swiftlet builds are logged with 3.1 even though this object carries a toolchain entry of
    // 4.2.1.
    swiftletBuildWork(JSONObject{{"ProjectId", "/s/auth/"}, {"InstancePorts", JSONArray{JSONValue(8181), JSONValue(8282)}},
                                 {"toolchain", "4.2.1"}},
                      "/s/auth/", record, "t", "p");
    // InstancePorts given as a string, not an array, yields no ports.
    swiftletBuildWork(JSONObject{{"InstancePorts", "8181"}}, "/s/chat/", record, "t", "p");
    EXPECT_THAT(seen, ElementsAre("/p/a 4.0.3 80", "/p/b 4.2.1", "/s/auth/ 3.1 8181 8282", "/s/chat/ 3.1"));

    // 70000 does not fit a 16-bit port, so the swiftlet is refused with a DeploymentError.
    EXPECT_THROW(swiftletBuildWork(JSONObject{{"InstancePorts", JSONArray{JSONValue(70000)}}}, "/s/x/", record, "t", "p"),
                 AWS::DeploymentError);
    // A project with an empty folder path is refused.
    EXPECT_THROW(projectBuildWork(LinkedProject{"", "nameless", std::nullopt, {}}, record, "t", "p"),
                 AWS::DeploymentError);
}

TEST(ReleaseBuilds, APackageThatDoesNotLoadIsNamedWithItsFolder) {
    // The empty folder holds no package, so the build must fail before doing any work.
    TestSupport::TemporaryFolder folder("tarvelo-cf-empty");
    try {
        buildProjectForLinux(folder.path(), {}, ToolChainVersion::swift403, "t", "p");
        ADD_FAILURE() << "built";
    } catch (const AWS::DeploymentError& error) {
        EXPECT_THAT(error.msg(), HasSubstr(folder.path()));
    }
}

TEST(ReleaseBuilds, SplittingKeepsOrderAndRethrowsAFailedBuild) {
    using Promise = TarveloThread::Promise<BuildFacts>;
    // Makes a promise for finished facts and waits on it so that it is resolved before the split.
    auto done = [](const char* name) {
        auto promise = Promise::initWithWork([name] { return BuildFacts{{"projectName", name}}; });
        promise->waitResult(0);
        return promise;
    };
    // The resolver is never called, so this promise stays pending until the end of the test.
    auto pending = Promise::initWithResolver([](auto) {});
    // Resolved results keep their input order ("a" before "b") even though a pending promise sits
    // between them.
    const auto [finished, still] = splitResolvedPromises({done("a"), pending, done("b")});
    ASSERT_EQ(finished.size(), 2u);
    EXPECT_EQ(TarveloLib::typedValue(finished[0], "projectName", ""), "a");
    EXPECT_EQ(TarveloLib::typedValue(finished[1], "projectName", ""), "b");
    ASSERT_EQ(still.size(), 1u);
    // The pending promise itself is returned, not a copy.
    EXPECT_EQ(still[0], pending);

    // Waiting swallows the failure here, so the promise is settled as failed before the split.
    auto failed = Promise::initWithWork([]() -> BuildFacts { throw AWS::DeploymentError("Task canceled."); });
    try {
        failed->waitResult(0);
    } catch (...) {
    }
    // One failed promise among the inputs makes the whole split rethrow its error.
    EXPECT_THROW(splitResolvedPromises({done("a"), failed}), AWS::DeploymentError);
    // Leaves no promise unresolved when the test returns.
    pending->resolve(BuildFacts{});
}

} // namespace

// The secrets a CloudFormation deployment names are its databases' password
// entries (a database without an entry, or another resource, names none),
// so deleting the deployment or the database takes them with it.
TEST(CloudFormationSecrets, TheDatabasesPasswordEntriesAreTheDeploymentsSecrets) {
    Tarvelo::TestSupport::ScopedManualMainQueue mainQueue;
    Tarvelo::TestSupport::TemporaryFolder folder{"cf-secrets"};
    // Registers the deployer before a deployment of the "cloudformation" type is created below.
    Tarvelo::registerCloudFormationDeployer();
    Tarvelo::CoreDataStack stack(folder.file("Model.sqlite"));
    auto* deployment = Tarvelo::DeploymentItem::create(stack.context());
    deployment->setDeploymentType(std::string("cloudformation"));
    // db2 carries only a plain password, so it contributes no reference. The two entries come back
    // in resource order, each tagged "rds-password".
    deployment->setDeploymentData(std::string(
        R"({"resources":[{"type":"rdsMySQL","name":"db1","passwordEntry":"entry-1"},)"
        R"({"type":"rdsPostgreSQL","name":"db2","password":"legacy"},{"type":"rdsMySQL","name":"db3","passwordEntry":"entry-3"}]})"));
    EXPECT_EQ(Tarvelo::DeploymentSecrets::referencesOf(*deployment),
              (Tarvelo::DeploymentSecrets::References{{"rds-password", "entry-1"}, {"rds-password", "entry-3"}}));
}
