// Ubuntu servers against the real sshd on loopback: "srv-a", "srv-b" and
// "srv-c" all lead to it. The Ubuntu deployer visits the ticked servers in
// order and stops at the first failure; the Swift runtime installer works on
// two servers at once (one whose apt-get fails), checks the archive's
// SHA-256 before "sudo tar" unpacks it over /usr, and leaves a toolchain
// that the deployment's version check accepts.
#include "deploy/DeployerOfProjects.h"
#include "deploy/RemoteDeployment.h"
#include "deploy/SwiftRuntimeInstaller.h"
#include "deploy/UbuntuDeployer.h"
#include "package/PackageBuilds.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/ToolchainLocator.h"
#include "support/LoopbackSshd.h"
#include "tasks/ShellCommand.h"

#include "DeployTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <thread>

#include <csignal>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace Tarvelo;
using namespace DeployTesting;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using JobChange = SwiftRuntimeInstaller::JobChange;

// Starts one sshd on loopback under the test home and routes the three names to it, so a single
// server answers all of them; without sshd every test of both subclasses is skipped.
class UbuntuServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<TestSupport::LoopbackSshd>(home.path());
        // GTEST_SKIP returns only from this function, so each subclass checks IsSkipped before
        // going on.
        if (!server->running())
            GTEST_SKIP() << "no loopback sshd: " << server->unavailableReason();
        for (const char* name : {"srv-a", "srv-b", "srv-c"})
            server->routeHost(name);
    }

    // Lines of the server's record log that start with the given text, in log order.
    std::vector<std::string> log(const std::string& start) const {
        std::vector<std::string> found;
        for (const std::string& line : server->standinLog())
            if (line.rfind(start, 0) == 0)
                found.push_back(line);
        return found;
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    TestSupport::ScopedSetting aptWait{"deploy.apt.lock.wait.seconds", "5"};
    std::unique_ptr<TestSupport::LoopbackSshd> server;
};

// ---- the deployer ---------------------------------------------------------

class UbuntuDeployerTest : public UbuntuServerTest {
protected:
    void SetUp() override {
        UbuntuServerTest::SetUp();
        // The base SetUp may have skipped; nothing below may then touch the server.
        if (IsSkipped())
            return;
        ToolchainLocator::registerSettings();
        const std::string toolchain = folder.file("toolchain");
        // The toolchain folder holds only an empty usr/lib/swift/pm/4/libPackageDescription.so;
        // the override below points swift.toolchain.directory at it.
        TestSupport::writeFile(toolchain + "/usr/lib/swift/pm/4/libPackageDescription.so", "");
        Settings::setOverride("swift.toolchain.directory", toolchain);
        project.folder = folder.file("Shop");
        project.name = "Shop";
        // The server's swift --version is compared with 4.2.1; one case below makes the server
        // answer 4.1 to fail that check.
        project.toolChain = "4.2.1";
        TestSupport::writeFile(project.folder + "/Package.swift", "// swift-tools-version:4.0\n");
        // The built executable, mode 0755, that the deployment copies; its text is read back from
        // the server afterwards.
        TestSupport::writeFile(project.folder + "/.build_lin/release/shop", "#!/bin/sh\necho shop\n", 0755);
        // The swift answer gives the package one executable product, "shop", the name later found
        // in the deployed folder, unit and restart.
        home.setStandinAnswer("swift", R"({"name":"Shop","products":[{"name":"shop","product_type":"executable",)"
                                       R"("targets":["Shop"]}],"dependencies":[],"targets":[]})"
                                       "\n");
        deployment.name = "Servers";
        deployment.type = "generic ubuntu 16.04";
        // An entry is ticked by "selected": true; the copy below without that field is not.
        const JSONObject ticked{{"usr", JSONValue("ubuntu")}, {"port", JSONValue("")}, {"key", JSONValue("")},
                                {"selected", JSONValue(true)}};
        JSONObject unticked = ticked;
        unticked.erase("selected");
        // Keys out of address order, one unticked server and two entries that are not servers: the
        // deployer must pick the ticked ones and visit them in address order.
        deployment.info = JSONObject{{"srv-c", JSONValue(ticked)},
                                     {"srv-b", JSONValue(unticked)},
                                     {"key", JSONValue("/stray/key")},
                                     {"srv-a", JSONValue(ticked)},
                                     {"stack-owner", JSONValue(testOwnerId)}};
    }
    // Removes the toolchain override so it cannot leak into later tests.
    void TearDown() override { Settings::removeOverride("swift.toolchain.directory"); }

