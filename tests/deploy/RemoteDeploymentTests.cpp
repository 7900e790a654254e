// The remote deployment against recording ssh and scp stand-ins: every
// argument list of every step for the three variants, the failure policy
// (a stand-in failing at one step), the refusals of unsafe values, and the
// pure checks (names, version comparison, EC2 fan-out rules).
#include "deploy/DeployerOfProjects.h"
#include "deploy/DeploymentFacts.h"
#include "deploy/RemoteDeployment.h"
#include "deploy/ServerFolder.h"
#include "tasks/ShellCommand.h"

#include "DeployTestSupport.h"
#include "support/TestSupport.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace Tarvelo;
using namespace DeployTesting;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
namespace RD = Tarvelo::RemoteDeployment;

// ---- pure checks --------------------------------------------------------------

struct CheckCase {
    // One predicate case: a label for the trace, the check under test, its input and the answer it
    // must give.
    const char* what;
    bool (*check)(const std::string&);
    std::string text;
    bool expected;
};

TEST(RemoteDeploymentChecksTest, AcceptsOnlySafeNamesHostsPortsAndExecutables) {
    const std::vector<CheckCase> cases = {
        {"project", RD::isValidProjectName, "my_app-2.0", true},
        {"project", RD::isValidProjectName, "app;rm -rf /", false},
        {"project", RD::isValidProjectName, "$(id)", false},
        {"project", RD::isValidProjectName, "-app", false},
        {"project", RD::isValidProjectName, "App", false},
        {"project", RD::isValidProjectName, "", false},
        {"user", RD::isValidUserName, "ubuntu", true},
        {"user", RD::isValidUserName, "_svc-1", true},
        {"user", RD::isValidUserName, "root;id", false},
        {"user", RD::isValidUserName, "1abc", false},
        {"user", RD::isValidUserName, "-oProxyCommand=x", false},
        {"host", RD::isValidHost, "example.com", true},
        {"host", RD::isValidHost, "203.0.113.5", true},
        {"host", RD::isValidHost, "::1", true},
        {"host", RD::isValidHost, "-oProxyCommand=sh", false},
        {"host", RD::isValidHost, "host name", false},
        {"host", RD::isValidHost, "a..b", false},
        {"host", RD::isValidHost, "999.1.1.1", false},
        {"host", RD::isValidHost, "host;id", false},
        {"host", RD::isValidHost, "example.com.", true},
        {"host", RD::isValidHost, "", false},
        // An IPv6 address is taken as inet_pton reads it; colons that make
        // no address (scp would read "aa" as the host) and brackets are not.
        {"host", RD::isValidHost, "fe80::1", true},
        {"host", RD::isValidHost, "2001:db8::10:1", true},
        {"host", RD::isValidHost, "[fe80::1]", false},
        {"host", RD::isValidHost, "aa:bb:cc", false},
        {"host", RD::isValidHost, "1::2::3", false},
        {"host", RD::isValidHost, "fe80::1:", false},
        {"host", RD::isValidHost, std::string(100000, 'a'), false},
        {"host", RD::isValidHost, std::string(100000, ':'), false},
        {"host", RD::isValidHost, std::string("example.com\0x", 13), false},
        {"host", RD::isValidHost, std::string("::1\0", 4), false},
        {"port", RD::isValidPort, "22", true},
        {"port", RD::isValidPort, "65535", true},
        {"port", RD::isValidPort, "0", false},
        {"port", RD::isValidPort, "65536", false},
        {"port", RD::isValidPort, "+22", false},
        {"port", RD::isValidPort, "22 ", false},
        {"executable", RD::isValidExecutableName, "Server+1.x_y-z", true},
        {"executable", RD::isValidExecutableName, "My App", false},
        {"executable", RD::isValidExecutableName, "..", false},
        {"executable", RD::isValidExecutableName, "a/b", false},
        {"executable", RD::isValidExecutableName, "host:path", false},
    };
    // The trace names both the check and the exact text, so a failing row can be found among
    // same-named checks.
    for (const CheckCase& row : cases) {
        SCOPED_TRACE(std::string(row.what) + " \"" + row.text + "\"");
        EXPECT_EQ(row.check(row.text), row.expected);
    }
}

// The detached form, run by the shells a server may give a login (dash as
// "sh", and bash): the command's output, error output and status come back;
// a command whose shell is stopped on the server fails the step at once
// instead of waiting for a status that never comes; no log stays behind.
TEST(RemoteDeploymentDetachedTest, FollowsTheCommandToItsEndOrItsStop) {
    // status is the exit status of the whole run; err only has to appear somewhere in the error
    // output.
    struct Row {
        const char* name;
        std::string command;
        int status;
        std::string out;
        std::string err;  // in the error output
    };
    // In the third row, "kill -KILL $$" kills the shell running the command before "sleep 30". The
    // detached form must then end with status 1 and its sentence, instead of waiting.
    const Row rows[] = {
        {"succeeds", "echo configured; echo note >&2", 0, "configured\n", "note\n"},
        {"fails with its status", "echo half; echo 'dpkg: error' >&2; exit 3", 3, "half\n", "dpkg: error\n"},
        {"its shell is killed", "echo started; kill -KILL $$; sleep 30", 1, "started\n",
         "The step was stopped on the server before it ended.\n"},
    };
    // The folder doubles as TMPDIR, so any log the detached form writes lands here, where the
    // listing below can see it.
    TestSupport::TemporaryFolder folder{"tarvelo-detached"};
    for (const char* shell : {"sh", "bash"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(shell) + ": " + row.name);
            // Each row writes a fresh script, so nothing carries over between rows or shells.
            TestSupport::writeFile(folder.file("step"), RD::detachedCommand(row.command));
            const std::string out = folder.file("out"), err = folder.file("err");
            // The watchdog: a follower that waits for ever ends with 124.
            const int status = std::system(("cd / && TMPDIR='" + folder.path() + "' timeout 20 " + shell + " '" +
                                            folder.file("step") + "' >'" + out + "' 2>'" + err + "'")
                                               .c_str());
            // A run killed by a signal has no exit status to compare, so that case is a hard
            // failure.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), row.status) << TestSupport::readFile(err);
            EXPECT_EQ(TestSupport::readFile(out), row.out);
            // (bash adds its own notice of a killed job.)
            EXPECT_NE(TestSupport::readFile(err).find(row.err), std::string::npos) << TestSupport::readFile(err);
            // Nothing but the test's own files, whatever its name.
            std::set<std::string> entries;
            // Any entry other than the three files the test made means the detached form left
            // something behind.
            for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
                entries.insert(entry.path().filename().string());
            EXPECT_EQ(entries, (std::set<std::string>{"step", "out", "err"}));
        }
    }
}

