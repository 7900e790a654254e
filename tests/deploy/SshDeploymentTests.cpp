// The remote deployment against a real sshd on loopback: the Ubuntu variant
// end to end, the EC2 variant's first contact and changed host key, an
// unknown Ubuntu host, the Alibaba variant as root without sudo, the
// deployed folder's mark (another deployment's folder, an earlier
// version's), and root's writes there (never through a planted link; a
// refused run stops nothing).
#include "deploy/DeployerOfProjects.h"
#include "deploy/RemoteDeployment.h"
#include "deploy/ServerFolder.h"
#include "deploy/ServiceFile.h"
#include "support/LoopbackSshd.h"

#include "DeployTestSupport.h"

#include <gtest/gtest.h>

#include "tasks/ShellCommand.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <netinet/in.h>
#include <set>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace Tarvelo;
using namespace DeployTesting;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
namespace RD = Tarvelo::RemoteDeployment;

class SshDeploymentTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestSupport::LoopbackSshd>(home.path());
        if (!server->running())
            GTEST_SKIP() << "no loopback sshd: " << server->unavailableReason();
        root = folder.file("project");
        release = root + "/.build_lin/release/";
        TestSupport::writeFile(release + "App", "#!/bin/sh\necho app\n", 0755);
        TestSupport::writeFile(release + "libX.so", "library", 0644);
        TestSupport::writeFile(root + "/webroot/page with blanks.html", "<p>hi</p>");
        TestSupport::writeFile(root + "/config/app.json", "{}");
    }

    JSONObject facts(bool withScript = true) const {
        JSONObject result;
        result.set("allFiles", JSONValue(JSONArray{JSONValue(release + "libX.so"), JSONValue("App")}));
        result.set("executables", JSONValue(JSONArray{JSONValue("App")}));
        result.set("projectName", JSONValue("app"));
        result.set("projectRoot", JSONValue(root));
        if (withScript)
            result.set("remotePreCommands", JSONValue("apt-get update -yq && apt-get install -y libz-dev\n"
                                                      "apt -yq autoremove\n"));
        return result;
    }

    TaskRun deploy(const std::function<void(const std::string&, const std::string&)>& work) {
        return runTask("Ssh Deploy Test", root, [work](const std::string& name, const std::string& prefix) {
            try {
                work(name, prefix);
            } catch (...) {
                failDeployment(std::current_exception(), name, prefix);
            }
        });
    }

    std::string deployed(const std::string& relative) const {
        return server->root() + "/tarvelo-deployed/app/" + relative;
    }
    // Index of the first stand-in line starting with the text; -1 when none.
    long logIndex(const std::string& start) const { return server->standinLogIndex(start); }

    // The record of the deployment the next run deploys for (its settings
    // are kept in `stored` from run to run).
    RD::DeploymentRecord& record() {
        held = std::make_unique<RD::DeploymentRecord>(stored.record());
        return *held;
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    TestSupport::ScopedSetting aptWait{"deploy.apt.lock.wait.seconds", "5"};
    std::unique_ptr<TestSupport::LoopbackSshd> server;
    std::string root;
    std::string release;
    StoredSettings stored;
    std::unique_ptr<RD::DeploymentRecord> held;
};

TEST_F(SshDeploymentTest, UbuntuVariantDeploysFilesScriptAndServiceInOrder) {
    server->routeHost("server.example.com");
    server->trustHost("server.example.com");
    const JSONObject settings{{"usr", JSONValue("ubuntu")}};
    const JSONObject given = facts();
    const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
        RD::deployToServer("server.example.com", settings, given, std::string("4.2.1"), record(), name, prefix);
    });
    ASSERT_TRUE(run.finished) << run.text;
    ASSERT_FALSE(run.failed) << run.text << server->serverLog();
    EXPECT_TRUE(run.hasLine("Swift Version Matched"));

    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
    EXPECT_EQ(TestSupport::readFile(deployed("libX.so")), "library");
    EXPECT_EQ(TestSupport::readFile(deployed("webroot/page with blanks.html")), "<p>hi</p>");
    EXPECT_EQ(TestSupport::readFile(deployed("config/app.json")), "{}");
    EXPECT_EQ(TestSupport::readFile(deployed("app.service")), TestSupport::readFile(root + "/app.service"));
    EXPECT_NE(TestSupport::readFile(deployed("app.service"))
                  .find("Environment=LD_LIBRARY_PATH=/usr/lib:/usr/local/lib:/usr/lib/swift/linux\n"),
              std::string::npos);
    EXPECT_EQ(TestSupport::readFile(deployed("deps")),
              "#!/bin/sh\nset -e\napt-get update -yq && apt-get install -y libz-dev\napt -yq autoremove\n");
    // The folder is the login user's, and no other account may write in it;
    // so are the files root runs from it.
    const TestSupport::LoopbackSshd::Account login = server->account("ubuntu");
    for (const char* path : {"", "App", "libX.so", "app.service", "deps"}) {
        SCOPED_TRACE(path);
        struct stat info {};
        ASSERT_EQ(::lstat(deployed(path).c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, login.uid);
        EXPECT_EQ(info.st_mode & 022, 0u);
    }
    struct stat folderInfo {};
    ASSERT_EQ(::stat(deployed("").c_str(), &folderInfo), 0);
    EXPECT_EQ(folderInfo.st_gid, login.gid);
    EXPECT_FALSE(std::filesystem::exists(deployed(".tarvelo-upload")));

    // The script ran through sudo, after the stop and before the service steps.
    const long stop = logIndex("systemctl stop app.service");
    const long script = logIndex("sudo /tarvelo-deployed/app/deps");
    const long install = logIndex("apt-get install -y libz-dev");
    const long enable = logIndex("systemctl enable /tarvelo-deployed/app/app.service");
    const long reload = logIndex("systemctl daemon-reload");
    const long restart = logIndex("systemctl restart app.service");
    EXPECT_GE(stop, 0);
    EXPECT_GT(script, stop);
    EXPECT_GT(install, script);
    EXPECT_GT(enable, install);
    EXPECT_GT(reload, enable);
    EXPECT_GT(restart, reload);
    EXPECT_GE(logIndex("sudo fuser"), 0);
}