    // Runs the deployment as a task and keeps its return value in deployed; the TaskRun holds the
    // lines, text and failure.
    TaskRun deploy() {
        return runTask("Ubuntu Deploy", project.folder, [this](auto& name, auto& prefix) {
            deployed = UbuntuDeployerOfProjects().deploy(project, deployment, name, prefix);
        });
    }

    ProjectSnapshot project;
    DeploymentSnapshot deployment;
    bool deployed = false;
};

// Both ticked hosts' keys are trusted first, so neither run stops at host key verification.
TEST_F(UbuntuDeployerTest, DeploysTheTickedServersInAddressOrder) {
    server->trustHost("srv-a");
    server->trustHost("srv-c");
    const TaskRun run = deploy();
    ASSERT_TRUE(run.finished);
    ASSERT_FALSE(run.failed) << run.text << server->serverLog();
    EXPECT_TRUE(deployed);
    std::vector<std::string> order;
    for (const std::string& line : run.lines)
        if (line.rfind("Deploying shop to ", 0) == 0)
            order.push_back(line);
    // In address order, although the later address was inserted into the info first; the unticked
    // server is never deployed.
    EXPECT_EQ(order, (std::vector<std::string>{"Deploying shop to srv-a", "Deploying shop to srv-c"}));
    // One restart per deployed server, read from the server's record log.
    EXPECT_EQ(log("systemctl restart shop.service").size(), 2u);
    // Both deployments write this path on the one server; its content matches the local
    // executable.
    EXPECT_EQ(TestSupport::readFile(server->root() + "/tarvelo-deployed/shop/shop"), "#!/bin/sh\necho shop\n");
}

TEST_F(UbuntuDeployerTest, StopsAtTheFirstFailure) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string failure;          // the start of the one "Failure: " line
        bool stopped;                 // no "Stopping service…" at all
    };
    // Each case breaks one thing the deployment checks before stopping any service, so exactly one
    // Failure line appears and no systemctl call reaches the server.
    const std::vector<Case> cases = {
        {"none ticked",
         [&] {
             deployment.info.erase("srv-a");
             deployment.info.erase("srv-c");
         },
         "Failure: No server is selected.", true},
        {"no Package.swift", [&] { ::unlink((project.folder + "/Package.swift").c_str()); },
         "Failure: There is no Package.swift in " + project.folder + ".", true},
        {"package does not load", [&] { home.setStandinAnswer("swift", "", "error: manifest\n", 1); },
         "Failure: The package in " + project.folder + " could not be loaded: ", true},
        {"swift of another version", [&] {
             // Both hosts are trusted so the run reaches the first server's swift --version, whose
             // 4.1 answer fails the 4.2.1 toolchain.
             server->trustHost("srv-a");
             server->trustHost("srv-c");
             server->setSwiftVersion("Swift version 4.1 (swift-4.1-RELEASE)\nTarget: x86_64-unknown-linux-gnu\n");
         },
         "Failure: Swift 4.1 on srv-a does not match the project's toolchain 4.2.1.", true},
        {"first server unknown", [&] { server->trustHost("srv-c"); },
         "Failure: The host key of srv-a is not known (ssh: \"Host key verification failed.\"). Connect to the server "
         "once by hand with ssh to check and accept its key, then try again. By hand: ssh ubuntu@srv-a",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Calling SetUp again restores the project, deployment and toolchain a previous case
        // changed, and starts a new loopback server.
        SetUp();
        ::system(("rm -f '" + home.path() + "/.ssh/known_hosts'; : > '" + server->root() +
                  "/var/log/tarvelo-standins.log'").c_str());
        // Each case starts from an empty known_hosts readable by its owner only, so only the hosts
        // it trusts are known.
        TestSupport::writeFile(home.path() + "/.ssh/known_hosts", "", 0600);
        c.prepare();
        const TaskRun run = deploy();
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(run.failed);
        EXPECT_FALSE(deployed);
        size_t failures = 0;
        for (const std::string& line : run.lines)
            failures += line.rfind("Failure: ", 0) == 0;
        // Exactly one Failure line: the first failure ends the run without another report.
        EXPECT_EQ(failures, 1u) << run.text;
        // The last Failure line must begin with the case's text; the package case checks only that
        // start, since the loader's words follow it.
        EXPECT_EQ(run.text.substr(run.text.rfind("Failure: ")).rfind(c.failure, 0), 0u) << run.text;
        EXPECT_EQ(run.hasLine("Stopping service…"), !c.stopped) << run.text;
        // The second ticked server is never contacted.
        EXPECT_FALSE(run.hasLine("srv-c Swift Runtime Checking ..."));
        // No systemctl call reached the server in any case.
        EXPECT_TRUE(log("systemctl").empty());
    }
}

