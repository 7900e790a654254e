// The Swift runtime installer against a scripted ssh stand-in: the command
// sequence with its options and statuses, the refusals that run nothing, a
// failure at each step (the private folder removed, nothing after it run)
// and a second start on a busy server.
#include "deploy/RemoteDeployment.h"
#include "deploy/SwiftRuntimeInstaller.h"
#include "platform/MainQueue.h"

#include "DeployTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using JobChange = SwiftRuntimeInstaller::JobChange;

// Sixty-four hexadecimal digits, the form a SHA-256 setting must have. The scripted ssh answers
// the checking command with "ran" and status 0, so this value passes for whatever is downloaded.
const std::string sha = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// One call of the status callback as it arrived: the server it concerns, the text shown and the
// job change it carries.
struct Status {
    std::string address;
    std::string text;
    JobChange change;
};

// Each test gets a fresh home whose ssh is the script below, a main queue that runs only when
// drained, and pinned settings; statuses and details collect what the listener hears across every
// installation of the test.
class SwiftRuntimeInstallerTest : public ::testing::Test {
protected:
    // The ssh script takes the remote command as its last argument (${!#}) and looks for the fail
    // marker anywhere in it, after recording every argument, so a marker such as "sudo tar" fails
    // only the run whose command holds that text.
    void SetUp() override {
        // Fails the command that contains the text in ~/ssh-fail (with the
        // status in ~/ssh-fail-status, 1 without one, and the error output in
        // ~/ssh-fail-words, "refused: <text>" without one); waits while
        // ~/ssh-gate exists; "mktemp" answers a folder (or what ~/mktemp-answer
        // holds; while ~/mktemp-flood exists, it writes its process group to
        // ~/mktemp.group and folder names without end), curl a progress meter.
        home.installScript("ssh", "#!/bin/bash\nSTANDIN_TOOL=ssh . '" + TestSupport::standinsFolder() +
                                      "/lib/standin.sh'\nstandin_record \"$@\"\n"
                                      "cmd=\"${!#}\"\n"
                                      "while [ -f \"$HOME/ssh-gate\" ]; do sleep 0.05; done\n"
                                      "marker=$(cat \"$HOME/ssh-fail\" 2>/dev/null)\n"
                                      "if [ -n \"$marker\" ] && [[ \"$cmd\" == *\"$marker\"* ]]; then\n"
                                      "  if [ -s \"$HOME/ssh-fail-words\" ]; then echo 'Reading package lists...'; "
                                      "cat \"$HOME/ssh-fail-words\" >&2; else echo \"refused: $marker\" >&2; fi\n"
                                      "  exit $(cat \"$HOME/ssh-fail-status\" 2>/dev/null || echo 1)\nfi\n"
                                      "case \"$cmd\" in\n"
                                      "  mktemp*) if [ -f \"$HOME/mktemp-flood\" ]; then\n" +
                                      TestSupport::recordingProcessGroup("$HOME/mktemp.group") +
                                      "    while :; do yes /tmp/tarvelo-swift.Ab12Cd34Ef | head -c 4194304; "
                                      "sleep 0.05; done\n"
                                      "  elif [ -f \"$HOME/mktemp-answer\" ]; then cat \"$HOME/mktemp-answer\"; "
                                      "else echo /tmp/tarvelo-swift.Ab12Cd34Ef; fi ;;\n"
                                      "  curl*) printf '  0  1k\\r 50  1k\\r100  1k\\n' >&2 ;;\n"
                                      "  *) echo ran ;;\n"
                                      "esac\n");
    }