// A unit file of the user's own in the project folder (a hand-written one,
// the generated one edited to start a wrapper script, or a link to one kept
// elsewhere) survives a deployment untouched; the
// server gets the application's unit all the same. An earlier deployment's
// unit is simply written over.
TEST_F(SshDeploymentTest, AUnitFileOfTheUsersOwnInTheProjectSurvivesADeployment) {
    server->routeHost("server.example.com");
    server->trustHost("server.example.com");
    const std::string handWritten =
        "[Unit]\nDescription=my app\n\n[Service]\nExecStart=/opt/app/App --port 9000\n"
        "Environment=APP_MODE=production\n\n[Install]\nWantedBy=multi-user.target\n";
    struct Case {
        const char* name;
        std::function<void()> place;
        bool kept;
    } cases[] = {
        {"hand-written unit", [&] { TestSupport::writeFile(root + "/app.service", handWritten, 0640); }, true},
        {"the generated unit with its ExecStart changed to a wrapper script",
         [&] {
             TestSupport::writeFile(root + "/app.service",
                                    serviceFileText("app", "run.sh", "Environment=" + std::string(libraryPathEnvironment)));
         },
         true},
        {"link to a unit elsewhere",
         [&] {
             TestSupport::writeFile(folder.file("units/app.service"), handWritten);
             ASSERT_EQ(::symlink(folder.file("units/app.service").c_str(), (root + "/app.service").c_str()), 0);
         },
         true},
        {"an earlier deployment's unit",
         [&] { TestSupport::writeFile(root + "/app.service", serviceFileText("app", "App", std::nullopt)); }, false},
    };
    const JSONObject settings{{"usr", JSONValue("ubuntu")}};
    const JSONObject given = facts(false);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ::unlink((root + "/app.service").c_str());
        row.place();
        struct stat before {};
        ASSERT_EQ(::lstat((root + "/app.service").c_str(), &before), 0);
        const std::string earlier = TestSupport::readFile(root + "/app.service");

        const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
            RD::deployToServer("server.example.com", settings, given, std::string("4.2.1"), record(), name, prefix);
        });
        ASSERT_TRUE(run.finished) << run.text;
        ASSERT_FALSE(run.failed) << run.text << server->serverLog();
        const std::string unit = TestSupport::readFile(deployed("app.service"));
        EXPECT_NE(unit.find("ExecStart=/tarvelo-deployed/app/App\n"), std::string::npos) << unit;
        EXPECT_GE(logIndex("systemctl restart app.service"), 0);

        struct stat after {};
        ASSERT_EQ(::lstat((root + "/app.service").c_str(), &after), 0);
        if (row.kept) {
            EXPECT_TRUE(run.hasLine("The project's " + root + "/app.service " +
                                    (S_ISLNK(before.st_mode) ? "is a link" : "is not a unit file this application wrote") +
                                    ", so it is left as it is; this deployment's unit file is written outside the "
                                    "project folder."))
                << run.text;
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(TestSupport::readFile(root + "/app.service"), earlier);
            EXPECT_EQ(TestSupport::readFile(folder.file("units/app.service")), S_ISLNK(before.st_mode) ? handWritten : "");
        } else {
            EXPECT_EQ(TestSupport::readFile(root + "/app.service"), unit);
        }
    }
}

// A project named like one of the server's own services never touches it:
// the deployment ends at the stop step with a sentence naming the unit, and
// the unit is neither stopped, linked over nor restarted, as the login user
// with sudo and as root. A unit the application installed is stopped,
// enabled and restarted on every deployment.
TEST_F(SshDeploymentTest, OnlyUnitsTheApplicationInstalledAreStoppedEnabledOrRestarted) {
    server->routeHost("server.example.com");
    server->trustHost("server.example.com");
    server->routeHost("198.51.100.7");
    // The server's own units: sshd's as the package ships it, and one an
    // administrator wrote into /etc.
    TestSupport::writeFile(server->root() + "/lib/systemd/system/ssh.service",
                           "[Unit]\nDescription=OpenBSD Secure Shell server\n", 0644);
    TestSupport::writeFile(server->root() + "/etc/systemd/system/web.service", "[Unit]\nDescription=web\n", 0644);
    struct Row {
        const char* name;
        const char* project;
        bool asRoot;              // the Alibaba variant: root, no sudo
        std::string refusal;      // "" : deploys
    };
    const std::vector<Row> rows = {
        {"the server's ssh", "ssh", false,
         "The server server.example.com already has a service ssh.service that this application did not install "
         "(its unit file is /lib/systemd/system/ssh.service), so nothing was stopped or changed."},
        {"the server's ssh, as root", "ssh", true,
         "The server 198.51.100.7 already has a service ssh.service that this application did not install (its unit "
         "file is /lib/systemd/system/ssh.service)"},
        {"an administrator's unit in /etc", "web", false,
         "already has a service web.service that this application did not install (its unit file is "
         "/etc/systemd/system/web.service)"},
        {"a new project", "app", false, ""},
        {"the same project again", "app", false, ""},
        {"the same project as root", "app", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::system((": > '" + server->root() + "/var/log/tarvelo-standins.log'").c_str());
        ::unlink((root + "/" + row.project + ".service").c_str());
        JSONObject given = facts(false);
        given.set("projectName", JSONValue(row.project));
        const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
            if (row.asRoot)
                RD::deployToAliyunInstance("198.51.100.7", server->clientKey(), given, std::string("4.2.1"), record(), name,
                                           prefix);
            else
                RD::deployToServer("server.example.com", JSONObject{{"usr", JSONValue("ubuntu")}}, given,
                                   std::string("4.2.1"), record(), name, prefix);
        });
        ASSERT_TRUE(run.finished) << run.text;
        const std::string unit = std::string(row.project) + ".service";
        // The unit commands that ran, the questions about units aside.
        std::vector<std::string> touched;
        for (const std::string& line : server->standinLog())
            if (line.rfind("systemctl ", 0) == 0 && line.rfind("systemctl show ", 0) != 0 &&
                line != "systemctl daemon-reload")
                touched.push_back(line);
        struct stat link {};
        const bool linked = ::lstat((server->root() + "/etc/systemd/system/" + unit).c_str(), &link) == 0 &&
                            S_ISLNK(link.st_mode);
        if (!row.refusal.empty()) {
            EXPECT_TRUE(run.failed);
            EXPECT_NE(run.error.find(row.refusal), std::string::npos) << run.error;
            EXPECT_TRUE(touched.empty()) << touched.front();
            EXPECT_FALSE(linked);
            EXPECT_FALSE(run.hasLine("Stopping service…")) << run.text;
            EXPECT_FALSE(std::filesystem::exists(server->root() + "/tarvelo-deployed/" + row.project));
            continue;
        }
        EXPECT_FALSE(run.failed) << run.text << server->serverLog();
        EXPECT_EQ(touched, (std::vector<std::string>{"systemctl stop " + unit,
                                                     "systemctl enable /tarvelo-deployed/app/" + unit,
                                                     "systemctl restart " + unit}));
        EXPECT_TRUE(linked);
        EXPECT_EQ(std::filesystem::read_symlink(server->root() + "/etc/systemd/system/" + unit),
                  "/tarvelo-deployed/app/" + unit);
    }
    // The server's own unit files are as they were.
    EXPECT_EQ(TestSupport::readFile(server->root() + "/lib/systemd/system/ssh.service"),
              "[Unit]\nDescription=OpenBSD Secure Shell server\n");
    EXPECT_EQ(TestSupport::readFile(server->root() + "/etc/systemd/system/web.service"), "[Unit]\nDescription=web\n");
}