// Two projects of one deployment, deployed one after the other to one
// server: each keeps its own folder and unit, or the second is refused
// before anything reaches the server. Names without an ASCII letter or
// digit used to meet in "/tarvelo-deployed/package/", the second replacing
// the first's executable and unit.
TEST_F(UbuntuDeployerTest, TwoProjectsOfOneDeploymentNeverShareAFolder) {
    struct Project {
        std::string name, executable;
    };
    struct Case {
        const char* name;
        Project first, second;
        std::vector<std::string> expectedFolders;  // "" : derived, checked distinct
        bool secondRefused;
    };
    const std::vector<Case> cases = {
        {"two Latin names keep their names", {"Shop", "shop"}, {"Cart", "cart"}, {"shop", "cart"}, false},
        {"two Cyrillic names", {"Проект Боба", "bob"}, {"Проект Алисы", "alice"}, {"", ""}, false},
        {"Latin names that meet", {"My App", "first"}, {"my app", "second"}, {"my_app"}, true},
    };
    // Only the first server stays ticked; its host key is trusted once for all cases.
    deployment.info.erase("srv-c");
    server->trustHost("srv-a");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second project joins the deployment after the first was
        // deployed.
        const std::vector<Project> projects{c.first, c.second};
        // Each case rebuilds the deployment's project list; the second project joins only after
        // the first was deployed.
        deployment.projects.clear();
        std::vector<std::string> folders;
        std::vector<TaskRun> runs;
        for (size_t i = 0; i < projects.size(); ++i) {
            deployment.projects.push_back(
                {folder.file(c.name + std::string("/") + projects[i].executable), projects[i].name, "4.2.1", {}});
            project.folder = deployment.projects[i].folder;
            project.name = projects[i].name;
            TestSupport::writeFile(project.folder + "/Package.swift", "// swift-tools-version:4.0\n");
            TestSupport::writeFile(project.folder + "/.build_lin/release/" + projects[i].executable,
                                   "#!/bin/sh\necho " + projects[i].executable + "\n", 0755);
            home.setStandinAnswer("swift", R"({"name":")" + projects[i].name + R"(","products":[{"name":")" +
                                               projects[i].executable +
                                               R"(","product_type":"executable","targets":["App"]}],)"
                                               R"("dependencies":[],"targets":[]})"
                                               "\n");
            // The folder each project is expected in, derived by normalizedImageName from its
            // name.
            folders.push_back("/tarvelo-deployed/" + normalizedImageName(projects[i].name));
            runs.push_back(deploy());
            ASSERT_TRUE(runs.back().finished);
        }
        // The first project must always deploy; only the second may be refused.
        ASSERT_FALSE(runs[0].failed) << runs[0].text;
        for (size_t i = 0; i < c.expectedFolders.size(); ++i)
            if (!c.expectedFolders[i].empty()) {
                EXPECT_EQ(folders[i], "/tarvelo-deployed/" + c.expectedFolders[i]);
            }
        // The unit file sits in the deployed folder, named after the folder's last part plus
        // ".service".
        auto unitOf = [&](const std::string& deployed) {
            const std::string name = deployed.substr(deployed.rfind('/') + 1);
            return TestSupport::readFile(server->root() + deployed + "/" + name + ".service");
        };
        // True when the path exists under the server's root.
        auto exists = [&](const std::string& path) { return ::access((server->root() + path).c_str(), F_OK) == 0; };
        if (c.secondRefused) {
            EXPECT_TRUE(runs[1].failed);
            // The refusal names the folder both projects would share.
            EXPECT_NE(runs[1].error.find("would both deploy as \"my_app\""), std::string::npos) << runs[1].text;
            // Refused before the server was contacted: the first project's
            // files and unit are as it left them.
            EXPECT_FALSE(runs[1].hasLine("srv-a Swift Runtime Checking ...")) << runs[1].text;
            // The second project's executable never reached the first project's folder.
            EXPECT_FALSE(exists(folders[0] + "/" + c.second.executable));
            EXPECT_NE(unitOf(folders[0]).find("ExecStart=" + folders[0] + "/" + c.first.executable + "\n"),
                      std::string::npos);
            continue;
        }
        ASSERT_FALSE(runs[1].failed) << runs[1].text;
        EXPECT_NE(folders[0], folders[1]);
        // Each project runs from its own folder with its own unit.
        for (size_t i = 0; i < projects.size(); ++i) {
            SCOPED_TRACE(projects[i].name);
            EXPECT_EQ(TestSupport::readFile(server->root() + folders[i] + "/" + projects[i].executable),
                      "#!/bin/sh\necho " + projects[i].executable + "\n");
            EXPECT_NE(unitOf(folders[i]).find("ExecStart=" + folders[i] + "/" + projects[i].executable + "\n"),
                      std::string::npos)
                << unitOf(folders[i]);
        }
    }
}