    SwiftRuntimeInstaller::Listener listener() {
        // Both callbacks assert they run on the main thread, so a report sent from a worker
        // without going through the main queue fails the test.
        return {[this](const std::string& address, const std::string& text, JobChange change) {
                    EXPECT_TRUE(MainQueue::isMainThread());
                    statuses.push_back({address, text, change});
                },
                [this](const std::string& address, const std::string& text) {
                    EXPECT_TRUE(MainQueue::isMainThread());
                    details.push_back(address + ": " + text);
                }};
    }
    // Keeps arrival order and drops other servers' statuses, so comparing with a whole list checks
    // both the steps and their order.
    std::vector<std::string> texts(const std::string& address) const {
        std::vector<std::string> result;
        for (const Status& status : statuses)
            if (status.address == address)
                result.push_back(status.text);
        return result;
    }
    // The argument lists of each recorded ssh run, in run order; tests delete the record folder
    // under .standin/ssh to start the count afresh.
    std::vector<std::vector<std::string>> sshCalls() const {
        std::vector<std::vector<std::string>> calls;
        for (const auto& call : home.standinCalls("ssh"))
            calls.push_back(call.arguments);
        return calls;
    }
    // Runs the installation of the one ticked server and waits for its end.
    void install(SwiftRuntimeInstaller& installer, const JSONObject& server, const std::string& version,
                 const std::string& address = "srv-a.example") {
        // The installer takes a map from address to server entry, the same shape as a deployment's
        // info.
        JSONObject info{{address, JSONValue(server)}};
        installer.installRuntimeLibs(info, version);
        // Polls while draining the manual main queue, since nothing queued for the main thread
        // runs otherwise; the 240-second bound turns a hang into a failed assertion.
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !installer.isInstalling(address); },
                                                     std::chrono::seconds(240)));
        // One more drain delivers anything still queued when the condition turned true, so
        // statuses ends with the last report.
        TestSupport::drainMainQueue();
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    // Pins a well-formed SHA-256 for 3.1, the version most tests install, so their runs take the
    // checked path and end with completedVerified.
    TestSupport::ScopedSetting sha31{"swift.runtime.sha256.3.1", sha};
    // The seven seconds come back as the wait argument of every expected aptFlushCommand(true, 7).
    TestSupport::ScopedSetting aptWait{"deploy.apt.lock.wait.seconds", "7"};
    std::vector<Status> statuses;
    std::vector<std::string> details;
    // "2222" becomes "-p 2222" in every ssh run, "ubuntu" the user of user@host, and selected true
    // makes the entry a ticked server.
    JSONObject server{{"usr", JSONValue("ubuntu")}, {"port", JSONValue("2222")}, {"selected", JSONValue(true)}};
};

// The expected value is a sequence, so this also fixes the order the table is walked in, which is
// the string order of its keys.
TEST_F(SwiftRuntimeInstallerTest, TheRuntimeTableOffersSevenVersions) {
    std::vector<std::string> keys;
    for (const auto& entry : swiftRepos())
        keys.push_back(entry.first);
    EXPECT_EQ(keys, (std::vector<std::string>{"3.0.1", "3.0.2", "3.1", "4.0", "4.0.3", "4.1", "4.2.1"}));
    // img is the archive's top folder; the listing and unpacking commands name "<img>/usr" from
    // it.
    EXPECT_EQ(swiftRepos().at("3.1").img, "swift-3.1.1-RELEASE-ubuntu16.04");
    EXPECT_EQ(swiftRepos().at("3.1").path,
              "/builds/swift-3.1.1-release/ubuntu1604/swift-3.1.1-RELEASE/swift-3.1.1-RELEASE-ubuntu16.04.tar.gz");
    EXPECT_EQ(swiftRepos().at("4.0").path,
              "/builds/swift-4.0-release/ubuntu1604/swift-4.0-RELEASE/swift-4.0-RELEASE-ubuntu16.04.tar.gz");
}