namespace {

// Runs a shell command on this machine; answers its exit status.
int shellStatus(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quotedWord(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

} // namespace

// A package step on the server outlives the local ssh: a quit while dpkg
// configures a package (its postinst still running) leaves dpkg to finish
// on the server, and the next deployment, which first completes whatever
// dpkg left unfinished, succeeds. So does a deployment to a server whose
// dpkg was killed half way by something else. Real dpkg, in the server
// root's overlay, with a small package built here.
TEST_F(SshDeploymentTest, APackageStepSurvivesAQuitAndTheNextDeploymentSucceeds) {
    // The package: its postinst marks that it started, then takes a while
    // and talks, as package scripts do.
    const std::string build = folder.file("deb");
    TestSupport::writeFile(build + "/DEBIAN/control",
                           "Package: tarvelo-test-slow\nVersion: 1.0\nArchitecture: all\n"
                           "Maintainer: Tests <tests@example.com>\nDescription: a slow postinst\n");
    TestSupport::writeFile(build + "/DEBIAN/postinst",
                           "#!/bin/sh\ntouch /tmp/tarvelo-postinst-started\nfor i in 1 2 3 4 5 6; do echo \"configuring "
                           "$i\"; sleep 0.5; done\necho configured >> /tmp/tarvelo-postinst-ends\nexit 0\n",
                           0755);
    ::mkdir((server->root() + "/srv").c_str(), 0755);
    const std::string deb = server->root() + "/srv/slow.deb";
    ASSERT_EQ(shellStatus("dpkg-deb --root-owner-group -b " + quotedWord(build) + " " + quotedWord(deb) +
                          " >/dev/null 2>&1"),
              0)
        << "dpkg-deb could not build the package";
    const std::string inServer = "chroot " + quotedWord(server->root()) + " /bin/sh -c ";
    auto packageStatus = [&] {
        const std::string out = folder.file("status.txt");
        shellStatus(inServer + quotedWord("dpkg-query -W -f='${Status}' tarvelo-test-slow") + " > " +
                    quotedWord(out) + " 2>/dev/null");
        return TestSupport::readFile(out);
    };
    auto waitFor = [&](const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return condition();
    };
    const std::string started = server->root() + "/tmp/tarvelo-postinst-started";
    std::set<std::string> tmpBefore;
    for (const auto& entry : std::filesystem::directory_iterator(server->root() + "/tmp"))
        tmpBefore.insert(entry.path().filename().string());

    server->routeHost("server.example.com");
    server->trustHost("server.example.com");
    const JSONObject settings{{"usr", JSONValue("ubuntu")}};
    JSONObject given = facts();
    given.set("remotePreCommands", JSONValue("dpkg -i /srv/slow.deb\n"));
    auto deployOnce = [&] {
        return deploy([&](const std::string& name, const std::string& prefix) {
            RD::deployToServer("server.example.com", settings, given, std::string("4.2.1"), record(), name, prefix);
        });
    };

    struct Row {
        const char* name;
        // Leaves the server's dpkg as the row's event leaves it.
        std::function<void()> interrupt;
    };
    const Row rows[] = {
        {"quit during the package step",
         [&] {
             std::thread quit([&] {
                 ASSERT_TRUE(waitFor([&] { return access(started.c_str(), F_OK) == 0; }))
                     << "the postinst never started";
                 ShellCommand::endAllAtQuit();
             });
             const TaskRun run = deployOnce();
             quit.join();
             ShellCommand::reopenForTests();
             EXPECT_TRUE(run.failed) << run.text;
             EXPECT_NE(run.error.find("because the application is quitting"), std::string::npos) << run.error;
             EXPECT_FALSE(run.hasLine("Copying executables…"));
             // dpkg goes on without the ssh that started it.
             EXPECT_TRUE(waitFor([&] { return packageStatus() == "install ok installed"; })) << packageStatus();
         }},
        {"dpkg killed half way on the server",
         [&] {
             shellStatus(inServer + quotedWord("dpkg -i /srv/slow.deb >/dev/null 2>&1 & "
                                               "while [ ! -f /tmp/tarvelo-postinst-started ]; do sleep 0.05; done; "
                                               "pkill -KILL -x dpkg; pkill -KILL -f /var/lib/dpkg/info/; wait"));
             EXPECT_EQ(packageStatus(), "install ok half-configured");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(started.c_str());
        row.interrupt();
        ::unlink(started.c_str());
        const TaskRun next = deployOnce();
        ASSERT_TRUE(next.finished) << next.text;
        EXPECT_FALSE(next.failed) << next.text << server->serverLog();
        EXPECT_TRUE(next.hasLine("configuring 6")) << next.text;
        EXPECT_EQ(packageStatus(), "install ok installed");
        EXPECT_TRUE(next.hasLine("Starting service…"));
    }
    // No step left anything behind in the server's /tmp once its end was
    // followed, whatever its name: besides the package's own markers, only
    // the quit's step may keep its log.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(server->root() + "/tmp"))
        if (tmpBefore.count(entry.path().filename().string()) == 0)
            left.push_back(entry.path().filename().string());
    std::erase(left, std::string("tarvelo-postinst-started"));
    std::erase(left, std::string("tarvelo-postinst-ends"));
    EXPECT_LE(left.size(), 1u) << left.front();
    for (const std::string& name : left)
        EXPECT_EQ(name.rfind("tarvelo-step.", 0), 0u) << name;
}

TEST_F(SshDeploymentTest, Ec2VariantRecordsANewHostKeyAndRefusesAChangedOne) {
    server->routeHost("203.0.113.5");
    const JSONObject instance{{"InstanceId", JSONValue("i-1")}, {"PublicIpAddress", JSONValue("203.0.113.5")}};
    DeploymentSnapshot deployment;
    deployment.name = "Prod";
    deployment.info.set("ssh-key-path", JSONValue(server->clientKey()));
    const JSONObject given = facts(false);
    auto run = [&] {
        return deploy([&](const std::string& name, const std::string& prefix) {
            RD::deployToEC2Instance(instance, deployment, given, record(), name, prefix);
        });
    };

    const TaskRun first = run();
    ASSERT_TRUE(first.finished) << first.text;
    ASSERT_FALSE(first.failed) << first.text << server->serverLog();
    EXPECT_NE(TestSupport::readFile(home.path() + "/.ssh/known_hosts").find("203.0.113.5 ssh-ed25519"),
              std::string::npos);
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
    EXPECT_GE(logIndex("sudo adduser ubuntu tarvelo"), 0);
    // The login user owns the folder, so its copies need no group write: the
    // group "tarvelo" may read it, and no account but root and "ubuntu" may
    // write in it.
    struct stat folderInfo {};
    ASSERT_EQ(::stat(deployed("").c_str(), &folderInfo), 0);
    EXPECT_EQ(folderInfo.st_uid, server->account("ubuntu").uid);
    EXPECT_EQ(folderInfo.st_gid, server->account("tarvelo").gid);
    EXPECT_EQ(folderInfo.st_mode & 022, 0u);

    server->changeHostKey();
    ASSERT_TRUE(server->running()) << server->unavailableReason();
    const TaskRun second = run();
    EXPECT_TRUE(second.failed);
    // The look at the folder is the first contact: nothing is stopped.
    EXPECT_TRUE(second.hasLine("Checking the deployed folder…"));
    EXPECT_FALSE(second.hasLine("Stopping service…"));
    EXPECT_EQ(second.lines.size() > 0 ? second.lines.back().rfind("Failure: ", 0) : 1, 0u) << second.text;
    EXPECT_NE(second.error.find("The host key of 203.0.113.5 has changed"), std::string::npos) << second.error;
    EXPECT_NE(second.error.find("ssh-keygen -R 203.0.113.5"), std::string::npos) << second.error;
    EXPECT_FALSE(second.hasLine("Copying executables…"));
}

TEST_F(SshDeploymentTest, UbuntuVariantToAnUnknownHostFailsAtOnce) {
    server->routeHost("unknown.example.com");
    const JSONObject settings{{"usr", JSONValue("ubuntu")}};
    const JSONObject given = facts();
    const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
        RD::deployToServer("unknown.example.com", settings, given, std::string("4.2.1"), record(), name, prefix);
    });
    EXPECT_TRUE(run.failed);
    EXPECT_NE(run.error.find("The host key of unknown.example.com is not known"), std::string::npos) << run.error;
    EXPECT_FALSE(run.hasLine("Stopping service…"));
    EXPECT_TRUE(server->standinLog().empty());
    EXPECT_EQ(TestSupport::readFile(home.path() + "/.ssh/known_hosts"), "");
}

// A real ssh-agent holding the client's key, which is given a passphrase;
// ended by its pid when the object goes.
class ScopedAgent {
public:
    explicit ScopedAgent(const std::string& folder) : socket_(folder + "/agent.sock") {
        FILE* agent = ::popen(("ssh-agent -s -a '" + socket_ + "' 2>&1").c_str(), "r");
        if (agent == nullptr)
            return;
        char buffer[512];
        std::string output;
        while (std::fgets(buffer, sizeof buffer, agent) != nullptr)
            output += buffer;
        ::pclose(agent);
        const size_t at = output.find("SSH_AGENT_PID=");
        if (at != std::string::npos)
            pid_ = std::atoi(output.c_str() + at + 14);
    }
    ~ScopedAgent() {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
    }
    bool running() const { return pid_ > 0; }
    const std::string& socket() const { return socket_; }
    // Loads a key whose passphrase the askpass script answers.
    bool add(const std::string& key, const std::string& askpass) const {
        const std::string command = "SSH_AUTH_SOCK='" + socket_ + "' SSH_ASKPASS='" + askpass +
                                    "' SSH_ASKPASS_REQUIRE=force DISPLAY=:none ssh-add '" + key +
                                    "' </dev/null >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

// What an Ubuntu deployment says about the server's host key and the login
// key: a refused host key comes first, before any word about Swift, naming
// the host and the fix; a passphrase-protected key works through a real
// ssh-agent and fails without one, saying how to load it.
TEST_F(SshDeploymentTest, UbuntuHostKeysAndAgentKeys) {
    // The client key gets a passphrase; only an agent can use it now.
    const std::string askpass = folder.file("askpass");
    TestSupport::writeFile(askpass, "#!/bin/sh\necho 'correct horse'\n", 0700);
    ASSERT_EQ(std::system(("ssh-keygen -q -p -P '' -N 'correct horse' -f '" + server->clientKey() + "' >/dev/null")
                              .c_str()),
              0);
    ScopedAgent agent(folder.path());
    ASSERT_TRUE(agent.running());
    ASSERT_TRUE(agent.add(server->clientKey(), askpass));

    enum class Setup { trusted, unknown, changed };
    struct Row {
        const char* name;
        const char* host;
        Setup setup;
        bool withAgent;
        bool succeeds;
        std::vector<std::string> errorHolds;
    };
    const std::vector<Row> rows = {
        {"agent key", "agent.example.com", Setup::trusted, true, true, {}},
        {"passphrase key without agent", "noagent.example.com", Setup::trusted, false, false,
         {"The server refused the login", "ssh-add"}},
        {"unknown host", "new.example.com", Setup::unknown, true, false,
         {"The host key of new.example.com is not known (ssh: \"Host key verification failed.\")",
          "By hand: ssh ubuntu@new.example.com"}},
        // Last: changing the key restarts sshd for every host.
        {"changed host key", "moved.example.com", Setup::changed, true, false,
         {"The host key of moved.example.com has changed", "REMOTE HOST IDENTIFICATION HAS CHANGED",
          "ssh-keygen -R moved.example.com"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        server->routeHost(row.host);
        if (row.setup != Setup::unknown)
            server->trustHost(row.host);
        if (row.setup == Setup::changed) {
            server->changeHostKey();
            ASSERT_TRUE(server->running()) << server->unavailableReason();
        }
        TestSupport::ScopedEnvironment variable("SSH_AUTH_SOCK", row.withAgent ? std::optional<std::string>(agent.socket()) : std::nullopt);
        const JSONObject settings{{"usr", JSONValue("ubuntu")}};
        const JSONObject given = facts(false);
        const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
            RD::deployToServer(row.host, settings, given, std::string("4.2.1"), record(), name, prefix);
        });
        ASSERT_TRUE(run.finished) << run.text;
        EXPECT_EQ(run.failed, !row.succeeds) << run.text << server->serverLog();
        for (const std::string& part : row.errorHolds)
            EXPECT_NE(run.error.find(part), std::string::npos) << part << "\n" << run.error;
        if (row.setup != Setup::trusted) {
            // The step's announcement, then at once the host key failure.
            ASSERT_GE(run.lines.size(), 2u) << run.text;
            EXPECT_EQ(run.lines[0], std::string(row.host) + " Swift Runtime Checking ...");
            EXPECT_EQ(run.lines[1].rfind("Failure: The host key of ", 0), 0u) << run.text;
            EXPECT_FALSE(run.hasLine("Swift Version Mismatched. Abort.")) << run.text;
            EXPECT_EQ(run.text.find("@@@@"), std::string::npos) << run.text;
        }
    }
}

TEST_F(SshDeploymentTest, AliyunVariantWorksAsRootWithoutSudo) {
    server->routeHost("198.51.100.7");
    const JSONObject given = facts();
    const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
        RD::deployToAliyunInstance("198.51.100.7", server->clientKey(), given, std::string("4.2.1"), record(), name, prefix);
    });
    ASSERT_TRUE(run.finished) << run.text;
    ASSERT_FALSE(run.failed) << run.text << server->serverLog();
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
    EXPECT_GE(logIndex("swift.setup 4.2.1"), 0);
    EXPECT_GE(logIndex("apt-get install -y libz-dev"), 0);
    EXPECT_GE(logIndex("systemctl restart app.service"), 0);
    for (const std::string& line : server->standinLog())
        EXPECT_NE(line.rfind("sudo ", 0), 0u) << line;
}

// ssh and scp read the key file's path in a syntax of their own ("%"
// tokens, "${NAME}"): a key file is used by its literal name, and a name ssh
// cannot be given literally is refused with a sentence that says what to do.
// The fixture's own key is put aside, so only the named file can log in.
TEST_F(SshDeploymentTest, KeyFilesAreUsedByTheirLiteralNames) {
    struct Case {
        const char* name;
        const char* file;
        const char* refusal;  // nullptr: the deployment succeeds
    };
    const Case cases[] = {
        {"plain name (control)", "server key.pem", nullptr},
        {"$ without braces (control)", "a$HOME b.pem", nullptr},
        {"a percent sign", "100% sure.pem", nullptr},
        {"ssh's tokens in a folder, quotes, a backslash and a hash", "%d %u/say \"1\" \\ #1.pem", nullptr},
        {"${NAME}", "a${HOME}b.pem", "Rename the file"},
    };
    const std::string key = server->addClientKey("literal_names");
    const std::string aside = server->clientKey() + ".aside";
    ASSERT_EQ(::rename(server->clientKey().c_str(), aside.c_str()), 0);
    TestSupport::TemporaryFolder keys;
    server->routeHost("198.51.100.9");
    const JSONObject given = facts(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = keys.path() + "/" + c.file;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        TestSupport::writeFile(path, TestSupport::readFile(key), 0600);
        std::filesystem::remove_all(deployed("App"));
        const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
            RD::deployToAliyunInstance("198.51.100.9", path, given, std::string("4.2.1"), record(), name, prefix);
        });
        ASSERT_TRUE(run.finished) << run.text;
        if (c.refusal != nullptr) {
            EXPECT_TRUE(run.failed);
            EXPECT_NE(run.error.find(c.refusal), std::string::npos) << run.error;
            EXPECT_FALSE(std::filesystem::exists(deployed("App")));
        } else {
            EXPECT_FALSE(run.failed) << run.text << server->serverLog();
            EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
        }
    }
    ::rename(aside.c_str(), server->clientKey().c_str());
}