// Quitting while ssh or scp is blocked (a server that stops answering) ends
// them at once: the deployment fails as cancelled, the next server is never
// contacted, the background work is over well within the quit's limit and
// the blocked program is gone.
TEST_F(UbuntuDeployerTest, QuittingEndsABlockedSshOrScpAtOnce) {
    const std::string sshMarker = folder.file("ssh-pid");
    const std::string blockedMarker = folder.file("blocked-pid");
    const std::string serverMarker = server->root() + "/tmp/tarvelo-hung-swift";
    // Records its pid, then hands every argument to the system ssh with the config file in the
    // test home.
    const std::string realSsh = "#!/bin/sh\necho $$ > '" + sshMarker + "'\nexec /usr/bin/ssh -F \"$HOME/.ssh/config\" \"$@\"\n";
    const std::string realScp = "#!/bin/sh\nexec /usr/bin/scp -F \"$HOME/.ssh/config\" \"$@\"\n";
    // Never returns, and ignores SIGTERM as its child does.
    const std::string neverReturns = "#!/bin/sh\ntrap '' TERM\necho $$ > '" + blockedMarker + "'\nsleep 100000 &\nwait\n";
    // Kept so the cases that do not hang can put back the server's answering swift.
    const std::string answeringSwift = TestSupport::readFile(server->root() + "/usr/local/bin/swift");
    struct Case {
        const char* name;
        std::string ssh, scp;
        bool serverHangs;  // the server's swift never answers
        const char* lastStep;
    };
    const std::vector<Case> cases = {
        {"the server stops answering", realSsh, realScp, true, "srv-a Swift Runtime Checking ..."},
        {"ssh never returns", neverReturns, realScp, false, "srv-a Swift Runtime Checking ..."},
        {"scp never returns", realSsh, neverReturns, false, "Copying executables…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server->trustHost("srv-a");
        server->trustHost("srv-c");
        for (const std::string& marker : {sshMarker, blockedMarker, serverMarker})
            ::unlink(marker.c_str());
        // Each case installs its own ssh and scp in the home, replacing the previous case's.
        home.installScript("ssh", c.ssh);
        home.installScript("scp", c.scp);
        // Only the hanging case makes the server's swift record its pid and sleep; the others
        // restore the answering one.
        TestSupport::writeFile(server->root() + "/usr/local/bin/swift",
                               c.serverHangs ? "#!/bin/sh\necho $$ > /tmp/tarvelo-hung-swift\nexec sleep 100000\n"
                                             : answeringSwift,
                               0755);
        // The program blocked: ssh waiting for the server, or the stand-in.
        const std::string& quitWhen = c.serverHangs ? serverMarker : blockedMarker;
        // The program whose end is checked: ssh itself when the server hangs, otherwise the
        // never-returning script.
        const std::string& blockedProgram = c.serverHangs ? sshMarker : blockedMarker;

        // Quits once the program is blocked, as the application does after
        // its event loop while the deployment runs on.
        std::atomic<bool> quit{false};
        bool idle = false;
        std::chrono::steady_clock::duration took{};
        // Waits up to 60 seconds for the marker, then quits as the application does: ends every
        // shell command, waits at most 3 seconds for the global queue to go idle, and times both
        // from the quit.
        std::thread quitting([&] {
            // Without the marker it returns without quitting, and the assertion on quit below then
            // fails.
            if (!TestSupport::waitUntil([&] { return !TestSupport::readFile(quitWhen).empty(); },
                                        std::chrono::seconds(60)))
                return;
            const auto quitAt = std::chrono::steady_clock::now();
            ShellCommand::endAllAtQuit();
            quit = true;
            idle = GlobalQueue::waitUntilIdle(std::chrono::seconds(3));
            took = std::chrono::steady_clock::now() - quitAt;
        });
        // Runs on this thread and returns only once the quit has ended the blocked program.
        const TaskRun run = deploy();
        quitting.join();
        // Lifts the quit so later cases and tests can run commands again.
        ShellCommand::reopenForTests();
        const std::string blockedPid = TestSupport::readFile(blockedProgram);
        // The hung swift runs on the server, out of the quit's reach, so the test kills it itself.
        if (c.serverHangs)
            ::kill(static_cast<pid_t>(std::stol(TestSupport::readFile(serverMarker))), SIGKILL);

        ASSERT_TRUE(quit.load()) << run.text << server->serverLog();
        ASSERT_TRUE(run.finished) << run.text;
        EXPECT_TRUE(idle);
        // The quit's work must finish well under two seconds.
        EXPECT_LT(took, std::chrono::seconds(2));
        EXPECT_TRUE(run.failed);
        EXPECT_FALSE(deployed);
        ASSERT_FALSE(run.lines.empty());
        // The run's last line reports the cancel, and it is the run's one failure.
        EXPECT_EQ(run.lines.back(), "Failure: The deployment was cancelled because the application is quitting.")
            << run.text;
        size_t failures = 0;
        for (const std::string& line : run.lines)
            failures += line.rfind("Failure: ", 0) == 0;
        EXPECT_EQ(failures, 1u) << run.text;
        // The last step reached: the version check in the first two cases, the copy in the scp
        // case.
        EXPECT_TRUE(run.hasLine(c.lastStep)) << run.text;
        // The second ticked server is never reached.
        EXPECT_FALSE(run.hasLine("Deploying shop to srv-c")) << run.text;
        EXPECT_TRUE(log("systemctl restart").empty());
        ASSERT_FALSE(blockedPid.empty());
        const pid_t blocked = static_cast<pid_t>(std::stol(blockedPid));
        // kill with signal 0 fails once the pid is gone; the process gets three seconds to exit.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return ::kill(blocked, 0) != 0; }, std::chrono::seconds(3)))
            << "the blocked program still runs";
    }
}

// ---- the runtime installer ------------------------------------------------

class RuntimeInstallerTest : public UbuntuServerTest {
protected:
    void SetUp() override {
        UbuntuServerTest::SetUp();
        if (IsSkipped())
            return;
        const std::string root = server->root();
        // Appends the program's name and arguments to the server's record log, which log() reads.
        const std::string record =
            "#!/bin/sh\nprintf '%s %s\\n' \"$(basename \"$0\")\" \"$*\" >> /var/log/tarvelo-standins.log\n";
        // A PATH whose apt-get fails and whose sudo keeps that PATH.
        TestSupport::writeFile(root + "/srv/failing/apt-get", record + "echo 'E: Could not get lock' >&2\nexit 100\n",
                               0755);
        // Runs the real sudo with PATH passed on, so sudo apt-get also finds the failing apt-get.
        TestSupport::writeFile(root + "/srv/failing/sudo", "#!/bin/sh\nexec /usr/bin/sudo /usr/bin/env PATH=\"$PATH\" \"$@\"\n",
                               0755);
        // A second client key whose sessions get this PATH; the server reached with it fails at
        // apt-get update with status 100.
        failingKey = server->addClientKey("failing", "/srv/failing:/usr/local/bin:/usr/bin:/bin");

        // The release: a swift that names 3.1.1 and a runtime library.
        server->installRuntimeStandins(TestSupport::makeSwiftArchive(
            folder.path(), "swift-3.1.1-RELEASE-ubuntu16.04", "3.1.1", 64, sha));
        // sha was empty before the archive call and must hold 64 characters after it, so the call
        // filled it in.
        ASSERT_EQ(sha.size(), 64u);
        // Taken after the archive is in place, so only what later runs leave behind counts as a
        // leftover.
        temporaryBefore = temporaryEntries();
    }

    SwiftRuntimeInstaller::Listener listener() {
        return {[this](const std::string& address, const std::string& text, JobChange change) {
                    EXPECT_TRUE(MainQueue::isMainThread());
                    statuses[address].push_back(text);
                    // jobs rises on begin and falls on end; with two servers begun before either
                    // ends, maxJobs reaches 2.
                    jobs += change == JobChange::begin ? 1 : change == JobChange::end ? -1 : 0;
                    maxJobs = std::max(maxJobs, jobs);
                },
                [](const std::string&, const std::string&) { EXPECT_TRUE(MainQueue::isMainThread()); }};
    }
    // Every entry of the server's temporary folders, whatever its name.
    std::set<std::string> temporaryEntries() const {
        std::set<std::string> names;
        for (const char* folder : {"/tmp", "/var/tmp"}) {
            // A folder that cannot be opened adds nothing.
            if (DIR* dir = ::opendir((server->root() + folder).c_str())) {
                while (dirent* entry = ::readdir(dir))
                    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                        names.insert(std::string(folder) + "/" + entry->d_name);
                ::closedir(dir);
            }
        }
        return names;
    }
    // What the runs since SetUp left in the server's temporary folders.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> left;
        for (const std::string& name : temporaryEntries())
            if (temporaryBefore.count(name) == 0)
                left.push_back(name);
        return left;
    }

    std::string failingKey;
    std::string sha;
    std::set<std::string> temporaryBefore;
    std::map<std::string, std::vector<std::string>> statuses;
    int jobs = 0;
    int maxJobs = 0;
};