TEST_F(SwiftRuntimeInstallerTest, CommandsOptionsAndStatusesInOrder) {
    SwiftRuntimeInstaller installer(listener());
    install(installer, server, "3.1");
    // Of the three pieces of curl's meter, separated by carriage returns, only the last, "100
    // 1k", is expected among these statuses.
    const std::vector<std::string> expected{"Installing Swift Runtime Libs",
                                            "Update OS",
                                            "Install Dependencies",
                                            "Downloading Swift",
                                            "100  1k",
                                            "Unpacking ...",
                                            "Moving Binaries",
                                            "Cleaning",
                                            "Completed (SHA-256 verified)"};
    EXPECT_EQ(texts("srv-a.example"), expected);
    ASSERT_FALSE(statuses.empty());
    // One job per installation: begin on the first status, end on the last, none on any status in
    // between.
    EXPECT_EQ(statuses.front().change, JobChange::begin);
    EXPECT_EQ(statuses.back().change, JobChange::end);
    for (size_t i = 1; i + 1 < statuses.size(); ++i)
        EXPECT_EQ(statuses[i].change, JobChange::none);

    const auto calls = sshCalls();
    // Nine runs: debconf, update, install, mktemp, curl, check and list, unpack, ldconfig with
    // removal, and a last apt flush.
    ASSERT_EQ(calls.size(), 9u);
    // Every run carries these in this order, with user@host last before the command; there is no
    // -i because this server entry has no key.
    const std::vector<std::string> options{"-oStrictHostKeyChecking=accept-new", "-p", "2222",
                                           "-oConnectTimeout=30", "-oServerAliveInterval=15",
                                           "-oServerAliveCountMax=4", "-oBatchMode=yes", "ubuntu@srv-a.example"};
    for (const auto& call : calls) {
        // Exactly one argument follows the options, so the whole remote command is one string, the
        // one the script reads with ${!#}.
        ASSERT_EQ(call.size(), options.size() + 1);
        EXPECT_EQ(std::vector<std::string>(call.begin(), call.end() - 1), options);
    }
    auto command = [&](size_t i) { return calls[i].back(); };
    EXPECT_EQ(command(0), "echo 'debconf debconf/frontend select Noninteractive' | sudo debconf-set-selections");
    // Update and install run detached, the update behind an apt flush that waits the configured
    // seven seconds.
    EXPECT_EQ(command(1), RemoteDeployment::detachedCommand(RemoteDeployment::aptFlushCommand(true, 7) +
                                                            " && sudo apt-get update -y"));
    EXPECT_EQ(command(2), RemoteDeployment::detachedCommand("sudo apt-get install -y clang pkg-config libicu-dev "
                                                            "libpython2.7 libxml2-dev wget git libssl-dev uuid-dev "
                                                            "libcurl4-openssl-dev"));
    // The folder name comes from the server; the script's answer then appears in curl's -o path
    // and in the later unpack and removal.
    EXPECT_EQ(command(3), "mktemp -d \"${TMPDIR:-/tmp}/tarvelo-swift.XXXXXXXXXX\"");
    EXPECT_EQ(command(4), "curl -fL --proto '=https' --proto-redir '=https' --tlsv1.2 -o '/tmp/tarvelo-swift.Ab12Cd34Ef/sw.tgz' "
                          "'https://download.swift.org/builds/swift-3.1.1-release/ubuntu1604/swift-3.1.1-RELEASE/"
                          "swift-3.1.1-RELEASE-ubuntu16.04.tar.gz'");
    // The check run feeds the pinned SHA-256 to sha256sum and lists the archive's usr folder, both
    // before any command runs under sudo.
    EXPECT_NE(command(5).find("'" + sha + "' | sha256sum -c --status -"), std::string::npos);
    EXPECT_NE(command(5).find("tar -tzf sw.tgz -- 'swift-3.1.1-RELEASE-ubuntu16.04/usr'"), std::string::npos);
    // --strip-components=2 drops the leading "<img>/usr/", so the archive's usr folder lands in
    // /usr itself, and --no-same-owner keeps the archive's owners off the files.
    EXPECT_EQ(command(6), "sudo tar -xzvf '/tmp/tarvelo-swift.Ab12Cd34Ef/sw.tgz' -C /usr --strip-components=2 --no-same-owner -- "
                          "'swift-3.1.1-RELEASE-ubuntu16.04/usr'");
    // The private folder is removed in the same run as ldconfig and only after it succeeds.
    EXPECT_EQ(command(7), "sudo ldconfig && rm -rf -- '/tmp/tarvelo-swift.Ab12Cd34Ef'");
    // The ninth run repeats the apt flush alone, once the folder is gone.
    EXPECT_EQ(command(8), RemoteDeployment::aptFlushCommand(true, 7));
    // No run deletes dpkg's or apt's lock files, whatever else it does.
    for (const auto& call : calls)
        for (const char* lockFile : {"rm -f /var/lib/dpkg/lock", "rm /var/lib/apt/lists/lock"})
            EXPECT_EQ(call.back().find(lockFile), std::string::npos) << call.back();
    ASSERT_FALSE(details.empty());
    // Details carry each run's output with the address in front; the first run's output is the
    // script's default answer "ran".
    EXPECT_EQ(details.front(), "srv-a.example: ran\n");

    // A key file adds "-i" after the port.
    const std::string key = DeployTesting::testKeyFile("id server");
    // With a key file, "-i" and its path follow the port, as the first run below shows.
    server.set("key", JSONValue(key));
    statuses.clear();
    ::system(("rm -rf '" + home.path() + "/.standin/ssh'").c_str());
    // 4.2.1 needs its own SHA-256 setting; without it this run would end with completedOverHttps
    // instead.
    TestSupport::ScopedSetting sha421("swift.runtime.sha256.4.2.1", sha);
    install(installer, server, "4.2.1");
    ASSERT_FALSE(sshCalls().empty());
    EXPECT_EQ(sshCalls().front(),
              (std::vector<std::string>{"-oStrictHostKeyChecking=accept-new", "-p", "2222", "-i", key,
                                        "-oConnectTimeout=30", "-oServerAliveInterval=15", "-oServerAliveCountMax=4",
                                        "-oBatchMode=yes", "ubuntu@srv-a.example",
                                        "echo 'debconf debconf/frontend select Noninteractive' | sudo "
                                        "debconf-set-selections"}));
    EXPECT_EQ(texts("srv-a.example").back(), completedVerified);
    // Run 4 is curl, now fetching the 4.2.1 archive.
    EXPECT_NE(sshCalls()[4].back().find("/swift-4.2.1-RELEASE-ubuntu16.04.tar.gz'"), std::string::npos);
}