// The look and the claim of the deployed folder, run by the shells a server
// may give a login (as root already: no "sudo"): the look changes nothing;
// the claim makes and marks a missing folder, keeps its own, takes only a
// folder carrying an accepted mark (a folder marked by another run since
// the look is refused, as is a link at the mark unless accepted, and a mark
// that is not a file whatever is accepted), and refuses with the look's
// answer and its status. A taken folder loses group and other write, its
// mark is a fresh 0644 file (a link there is replaced, never written
// through), and a folder whose parent others may write is refused.
TEST(RemoteDeploymentFolderTest, TheClaimChecksTheMarkOnTheServerWhereItWritesIt) {
    // Two fixed marks: own is the mark this claim writes, and other stands for a folder marked by
    // another run.
    const std::string own = "5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b";
    const std::string other = "0d6f3a52-1111-4222-8333-944455556666";
    // place prepares the folder before the look. accepted lists the look answers the claim may
    // take over. markAfter is the mark file's content after the claim, "" for none.
    struct Row {
        const char* name;
        std::function<void(const std::string& folder, const std::string& outside)> place;
        std::vector<std::string> accepted;
        std::string look;     // the look's first answer line ("" not checked)
        int status;           // of the claim
        const char* refused;  // in the claim's error output when refused
        std::string markAfter;
    };
    // Builds a row's setup: a folder with an App file and a mark file holding the given mark and a
    // newline.
    auto marked = [](const std::string& mark) {
        return [mark](const std::string& folder, const std::string&) {
            TestSupport::writeFile(folder + "/App", "app");
            TestSupport::writeFile(folder + "/.tarvelo-deployment", mark + "\n");
        };
    };
    // The mark is a symlink to a 0600 file outside the folder that holds this run's own mark. The
    // later check that this file stays unchanged shows nothing is written through the link.
    auto linked = [&](const std::string& folder, const std::string& outside) {
        TestSupport::writeFile(outside, own + "\n", 0600);
        TestSupport::writeFile(folder + "/App", "app");
        ASSERT_EQ(::symlink(outside.c_str(), (folder + "/.tarvelo-deployment").c_str()), 0);
    };
    // A directory sits at the mark's path; its notes.txt must survive every claim.
    auto aFolderAtTheMark = [](const std::string& folder, const std::string&) {
        TestSupport::writeFile(folder + "/.tarvelo-deployment/notes.txt", "notes");
    };
    // In accepted, "" takes a folder without a mark, "(a link)" takes a link at the mark, and a
    // mark string takes the folder carrying that mark. Refused rows expect status 87 and must
    // leave the mark as the look found it.
    const std::vector<Row> rows = {
        {"absent", [](const std::string&, const std::string&) {}, {}, "tarvelo-folder:absent", 0, nullptr, own + "\n"},
        {"its own", marked(own), {}, "tarvelo-folder:mark=" + own, 0, nullptr, own + "\n"},
        {"its own, in a folder its group may write",
         [&](const std::string& folder, const std::string& outside) {
             // The folder is made 0777 after marking. A successful claim must still take it and
             // end with no group or other write.
             marked(own)(folder, outside);
             ::chmod(folder.c_str(), 0777);
         },
         {}, "tarvelo-folder:mark=" + own, 0, nullptr, own + "\n"},
        {"another's, not accepted", marked(other), {}, "tarvelo-folder:mark=" + other, 87, "tarvelo-folder:mark=", other + "\n"},
        {"another's, accepted", marked(other), {other}, "", 0, nullptr, own + "\n"},
        {"another's, a third accepted", marked(other), {"3c1f0000-0000-4000-8000-000000000003"}, "", 87,
         "tarvelo-folder:mark=", other + "\n"},
        {"without a mark, not accepted",
         [](const std::string& folder, const std::string&) { TestSupport::writeFile(folder + "/App", "app"); }, {},
         "tarvelo-folder:unmarked", 87, "tarvelo-folder:unmarked", ""},
        {"without a mark, accepted",
         [](const std::string& folder, const std::string&) { TestSupport::writeFile(folder + "/App", "app"); }, {""},
         "tarvelo-folder:unmarked", 0, nullptr, own + "\n"},
        {"a file at the folder's path",
         [](const std::string& folder, const std::string&) { TestSupport::writeFile(folder, "mine"); }, {""},
         "tarvelo-folder:notfolder", 87, "tarvelo-folder:notfolder", ""},
        {"in a parent that others may write",
         [&](const std::string& folder, const std::string& outside) {
             // The parent becomes 01777, writable by others. The claim is refused even though the
             // mark is the run's own, and the mark is left in place.
             marked(own)(folder, outside);
             ::chmod(folder.substr(0, folder.rfind('/')).c_str(), 01777);
         },
         {}, "tarvelo-folder:openparent", 87, "tarvelo-folder:openparent", own + "\n"},
        {"a link at the mark", linked, {}, "tarvelo-folder:mark=(a link)", 87, "tarvelo-folder:mark=(a link)", ""},
        {"a link at the mark, accepted", linked, {"(a link)"}, "tarvelo-folder:mark=(a link)", 0, nullptr, own + "\n"},
        // Neither is read (a FIFO would hold the look until its step's
        // limit) nor replaced, even when the text an earlier version showed
        // for them is accepted.
        {"a folder at the mark", aFolderAtTheMark, {}, "tarvelo-folder:marknotfile", 87,
         "tarvelo-folder:marknotfile", ""},
        {"a folder at the mark, its earlier text accepted", aFolderAtTheMark, {"(not a file)", ""},
         "tarvelo-folder:marknotfile", 87, "tarvelo-folder:marknotfile", ""},
        {"a FIFO at the mark",
         [](const std::string& folder, const std::string&) {
             // Only the folder is made; the FIFO at the mark is never opened for reading by the
             // test.
             std::filesystem::create_directories(folder);
             ASSERT_EQ(::mkfifo((folder + "/.tarvelo-deployment").c_str(), 0644), 0);
         },
         {}, "tarvelo-folder:marknotfile", 87, "tarvelo-folder:marknotfile", ""},
    };
    for (const char* shell : {"sh", "bash"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(shell) + ": " + row.name);
            // A fresh scratch folder per row and shell, so one row's leftovers never feed the
            // next.
            TestSupport::TemporaryFolder scratch{"tarvelo-claim"};
            const std::string folder = scratch.file("srv/deployed/app");
            const std::string outside = scratch.file("outside");
            ::mkdir(scratch.file("srv").c_str(), 0755);
            ::mkdir(scratch.file("srv/deployed").c_str(), 0755);
            row.place(folder, outside);
            // The state before the claim, compared after a refusal. folderBefore is false for the
            // absent row, where there is nothing to compare.
            struct stat before {};
            const bool folderBefore = ::lstat(folder.c_str(), &before) == 0;
            const std::string out = scratch.file("out"), err = scratch.file("err");
            // Runs one command text as a script with the row's shell. It records an abnormal end
            // as a failure and returns the exit status.
            auto runRemote = [&](const std::string& command) {
                TestSupport::writeFile(scratch.file("step"), command);
                const int status = std::system(("cd / && timeout 20 " + std::string(shell) + " '" + scratch.file("step") +
                                                "' >'" + out + "' 2>'" + err + "'")
                                                   .c_str());
                EXPECT_TRUE(WIFEXITED(status));
                return WEXITSTATUS(status);
            };
            // The look must exit 0 in every state; its answer, not its status, carries the state.
            EXPECT_EQ(runRemote(ServerFolder::lookCommand(folder, "")), 0) << TestSupport::readFile(err);
            const std::optional<ServerFolder::Look> look = ServerFolder::lookFrom(TestSupport::readFile(out));
            ASSERT_TRUE(look.has_value()) << TestSupport::readFile(out);
            if (!row.look.empty()) {
                EXPECT_EQ(splitLines(TestSupport::readFile(out)).at(0), row.look);
            }
            // These three states describe an existing mark path, and their look must carry a
            // nonzero time.
            if (look->state == ServerFolder::Look::State::marked || look->state == ServerFolder::Look::State::unmarked ||
                look->state == ServerFolder::Look::State::markNotFile) {
                EXPECT_NE(look->time, 0);
            }

            // The claim is passed the run's own mark and the row's accepted answers, with empty
            // values for the last two arguments.
            EXPECT_EQ(runRemote(ServerFolder::claimCommand(folder, own, row.accepted, "", "")), row.status)
                << TestSupport::readFile(err);
            // A refusal must name the refused state on the error output, and refusedClaimFrom must
            // read back the same state as the look.
            if (row.refused) {
                EXPECT_NE(TestSupport::readFile(err).find(row.refused), std::string::npos) << TestSupport::readFile(err);
                const std::optional<ServerFolder::Look> refused = ServerFolder::refusedClaimFrom(TestSupport::readFile(err));
                ASSERT_TRUE(refused.has_value());
                EXPECT_EQ(refused->state, look->state);
            }
            // lstat rather than stat, so a link at the mark is seen as a link and not as its
            // target.
            struct stat mark {};
            const bool hasMark = ::lstat((folder + "/.tarvelo-deployment").c_str(), &mark) == 0;
            // A link may remain only when the claim failed; a taken folder's link has to be
            // replaced.
            if (hasMark && S_ISLNK(mark.st_mode)) {
                EXPECT_NE(row.status, 0) << "a taken folder's link is replaced";
            } else if (hasMark && !S_ISREG(mark.st_mode)) {
                EXPECT_EQ(row.markAfter, "") << "a folder or FIFO at the mark is left as it stands";
            } else {
                // A regular or missing mark: its content must equal markAfter, and a missing mark
                // counts as "".
                EXPECT_EQ(hasMark ? TestSupport::readFile(folder + "/.tarvelo-deployment") : "", row.markAfter);
            }
            // The link's file is never written.
            if (TarveloLib::File(outside).exists()) {
                EXPECT_EQ(TestSupport::readFile(outside), own + "\n");
            }
            // On success the mark is the fresh regular file from the lstat above, and must be
            // exactly 0644.
            struct stat after {};
            if (row.status == 0) {
                EXPECT_EQ(mark.st_mode & 07777, 0644u);
                ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
                EXPECT_EQ(after.st_mode & 022, 0u) << "a taken folder loses group and other write";
            } else if (folderBefore) {
                ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
                EXPECT_EQ(after.st_mode, before.st_mode) << "a refused claim changes nothing";
            }
            // Names beginning ".tarvelo-deployment." would be the claim's own leftovers; none may
            // remain in either outcome.
            std::vector<std::string> left;
            if (std::filesystem::is_directory(folder))
                for (const auto& entry : std::filesystem::directory_iterator(folder))
                    if (entry.path().filename().string().rfind(".tarvelo-deployment.", 0) == 0)
                        left.push_back(entry.path().filename().string());
            EXPECT_TRUE(left.empty()) << left.front();
            // A folder at the mark is left as it stands, down to its content.
            if (std::filesystem::is_directory(folder + "/.tarvelo-deployment")) {
                EXPECT_EQ(TestSupport::readFile(folder + "/.tarvelo-deployment/notes.txt"), "notes");
            }
        }
    }
}

// A claim that makes or takes the folder but cannot give it to the login
// account (an account or group the server does not know) fails, and leaves
// the folder carrying the deployment's mark, writable by no other account:
// the next run takes it as its own rather than asking about a folder
// without a mark.
TEST(RemoteDeploymentFolderTest, AClaimThatCannotGiveTheFolderAwayLeavesItMarked) {
    const std::string own = "5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b";
    // Runs once for an absent folder and once for an existing folder without a mark, which "" in
    // accepted lets the claim take.
    for (const bool existing : {false, true}) {
        SCOPED_TRACE(existing ? "a folder without a mark, accepted" : "an absent folder");
        TestSupport::TemporaryFolder scratch{"tarvelo-claim"};
        const std::string folder = scratch.file("srv/deployed/app");
        ::mkdir(scratch.file("srv").c_str(), 0755);
        ::mkdir(scratch.file("srv/deployed").c_str(), 0755);
        if (existing)
            TestSupport::writeFile(folder + "/App", "app");
        // The account and group given to the claim exist nowhere, so the step that hands the
        // folder over has to fail.
        TestSupport::writeFile(scratch.file("step"),
                               ServerFolder::claimCommand(folder, own, {""}, "tarvelo-no-such-account:tarvelo-no-such-group",
                                                          ""));
        const int status = std::system(
            ("cd / && timeout 20 sh '" + scratch.file("step") + "' >/dev/null 2>'" + scratch.file("err") + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status));
        // The claim must fail, but not with the refusal status: it got past the checks and failed
        // only at the hand-over.
        EXPECT_NE(WEXITSTATUS(status), 0) << "the folder could not be given to the account";
        EXPECT_NE(WEXITSTATUS(status), ServerFolder::claimRefusedStatus) << TestSupport::readFile(scratch.file("err"));
        // The mark was written before the failed hand-over, so the next run sees the folder as its
        // own.
        EXPECT_EQ(TestSupport::readFile(folder + "/.tarvelo-deployment"), own + "\n");
        struct stat info {};
        ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 022, 0u) << "no group or other write";
    }
}

