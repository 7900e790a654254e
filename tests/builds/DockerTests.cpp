// The Docker model against the docker stand-in, and the real docker client
// (installed here without an engine).
#include "BuildsTestSupport.h"

#include "package/Docker.h"

#include <unistd.h>

#include <cstdlib>

using namespace BuildsTesting;

namespace {

class DockerModelTest : public BuildsTest {};

} // namespace

TEST_F(DockerModelTest, ImagePresenceComparesExactNames) {
    // Four images, one of them in a registry with a port. The colon there must not be taken for
    // the start of a tag.
    setListedImages("tarveloassistant/app:deploy\ntarveloassistant/app2:latest\nwendlow/tarveloassistant:4.2.1\n"
                    "localhost:5000/team/tool:1.0\n");
    struct Case {
        const char* name;
        const char* image;
        bool listed;
    };
    // A name with a tag must match a whole listed line. A name without a tag matches a repository
    // with any tag. Empty names and empty tags never match.
    const Case cases[] = {
        {"repository with the listed tag", "tarveloassistant/app:deploy", true},
        {"repository with another tag", "tarveloassistant/app:latest", false},
        {"repository alone, any tag", "tarveloassistant/app", true},
        {"prefix of a longer repository", "tarveloassistant/ap", false},
        {"dot is no pattern", "wendlow/tarveloassistant:4x2.1", false},
        {"stock image", "wendlow/tarveloassistant:4.2.1", true},
        {"registry with a port", "localhost:5000/team/tool:1.0", true},
        {"registry with a port, no tag", "localhost:5000/team/tool", true},
        {"colon alone", ":", false},
        {"empty tag", "tarveloassistant/app:", false},
        {"empty", "", false},
    };
    std::shared_ptr<Docker> docker = Docker::make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(docker->hasImageWithNamed(c.image), c.listed);
    }
    // When "images" fails with status 1, no image counts as present.
    dockerAnswer("images", "", "cannot connect\n", 1);
    EXPECT_FALSE(docker->hasImageWithNamed("tarveloassistant/app"));
}

TEST_F(DockerModelTest, InstalledRunningPullAndRemove) {
    std::shared_ptr<Docker> docker = Docker::make();
    // With no answer for "-v", nothing is printed, and that counts as not installed.
    EXPECT_FALSE(docker->isInstalled()) << "no version printed";
    dockerAnswer("-v", "Docker version 1.0\n", "", 1);
    EXPECT_TRUE(docker->isInstalled()) << "a printed version counts whatever the status";
    // isRunning depends on "ps". Its default answer counts as running, and a failing "ps" as not
    // running.
    EXPECT_TRUE(docker->isRunning());
    dockerAnswer("ps", "", "no engine\n", 1);
    EXPECT_FALSE(docker->isRunning());

    std::string pulled;
    // Starts as an error, so that EXPECT_FALSE below shows the completion really ran and passed no
    // error.
    std::exception_ptr pullError = std::make_exception_ptr(std::runtime_error("not called"));
    dockerAnswer("pull", "layer 1\n");
    // The output callback receives the pulled text, here the single line "layer 1\n".
    docker->pullImageWithName("wendlow/tarveloassistant:4.2.1", [&](const std::string& piece) { pulled += piece; },
                              [&](std::exception_ptr error) { pullError = error; });
    EXPECT_EQ(pulled, "layer 1\n");
    EXPECT_FALSE(pullError);
    dockerAnswer("pull", "", "denied\n", 1);
    // A null output callback is accepted. The failing "pull" still reaches the completion with an
    // error.
    docker->pullImageWithName("x/y:1", nullptr, [&](std::exception_ptr error) { pullError = error; });
    EXPECT_TRUE(pullError);

    setListedImages("tarveloassistant/app:latest\n");
    // Success returns no message, and the listing no longer holds the image.
    EXPECT_FALSE(docker->removeImageWithNamed("tarveloassistant/app:latest").has_value());
    EXPECT_FALSE(docker->hasImageWithNamed("tarveloassistant/app"));
    dockerAnswer("rmi", "", "image is in use by a container\n", 1);
    // The message is stderr without its newline, followed by " (exit status 1)".
    EXPECT_EQ(docker->removeImageWithNamed("tarveloassistant/app:latest"),
              "image is in use by a container (exit status 1)");

    const auto calls = this->calls("docker");
    ASSERT_GE(calls.size(), 4u);
    // The first recorded call is the "-v" of the first isInstalled.
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"-v"}));
}

TEST_F(DockerModelTest, BuildImageLinesAndFailure) {
    dockerAnswer("build", "step 1\n");
    TaskRun run = runTask("Docker Build", [&](auto& name, auto& prefix) {
        Docker::make()->buildImage("QVDockerfile_build", "tarveloassistant/app:latest", project, name, prefix);
    });
    EXPECT_FALSE(run.failed);
    // A successful build gives three lines: the start, the tool's output and the completion line
    // naming the image.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"Starting Docker build of tarveloassistant/app:latest", "step 1",
                                                   "Docker image built: tarveloassistant/app:latest"}));
    dockerAnswer("build", "step 1\n", "bad instruction\n", 1);
    TaskRun failed = runTask("Docker Build 2", [&](auto& name, auto& prefix) {
        Docker::make()->buildImage("QVDockerfile_build", "tarveloassistant/app:latest", project, name, prefix);
    });
    EXPECT_TRUE(failed.failed);
    ASSERT_EQ(failed.lines.size(), 3u);
    // On failure, the third line takes the place of the completion line. It starts with "Failure:
    // " and carries stderr.
    EXPECT_EQ(failed.lines[2].rfind("Failure: ", 0), 0u);
    EXPECT_NE(failed.lines[2].find("bad instruction"), std::string::npos);
    EXPECT_EQ(failed.text.find("Docker image built"), std::string::npos);
}

TEST_F(DockerModelTest, InstallPromptFlagIsKept) {
    // A fresh HOME has the flag unset.
    EXPECT_FALSE(Docker::didInstallPrompt());
    Docker::setDidInstallPrompt(true);
    EXPECT_TRUE(Docker::didInstallPrompt());
    // The flag is stored as "key.docker.installprompted" in the defaults file set in SetUp.
    EXPECT_NE(TestSupport::readFile(home.path() + "/defaults.json").find("\"key.docker.installprompted\":true"),
              std::string::npos);
    Docker::setDidInstallPrompt(false);
    EXPECT_FALSE(Docker::didInstallPrompt());
}

// Runs only where a docker client is installed. It uses the real client, not the fixture.
TEST(RealDocker, InstalledWithoutAnEngine) {
    if (::access("/usr/local/bin/docker", X_OK) != 0 && ::access("/usr/bin/docker", X_OK) != 0)
        GTEST_SKIP() << "no docker client installed";
    // The system's login PATH, no stand-ins: a HOME without start-up files
    // of its own (a developer's may take seconds per login shell).
    TestSupport::TemporaryFolder home("tarvelo-plain-home");
    // HOME points at an empty folder for the rest of this test, with no start-up files of its own.
    TestSupport::ScopedEnvironment plainHome("HOME", home.path());
    std::shared_ptr<Docker> docker = Docker::make();
    EXPECT_TRUE(docker->isInstalled());
    // isRunning can only be expected false when no engine socket exists.
    if (::access("/var/run/docker.sock", F_OK) == 0)
        GTEST_SKIP() << "a docker engine socket exists here";
    EXPECT_FALSE(docker->isRunning());
}