// The download site is authenticated by TLS: without a SHA-256 the version
// installs from it all the same, checks nothing more, and says so.
TEST_F(SwiftRuntimeInstallerTest, WithoutASha256TheHttpsDownloadIsInstalledAndTheStatusSaysSo) {
    struct Case {
        const char* name;
        std::string version;
        std::string setting;  // "" leaves the version without one
        std::string lastStatus;
        bool checked;
    };
    const std::vector<Case> cases = {
        {"no SHA-256", "4.1", "", completedOverHttps, false},
        {"blank SHA-256", "4.1", "   ", completedOverHttps, false},
        {"SHA-256 set", "4.1", sha, completedVerified, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        ::system(("rm -rf '" + home.path() + "/.standin/ssh'").c_str());
        std::optional<TestSupport::ScopedSetting> setting;
        // An empty setting in the table means no setting at all; only the third case pins one.
        if (!c.setting.empty())
            setting.emplace("swift.runtime.sha256." + c.version, c.setting);
        // A fresh installer per case, with statuses and the ssh record cleared above, so nothing
        // carries over between cases.
        SwiftRuntimeInstaller installer(listener());
        install(installer, server, c.version);
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().text, c.lastStatus);
        EXPECT_EQ(statuses.back().change, JobChange::end);
        const auto calls = sshCalls();
        // Nine runs whether checked or not: the check run still lists the archive's usr folder
        // when it has no SHA-256.
        ASSERT_EQ(calls.size(), 9u);
        // curl stays limited to https, redirects included, even with nothing to check the archive
        // against.
        EXPECT_NE(calls[4].back().find("--proto '=https' --proto-redir '=https'"), std::string::npos);
        EXPECT_EQ(calls[5].back().find("sha256sum") != std::string::npos, c.checked) << calls[5].back();
        EXPECT_NE(calls[5].back().find("tar -tzf sw.tgz -- 'swift-4.1-RELEASE-ubuntu16.04/usr'"), std::string::npos);
    }
}