// The files go to the host the commands go to: scp is given the IPv6
// address in brackets (unbracketed, it would copy to a host named "fe80").
TEST_F(SshDeploymentTest, FilesOfAnIPv6DeploymentReachTheSameHostAsItsCommands) {
    server->routeHost("fe80::1");
    server->trustHost("fe80::1");
    const JSONObject settings{{"usr", JSONValue("ubuntu")}};
    const JSONObject given = facts(false);
    const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
        RD::deployToServer("fe80::1", settings, given, std::string("4.2.1"), record(), name, prefix);
    });
    ASSERT_TRUE(run.finished) << run.text;
    ASSERT_FALSE(run.failed) << run.text << server->serverLog();
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
    EXPECT_EQ(TestSupport::readFile(deployed("config/app.json")), "{}");
    EXPECT_GE(logIndex("systemctl restart app.service"), 0);
}

// A peer that accepts the connection and then says nothing ends the step
// within the connection limit, with ssh's own words, instead of holding the
// deployment for ever.
TEST_F(SshDeploymentTest, ASilentPeerEndsTheStepWithinItsLimit) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));

    TestSupport::ScopedSetting connectLimit{"deploy.ssh.connect.timeout.seconds", "2"};
    const JSONObject settings{{"usr", JSONValue("ubuntu")}, {"port", JSONValue(port)}};
    const JSONObject given = facts(false);
    const auto started = std::chrono::steady_clock::now();
    const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
        RD::deployToServer("silent.example.com", settings, given, std::string("4.2.1"), record(), name, prefix);
    });
    const auto took = std::chrono::steady_clock::now() - started;
    ::close(listener);
    ASSERT_TRUE(run.finished) << run.text;
    EXPECT_TRUE(run.failed);
    EXPECT_LT(took, std::chrono::seconds(20));
    EXPECT_NE(run.error.find("Could not check the Swift version on silent.example.com"), std::string::npos)
        << run.error;
    EXPECT_NE(run.error.find("timed out"), std::string::npos) << run.error;
    EXPECT_FALSE(run.hasLine("Stopping service…"));
}

} // namespace