TEST_F(RuntimeInstallerTest, TwoServersAtOnceOneFailingThenTheToolchainIsAccepted) {
    TestSupport::ScopedSetting pinned("swift.runtime.sha256.3.1", sha);
    const JSONObject good{{"usr", JSONValue("ubuntu")}, {"port", JSONValue(std::to_string(server->port()))},
                          {"key", JSONValue(server->clientKey())}, {"selected", JSONValue(true)}};
    JSONObject failing = good;
    failing.set("key", JSONValue(failingKey));
    JSONObject unticked = good;
    unticked.set("selected", JSONValue(false));
    // Three servers on one sshd: the first succeeds, the second fails apt-get through its key's
    // PATH, the third is not ticked.
    const JSONObject info{{"srv-a", JSONValue(good)}, {"srv-b", JSONValue(failing)}, {"srv-c", JSONValue(unticked)}};

    SwiftRuntimeInstaller installer(listener());
    // Only the ticked servers start, in key order.
    EXPECT_EQ(installer.installRuntimeLibs(info, "3.1"), (std::vector<std::string>{"srv-a", "srv-b"}));
    ASSERT_TRUE(TestSupport::drainMainQueueUntil(
        [&] { return !installer.isInstalling("srv-a") && !installer.isInstalling("srv-b"); },
        std::chrono::seconds(180)));
    TestSupport::drainMainQueue();

    const std::vector<std::string>& a = statuses["srv-a"];
    ASSERT_FALSE(a.empty());
    EXPECT_EQ(a.back(), completedVerified) << server->serverLog();
    std::vector<std::string> steps;
    // Drops statuses containing "1k", curl's progress, so only the steps remain to compare.
    for (const std::string& text : a)
        if (text.find("1k") == std::string::npos)
            steps.push_back(text);
    EXPECT_EQ(steps, (std::vector<std::string>{"Installing Swift Runtime Libs", "Update OS", "Install Dependencies",
                                                "Downloading Swift", "Unpacking ...", "Moving Binaries", "Cleaning",
                                                completedVerified}));
    EXPECT_NE(std::find(a.begin(), a.end(), "100  1k"), a.end());
    const std::vector<std::string>& b = statuses["srv-b"];
    // The failing server stops after Update OS with apt's line quoted; no later step ran on it.
    EXPECT_EQ(b, (std::vector<std::string>{"Installing Swift Runtime Libs", "Update OS",
                                            "The server srv-b could not update its package lists; check its package "
                                            "sources and its network. apt-get said: E: Could not get lock"}));
    EXPECT_EQ(statuses.count("srv-c"), 0u);
    // Both jobs were running at the same time.
    EXPECT_EQ(maxJobs, 2);
    // Every begin was matched by an end.
    EXPECT_EQ(jobs, 0);

    // The usr folder went over /usr, nothing else; nothing left in /tmp.
    EXPECT_EQ(TestSupport::readFile(server->root() + "/usr/lib/swift/linux/libFoundation.so").size(), 64u);
    // The archive's usr/bin/swift is now the server's /usr/bin/swift.
    EXPECT_FALSE(TestSupport::readFile(server->root() + "/usr/bin/swift").empty());
    // The archive's top-level README was not unpacked into the root.
    EXPECT_TRUE(TestSupport::readFile(server->root() + "/README").empty());
    // Neither server left anything in /tmp or /var/tmp.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    const auto curl = log("curl ");
    // Only the succeeding server downloaded; the other stopped before curl.
    ASSERT_EQ(curl.size(), 1u);
    EXPECT_NE(curl[0].find("--proto =https"), std::string::npos) << curl[0];
    EXPECT_NE(curl[0].find("/builds/swift-3.1.1-release/ubuntu1604/swift-3.1.1-RELEASE/"
                           "swift-3.1.1-RELEASE-ubuntu16.04.tar.gz"),
              std::string::npos);
    // ldconfig ran once, on the succeeding server only.
    EXPECT_EQ(log("ldconfig").size(), 1u);
    // debconf-set-selections ran once on each server.
    EXPECT_EQ(log("debconf-set-selections").size(), 2u);
    // A new server's key was recorded (trust on first use).
    EXPECT_NE(TestSupport::readFile(home.path() + "/.ssh/known_hosts").find("srv-a ssh-ed25519"), std::string::npos);

    // The deployment's version check now accepts toolchain "3.1" on srv-a.
    ::unlink((server->root() + "/usr/local/bin/swift").c_str());
    std::string output;
    // Builds the ssh arguments a deployment uses for the first server and runs swift --version
    // there, collecting its output.
    ShellCommand::run("ssh", RemoteDeployment::sshArguments({RemoteDeployment::Variant::ubuntu, "srv-a", "ubuntu", "",
                                                             server->clientKey(), ""},
                                                            "swift --version"),
                      {}, true, false, std::nullopt, [&](const std::string& piece) { output += piece; });
    std::string found;
    EXPECT_TRUE(RemoteDeployment::swiftVersionMatches(output, "3.1", &found)) << output;
    // The installed 3.1.1 matches the toolchain "3.1" and is reported back.
    EXPECT_EQ(found, "3.1.1");
}