TEST_F(SwiftRuntimeInstallerTest, RefusalsRunNothingAndBeginNoJob) {
    struct Case {
        const char* name;
        std::function<void(JSONObject&)> change;
        std::string version;
        std::string setting;
        std::string value;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"no version", [](JSONObject&) {}, "", "", "", "No Swift version is chosen."},
        {"unknown version", [](JSONObject&) {}, "9.9", "", "", "Swift 9.9 is not offered."},
        {"no user", [](JSONObject& s) { s.erase("usr"); }, "3.1", "", "", "user name is mandatory"},
        {"empty user", [](JSONObject& s) { s.set("usr", JSONValue("")); }, "3.1", "", "", "user name is mandatory"},
        {"SHA-256 not hexadecimal", [](JSONObject&) {}, "4.0", "swift.runtime.sha256.4.0", "abc; reboot",
         "The setting swift.runtime.sha256.4.0 is not a SHA-256 (64 hexadecimal digits), so nothing was installed."},
        {"SHA-256 too short", [](JSONObject&) {}, "4.0", "swift.runtime.sha256.4.0", std::string(63, 'a'),
         "The setting swift.runtime.sha256.4.0 is not a SHA-256 (64 hexadecimal digits), so nothing was installed."},
        {"plain http download", [](JSONObject&) {}, "3.1", "swift.download.address", "http://download.swift.org",
         "The Swift download address \"http://download.swift.org\" is not an https address (setting "
         "swift.download.address)."},
        {"user as an option", [](JSONObject& s) { s.set("usr", JSONValue("-oProxyCommand=sh")); }, "3.1", "", "",
         "The login user \"-oProxyCommand=sh\" is not a valid user name."},
        {"port not a number", [](JSONObject& s) { s.set("port", JSONValue("22 -oProxyCommand=sh")); }, "3.1", "", "",
         "The port \"22 -oProxyCommand=sh\" is not a number from 1 to 65535."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        JSONObject entry = server;
        c.change(entry);
        std::optional<TestSupport::ScopedSetting> setting;
        if (!c.setting.empty())
            setting.emplace(c.setting, c.value);
        SwiftRuntimeInstaller installer(listener());
        install(installer, entry, c.version);
        // A refusal is one status with no job change, so the listener never hears a begin that
        // would need an end.
        ASSERT_EQ(statuses.size(), 1u);
        EXPECT_EQ(statuses[0].text, c.status);
        EXPECT_EQ(statuses[0].change, JobChange::none);
        // The refusal comes before the first command, so no ssh run is recorded.
        EXPECT_TRUE(sshCalls().empty());
    }
    // A host that is an option is refused too.
    statuses.clear();
    SwiftRuntimeInstaller installer(listener());
    // The address passed here becomes the map key; one that starts with a dash is refused like the
    // user and port above.
    install(installer, server, "3.1", "-oProxyCommand=sh");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].text, "The server address \"-oProxyCommand=sh\" is not a host name or IP address.");
    EXPECT_TRUE(sshCalls().empty());

    // No ticked server: nothing at all.
    statuses.clear();
    JSONObject unticked = server;
    unticked.set("selected", JSONValue(false));
    // Only an unticked server and a "key" entry that is not a server: the call returns no address
    // and, after a drain, no status was posted.
    EXPECT_TRUE(installer.installRuntimeLibs(JSONObject{{"a.example", JSONValue(unticked)},
                                                        {"key", JSONValue("/k")}},
                                             "3.1")
                    .empty());
    TestSupport::drainMainQueue();
    EXPECT_TRUE(statuses.empty());
}