namespace {

// The settings entry a run recorded for the folder on the server; none when
// there is none.
std::optional<JSONObject> folderEntry(const JSONObject& info, const std::string& server) {
    for (const JSONValue& value : TarveloLib::typedValue(info, "server-folders", JSONArray()))
        if (const JSONObject* entry = value.asObject();
            entry && TarveloLib::typedValue(*entry, "server", "") == server &&
            TarveloLib::typedValue(*entry, "folder", "") == "/tarvelo-deployed/app")
            return *entry;
    return std::nullopt;
}

} // namespace

// Two deployments of projects that share a name ("one/app", "two/app") on
// one server account: the first makes the folder and marks it with its
// owner id; the second is refused before anything is stopped or copied,
// with a sentence naming the server, the folder and what to do, and the
// first's binary, unit and mark stay. The second's editor gets the
// question; only its Yes lets the next run take the folder.
TEST_F(SshDeploymentTest, AFolderAnotherDeploymentMadeIsNeverTaken) {
    server->routeHost("server.example.com");
    server->trustHost("server.example.com");
    struct Deployment {
        std::string root;
        StoredSettings settings;
    };
    Deployment one{folder.file("one/app"), {}};
    Deployment two{folder.file("two/app"), {}};
    for (Deployment* each : {&one, &two})
        TestSupport::writeFile(each->root + "/.build_lin/release/App",
                               "#!/bin/sh\necho " + each->root.substr(each->root.size() - 7, 3) + "\n", 0755);
    auto deployOf = [&](Deployment& deployment) {
        JSONObject given = facts(false);
        given.set("projectRoot", JSONValue(deployment.root));
        given.set("allFiles", JSONValue(JSONArray{JSONValue("App")}));
        return runTask("Ssh Deploy Test", deployment.root, [&](const std::string& name, const std::string& prefix) {
            try {
                RD::DeploymentRecord record = deployment.settings.record();
                RD::deployToServer("server.example.com", JSONObject{{"usr", JSONValue("ubuntu")}}, given,
                                   std::string("4.2.1"), record, name, prefix);
            } catch (...) {
                failDeployment(std::current_exception(), name, prefix);
            }
        });
    };
    const std::string mark = server->root() + "/tarvelo-deployed/app/.tarvelo-deployment";
    const std::string link = server->root() + "/etc/systemd/system/app.service";

    const TaskRun first = deployOf(one);
    ASSERT_TRUE(first.finished) << first.text;
    ASSERT_FALSE(first.failed) << first.text << server->serverLog();
    const std::string ownerOne = TarveloLib::typedValue(*one.settings.info, "stack-owner", "");
    ASSERT_FALSE(ownerOne.empty());
    EXPECT_EQ(TestSupport::readFile(mark), ownerOne + "\n");
    struct stat markInfo {};
    ASSERT_EQ(::lstat(mark.c_str(), &markInfo), 0);
    EXPECT_EQ(markInfo.st_uid, 0u) << "the login user cannot change the mark without sudo";
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho one\n");
    ASSERT_TRUE(folderEntry(*one.settings.info, "server.example.com").has_value());
    EXPECT_NE(folderEntry(*one.settings.info, "server.example.com")->find("deployed"), nullptr);

    ::system((": > '" + server->root() + "/var/log/tarvelo-standins.log'").c_str());
    const TaskRun second = deployOf(two);
    ASSERT_TRUE(second.finished) << second.text;
    EXPECT_TRUE(second.failed);
    EXPECT_NE(second.error.find("The folder /tarvelo-deployed/app on the server server.example.com carries the mark "
                                "of another deployment, so nothing was stopped or copied there. Give the project "
                                "another name, or remove that folder on the server"),
              std::string::npos)
        << second.error;
    EXPECT_FALSE(second.hasLine("Stopping service…")) << second.text;
    for (const std::string& line : server->standinLog()) {
        EXPECT_EQ(line.find("systemctl stop"), std::string::npos) << line;
        EXPECT_EQ(line.find("chown"), std::string::npos) << line;
    }
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho one\n");
    EXPECT_EQ(TestSupport::readFile(mark), ownerOne + "\n");
    char target[256] = {};
    ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/tarvelo-deployed/app/app.service");
    // The second deployment's editor asks about the folder, naming the mark.
    const std::vector<ServerFolder::Question> asked = ServerFolder::questions(*two.settings.info);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].server, "server.example.com");
    EXPECT_EQ(asked[0].mark, ownerOne);
    EXPECT_EQ(asked[0].made.rfind("made ", 0) == 0 || asked[0].made.rfind("last changed ", 0) == 0, true)
        << asked[0].made;

    // Only a Yes in that editor lets the next run take it, and mark it.
    const TaskRun again = deployOf(two);
    EXPECT_TRUE(again.failed);
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho one\n");
    *two.settings.info = ServerFolder::answered(*two.settings.info, ServerFolder::questions(*two.settings.info).at(0), true);
    const TaskRun taken = deployOf(two);
    ASSERT_FALSE(taken.failed) << taken.text << server->serverLog();
    EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho two\n");
    EXPECT_EQ(TestSupport::readFile(mark), TarveloLib::typedValue(*two.settings.info, "stack-owner", "") + "\n");
    EXPECT_TRUE(ServerFolder::questions(*two.settings.info).empty());
    // From then on the first is the one refused.
    EXPECT_TRUE(deployOf(one).failed);
}