// The copies root runs or reads reach the deployed folder through the
// upload folder: each loses group and other write there and replaces its
// namesake by a rename, so a descriptor another account opened on the old
// file while it was writable never writes into the new one.
TEST(RemoteDeploymentFolderTest, CopiesArePlacedWithoutGroupWriteAsNewFiles) {
    for (const char* shell : {"sh", "bash"}) {
        SCOPED_TRACE(shell);
        TestSupport::TemporaryFolder scratch{"tarvelo-place"};
        const std::string folder = scratch.file("app");
        const std::string upload = folder + "/.tarvelo-upload";
        // As an earlier copy left it, writable by its group, and held open.
        TestSupport::writeFile(folder + "/App", "old", 0775);
        TestSupport::writeFile(upload + "/App", "new", 0775);
        TestSupport::writeFile(upload + "/lib x.so", "library", 0666);
        ::chmod(upload.c_str(), 0700);
        // A descriptor opened on the old App before the copies are placed.
        const int held = ::open((folder + "/App").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        // The trailing rmdir succeeds only if the place step moved every named file out of the
        // upload folder.
        TestSupport::writeFile(scratch.file("step"), RD::placeUploadedCommand(upload, {"App", "lib x.so"}, "go-w") +
                                                         " && rmdir -- '" + upload + "'");
        EXPECT_EQ(std::system(("cd / && " + std::string(shell) + " '" + scratch.file("step") + "'").c_str()), 0);
        // Writing through the old descriptor succeeds, because it still points at the old file.
        // App still reading "new" shows that the name was replaced by a rename and the new file
        // was not written into.
        EXPECT_EQ(::write(held, "evil", 4), 4);
        ::close(held);
        EXPECT_EQ(TestSupport::readFile(folder + "/App"), "new");
        EXPECT_EQ(TestSupport::readFile(folder + "/lib x.so"), "library");
        // "go-w" takes group and other write away: 0775 becomes 0755 and 0666 becomes 0644.
        for (const auto& [name, mode] : {std::pair<const char*, unsigned>{"App", 0755}, {"lib x.so", 0644}}) {
            struct stat info {};
            ASSERT_EQ(::lstat((folder + "/" + name).c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, mode) << name;
        }
        EXPECT_FALSE(std::filesystem::exists(upload));
    }
}

TEST(RemoteDeploymentChecksTest, SshTargetAndScpDestinationNameTheSameHost) {
    struct Row {
        const char* host;
        const char* refusal;  // nullptr: accepted
        const char* login;
        const char* destination;
    };
    // The ssh login keeps an IPv6 address bare, while the scp destination brackets it so its
    // colons are not read as the path separator. IPv4 addresses and names are left as they are in
    // both.
    const Row rows[] = {
        {"fe80::1", nullptr, "ubuntu@fe80::1", "ubuntu@[fe80::1]:/srv/app/"},
        {"::ffff:192.0.2.1", nullptr, "ubuntu@::ffff:192.0.2.1", "ubuntu@[::ffff:192.0.2.1]:/srv/app/"},
        {"203.0.113.5", nullptr, "ubuntu@203.0.113.5", "ubuntu@203.0.113.5:/srv/app/"},
        {"server.example.com", nullptr, "ubuntu@server.example.com", "ubuntu@server.example.com:/srv/app/"},
        {"[fe80::1]", "The server address \"[fe80::1]\" is not a host name or IP address.", "", ""},
        {"aa:bb:cc", "The server address \"aa:bb:cc\" is not a host name or IP address.", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.host);
        // Only the host changes between rows; the variant is ubuntu and the login user is
        // "ubuntu".
        RD::Target target{RD::Variant::ubuntu, row.host, "ubuntu", "", "", ""};
        if (row.refusal) {
            try {
                // checkTarget reports a refusal by throwing, and the row compares the exception's
                // whole sentence.
                RD::checkTarget(target);
                ADD_FAILURE() << "accepted";
            } catch (const std::exception& refused) {
                EXPECT_EQ(std::string(refused.what()), row.refusal);
            }
            continue;
        }
        EXPECT_NO_THROW(RD::checkTarget(target));
        // The login is second to last because the command, here "true", is the last argument.
        const std::vector<std::string> ssh = RD::sshArguments(target, "true");
        ASSERT_GE(ssh.size(), 2u);
        EXPECT_EQ(ssh[ssh.size() - 2], row.login);
        const std::vector<std::string> scp = RD::scpArguments(target, {"./App"}, RD::scpDestination(target, "/srv/app/"));
        EXPECT_EQ(scp.back(), row.destination);
    }
    // A long address is refused with its value cut.
    RD::Target huge{RD::Variant::ubuntu, std::string(100000, 'a'), "ubuntu", "", "", ""};
    try {
        RD::checkTarget(huge);
        ADD_FAILURE() << "accepted";
    } catch (const std::exception& refused) {
        EXPECT_LT(std::string(refused.what()).size(), 1000u);
    }
}

// found is the version read from the output, "" when the output names none.
struct VersionCase {
    const char* output;
    const char* toolChain;
    bool expected;
    const char* found;
};

// The toolchain's components must equal the leading components of the server's version, compared
// as numbers. "4.0" matches "4.0.3". "4.1" does not match "4.10.0", since 10 is not 1. "4.2.1"
// does not match "4.2", since the server lacks the third component.
TEST(RemoteDeploymentChecksTest, ComparesTheWholeSwiftVersionByComponents) {
    const std::vector<VersionCase> cases = {
        {"Swift version 4.2.1 (swift-4.2.1-RELEASE)\nTarget: x86_64-unknown-linux-gnu\n", "4.2.1", true, "4.2.1"},
        {"Swift version 4.1 (swift-4.1-RELEASE)\n", "4.2.1", false, "4.1"},
        {"Swift version 4.0.3 (swift-4.0.3-RELEASE)\n", "4.0", true, "4.0.3"},
        {"Swift version 4.10.0\n", "4.1", false, "4.10.0"},
        {"Swift version 3.1.1 (swift-3.1.1-RELEASE)\n", "3.1", true, "3.1.1"},
        {"Swift version 4.2\n", "4.2.1", false, "4.2"},
        {"", "4.2.1", false, ""},
        {"Target: x86_64\n", "4.2.1", false, ""},
    };
    for (const VersionCase& row : cases) {
        SCOPED_TRACE(std::string(row.output) + " / " + row.toolChain);
        std::string found;
        // found is filled even when the versions do not match, so a refusal can name the server's
        // version.
        EXPECT_EQ(RD::swiftVersionMatches(row.output, row.toolChain, &found), row.expected);
        EXPECT_EQ(found, row.found);
    }
}

TEST(RemoteDeploymentChecksTest, AptFlushNeverRemovesLockFilesAndWaitsWithALimit) {
    // The first argument puts "sudo" before each step, and 42 is the wait limit, which appears in
    // the command as "-ge 42".
    const std::string command = RD::aptFlushCommand(true, 42);
    EXPECT_EQ(command.find("rm -f /var/lib/dpkg/lock"), std::string::npos);
    EXPECT_NE(command.find("! -name lock"), std::string::npos);
    EXPECT_NE(command.find("sudo fuser"), std::string::npos);
    EXPECT_NE(command.find("-ge 42"), std::string::npos);
    // An interrupted dpkg run is completed before anything else uses it.
    EXPECT_NE(command.find(RD::completeInterruptedDpkg("sudo ") + " && sudo find "), std::string::npos);
    EXPECT_EQ(RD::aptFlushCommand(false, 1).find("sudo"), std::string::npos);
}

// The wait for a busy package manager is never silent: a line when it starts
// and every 30 seconds, naming the process that holds the locks. A fake
// holder (fuser and ps stand-ins) and a fake clock (a sleep that returns at
// once) run the real command text in bash.
TEST(RemoteDeploymentChecksTest, AptLockWaitSaysWhoHoldsTheLocks) {
    TestSupport::TemporaryFolder bin("apt-wait");
    // fuser: the holder keeps the locks for `busy` calls; ps names it.
    auto tool = [&](const std::string& name, const std::string& body) {
        TestSupport::writeFile(bin.file(name), "#!/bin/bash\n" + body, 0755);
    };
    // sleep returns at once, so the wait's seconds pass instantly. In the rows, each fuser call
    // stands for one second of the wait.
    tool("sleep", "exit 0\n");
    // The real one would complete this machine's own interrupted dpkg runs.
    tool("dpkg", "[ \"$*\" = '--configure -a' ] && exit 0\nexit 1\n");
    // ps names pid 812 only; pid 900 gets no name and is shown as "a process (pid 900)".
    tool("ps", "[ \"$4\" = 812 ] && echo apt-get && exit 0\nexit 1\n");
    struct Row {
        const char* name;
        int busy;  // fuser calls that find a holder
        int limit;
        std::vector<std::string> lines;
        bool fails;
    };
    // 66 busy calls give the start notice and the notices at 30 and 60 seconds, then the locks
    // come free. With a limit of 40, only the 30-second notice fits before the wait gives up and
    // fails.
    const std::vector<Row> rows = {
        {"free at once", 0, 600, {}, false},
        {"busy for 65 seconds", 66, 600,
         {"Waiting for apt-get (pid 812), a process (pid 900) to release the package manager's locks (up to 600 "
          "seconds)...",
          "Still waiting for apt-get (pid 812), a process (pid 900) after 30 seconds...",
          "Still waiting for apt-get (pid 812), a process (pid 900) after 60 seconds..."},
         false},
        {"busy past the limit", 1000, 40,
         {"Waiting for apt-get (pid 812), a process (pid 900) to release the package manager's locks (up to 40 "
          "seconds)...",
          "Still waiting for apt-get (pid 812), a process (pid 900) after 30 seconds..."},
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The call counter starts at zero for each row.
        const std::string counter = bin.file("fuser.count");
        TestSupport::writeFile(counter, "0");
        // Pids as fuser prints them: the same holder for several locks, with
        // its access letter.
        tool("fuser", "n=$(cat '" + counter + "'); echo $((n + 1)) > '" + counter + "'\n[ \"$n\" -lt " +
                          std::to_string(row.busy) + " ] || exit 1\necho ' 812F 812 900'\nexit 0\n");
        TestSupport::TemporaryFolder lists("apt-lists");
        std::string command = RD::aptFlushCommand(false, row.limit);
        const std::string listsFolder = "/var/lib/apt/lists";
        // Only the lists folder after the first "find " is replaced, so that find works on an
        // empty scratch folder instead of the machine's own.
        command.replace(command.find(listsFolder, command.find("find ")), listsFolder.size(), lists.path());
        std::string output, error;
        int status = 0;
        try {
            // Output reaches the callback piece by piece, and a nonzero end is thrown as a
            // TarveloError carrying the status and message.
            ShellCommand::run("/bin/bash", {"-c", "PATH='" + bin.path() + "':$PATH; " + command}, {}, true, false,
                              std::nullopt, [&](const std::string& piece) { output += piece; });
        } catch (const TarveloLib::TarveloError& failure) {
            status = failure.code();
            error = failure.message();
        }
        // Blank lines are dropped, so only the notices are compared.
        std::vector<std::string> lines;
        for (const std::string& line : TestSupport::splitLines(output))
            if (!line.empty())
                lines.push_back(line);
        EXPECT_EQ(lines, row.lines);
        EXPECT_EQ(status != 0, row.fails) << error;
        if (row.fails) {
            // The failure names the limit and every holder, in the same words as the notices.
            EXPECT_NE(error.find("still running after " + std::to_string(row.limit) +
                                 " seconds (apt-get (pid 812), a process (pid 900))"),
                      std::string::npos)
                << error;
        }
    }
}

// The guard of every command on the service, run in bash against a
// systemctl stand-in that answers "show -p FragmentPath" from a file: the
// command runs only for a unit the server does not have or whose unit file
// resolves to the application's copy; for any other unit nothing runs and
// the unit's file comes back on standard error with the refusal's status.
TEST(RemoteDeploymentUnitTest, CommandsRunOnlyOnTheApplicationsOwnUnit) {
    TestSupport::TestHome home;  // the runner's login shells read only its start-up files
    TestSupport::TemporaryFolder f("own-unit");
    TestSupport::writeFile(f.file("bin/systemctl"),
                           "#!/bin/bash\nif [ \"$1\" = show ]; then\n"
                           "  [ \"$*\" = 'show -p FragmentPath app.service' ] || exit 9\n"
                           "  [ -f '" + f.file("show-fails") + "' ] && { echo 'Failed to connect to bus' >&2; exit 1; }\n"
                           "  cat '" + f.file("fragment") + "'; exit 0\nfi\necho \"$*\" >> '" + f.file("ran") + "'\n",
                           0755);
    const std::string ours = f.file("deployed/app/app.service");
    TestSupport::writeFile(ours, "[Unit]\n");
    // A unit file of the server's own, distinct from the deployed one.
    TestSupport::writeFile(f.file("lib/app.service"), "[Unit]\n");
    ::mkdir(f.file("etc").c_str(), 0755);
    // enabled.service resolves to the deployed unit. masked.service resolves to /dev/null. via
    // reaches the deployed folder through a link.
    ASSERT_EQ(::symlink(ours.c_str(), f.file("etc/enabled.service").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/null", f.file("etc/masked.service").c_str()), 0);
    ASSERT_EQ(::symlink(f.file("deployed").c_str(), f.file("via").c_str()), 0);
    // A name with quotes and blanks, to show that the refused file comes back intact on standard
    // error.
    TestSupport::writeFile(f.file("etc/it's an admin's.service"), "[Unit]\n");
    // unitFile "" means the deployed copy. status and refusedFile default to a command that runs.
    struct Row {
        const char* name;
        std::string fragment;  // what "systemctl show" answers; none: it fails
        std::string unitFile = "";  // the application's unit file ("" : ours)
        int status = 0;
        std::string refusedFile = "";
    };
    // An empty FragmentPath means the server has no such unit, so the command runs. An empty
    // fragment field instead makes "show" fail, which ends with status 1, runs nothing and names
    // no file.
    const std::vector<Row> rows = {
        {"not on the server", "FragmentPath=\n"},
        {"enabled from the deployed folder", "FragmentPath=" + f.file("etc/enabled.service") + "\n"},
        {"its file is the deployed one", "FragmentPath=" + ours + "\n"},
        {"the deployed folder reached through a link", "FragmentPath=" + f.file("etc/enabled.service") + "\n",
         f.file("via/app/app.service")},
        {"the server's own", "FragmentPath=" + f.file("lib/app.service") + "\n", "", RD::foreignUnitStatus,
         f.file("lib/app.service")},
        {"masked", "FragmentPath=" + f.file("etc/masked.service") + "\n", "", RD::foreignUnitStatus,
         f.file("etc/masked.service")},
        {"a unit file with quotes and blanks", "FragmentPath=" + f.file("etc/it's an admin's.service") + "\n", "",
         RD::foreignUnitStatus, f.file("etc/it's an admin's.service")},
        {"systemd cannot be asked", "", "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink(f.file("ran").c_str());
        ::unlink(f.file("show-fails").c_str());
        if (row.fragment.empty())
            TestSupport::writeFile(f.file("show-fails"), "");
        else
            TestSupport::writeFile(f.file("fragment"), row.fragment);
        // The guard compares what systemd resolves for the unit with the given unit file, and runs
        // the stop only when they match.
        const std::string command = RD::ownUnitCommand("app.service", row.unitFile.empty() ? ours : row.unitFile,
                                                       "systemctl stop 'app.service'");
        int status = 0;
        std::string error;
        try {
            ShellCommand::run("/bin/bash", {"-c", "PATH='" + f.file("bin") + "':$PATH; " + command});
        } catch (const TarveloLib::TarveloError& failure) {
            status = failure.code();
            error = failure.message();
        }
        EXPECT_EQ(status, row.status) << error;
        EXPECT_EQ(TestSupport::readFile(f.file("ran")), row.status == 0 ? "stop app.service\n" : "");
        // The refused file is read back from the error text; "" when no FragmentPath line is
        // there.
        EXPECT_EQ(RD::fragmentPathIn(error), row.refusedFile) << error;
    }
    // ssh's own lines before it do not hide the unit's file.
    EXPECT_EQ(RD::fragmentPathIn("Warning: Permanently added 'h' (ED25519) to the list of known hosts.\r\n"
                                 "FragmentPath=/lib/systemd/system/ssh.service\n"),
              "/lib/systemd/system/ssh.service");
    // The FragmentPath line must start a line, so text in the middle of a line yields "".
    EXPECT_EQ(RD::fragmentPathIn("no such line FragmentPath=/x\n"), "");
    EXPECT_EQ(RD::foreignUnitSentence("ssh.service", "203.0.113.5", "/lib/systemd/system/ssh.service"),
              "The server 203.0.113.5 already has a service ssh.service that this application did not install (its "
              "unit file is /lib/systemd/system/ssh.service), so nothing was stopped or changed. Give the project a "
              "name that no service on the server has.");
}

// ---- against stand-ins ----------------------------------------------------------

// ssh and scp stand-ins: each call appends one line to $HOME/calls.log:
// the tool, its working folder, then its arguments, separated by US (0x1f).
// A call whose arguments contain the text of $HOME/fail-on fails with
// status 3; "swift --version" prints $HOME/swift-version; a copy to ".../deps"
// keeps the script's text in $HOME/deps-copy; the look at the deployed
// folder answers that there is none. A call whose last argument contains the
// text of $HOME/flood-on writes its process group to $HOME/flood.group and
// then, as $HOME/flood-mode says, writes lines or one line without end (in
// bursts of 4 MB), or hangs.
const std::string recorderScript = R"SH(#!/bin/bash
tool="$(basename "$0")"
{ printf '%s\x1f%s' "$tool" "$PWD"; for a in "$@"; do printf '\x1f%s' "$a"; done; printf '\n'; } >> "$HOME/calls.log"
last="${@: -1}"
if [ -f "$HOME/flood-on" ] && [[ "$last" == *"$(cat "$HOME/flood-on")"* ]]; then
)SH" + TestSupport::recordingProcessGroup("$HOME/flood.group") + R"SH(  mode="$(cat "$HOME/flood-mode")"
  while :; do
    case "$mode" in
      lines) yes 'Swift version 4.2.1 (swift-4.2.1-RELEASE) and on' | head -c 4194304 ;;
      'one line') head -c 4194304 /dev/zero | tr '\0' x ;;
      hang) sleep 600 ;;
    esac
    sleep 0.05
  done
fi
if [ "$tool" = scp ] && [[ "$last" == */deps ]]; then cat "${@: -2:1}" > "$HOME/deps-copy"; fi
if [ -f "$HOME/fail-on" ]; then
  pattern="$(cat "$HOME/fail-on")"
  for a in "$@"; do
    if [[ "$a" == *"$pattern"* ]]; then echo "stand-in failure at $pattern" >&2; exit 3; fi
  done
fi
if [ "$tool" = ssh ] && [ "$last" = "swift --version" ]; then
  [ -f "$HOME/swift-version" ] || exit 127
  cat "$HOME/swift-version"
fi
if [ "$tool" = ssh ] && [[ "$last" == *tarvelo-folder:absent* ]]; then
  echo 'tarvelo-folder:absent'
fi
exit 0
)SH";

struct Call {
    std::string tool;
    std::string workingFolder;
    std::vector<std::string> arguments;
};

class RemoteDeploymentTest : public ::testing::Test {
public:
    void SetUp() override {
        // The same recorder script serves as both ssh and scp; it tells them apart by its own file
        // name.
        home.installScript("ssh", recorderScript);
        home.installScript("scp", recorderScript);
        // By default the server reports 4.2.1, which matches the toolchain the helpers pass.
        TestSupport::writeFile(home.path() + "/swift-version", "Swift version 4.2.1 (swift-4.2.1-RELEASE)\nTarget: x\n");
        root = folder.file("project");
        // The release build and webroot the deployment copies. App is executable like a real build
        // product.
        TestSupport::writeFile(root + "/.build_lin/release/App", "binary", 0755);
        TestSupport::writeFile(root + "/webroot/index.html", "<html/>");
        // testOwnerId is the mark the claims in the variant test expect.
        stored.info->set("stack-owner", JSONValue(testOwnerId));
    }

    // allFiles holds the library by full path and the executable by bare name. The dependency
    // script is optional, so rows can run without the "Updating dependencies…" step.
    JSONObject facts(bool withScript = true) const {
        JSONObject result;
        result.set("allFiles", JSONValue(JSONArray{JSONValue(root + "/.build_lin/release/libX.so"), JSONValue("App")}));
        result.set("libraries", JSONValue(JSONArray{JSONValue(root + "/.build_lin/release/libX.so")}));
        result.set("executables", JSONValue(JSONArray{JSONValue("App")}));
        result.set("projectName", JSONValue("app"));
        result.set("projectRoot", JSONValue(root));
        if (withScript)
            result.set("remotePreCommands", JSONValue("apt-get update -yq && apt-get install -y libz-dev\n"));
        return result;
    }

    // Each line of calls.log is split on 0x1f: the first field is the tool, the second the working
    // folder, and the rest are the arguments in order.
    std::vector<Call> calls() const {
        std::vector<Call> result;
        for (const std::string& line : splitLines(TestSupport::readFile(home.path() + "/calls.log"))) {
            std::vector<std::string> fields;
            size_t start = 0;
            while (true) {
                // When no separator remains, the rest of the line is the last field.
                size_t end = line.find('\x1f', start);
                fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
                if (end == std::string::npos)
                    break;
                start = end + 1;
            }
            result.push_back({fields[0], fields[1], std::vector<std::string>(fields.begin() + 2, fields.end())});
        }
        return result;
    }

    // Any later call whose arguments contain this text fails with status 3.
    void failOn(const std::string& text) const { TestSupport::writeFile(home.path() + "/fail-on", text); }

    // Nothing but the process's folder for the empty working folders of
    // commands without one of their own, itself empty.
    bool scratchEmpty() const {
        size_t entries = 0;
        TarveloLib::Dir(scratch.path()).forEachEntry([&](const std::string& name) {
            const std::string path = scratch.path() + "/" + name;
            if (name.rfind("QV-run-", 0) != 0 || !std::filesystem::is_empty(path))
                ++entries;
        });
        return entries == 0;
    }

    // Runs one deployment as a task; a thrown error ends it as the callers do.
    TaskRun deploy(const std::function<void(const std::string&, const std::string&)>& work) {
        return runTask("Remote Deploy Test", root, [work](const std::string& name, const std::string& prefix) {
            try {
                work(name, prefix);
            } catch (...) {
                failDeployment(std::current_exception(), name, prefix);
            }
        });
    }

    // Facts and settings are copied into the lambda, so the task does not depend on the caller's
    // objects.
    TaskRun ubuntu(const JSONObject& server, const std::optional<std::string>& toolChain = std::string("4.2.1"),
                   bool withScript = true) {
        const JSONObject givenFacts = facts(withScript);
        const StoredSettings settings = stored;
        return deploy([=](const std::string& name, const std::string& prefix) {
            RD::DeploymentRecord record = settings.record();
            RD::deployToServer("server.example.com", server, givenFacts, toolChain, record, name, prefix);
        });
    }
    // The instance object carries the address; the key comes from the deployment's info.
    TaskRun ec2(const JSONObject& instance) {
        DeploymentSnapshot deployment;
        deployment.name = "Prod";
        deployment.info.set("ssh-key-path", JSONValue(testKeyFile("ec2.pem")));
        JSONObject givenFacts = facts();
        const StoredSettings settings = stored;
        return deploy([=](const std::string& name, const std::string& prefix) {
            RD::DeploymentRecord record = settings.record();
            RD::deployToEC2Instance(instance, deployment, givenFacts, record, name, prefix);
        });
    }
    // Host and key are fixed; only the toolchain varies, for the unknown-toolchain refusal.
    TaskRun aliyun(const std::optional<std::string>& toolChain = std::string("4.2.1")) {
        const JSONObject givenFacts = facts();
        const StoredSettings settings = stored;
        return deploy([=](const std::string& name, const std::string& prefix) {
            RD::DeploymentRecord record = settings.record();
            RD::deployToAliyunInstance("198.51.100.7", testKeyFile("ali.pem"), givenFacts, toolChain, record, name,
                                       prefix);
        });
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TestHome home;
    TestSupport::TemporaryFolder folder;
    TestSupport::TemporaryFolder scratch{"tarvelo-scratch"};
    // Temporary files made during a deployment land in scratch, where scratchEmpty checks them.
    TestSupport::ScopedEnvironment temporaryVariable{"TMPDIR", scratch.path()};
    // Five seconds of apt lock wait, matching the limit used to build the expected flush commands.
    TestSupport::ScopedSetting aptWait{"deploy.apt.lock.wait.seconds", "5"};
    std::string root;
    StoredSettings stored;
};

// A null user or port leaves that field out; std::nullopt leaves the key out.
JSONObject ubuntuServer(const char* user = "deployer", const char* port = "2222",
                        std::optional<std::string> key = testKeyFile("id")) {
    JSONObject server;
    if (user)
        server.set("usr", JSONValue(user));
    if (port)
        server.set("port", JSONValue(port));
    if (key)
        server.set("key", JSONValue(*key));
    return server;
}

using Words = std::vector<std::string>;
// a is taken by value, so the caller's list is not changed.
Words join(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct VariantCase {
    const char* name;
    std::function<TaskRun(RemoteDeploymentTest&)> run;
    Words sshOptions;
    Words scpOptions;
    std::string login;
    // For scp, "<deps>" stands for the local script path, which the run chooses; the test takes it
    // from the recorded call.
    std::vector<std::pair<std::string, Words>> expected;  // tool, arguments after the options; "<deps>" = the script
    std::vector<std::string> expectedLines;
};

TEST_F(RemoteDeploymentTest, EveryVariantRunsItsStepsWithQuotedValuesInTheReleaseFolder) {
    // The deployed folder for the project "app".
    const std::string D = "/tarvelo-deployed/app";
    // Built with the fixture's 5-second limit, so they match the commands the run produces.
    const std::string flushSudo = RD::aptFlushCommand(true, 5);
    const std::string flushRoot = RD::aptFlushCommand(false, 5);
    const std::string lib = root + "/.build_lin/release/libX.so";
    // Each command on the unit runs only while the unit is the application's.
    auto unitStep = [&](const std::string& command) {
        return RD::ownUnitCommand("app.service", D + "/app.service", command);
    };
    // The folder is looked at, then made (or taken) and marked, before
    // anything is stopped; the claim too runs only while the unit is the
    // application's.
    const std::string lookSudo = ServerFolder::lookCommand(D, "sudo ");
    const std::string lookRoot = ServerFolder::lookCommand(D, "");
    // account is "user:group" for the hand-over and su is the prefix before root's commands. Both
    // are empty for aliyun, which logs in as root.
    auto claim = [&](const std::string& account, const std::string& su) {
        return unitStep(ServerFolder::claimCommand(D, testOwnerId, {}, account, su));
    };
    // What root runs or reads goes through the upload folder.
    const std::string U = D + "/.tarvelo-upload";
    // Any earlier upload folder is removed, then made again as 0700.
    const std::string makeUpload = "rm -rf -- '" + U + "' && mkdir -m 700 -- '" + U + "'";
    const std::string placeDeps = RD::placeUploadedCommand(U, {"deps"}, "+x,go-w");
    // webroot is copied straight into the deployed folder. The library, App and the unit file go
    // through the upload folder and are placed with go-w before it is removed.
    auto copies = [&](const std::string& login) {
        return std::vector<std::pair<std::string, Words>>{
            {"scp", {"-r", root + "/webroot", login + ":" + D + "/"}},
            {"scp", {lib, "./App", login + ":" + U + "/"}},
            {"scp", {root + "/app.service", login + ":" + U + "/app.service"}},
            {"ssh", {RD::placeUploadedCommand(U, {"libX.so", "App", "app.service"}, "go-w") + " && rmdir -- '" + U + "'"}},
        };
    };
    auto concat = [](std::vector<std::pair<std::string, Words>> a, const std::vector<std::pair<std::string, Words>>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // ubuntu checks the Swift version first and passes its port as -p for ssh and -P for scp. ec2
    // adds the login to the tarvelo group and completes interrupted dpkg runs inside the detached
    // step instead of flushing. aliyun logs in as root, with no sudo, and applies the toolchain
    // after the stop.
    const std::vector<VariantCase> cases = {
        {"ubuntu",
         [](RemoteDeploymentTest& t) { return t.ubuntu(ubuntuServer()); },
         join({"-p", "2222", "-i", testKeyFile("id"), "-oBatchMode=yes"}, peerTimeoutOptions()),
         join({"-P", "2222", "-i", testKeyFile("id"), "-oBatchMode=yes"}, peerTimeoutOptions()),
         "deployer@server.example.com",
         concat(concat({{"ssh", {"swift --version"}},
                        {"ssh", {lookSudo}},
                        {"ssh", {claim("deployer:deployer", "sudo ")}},
                        {"ssh", {unitStep("sudo systemctl stop 'app.service'")}},
                        {"ssh", {makeUpload}},
                        {"scp", {"<deps>", "deployer@server.example.com:" + U + "/deps"}},
                        {"ssh", {flushSudo}},
                        {"ssh", {RD::detachedCommand(placeDeps + " && sudo '" + D + "/deps'")}}},
                       copies("deployer@server.example.com")),
                {{"ssh", {unitStep("sudo systemctl enable '" + D + "/app.service'")}},
                 {"ssh", {"sudo systemctl daemon-reload"}},
                 {"ssh", {unitStep("sudo systemctl restart 'app.service'")}}}),
         {"server.example.com Swift Runtime Checking ...", "Swift Version Matched", "Deploying app to server.example.com",
          "Checking the deployed folder…", "Creating directories…", "Stopping service…", "Updating dependencies…", "Flushing OS Updates",
          "Copying webroot…", "Copying executables…", "Copying service file…", "Enabling service file…",
          "Reloading systemd…", "Starting service…"}},
        {"ec2",
         [](RemoteDeploymentTest& t) {
             return t.ec2(JSONObject{{"InstanceId", JSONValue("i-1")}, {"PublicIpAddress", JSONValue("203.0.113.5")}});
         },
         join({"-oStrictHostKeyChecking=accept-new", "-i", testKeyFile("ec2.pem"), "-oBatchMode=yes"},
              peerTimeoutOptions()),
         join({"-oStrictHostKeyChecking=accept-new", "-i", testKeyFile("ec2.pem"), "-oBatchMode=yes"},
              peerTimeoutOptions()),
         "ubuntu@203.0.113.5",
         concat(concat({{"ssh", {lookSudo}},
                        {"ssh", {claim("ubuntu:tarvelo", "sudo ")}},
                        {"ssh", {unitStep("sudo systemctl stop 'app.service'")}},
                        {"ssh", {"sudo adduser ubuntu tarvelo"}},
                        {"ssh", {makeUpload}},
                        {"scp", {"<deps>", "ubuntu@203.0.113.5:" + U + "/deps"}},
                        {"ssh", {RD::detachedCommand(RD::completeInterruptedDpkg("sudo ") + " && " + placeDeps +
                                                     " && sudo '" + D + "/deps'")}}},
                       copies("ubuntu@203.0.113.5")),
                {{"ssh", {unitStep("sudo systemctl enable '" + D + "/app.service'")}},
                 {"ssh", {"sudo systemctl daemon-reload"}},
                 {"ssh", {unitStep("sudo systemctl restart 'app.service'")}}}),
         {"Deploying to i-1 (203.0.113.5)…", "Checking the deployed folder…", "Creating directories…", "Stopping service…", "Updating dependencies…",
          "Copying webroot…", "Copying executables…", "Copying service file…", "Enabling service file…",
          "Reloading systemd…", "Starting service…"}},
        {"aliyun",
         [](RemoteDeploymentTest& t) { return t.aliyun(); },
         join({"-i", testKeyFile("ali.pem"), "-oStrictHostKeyChecking=accept-new", "-oBatchMode=yes"},
              peerTimeoutOptions()),
         join({"-i", testKeyFile("ali.pem"), "-oStrictHostKeyChecking=accept-new", "-oBatchMode=yes"},
              peerTimeoutOptions()),
         "root@198.51.100.7",
         concat(concat({{"ssh", {lookRoot}},
                        {"ssh", {claim("", "")}},
                        {"ssh", {unitStep("systemctl stop 'app.service'")}},
                        {"ssh", {"swift.setup '4.2.1'"}},
                        {"ssh", {makeUpload}},
                        {"scp", {"<deps>", "root@198.51.100.7:" + U + "/deps"}},
                        {"ssh", {flushRoot}},
                        {"ssh", {RD::detachedCommand(placeDeps + " && '" + D + "/deps'")}}},
                       copies("root@198.51.100.7")),
                {{"ssh", {unitStep("systemctl enable '" + D + "/app.service'")}},
                 {"ssh", {"systemctl daemon-reload"}},
                 {"ssh", {unitStep("systemctl restart 'app.service'")}}}),
         {"Deploying app to 198.51.100.7", "Checking the deployed folder…", "Creating directories…", "Stopping service…", "Apply Swift Version  4.2.1…",
          "Updating dependencies…", "Flushing OS Updates", "Copying webroot…", "Copying executables…",
          "Copying service file…", "Enabling service file…", "Reloading systemd…", "Starting service…"}},
    };
    for (const VariantCase& row : cases) {
        SCOPED_TRACE(row.name);
        ::unlink((home.path() + "/calls.log").c_str());
        const TaskRun run = row.run(*this);
        ASSERT_TRUE(run.finished);
        EXPECT_FALSE(run.failed) << run.text;
        const std::vector<Call> recorded = calls();
        ASSERT_EQ(recorded.size(), row.expected.size()) << run.text;
        for (size_t i = 0; i < recorded.size(); ++i) {
            SCOPED_TRACE("call " + std::to_string(i + 1));
            const auto& [tool, rest] = row.expected[i];
            EXPECT_EQ(recorded[i].tool, tool);
            // Every call runs in the release folder, which is why "./App" names the build product.
            EXPECT_EQ(recorded[i].workingFolder + "/", root + "/.build_lin/release/");
            Words expected;
            if (tool == "ssh") {
                // An ssh call is the options, the login, then the command as a single argument.
                expected = join(join(row.sshOptions, {row.login}), rest);
            } else {
                Words sources = rest;
                // The script's local path is not known beforehand, so it is taken from the first
                // argument after the scp options.
                if (sources[0] == "<deps>")
                    sources[0] = recorded[i].arguments[row.scpOptions.size()];
                expected = join(row.scpOptions, sources);
            }
            EXPECT_EQ(recorded[i].arguments, expected);
        }
        // Every step line, in order.
        size_t next = 0;
        // Expected lines must appear in this order, but other lines may come between them.
        for (const std::string& line : run.lines)
            if (next < row.expectedLines.size() && line == row.expectedLines[next])
                ++next;
        EXPECT_EQ(next, row.expectedLines.size()) << run.text;
        // The script was shown, started with set -e, and is gone with its folder.
        EXPECT_EQ(TestSupport::readFile(home.path() + "/deps-copy"),
                  "#!/bin/sh\nset -e\napt-get update -yq && apt-get install -y libz-dev\n");
        EXPECT_NE(run.text.find("set -e\napt-get update -yq && apt-get install -y libz-dev\n"), std::string::npos);
        // The local copy of the script is gone once the run ends.
        EXPECT_TRUE(scratchEmpty());
        // The first ExecStart= line of the generated unit file must start the deployed App.
        EXPECT_EQ(TestSupport::readFile(root + "/app.service").find("ExecStart=/tarvelo-deployed/app/App"),
                  TestSupport::readFile(root + "/app.service").find("ExecStart="));
    }
}

struct FailureCase {
    const char* failOn;       // text of the failing call's arguments
    bool endsDeployment;
    const char* lastLine;     // the step line reported last before the end (or the last of all)
};

TEST_F(RemoteDeploymentTest, FailurePolicyEndsAtTheFailedStepAndAlwaysRemovesTheScript) {
    // Failing to stop the service or to apply the toolchain does not end the deployment, which
    // goes on to "Starting service…". Every other failure ends it at its step: the upload folder
    // and the script copy at "Updating dependencies…", and the final rmdir at "Copying service
    // file…".
    const std::vector<FailureCase> cases = {
        {"systemctl stop", false, "Starting service…"},
        {"swift.setup", false, "Starting service…"},
        {"mkdir -p", true, "Creating directories…"},
        {"mkdir -m 700", true, "Updating dependencies…"},  // the upload folder
        {"/deps", true, "Updating dependencies…"},  // the copy of the script
        {"fuser", true, "Flushing OS Updates"},
        {"chmod +x", true, "Flushing OS Updates"},
        {"/webroot", true, "Copying webroot…"},
        {"./App", true, "Copying executables…"},
        {".tarvelo-upload/app.service", true, "Copying service file…"},
        {"rmdir", true, "Copying service file…"},  // the copies put in place
        {"systemctl enable", true, "Enabling service file…"},
        {"daemon-reload", true, "Reloading systemd…"},
        {"systemctl restart", true, "Starting service…"},
    };
    // The step lines of an aliyun run; the last one seen is compared with the row.
    const std::vector<std::string> steps = {"Creating directories…", "Stopping service…",
                                            "Apply Swift Version  4.2.1…", "Updating dependencies…",
                                            "Flushing OS Updates",   "Copying webroot…",
                                            "Copying executables…",  "Copying service file…",
                                            "Enabling service file…", "Reloading systemd…",
                                            "Starting service…"};
    for (const FailureCase& row : cases) {
        SCOPED_TRACE(row.failOn);
        // Every call containing this text fails from now on; the next row writes its own.
        failOn(row.failOn);
        ::unlink((home.path() + "/calls.log").c_str());
        const TaskRun run = aliyun();
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.failed, row.endsDeployment) << run.text;
        std::string last;
        for (const std::string& line : run.lines)
            if (std::find(steps.begin(), steps.end(), line) != steps.end())
                last = line;
        EXPECT_EQ(last, row.lastLine) << run.text;
        if (row.endsDeployment) {
            EXPECT_NE(run.text.find("Failure: "), std::string::npos);
            EXPECT_NE(run.text.find("stand-in failure at"), std::string::npos) << run.text;
            // Nothing ran after the failed call.
            const std::vector<Call> recorded = calls();
            ASSERT_FALSE(recorded.empty());
            // The last recorded call must be the failing one, so nothing ran after it.
            bool lastFailed = false;
            for (const std::string& argument : recorded.back().arguments)
                lastFailed = lastFailed || argument.find(row.failOn) != std::string::npos;
            EXPECT_TRUE(lastFailed);
        }
        // The script's local copy is removed whether the run ended or went on.
        EXPECT_TRUE(scratchEmpty());
    }
}

struct RefusalCase {
    const char* name;
    std::function<TaskRun(RemoteDeploymentTest&)> run;
    const char* message;
};

TEST_F(RemoteDeploymentTest, RefusesUnsafeOrMissingValuesBeforeAnyCommand) {
    // Builds a row that changes one fact and then deploys to the ubuntu server with otherwise
    // valid values.
    auto withFacts = [](std::function<void(JSONObject&)> change) {
        return [change](RemoteDeploymentTest& t) {
            JSONObject given = t.facts();
            change(given);
            return t.deploy([given, settings = t.stored](const std::string& name, const std::string& prefix) {
                RD::DeploymentRecord record = settings.record();
                RD::deployToServer("server.example.com", ubuntuServer(), given, std::string("4.2.1"), record, name,
                                   prefix);
            });
        };
    };
    // Each refusal names the offending value or field, and must come before the first ssh or scp
    // call.
    const std::vector<RefusalCase> cases = {
        {"user with a command", [](RemoteDeploymentTest& t) { return t.ubuntu(ubuntuServer("x;reboot")); },
         "The login user \"x;reboot\""},
        {"missing user", [](RemoteDeploymentTest& t) { return t.ubuntu(ubuntuServer(nullptr)); }, "has no login user"},
        {"empty user", [](RemoteDeploymentTest& t) { return t.ubuntu(ubuntuServer("")); }, "has no login user"},
        {"port out of range", [](RemoteDeploymentTest& t) { return t.ubuntu(ubuntuServer("deployer", "70000")); },
         "The port \"70000\""},
        {"no toolchain", [](RemoteDeploymentTest& t) { return t.ubuntu(ubuntuServer(), std::nullopt); },
         "no toolchain"},
        {"project name with a substitution", withFacts([](JSONObject& f) { f.set("projectName", JSONValue("a$(id)")); }),
         "The project name \"a$(id)\""},
        {"executable with a blank",
         withFacts([](JSONObject& f) { f.set("executables", JSONValue(JSONArray{JSONValue("My App")})); }),
         "The executable name \"My App\""},
        {"missing facts", withFacts([](JSONObject& f) { f.erase("allFiles"); }), "lack \"allFiles\""},
        {"facts list with a number",
         withFacts([](JSONObject& f) { f.set("executables", JSONValue(JSONArray{JSONValue(1)})); }),
         "lack \"executables\""},
        {"unknown aliyun toolchain", [](RemoteDeploymentTest& t) { return t.aliyun(std::string("4.9")); },
         "The toolchain \"4.9\""},
        {"ec2 instance without address",
         [](RemoteDeploymentTest& t) { return t.ec2(JSONObject{{"InstanceId", JSONValue("i-9")}}); },
         "The instance i-9 has no public IP address."},
        // ssh would wait on a FIFO at the key path for ever; other things
        // that are no key file are refused as well, all before any command.
        {"key path is a FIFO",
         [](RemoteDeploymentTest& t) {
             // ssh could wait for ever on a FIFO key, so the path is refused before any call.
             const std::string fifo = t.folder.file("key-fifo");
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return t.ubuntu(ubuntuServer("deployer", "2222", fifo));
         },
         "is not a regular file"},
        {"key path is a folder",
         [](RemoteDeploymentTest& t) { return t.ubuntu(ubuntuServer("deployer", "2222", t.folder.path())); },
         "is not a regular file"},
        {"key path is missing",
         [](RemoteDeploymentTest& t) { return t.ubuntu(ubuntuServer("deployer", "2222", t.folder.file("none"))); },
         "cannot be read"},
        {"ec2 key path is a FIFO",
         [](RemoteDeploymentTest& t) {
             const std::string fifo = t.folder.file("ec2-fifo");
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             DeploymentSnapshot deployment;
             deployment.name = "Prod";
             deployment.info.set("ssh-key-path", JSONValue(fifo));
             const JSONObject instance{{"InstanceId", JSONValue("i-1")}, {"PublicIpAddress", JSONValue("203.0.113.5")}};
             const JSONObject given = t.facts();
             return t.deploy([&](const std::string& name, const std::string& prefix) {
                 RD::DeploymentRecord record = t.stored.record();
                 RD::deployToEC2Instance(instance, deployment, given, record, name, prefix);
             });
         },
         "is not a regular file"},
        {"ec2 host that is an option",
         [](RemoteDeploymentTest& t) {
             return t.ec2(JSONObject{{"InstanceId", JSONValue("i-9")}, {"PublicIpAddress", JSONValue("-oProxyCommand=x")}});
         },
         "The server address \"-oProxyCommand=x\""},
    };
    for (const RefusalCase& row : cases) {
        SCOPED_TRACE(row.name);
        ::unlink((home.path() + "/calls.log").c_str());
        const TaskRun run = row.run(*this);
        ASSERT_TRUE(run.finished);
        EXPECT_TRUE(run.failed);
        EXPECT_NE(run.error.find(row.message), std::string::npos) << run.error;
        // An empty log proves that not even the version check ran.
        EXPECT_TRUE(calls().empty());
    }
}

struct VersionRunCase {
    const char* name;
    std::optional<std::string> output;  // none: no swift on the server
    const char* toolChain;
    bool passes;
    const char* message;
    bool mismatched;  // "Swift Version Mismatched. Abort." said: only for a version the server named
};

// Runs without a dependency script, so a passing run shows no dependency step.
TEST_F(RemoteDeploymentTest, UbuntuVersionCheckStopsBeforeAnythingElse) {
    const std::vector<VersionRunCase> cases = {
        {"matching, two lines", std::string("Swift version 4.2.1 (x)\nTarget: y\n"), "4.2.1", true, "", false},
        {"older server", std::string("Swift version 4.1 (x)\n"), "4.2.1", false, "Swift 4.1 on server.example.com",
         true},
        {"no swift", std::nullopt, "4.2.1", false, "Swift is not installed on server.example.com", false},
        {"no version named", std::string("hello\n"), "4.2.1", false, "named no Swift version", false},
    };
    for (const VersionRunCase& row : cases) {
        SCOPED_TRACE(row.name);
        ::unlink((home.path() + "/calls.log").c_str());
        ::unlink((home.path() + "/swift-version").c_str());
        if (row.output)
            TestSupport::writeFile(home.path() + "/swift-version", *row.output);
        const TaskRun run = ubuntu(ubuntuServer(), std::string(row.toolChain), false);
        EXPECT_EQ(run.failed, !row.passes) << run.text;
        EXPECT_EQ(run.hasLine("Swift Version Mismatched. Abort."), row.mismatched) << run.text;
        if (row.passes) {
            EXPECT_TRUE(run.hasLine("Swift Version Matched"));
            EXPECT_FALSE(run.hasLine("Updating dependencies…"));  // no script in the facts
        } else {
            EXPECT_FALSE(run.hasLine("Swift Version Matched"));
            EXPECT_NE(run.error.find(row.message), std::string::npos) << run.error;
            // On any refusal the version check is the only call made.
            EXPECT_EQ(calls().size(), 1u);  // only the check ran
        }
    }
}

// A server whose answer to the version check or to the look at the deployed
// folder floods (with or without line breaks), or never comes: the step is
// ended past the answer's cap (or at the step's limit) with its whole
// session, the process needs little more memory at its peak than the cap,
// the deployment fails with the sentence saying so, and nothing after the
// step runs.
TEST_F(RemoteDeploymentTest, ServerAnswersThatFloodOrHangEndTheDeploymentWithASentence) {
    // The cap is 1 MB. The sentence is the same whether the flood has line breaks or not.
    const std::string capped = "\"ssh\" printed more than 1 MB and was ended, with everything it had started: its "
                               "answer is a few lines.";
    struct Row {
        const char* name;
        const char* floodOn;  // the text of the step's command that floods
        const char* mode;
        const char* stepLimit;  // seconds
        std::string told;
        size_t calls;  // the steps run, the flooding one included
    } rows[] = {
        {"the version check floods lines", "swift --version", "lines", "10",
         "Could not check the Swift version on server.example.com: " + capped, 1},
        {"the version check hangs", "swift --version", "hang", "1",
         "Could not check the Swift version on server.example.com: \"ssh\" gave no complete answer within 1 s and "
         "was ended.",
         1},
        {"the folder look floods one line", "tarvelo-folder:absent", "one line", "10", capped, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ::unlink((home.path() + "/calls.log").c_str());
        ::unlink((home.path() + "/flood.group").c_str());
        // The flood starts at the call whose last argument contains this text; calls before it
        // behave as usual.
        TestSupport::writeFile(home.path() + "/flood-on", row.floodOn);
        TestSupport::writeFile(home.path() + "/flood-mode", row.mode);
        // The step limit matters only in the hang row, where one second ends it.
        TestSupport::ScopedSetting limit("deploy.ssh.step.timeLimit", row.stepLimit);
        const TestSupport::PeakMemoryGrowth growth;
        const TaskRun run = ubuntu(ubuntuServer(), std::string("4.2.1"), false);
        const std::optional<long> grown = growth.kilobytes();
        ::unlink((home.path() + "/flood-on").c_str());

        EXPECT_TRUE(run.failed);
        EXPECT_NE(run.error.find(row.told), std::string::npos) << run.error;
        // Flooding at the version check leaves one call; flooding at the look leaves two, the
        // check and the look.
        EXPECT_EQ(calls().size(), row.calls);
        ASSERT_TRUE(grown) << "the peak cannot be measured here";
        EXPECT_LT(*grown, 24L * 1024) << "kilobytes more at the peak";
        const std::string groupFile = home.path() + "/flood.group";
        ASSERT_TRUE(std::filesystem::exists(groupFile)) << "the step ran";
        const pid_t group = static_cast<pid_t>(std::stol(TestSupport::readFile(groupFile)));
        ASSERT_GT(group, 1);
        EXPECT_TRUE(TestSupport::processGroupEnds(group)) << "the step's process group is gone";
    }
}

TEST_F(RemoteDeploymentTest, NoExecutableMeansNoServiceAndNoFoldersMeansNoCopies) {
    ::system(("rm -rf '" + root + "/webroot'").c_str());
    JSONObject given = facts(false);
    given.set("executables", JSONValue(JSONArray{}));
    given.set("allFiles", JSONValue(JSONArray{}));
    ::unlink((root + "/app.service").c_str());
    const TaskRun run = deploy([given, settings = stored](const std::string& name, const std::string& prefix) {
        RD::DeploymentRecord record = settings.record();
        RD::deployToAliyunInstance("198.51.100.7", testKeyFile("ali.pem"), given, std::string("4.2.1"), record, name,
                                   prefix);
    });
    EXPECT_FALSE(run.failed) << run.text;
    EXPECT_FALSE(run.hasLine("Copying webroot…"));
    EXPECT_FALSE(run.hasLine("Copying service file…"));
    EXPECT_FALSE(run.hasLine("Updating dependencies…"));
    // The unit file is not generated locally when no executable exists.
    EXPECT_FALSE(TarveloLib::File(root + "/app.service").exists());
    for (const Call& call : calls())
        for (const std::string& argument : call.arguments)
            EXPECT_EQ(argument.find("systemctl enable"), std::string::npos);
}

// ---- the EC2 fan-out --------------------------------------------------------------

class FakeLookup : public EC2Lookup {
public:
    // credential returns profile for any deployment. Resetting profile stands for a missing
    // credential, and waitFails makes the wait throw.
    std::optional<EC2CredentialProfile> profile = EC2CredentialProfile{"default", "eu-west-1"};
    std::vector<JSONObject> running;
    std::vector<std::string> log;
    bool waitFails = false;

    std::optional<EC2CredentialProfile> credential(const JSONObject&) override { return profile; }
    std::vector<JSONObject> instances(const JSONObject&) override {
        log.push_back("instances");
        return running;
    }
    // Logs the region, profile, waiter and every id in order, so the rows can check which
    // instances were waited for.
    void waitInstances(const std::string& region, const EC2CredentialProfile& credential,
                       const std::vector<std::string>& ids, const std::string& waiter) override {
        std::string joined;
        for (const std::string& id : ids)
            joined += " " + id;
        log.push_back("wait " + region + " " + credential.profile + " " + waiter + joined);
        if (waitFails)
            throw DeploymentError("waiter failed");
    }
};

JSONObject instance(const char* id, const char* address) {
    JSONObject result{{"InstanceId", JSONValue(id)}};
    if (address)
        result.set("PublicIpAddress", JSONValue(address));
    return result;
}

struct FanOutCase {
    const char* name;
    std::function<void(FakeLookup&, JSONObject& facts)> setUp;
    bool expectedFailure;
    const char* message;
    std::vector<std::string> expectedLog;
    size_t expectedDeployed;  // instances that got "Creating directories…"
};

TEST_F(RemoteDeploymentTest, Ec2FanOutNeedsCredentialRegionAndInstancesAndStopsAtTheFirstFailure) {
    // Two instances are listed, waited for together with instance-status-ok, listed again and
    // deployed in turn. A missing credential or region stops before any lookup. No instances stops
    // before the wait. An instance without an address stops the fan-out after the earlier ones, so
    // i-3 never deploys.
    const std::vector<FanOutCase> cases = {
        {"two instances", [](FakeLookup& l, JSONObject&) { l.running = {instance("i-1", "203.0.113.1"), instance("i-2", "203.0.113.2")}; },
         false, "", {"instances", "wait eu-west-1 default instance-status-ok i-1 i-2", "instances"}, 2},
        {"no credential", [](FakeLookup& l, JSONObject&) { l.profile.reset(); }, true,
         "There is no AWS credential profile named \"gone\".", {}, 0},
        {"no region", [](FakeLookup& l, JSONObject& f) { l.running = {instance("i-1", "203.0.113.1")}; f.erase("region"); },
         true, "names no AWS region", {}, 0},
        {"no instances: no wait", [](FakeLookup&, JSONObject&) {}, true, "has no running instances", {"instances"}, 0},
        {"wait fails", [](FakeLookup& l, JSONObject&) { l.running = {instance("i-1", "203.0.113.1")}; l.waitFails = true; },
         true, "waiter failed", {"instances", "wait eu-west-1 default instance-status-ok i-1"}, 0},
        {"second of three has no address",
         [](FakeLookup& l, JSONObject&) {
             l.running = {instance("i-1", "203.0.113.1"), instance("i-2", nullptr), instance("i-3", "203.0.113.3")};
         },
         true, "The instance i-2 has no public IP address.",
         {"instances", "wait eu-west-1 default instance-status-ok i-1 i-2 i-3", "instances"}, 1},
    };
    for (const FanOutCase& row : cases) {
        SCOPED_TRACE(row.name);
        ::unlink((home.path() + "/calls.log").c_str());
        FakeLookup lookup;
        JSONObject given = facts(false);
        given.set("region", JSONValue("eu-west-1"));
        // A stale allFiles entry is planted; the runs must rebuild the list instead of copying it.
        given.set("allFiles", JSONValue(JSONArray{JSONValue("stale")}));
        row.setUp(lookup, given);
        DeploymentSnapshot deployment;
        deployment.name = "Prod";
        // The credential name appears in the "no credential" sentence.
        deployment.info.set("credential", JSONValue("gone"));
        deployment.info.set("ssh-key-path", JSONValue(testKeyFile("ec2.pem")));
        const TaskRun run = deploy([&](const std::string& name, const std::string& prefix) {
            RD::DeploymentRecord record = stored.record();
            RD::deployToEC2Instances(deployment, given, lookup, record, name, prefix);
        });
        EXPECT_EQ(run.failed, row.expectedFailure) << run.text;
        if (row.expectedFailure) {
            EXPECT_NE(run.error.find(row.message), std::string::npos) << run.error;
        }
        EXPECT_EQ(lookup.log, row.expectedLog);
        // Each deployed instance prints "Creating directories…" once, so counting those lines
        // counts the instances reached.
        size_t deployed = 0;
        for (const std::string& line : run.lines)
            deployed += line == "Creating directories…";
        EXPECT_EQ(deployed, row.expectedDeployed);
        // "allFiles" is rebuilt from libraries and executables.
        for (const Call& call : calls())
            for (const std::string& argument : call.arguments)
                EXPECT_NE(argument, "./stale");
    }
}

} // namespace