// A failing step ends the installation with its error as the last status; a
// failed apt-get step (status 100) leads with what the server could not do
// and the fix, then apt's own line.
TEST_F(SwiftRuntimeInstallerTest, AFailingStepStopsTheRestAndRemovesThePrivateFolder) {
    struct Case {
        const char* marker;
        size_t calls;     // ssh runs, the cleanup included
        bool removed;     // the private folder removed after the failure
        std::string status;
        int exitStatus = 1;  // the failing command's
    };
    const std::vector<Case> cases = {
        {"apt-get update", 2, false,
         "The server srv-a.example could not update its package lists; check its package sources and its network. "
         "apt-get said: E: The repository 'http://archive.ubuntu.com/ubuntu xenial Release' does not have a Release "
         "file.",
         100},
        {"apt-get install", 3, false,
         "The server srv-a.example could not install the packages the Swift runtime needs; check its package "
         "sources and its network. apt-get said: E: Unable to locate package libpython2.7",
         100},
        // Not apt-get's failure (the lock wait before it, a lost connection):
        // its own words.
        {"fuser", 2, false, "refused: fuser"},
        {"apt-get install", 3, false, "refused: apt-get install"},
        {"--proto-redir", 6, true, "The download of Swift 3.1 failed: refused: --proto-redir"},
        {"sha256sum", 7, true, "refused: sha256sum"},
        {"sudo tar", 8, true, "refused: sudo tar"},
        {"ldconfig", 9, true, "refused: ldconfig"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        statuses.clear();
        ::system(("rm -rf '" + home.path() + "/.standin/ssh'").c_str());
        TestSupport::writeFile(home.path() + "/ssh-fail", c.marker);
        TestSupport::writeFile(home.path() + "/ssh-fail-status", std::to_string(c.exitStatus));
        // For status 100 the script prints "Reading package lists..." on stdout and apt's E: line,
        // cut from the expected text, on stderr; the expected status quotes only the stderr line.
        TestSupport::writeFile(home.path() + "/ssh-fail-words",
                               c.exitStatus == 100 ? c.status.substr(c.status.find("E: ")) + "\n" : "");
        SwiftRuntimeInstaller installer(listener());
        install(installer, server, "3.1");
        ASSERT_FALSE(statuses.empty());
        EXPECT_EQ(statuses.back().text, c.status);
        EXPECT_EQ(statuses.back().change, JobChange::end);
        const auto calls = sshCalls();
        ASSERT_EQ(calls.size(), c.calls);
        // The run after a failure is the plain removal of the private folder and nothing follows
        // it: no apt flush comes after a failed step.
        EXPECT_EQ(calls.back().back() == "rm -rf -- '/tmp/tarvelo-swift.Ab12Cd34Ef'", c.removed) << calls.back().back();
        // No status may start with "Completed" once a step has failed.
        for (const std::string& text : texts("srv-a.example"))
            EXPECT_EQ(text.rfind("Completed", 0), std::string::npos) << text;
    }
}

// The download folder is removed only when the server's answer names one
// that mktemp made for it: any other answer (the temporary folder itself, a
// home, the root, mktemp's own default name) ends the installation before
// anything is downloaded, and nothing is removed.
TEST_F(SwiftRuntimeInstallerTest, OnlyADownloadFolderMadeForTheInstallationIsRemoved) {
    // Each answer fails a different test: "/tmp/tarvelo-swift.Ab12Cd34E" has nine characters after
    // the dot where the template asks ten; others end in "/..", are relative, hold two lines or
    // contain a space.
    const std::vector<std::string> answers = {
        "/",
        "/tmp",
        "/home/ubuntu",
        "/tmp/tmp.Ab12Cd34Ef",
        "tmp/tarvelo-swift.Ab12Cd34Ef",
        "/tmp/tarvelo-swift.Ab12Cd34Ef/..",
        "/tmp/tarvelo-swift.Ab12Cd34E",
        "/tmp/tarvelo-swift.Ab12Cd34Ef/x",
        "/tmp/tarvelo-swift.Ab12Cd34Ef\n/home/ubuntu",
        "/tmp/tarvelo swift.Ab12Cd34Ef",
    };
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        statuses.clear();
        ::system(("rm -rf '" + home.path() + "/.standin/ssh'").c_str());
        // Written with a trailing newline, as mktemp prints its folder.
        TestSupport::writeFile(home.path() + "/mktemp-answer", answer + "\n");
        SwiftRuntimeInstaller installer(listener());
        install(installer, server, "3.1");
        ASSERT_FALSE(statuses.empty());
        // Every unusable answer gives the same sentence and ends the job.
        EXPECT_NE(statuses.back().text.find("mktemp on the server answered no usable folder"), std::string::npos)
            << statuses.back().text;
        EXPECT_EQ(statuses.back().change, JobChange::end);
        const auto calls = sshCalls();
        ASSERT_FALSE(calls.empty());
        // Nothing after the answer: no download, no removal of what it named.
        EXPECT_EQ(calls.back().back().rfind("mktemp -d", 0), 0u) << "ran on after the answer: " << calls.back().back();
    }
    // A folder of its name elsewhere (a TMPDIR of the server's) is taken.
    statuses.clear();
    ::system(("rm -rf '" + home.path() + "/.standin/ssh'").c_str());
    // Another parent folder but the template's name with ten characters after the dot: accepted,
    // and removed after ldconfig in run 7.
    TestSupport::writeFile(home.path() + "/mktemp-answer", "/var/tmp/u-1/tarvelo-swift.zZ09aB12cD\n");
    SwiftRuntimeInstaller installer(listener());
    install(installer, server, "3.1");
    EXPECT_EQ(texts("srv-a.example").back(), completedVerified);
    EXPECT_EQ(sshCalls().at(7).back(), "sudo ldconfig && rm -rf -- '/var/tmp/u-1/tarvelo-swift.zZ09aB12cD'");
}