// A folder an earlier version made (no mark): taken and marked when the
// deployment's own record shows it deployed to that folder on that server
// before, or after a Yes to the editor's question; otherwise refused with
// its files untouched and asked about. Something that is not a folder is
// refused, and an owner id that cannot be saved stops the run before any
// remote command.
TEST_F(SshDeploymentTest, AFolderWithoutAMarkIsTakenOnlyOnTheDeploymentsRecordOrAYes) {
    server->routeHost("server.example.com");
    server->trustHost("server.example.com");
    const std::string D = server->root() + "/tarvelo-deployed/app";
    auto entryWith = [](const char* server, const char* key, JSONValue value) {
        JSONObject entry{{"server", JSONValue(server)}, {"folder", JSONValue("/tarvelo-deployed/app")}};
        entry.set(key, std::move(value));
        return JSONValue(JSONArray{JSONValue(std::move(entry))});
    };
    struct Row {
        const char* name;
        std::function<void(JSONObject&)> settings;
        bool plainFile;     // a file stands at the folder's path
        bool failSaves;
        const char* error;  // nullptr: taken
        bool asked;
    };
    const std::vector<Row> rows = {
        {"deployed there before", [&](JSONObject& info) {
             info.set("server-folders", entryWith("server.example.com", "deployed", JSONValue("2026-11-02 09:00 UTC")));
         }, false, false, nullptr, false},
        {"the user answered Yes", [&](JSONObject& info) {
             info.set("server-folders", entryWith("server.example.com", "take", JSONValue("")));
         }, false, false, nullptr, false},
        {"no record", [](JSONObject&) {}, false, false,
         "The folder /tarvelo-deployed/app on the server server.example.com carries no mark of this deployment", true},
        {"deployed to another server only", [&](JSONObject& info) {
             info.set("server-folders", entryWith("other.example.com", "deployed", JSONValue("2026-11-02 09:00 UTC")));
         }, false, false, "carries no mark of this deployment", true},
        {"a file at the folder's path", [](JSONObject&) {}, true, false,
         "/tarvelo-deployed/app on the server server.example.com is not a folder", false},
        {"the owner id cannot be saved", [](JSONObject&) {}, false, true,
         "The deployment's owner id could not be saved in the deployment's settings: disk full.", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::system(("rm -rf '" + D + "'").c_str());
        if (row.plainFile)
            TestSupport::writeFile(D, "not a folder");
        else
            TestSupport::writeFile(D + "/App", "#!/bin/sh\necho earlier\n", 0755);
        // As an earlier deployment as "ubuntu" left it.
        struct stat account {};
        ASSERT_EQ(::stat((server->root() + "/home/ubuntu").c_str(), &account), 0);
        ::system(("chown -R " + std::to_string(account.st_uid) + ":" + std::to_string(account.st_gid) + " '" + D + "'")
                     .c_str());
        ::system((": > '" + server->root() + "/var/log/tarvelo-standins.log'").c_str());
        stored = StoredSettings{};
        row.settings(*stored.info);
        *stored.failSaves = row.failSaves;

        const JSONObject given = facts(false);
        const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
            RD::deployToServer("server.example.com", JSONObject{{"usr", JSONValue("ubuntu")}}, given,
                               std::string("4.2.1"), record(), name, prefix);
        });
        ASSERT_TRUE(run.finished) << run.text;
        if (row.error == nullptr) {
            ASSERT_FALSE(run.failed) << run.text << server->serverLog();
            EXPECT_EQ(TestSupport::readFile(deployed("App")), "#!/bin/sh\necho app\n");
            EXPECT_EQ(TestSupport::readFile(D + "/.tarvelo-deployment"),
                      TarveloLib::typedValue(*stored.info, "stack-owner", "") + "\n");
            continue;
        }
        EXPECT_TRUE(run.failed);
        EXPECT_NE(run.error.find(row.error), std::string::npos) << run.error;
        EXPECT_FALSE(run.hasLine("Stopping service…")) << run.text;
        for (const std::string& line : server->standinLog()) {
            EXPECT_EQ(line.find("systemctl"), std::string::npos) << line;
            EXPECT_EQ(line.find("chown"), std::string::npos) << line;
        }
        if (row.plainFile)
            EXPECT_EQ(TestSupport::readFile(D), "not a folder");
        else
            EXPECT_EQ(TestSupport::readFile(D + "/App"), "#!/bin/sh\necho earlier\n");
        EXPECT_FALSE(TarveloLib::File(D + "/.tarvelo-deployment").exists());
        const std::vector<ServerFolder::Question> asked = ServerFolder::questions(*stored.info);
        EXPECT_EQ(asked.size(), row.asked ? 1u : 0u);
        if (row.asked) {
            EXPECT_EQ(asked.at(0).mark, "");
        }
        if (row.failSaves) {
            EXPECT_FALSE(run.hasLine("Checking the deployed folder…")) << run.text;
        }
    }
}