// The archive comes from the https site; a SHA-256 set for it must match
// before anything runs as root, and without one the archive is installed and
// the last status says it was not checked.
TEST_F(RuntimeInstallerTest, TheArchiveIsCheckedAgainstItsSha256WhenOneIsSet) {
    struct Case {
        const char* name;
        std::string setting;  // "" leaves the version without one
        std::string lastStatus;
        size_t installedSize;       // of libFoundation.so after the run
        const char* neverRan;       // a command the run must not have started
    };
    const std::vector<Case> cases = {
        {"a wrong SHA-256", std::string(64, 'a'),
         "The downloaded archive does not match the SHA-256 set for Swift 3.1; nothing was unpacked.", 0, "sudo tar"},
        {"no SHA-256", "", completedOverHttps, 64, "sha256sum"},
    };
    const JSONObject good{{"usr", JSONValue("ubuntu")}, {"port", JSONValue(std::to_string(server->port()))},
                          {"key", JSONValue(server->clientKey())}, {"selected", JSONValue(true)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<TestSupport::ScopedSetting> pinned;
        if (!c.setting.empty())
            pinned.emplace("swift.runtime.sha256.3.1", c.setting);
        SwiftRuntimeInstaller installer(listener());
        installer.installRuntimeLibs(JSONObject{{"srv-a", JSONValue(good)}}, "3.1");
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !installer.isInstalling("srv-a"); },
                                                     std::chrono::seconds(180)));
        TestSupport::drainMainQueue();
        ASSERT_FALSE(statuses["srv-a"].empty());
        EXPECT_EQ(statuses["srv-a"].back(), c.lastStatus) << server->serverLog();
        EXPECT_EQ(TestSupport::readFile(server->root() + "/usr/lib/swift/linux/libFoundation.so").size(),
                  c.installedSize);
        EXPECT_TRUE(log(c.neverRan).empty());
        // Either way the private folder is gone afterwards.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// At quit an installation blocked on its server ends at once and says