// A server whose mktemp answers without end: the step is ended past the
// answer's cap with its whole session, the process needs little more memory
// at its peak than the cap, and the installation ends with the sentence
// before anything is downloaded or removed.
TEST_F(SwiftRuntimeInstallerTest, AFloodingAnswerToTheDownloadFolderEndsTheInstallation) {
    // While this file exists the script's mktemp records its process group and then writes 4194304
    // bytes (4 MiB) of folder names per pass, without end.
    TestSupport::writeFile(home.path() + "/mktemp-flood", "");
    TestSupport::ScopedSetting stepLimit("deploy.ssh.step.timeLimit", "10");
    SwiftRuntimeInstaller installer(listener());
    // Measures peak memory growth from this point on, across the whole installation.
    const TestSupport::PeakMemoryGrowth growth;
    install(installer, server, "3.1");
    const std::optional<long> grown = growth.kilobytes();

    ASSERT_FALSE(statuses.empty());
    // The answer is cut past its 1 MB cap and the session ended with everything it started.
    EXPECT_NE(statuses.back().text.find("\"ssh\" printed more than 1 MB and was ended, with everything it had "
                                        "started: its answer is a few lines."),
              std::string::npos)
        << statuses.back().text;
    EXPECT_EQ(statuses.back().change, JobChange::end);
    const auto calls = sshCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().back().rfind("mktemp -d", 0), 0u) << "ran on after the answer: " << calls.back().back();
    ASSERT_TRUE(grown) << "the peak cannot be measured here";
    // 24 × 1024 = 24576 kilobytes: 24 MB of growth allowed at the peak, while the answer keeps
    // arriving 4 MiB a pass.
    EXPECT_LT(*grown, 24L * 1024) << "kilobytes more at the peak";
    // The group id written by the script's mktemp branch; ending the step must also end its
    // looping writer.
    const pid_t group = static_cast<pid_t>(std::stol(TestSupport::readFile(home.path() + "/mktemp.group")));
    ASSERT_GT(group, 1);
    EXPECT_TRUE(TestSupport::processGroupEnds(group)) << "the step's process group is gone";
}

TEST_F(SwiftRuntimeInstallerTest, ASecondStartOnABusyServerIsRefused) {
    // The gate holds every ssh run, so both installations stay running until it is removed below.
    TestSupport::writeFile(home.path() + "/ssh-gate", "");
    SwiftRuntimeInstaller installer(listener());
    JSONObject second = server;
    const JSONObject info{{"srv-a.example", JSONValue(server)}, {"srv-b.example", JSONValue(second)}};
    EXPECT_EQ(installer.installRuntimeLibs(info, "3.1"),
              (std::vector<std::string>{"srv-a.example", "srv-b.example"}));
    EXPECT_TRUE(installer.isInstalling("srv-a.example"));
    // A second start for a server with a running job returns no address and reports the refusal as
    // a status of that server.
    EXPECT_TRUE(installer.installRuntimeLibs(JSONObject{{"srv-a.example", JSONValue(server)}}, "3.1").empty());
    TestSupport::drainMainQueue();
    // The refusal is the busy server's latest status, since its own job's next statuses are held
    // back by the gate.
    EXPECT_EQ(texts("srv-a.example").back(), "An installation is already running on this server.");
    ::unlink((home.path() + "/ssh-gate").c_str());
    ASSERT_TRUE(TestSupport::drainMainQueueUntil(
        [&] { return !installer.isInstalling("srv-a.example") && !installer.isInstalling("srv-b.example"); },
        std::chrono::seconds(240)));
    TestSupport::drainMainQueue();
    EXPECT_EQ(texts("srv-a.example").back(), completedVerified);
    EXPECT_EQ(texts("srv-b.example").back(), completedVerified);
    // 18 runs: nine for each started server, none for the refused start.
    EXPECT_EQ(sshCalls().size(), 18u);
    // Once ended, the server may be started again.
    EXPECT_EQ(installer.installRuntimeLibs(JSONObject{{"srv-a.example", JSONValue(server)}}, "3.1").size(), 1u);
    // Once both jobs ended, the same server starts again and completes.
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return !installer.isInstalling("srv-a.example"); },
                                                 std::chrono::seconds(240)));
    TestSupport::drainMainQueue();
    EXPECT_EQ(texts("srv-a.example").back(), completedVerified);
}

} // namespace