namespace {

// An account of the server planting links where root writes: as fast as it
// can, it removes the deployed folder's mark and links the name the mark
// used to be written under to `target` (a path on the server). A child
// process, chrooted into the server root and then that account, ended by
// its pid when the object goes (or with this process).
class LinkPlanter {
public:
    LinkPlanter(const std::string& serverRoot, TestSupport::LoopbackSshd::Account account, const std::string& folder,
                const std::string& target) {
        const std::string mark = folder + "/.tarvelo-deployment";
        const std::string written = mark + ".new";
        const char* const root = serverRoot.c_str();
        const char* const markPath = mark.c_str();
        const char* const writtenPath = written.c_str();
        const char* const targetPath = target.c_str();
        const gid_t gid = static_cast<gid_t>(account.gid);
        const uid_t uid = static_cast<uid_t>(account.uid);
        pid_ = ::fork();
        if (pid_ != 0)
            return;
        // Only system calls from here on: the parent has threads.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::chroot(root) != 0 || ::chdir("/") != 0 || ::syscall(SYS_setgroups, 1, &gid) != 0 ||
            ::syscall(SYS_setresgid, gid, gid, gid) != 0 || ::syscall(SYS_setresuid, uid, uid, uid) != 0)
            ::_exit(1);
        for (long round = 0; round < 2000000000L; ++round) {
            ::unlink(markPath);
            ::symlink(targetPath, writtenPath);
        }
        ::_exit(0);
    }
    ~LinkPlanter() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    LinkPlanter(const LinkPlanter&) = delete;
    LinkPlanter& operator=(const LinkPlanter&) = delete;

    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

// The user and group ids, mode and content of a file (not following a link).
struct FileState {
    bool exists = false;
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string content;
    bool operator==(const FileState&) const = default;
};

FileState fileState(const std::string& path) {
    FileState state;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return state;
    state = {true, info.st_uid, info.st_gid, info.st_mode, ""};
    if (S_ISREG(info.st_mode))
        state.content = TestSupport::readFile(path);
    return state;
}

} // namespace