// nothing more: its window is going away.
TEST_F(RuntimeInstallerTest, QuittingEndsABlockedInstallationSilently) {
    TestSupport::ScopedSetting pinned("swift.runtime.sha256.3.1", sha);
    const std::string marker = server->root() + "/tmp/tarvelo-hung-debconf";
    // The server's debconf-set-selections records its pid and sleeps, so the first step never
    // returns.
    TestSupport::writeFile(server->root() + "/usr/local/bin/debconf-set-selections",
                           "#!/bin/sh\necho $$ > /tmp/tarvelo-hung-debconf\nexec sleep 100000\n", 0755);
    const std::string sshMarker = folder.file("ssh-pid");
    // Records the local ssh's pid to check later that the quit ended it.
    home.installScript("ssh", "#!/bin/sh\necho $$ > '" + sshMarker +
                                  "'\nexec /usr/bin/ssh -F \"$HOME/.ssh/config\" \"$@\"\n");
    const JSONObject good{{"usr", JSONValue("ubuntu")}, {"port", JSONValue(std::to_string(server->port()))},
                          {"key", JSONValue(server->clientKey())}, {"selected", JSONValue(true)}};
    SwiftRuntimeInstaller installer(listener());
    ASSERT_EQ(installer.installRuntimeLibs(JSONObject{{"srv-a", JSONValue(good)}}, "3.1"),
              std::vector<std::string>{"srv-a"});
    // Quits only once the first step is blocked on the server.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !TestSupport::readFile(marker).empty(); },
                                                 std::chrono::seconds(60)));
    TestSupport::drainMainQueue();
    const std::vector<std::string> before = statuses["srv-a"];

    const auto quitAt = std::chrono::steady_clock::now();
    // Ends every running shell command; the installation then ends without posting another status.
    ShellCommand::endAllAtQuit();
    // Up to ten seconds for the job to end; it must take under two.
    const bool ended = TestSupport::waitUntil([&] { return !installer.isInstalling("srv-a"); }, std::chrono::seconds(10));
    const auto took = std::chrono::steady_clock::now() - quitAt;
    TestSupport::drainMainQueue();
    // Lifts the quit so later tests can run commands.
    ShellCommand::reopenForTests();
    ::kill(static_cast<pid_t>(std::stol(TestSupport::readFile(marker))), SIGKILL);

    ASSERT_TRUE(ended);
    EXPECT_LT(took, std::chrono::seconds(2));
    // Before the quit only the first status had come.
    EXPECT_EQ(before, std::vector<std::string>{"Installing Swift Runtime Libs"});
    EXPECT_EQ(statuses["srv-a"], before) << "a status came after the quit";
    const pid_t ssh = static_cast<pid_t>(std::stol(TestSupport::readFile(sshMarker)));
    EXPECT_TRUE(TestSupport::waitUntil([&] { return ::kill(ssh, 0) != 0; }, std::chrono::seconds(3)));
    // The quit sends no end, so jobs stays at 1.
    EXPECT_EQ(jobs, 1) << "the window heard the begin only";
}

} // namespace