// On the server root never writes through a link another account can
// plant, a mark that is not a file is never offered to be taken, and a run
// refused at the folder stops nothing. After a first deploy, as the table's
// row prepares the server (an account "intruder" of the login user's group
// that may not sudo plants links for some rows), the deployment deploys
// again: a root-owned file that no other account may change stays as it
// was in bytes and mode whatever happens, a refused run stops no service,
// and a deployed folder ends marked by root and writable by root and the
// login user only.
TEST_F(SshDeploymentTest, RootNeverWritesThroughAPlantedLinkAndARefusedRunStopsNothing) {
    for (const char* host : {"server.example.com", "second.example.com"}) {
        server->routeHost(host);
        server->trustHost(host);
    }
    const TestSupport::LoopbackSshd::Account intruder = server->addAccount("intruder", "ubuntu");
    ASSERT_GE(intruder.uid, 0) << "the account could not be made";
    const std::string D = server->root() + "/tarvelo-deployed/app";
    const std::string mark = D + "/.tarvelo-deployment";
    const std::string unitLink = server->root() + "/etc/systemd/system/app.service";
    const std::string log = server->root() + "/var/log/tarvelo-standins.log";
    // A file of root's that only root may read or write.
    const std::string scratch = server->root() + "/srv/tarvelo-scratch";
    ::mkdir((server->root() + "/srv").c_str(), 0755);
    TestSupport::writeFile(scratch, "root's own\n", 0600);
    const FileState scratchBefore = fileState(scratch);
    const JSONObject given = facts(false);

    auto clearLog = [&] { TestSupport::writeFile(log, "", 0666); };
    auto redeploy = [&] {
        return deploy([&](const std::string& name, const std::string& prefix) {
            RD::deployToServer("server.example.com", JSONObject{{"usr", JSONValue("ubuntu")}}, given,
                               std::string("4.2.1"), record(), name, prefix);
        });
    };
    // Whether a service was stopped after the last start the log shows (any
    // stop, when it shows none).
    auto stoppedAfterStart = [&] {
        bool stopped = false;
        for (const std::string& line : server->standinLog()) {
            if (line.rfind("systemctl restart app.service", 0) == 0)
                stopped = false;
            if (line.rfind("systemctl stop app.service", 0) == 0)
                stopped = true;
        }
        return stopped;
    };
    auto ownMark = [&] { return TarveloLib::typedValue(*stored.info, "stack-owner", "") + "\n"; };
    // While the row's intruder plants links (or not), the deployment
    // deploys three times; each run deploys, or is refused before anything
    // is stopped. The run after that, with the intruder gone, is the row's.
    auto redeploysWhilePlanting = [&](bool planting) {
        return [&, planting] {
            {
                std::optional<LinkPlanter> planter;
                if (planting) {
                    planter.emplace(server->root(), intruder, "/tarvelo-deployed/app", "/srv/tarvelo-scratch");
                    EXPECT_TRUE(planter->running());
                }
                for (int round = 1; round <= 3; ++round) {
                    SCOPED_TRACE("deploy " + std::to_string(round));
                    clearLog();
                    const TaskRun run = redeploy();
                    EXPECT_TRUE(run.finished) << run.text;
                    if (run.failed) {
                        EXPECT_NE(run.error.find("nothing was stopped"), std::string::npos) << run.error;
                        EXPECT_FALSE(stoppedAfterStart()) << run.text;
                    }
                }
            }
            clearLog();
            return redeploy();
        };
    };

    // The deployed folder is the login user's, and no other account may
    // write in it.
    auto lockedOut = [&](const TaskRun&) {
        struct stat folderInfo {};
        ASSERT_EQ(::lstat(D.c_str(), &folderInfo), 0);
        EXPECT_EQ(folderInfo.st_uid, server->account("ubuntu").uid);
        EXPECT_EQ(folderInfo.st_mode & 022, 0u) << "no group or other write";
    };

    struct Row {
        const char* name;
        bool firstDeploy;              // the deployment deployed once before the row
        std::function<void()> prepare;
        std::function<TaskRun()> act;  // answers the row's run
        const char* refusal;           // nullptr: the row's run deploys
        size_t asked;                  // questions in the deployment's settings afterwards
        std::function<void(const TaskRun&)> check = [](const TaskRun&) {};
    };
    const std::vector<Row> rows = {
        {"a plain redeploy rewrites the mark the login user removed", true, [&] { ::unlink(mark.c_str()); },
         redeploysWhilePlanting(false), nullptr, 0},
        {"the race: a member of the login user's group plants links while the deployment deploys again", true, [] {},
         redeploysWhilePlanting(true), nullptr, 0, lockedOut},
        {"the race, in a folder an earlier version left writable by its group", true,
         [&] { ::chmod(D.c_str(), 0775); }, redeploysWhilePlanting(true), nullptr, 0, lockedOut},
        {"a link placed before the deploy is refused and asked about; after Yes it is replaced, not written through",
         true,
         [&] {
             ::unlink(mark.c_str());
             ASSERT_EQ(::symlink("/srv/tarvelo-scratch", mark.c_str()), 0);
         },
         [&] {
             clearLog();
             return redeploy();
         },
         "carries the mark of another deployment, so nothing was stopped or copied there", 1,
         [&](const TaskRun&) {
             EXPECT_EQ(std::filesystem::read_symlink(mark), "/srv/tarvelo-scratch");
             const std::vector<ServerFolder::Question> asked = ServerFolder::questions(*stored.info);
             ASSERT_EQ(asked.size(), 1u);
             EXPECT_EQ(asked[0].mark, "(a link)");
             *stored.info = ServerFolder::answered(*stored.info, asked[0], true);
             const TaskRun taken = redeploy();
             EXPECT_FALSE(taken.failed) << taken.text << server->serverLog();
             EXPECT_EQ(fileState(mark).content, ownMark());
         }},
        {"a mark that is a folder is said as such, never offered, and stays with what it holds", true,
         [&] {
             ::unlink(mark.c_str());
             TestSupport::writeFile(mark + "/notes.txt", "the user's notes\n");
         },
         [&] {
             clearLog();
             return redeploy();
         },
         "holds a .tarvelo-deployment that is not a file", 0,
         [&](const TaskRun&) {
             // An earlier version asked about it and recorded a Yes: the
             // folder is still not taken, and nothing is stopped.
             JSONObject entry{{"server", JSONValue("server.example.com")},
                              {"folder", JSONValue("/tarvelo-deployed/app")},
                              {"deployed", JSONValue("2026-11-02 09:00 UTC")},
                              {"take", JSONValue("(not a file)")},
                              {"question", JSONValue(JSONObject{{"mark", JSONValue("(not a file)")},
                                                                {"made", JSONValue("")}})}};
             stored.info->set("server-folders", JSONValue(JSONArray{JSONValue(entry)}));
             clearLog();
             const TaskRun again = redeploy();
             EXPECT_TRUE(again.failed);
             EXPECT_NE(again.error.find("holds a .tarvelo-deployment that is not a file"), std::string::npos)
                 << again.error;
             EXPECT_FALSE(stoppedAfterStart()) << again.text;
             EXPECT_TRUE(ServerFolder::questions(*stored.info).empty());
             EXPECT_EQ(TestSupport::readFile(mark + "/notes.txt"), "the user's notes\n");
             for (const auto& entry : std::filesystem::directory_iterator(D))
                 EXPECT_EQ(entry.path().filename().string().rfind(".tarvelo-deployment.", 0), std::string::npos)
                     << entry.path();
         }},
        {"the order: a run that looked before another deployment's first deploy is refused at the claim, stopping "
         "nothing",
         false, [] {},
         [&] {
             // The second deployment's run is held by its ssh between its
             // look at the (absent) folder and its next step until the
             // first deployment's first deploy has ended.
             const std::string wrapper = home.path() + "/bin/ssh";
             const std::string plain = TestSupport::readFile(wrapper);
             const std::string gate = home.path() + "/second";
             ::mkdir(gate.c_str(), 0700);
             TestSupport::writeFile(gate + "/hold", "");
             TestSupport::writeFile(wrapper,
                                    "#!/bin/sh\n. '" + TestSupport::standinsFolder() + "/lib/standin.sh'\n"
                                    "case \" $* \" in *' ubuntu@second.example.com '*)\n"
                                    "  if [ -e \"$HOME/second/looked\" ]; then : > \"$HOME/second/held\"; "
                                    "standin_hold \"$HOME/second\"; fi\n"
                                    "  case \"$*\" in *tarvelo-folder:absent*) : > \"$HOME/second/looked\" ;; esac ;;\n"
                                    "esac\n" + plain.substr(plain.find("exec ")),
                                    0755);
             StoredSettings second;
             auto lines = std::make_shared<TestSupport::TaskLines>();
             auto returned = std::make_shared<std::atomic<bool>>(false);
             BackgroundTask::run(
                 lines,
                 [second, given, returned](const std::string& name, const std::string& prefix) {
                     try {
                         RD::DeploymentRecord record = second.record();
                         RD::deployToServer("second.example.com", JSONObject{{"usr", JSONValue("ubuntu")}}, given,
                                            std::string("4.2.1"), record, name, prefix);
                     } catch (...) {
                         failDeployment(std::current_exception(), name, prefix);
                     }
                     returned->store(true);
                 },
                 "Ssh Deploy Test second", root);
             EXPECT_TRUE(TestSupport::drainMainQueueUntil([&] { return TarveloLib::File(gate + "/held").exists(); },
                                                          std::chrono::seconds(120)))
                 << "the second run was never held";
             const TaskRun first = redeploy();
             EXPECT_FALSE(first.failed) << first.text << server->serverLog();
             ::unlink((gate + "/hold").c_str());
             const bool ended = TestSupport::drainMainQueueUntil(
                 [&] { return lines->result().has_value() && returned->load(); }, std::chrono::seconds(120));
             TestSupport::drainMainQueue();
             TestSupport::writeFile(wrapper, plain, 0755);
             TaskRun run;
             run.text = lines->text();
             run.lines = splitLines(run.text);
             run.finished = ended;
             if (const auto result = lines->result()) {
                 run.failed = result->isFailure();
                 run.error = result->errorDescription();
             }
             EXPECT_EQ(ServerFolder::questions(*second.info).size(), 1u);
             return run;
         },
         "carries the mark of another deployment, so nothing was stopped or copied there", 0,
         [&](const TaskRun&) {
             EXPECT_EQ(fileState(mark).content, ownMark()) << "the first deployment's mark stays";
             EXPECT_EQ(std::filesystem::read_symlink(unitLink), "/tarvelo-deployed/app/app.service");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(server->root() + "/tarvelo-deployed");
        ::unlink(unitLink.c_str());
        stored = StoredSettings{};
        if (row.firstDeploy) {
            const TaskRun first = redeploy();
            ASSERT_FALSE(first.failed) << first.text << server->serverLog();
        }
        row.prepare();
        const TaskRun run = row.act();
        ASSERT_TRUE(run.finished) << run.text;
        if (row.refusal != nullptr) {
            EXPECT_TRUE(run.failed) << run.text;
            EXPECT_NE(run.error.find(row.refusal), std::string::npos) << run.error;
            EXPECT_FALSE(stoppedAfterStart()) << run.text;
        } else {
            EXPECT_FALSE(run.failed) << run.text << server->serverLog();
            const FileState written = fileState(mark);
            EXPECT_EQ(written.content, ownMark());
            EXPECT_TRUE(S_ISREG(written.mode));
            EXPECT_EQ(written.uid, 0u);
            EXPECT_EQ(written.mode & 07777, 0644u);
        }
        EXPECT_EQ(ServerFolder::questions(*stored.info).size(), row.asked);
        row.check(run);
        EXPECT_EQ(fileState(scratch), scratchBefore) << "root wrote through a planted link";
        ::unlink(scratch.c_str());
        TestSupport::writeFile(scratch, "root's own\n", 0600);
    }
}
