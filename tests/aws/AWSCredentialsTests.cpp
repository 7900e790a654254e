// The AWS tool's credentials and config files, in a temporary HOME.
#include "aws/AWSClient.h"
#include "support/TestSupport.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/JSONReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Tarvelo;
using TestSupport::readFile;
using TestSupport::TestHome;
using TestSupport::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Entries = AWSTypes::CredentialEntries;

namespace {

// Answers the permission bits of the path itself (lstat, so a link gives its own mode), or 0 when
// the path cannot be examined. No mode compared in these tests is 0.
unsigned modeOf(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// The `aws` tool on PATH, or "" when there is none.
std::string awsToolPath() {
    // An unset PATH is treated as an empty one, which finds no tool.
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    size_t start = 0;
    // The loop uses <= so that the folder after the last colon is tried too. The check end > start
    // skips empty entries, so an empty entry never stands for the current folder: "/a::/b" tries
    // "/a/aws" and "/b/aws" only.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/aws";
        if (end > start && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        // After the last folder, end is folders.size(), so start passes the size and the loop
        // ends.
        start = end + 1;
    }
    return "";
}

// status stays -1 when popen fails or the tool does not exit normally, and no expected status is
// -1.
struct ToolAnswer {
    int status = -1;
    std::string output;
};

// `aws <arguments>` with only HOME and PATH: the tool reads the home's
// credentials file as it would for any command. The arguments are quoted
// by the caller.
ToolAnswer awsTool(const std::string& home, const std::string& arguments, const char* errorsTo = "&1") {
    // env -i clears the environment, so the tool sees only HOME and the test's own PATH, which the
    // shell expands. Nothing else, such as AWS_PROFILE, can change the profile read. errorsTo "&1"
    // merges the error stream into output; "/dev/null" drops it.
    const std::string command =
        "env -i HOME='" + home + "' PATH=\"$PATH\" aws " + arguments + " 2>" + errorsTo;
    ToolAnswer answer;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return answer;
    char buffer[4096];
    size_t count = 0;
    // Reads the tool's whole output until end of file. pclose below then waits for the tool to
    // exit.
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        answer.output.append(buffer, count);
    const int status = ::pclose(pipe);
    answer.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return answer;
}

// `aws configure list --profile <profile>`.
ToolAnswer awsConfigureList(const std::string& home, const std::string& profile) {
    // The profile is put in single quotes, so spaces or shell characters in a test name reach the
    // tool as one argument.
    return awsTool(home, "configure list --profile '" + profile + "'");
}

// Counts the lines that, after leading blanks and tabs, start with "[name]". Text after the
// bracket still counts, so "[work] ; personal" is one header of "work". rfind(..., 0) == 0 is a
// starts-with test.
size_t headersNamed(const std::string& text, const std::string& name) {
    size_t count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        line.erase(0, line.find_first_not_of(" \t"));
        if (line.rfind("[" + name + "]", 0) == 0)
            ++count;
        start = end + 1;
    }
    return count;
}

struct AWSCredentialsTest : ::testing::Test {
    TestHome home;
    std::string aws() const { return home.path() + "/.aws"; }
    std::string credentials() const { return aws() + "/credentials"; }

    // Writes the credentials file with the text (no backup yet), adds the
    // profile "work" with new keys over it and answers the file written.
    std::string addWorkOver(const std::string& original, const std::string& region) {
        // The cases share one home, so the backup left by an earlier case is removed. This call
        // then takes the given text as the file before its first rewrite.
        std::filesystem::create_directories(aws());
        writeFile(credentials(), original, 0600);
        std::filesystem::remove(aws() + "/credentials.qv.orig");
        auto added = AWS::addCredential("work", "AKIANEW1", "SECRETNEW", region);
        // EXPECT rather than ASSERT, since the helper must return a value. The file is read back
        // even when adding failed.
        EXPECT_TRUE(added) << added.errorText();
        return readFile(credentials());
    }
};

} // namespace

TEST(AWSCredentialsParseTest, SectionsAndEntriesAreReadAsTheToolWritesThem) {
    struct Case {
        const char* name;
        std::string text;
        AWSTypes::CredentialSections sections;
    };
    // The first case ends one line with a lone CR ("S1\r[work]"), which must still end the line.
    // In the last case, the second [p] replaces the whole first section, not merging with it,
    // while p keeps its first place before q.
    const std::vector<Case> cases = {
        {"two sections, CR LF and CR ends",
         "[default]\r\naws_access_key_id=A1\r\naws_secret_access_key=S1\r[work]\naws_access_key_id=A2\n",
         {{"default", {{"aws_access_key_id", "A1"}, {"aws_secret_access_key", "S1"}}},
          {"work", {{"aws_access_key_id", "A2"}}}}},
        {"blanks around the equals sign and at the end", "[p]\n  region  =\teu-west-1 \n",
         {{"p", {{"region", "eu-west-1"}}}}},
        {"value holding an equals sign", "[p]\ntoken=abc==\n", {{"p", {{"token", "abc=="}}}}},
        {"word without an equals sign", "[p]\nword\n", {{"p", {{"word", ""}}}}},
        {"colon before an equals sign", "[p]\nnote: a=b\nurl=http://h:1\n",
         {{"p", {{"note", "a=b"}, {"url", "http://h:1"}}}}},
        {"bracket pair inside a value is no header", "[p]\nnote=see [other] too\n",
         {{"p", {{"note", "see [other] too"}}}}},
        {"comments and entries before any header", "# mine\nstray=1\n[p]\n; old key\n  # indented\nregion=x\n",
         {{"p", {{"region", "x"}}}}},
        {"indented header", "  [p]  \nregion=x\n", {{"p", {{"region", "x"}}}}},
        {"later entry and later section replace", "[p]\nregion=a\nregion=b\n[q]\n[p]\nregion=c\n",
         {{"p", {{"region", "c"}}}, {"q", {}}}},
    };
    // parseCredentialsText is called here without the list of refused names, so only the sections
    // are compared.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AWS::parseCredentialsText(c.text), c.sections);
    }
}

// A name the tool cannot be given (a NUL would cut "p<NUL> 2" to "p", the
// first profile; a leading "-" reads as an option) is left out with its
// entries, never read as another name or merged into the section before it,
// and a sentence names its line.
TEST(AWSCredentialsParseTest, NamesTheToolCannotBeGivenAreRefusedByLine) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string text;
        AWSTypes::CredentialSections sections;
        std::vector<std::string> refused;
    };
    auto refusal = [](int line, const std::string& shown,
                      const std::string& reason = "holds a control character") {
        return "Line " + std::to_string(line) + " names the profile \"" + shown + "\", which " + reason +
               ", so it is not offered: the aws tool cannot be given that name. Rename the profile in the file.";
    };
    const std::string option = "begins with \"-\", which the aws tool would read as an option";
    const std::vector<Case> cases = {
        {"NUL after the name of another profile",
         "[p]\naws_access_key_id=A1\n\n[p\0 2]\naws_access_key_id=A2\naws_secret_access_key=S2\n"s,
         {{"p", {{"aws_access_key_id", "A1"}}}},
         {refusal(4, "p\\u0000 2")}},
        {"NUL alone, before a good profile", "[\0]\nregion=x\n[q]\nregion=y\n"s, {{"q", {{"region", "y"}}}},
         {refusal(1, "\\u0000")}},
        {"tab, escape and delete; CR LF lines count once",
         "[a\tb]\r\n# note\r\n[c\x1b]\r\n[d\x7f]\r\n[ok]\r\nregion=z\r\n"s, {{"ok", {{"region", "z"}}}},
         {refusal(1, "a\\u0009b"), refusal(3, "c\\u001b"), refusal(4, "d\\u007f")}},
        {"line count past a value of several lines", "[p]\nnote=one\n  two\n  three\n[p\x01]\n"s,
         {{"p", {{"note", "one\ntwo\nthree"}}}}, {refusal(5, "p\\u0001")}},
        {"printable names of every other kind stay", "[a b]\n[é]\n[x;y]\n[a-]\n"s,
         {{"a b", {}}, {"é", {}}, {"x;y", {}}, {"a-", {}}}, {}},
        {"an option as a name, its entries with it",
         "[--endpoint-url=http://127.0.0.1:9]\naws_access_key_id=A\n[ok]\nregion=z\n[-]\n"s,
         {{"ok", {{"region", "z"}}}},
         {refusal(1, "--endpoint-url=http://127.0.0.1:9", option), refusal(5, "-", option)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> refused;
        EXPECT_EQ(AWS::parseCredentialsText(c.text, &refused), c.sections);
        EXPECT_EQ(refused, c.refused);
        // Passing no list must give the same sections: refusing a name does not depend on the
        // caller asking for the sentences.
        EXPECT_EQ(AWS::parseCredentialsText(c.text), c.sections) << "the same sections without the sentences";
    }
}

TEST(AWSCredentialsParseTest, CredentialTakesItsThreeKeysAndKeepsTheRest) {
    AWSTypes::CredentialSections sections = {
        {"default", {{"aws_access_key_id", "A1"}, {"aws_secret_access_key", "S1"}, {"region", "eu-west-1"}}},
        {"work", {{"aws_access_key_id", "A2"}, {"output", "json"}}},
    };
    // A missing secret gives an empty secretKey and a missing region gives "us-east-1". Every
    // other entry is kept in additional. profileText writes the three keys first, then the other
    // entries, then a blank line.
    auto work = AWS::EC2Credential::fromSections("work", sections);
    ASSERT_TRUE(work);
    EXPECT_EQ(work->accessKey, "A2");
    EXPECT_EQ(work->secretKey, "");
    EXPECT_EQ(work->region, "us-east-1");
    EXPECT_EQ(work->additional, (Entries{{"output", "json"}}));
    EXPECT_EQ(work->profileText(), "[work]\naws_access_key_id=A2\naws_secret_access_key=\nregion=us-east-1\noutput=json\n\n");
    EXPECT_EQ(AWS::EC2Credential::fromSections("default", sections)->region, "eu-west-1");
    EXPECT_FALSE(AWS::EC2Credential::fromSections("other", sections));
}

TEST(AWSCredentialsParseTest, ProfileNamesAreChecked) {
    for (const char* good : {"default", "work-2", "me@corp.example", "a_b+c"})
        EXPECT_TRUE(AWS::isValidProfileName(good)) << good;
    // Refused names include a bracket, a line break, a blank or tab, non-ASCII letters and a
    // leading "-". "x]\n[y" would otherwise end the header and start another.
    for (const char* bad : {"", "two words", "x]\n[y", "tab\there", "new\nline", "br[ack", "ünï", "-profile", "--debug"})
        EXPECT_FALSE(AWS::isValidProfileName(bad)) << bad;
    // Long names are answered at once (no matcher that recurses per
    // character), and a name of more than 128 characters is refused.
    EXPECT_TRUE(AWS::isValidProfileName(std::string(AWS::longestProfileName, 'p')));
    EXPECT_FALSE(AWS::isValidProfileName(std::string(AWS::longestProfileName + 1, 'p')));
    EXPECT_FALSE(AWS::isValidProfileName(std::string(100000, 'p')));
    // This string has length 6 with a NUL inside. It is refused even though the part before the
    // NUL alone would pass.
    EXPECT_FALSE(AWS::isValidProfileName(std::string("work\0x", 6)));
}

TEST_F(AWSCredentialsTest, AddingToNoFolderCreatesPrivateFilesAndTheBackup) {
    // The home has no .aws folder yet, so this call must create the folder, config, credentials
    // and the backup.
    auto added = AWS::addCredential("work", "AKIA1", "secret1", "eu-west-1");
    ASSERT_TRUE(added) << added.errorText();
    ASSERT_EQ(added.value.size(), 1u);
    EXPECT_EQ(added.value[0].name, "work");
    EXPECT_EQ(added.value[0].region, "eu-west-1");

    EXPECT_EQ(modeOf(aws()), 0700u);
    EXPECT_EQ(modeOf(aws() + "/config"), 0600u);
    EXPECT_EQ(modeOf(credentials()), 0600u);
    EXPECT_EQ(modeOf(aws() + "/credentials.qv.orig"), 0600u);
    EXPECT_EQ(readFile(aws() + "/config"), "[default]\nregion=us-east-1\noutput=json\n");
    // The credentials file is first made holding just "\n", and the backup is copied from it
    // before the profile is added, so the backup holds that line too.
    EXPECT_EQ(readFile(aws() + "/credentials.qv.orig"), "\n");
    EXPECT_EQ(readFile(credentials()),
              "\n[work]\naws_access_key_id=AKIA1\naws_secret_access_key=secret1\nregion=eu-west-1\n\n");
    // Nothing but the two files and the backup is left in the folder.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(aws()))
        ++entries;
    // Exactly three entries means no temporary file from the writes is left in the folder.
    EXPECT_EQ(entries, 3u);
}

TEST_F(AWSCredentialsTest, AddingKeepsEveryOtherLineAndReplacesTheProfileInPlace) {
    const std::string original = "# my keys\n[default]\naws_access_key_id = A0\naws_secret_access_key = S0\n"
                                 "; the old account\n[work]\naws_access_key_id=OLD\nextra=1\n\n"
                                 "[last]\nregion=ap-south-1\n";
    writeFile(credentials(), original, 0600);
    ::chmod(aws().c_str(), 0700);

    // Replacing "work" writes its three keys first, then its other lines ("extra=1"), in the
    // block's old place. Comments, the other profiles and the blank line before [last] are left as
    // they were.
    auto replaced = AWS::addCredential("work", "NEW", "S2", "us-west-2");
    ASSERT_TRUE(replaced) << replaced.errorText();
    EXPECT_EQ(readFile(credentials()),
              "# my keys\n[default]\naws_access_key_id = A0\naws_secret_access_key = S0\n"
              "; the old account\n[work]\naws_access_key_id=NEW\naws_secret_access_key=S2\nregion=us-west-2\nextra=1\n\n"
              "[last]\nregion=ap-south-1\n");
    std::vector<std::string> names;
    for (const auto& credential : replaced.value)
        names.push_back(credential.name);
    EXPECT_THAT(names, ElementsAre("default", "work", "last"));

    // An empty region is written as "us-east-1". A name not in the file is appended after its last
    // line.
    auto appended = AWS::addCredential("new.one", "A3", "S3", "");
    ASSERT_TRUE(appended) << appended.errorText();
    EXPECT_THAT(readFile(credentials()), HasSubstr("region=ap-south-1\n[new.one]\naws_access_key_id=A3\n"
                                                   "aws_secret_access_key=S3\nregion=us-east-1\n\n"));
    EXPECT_THAT(readFile(credentials()), HasSubstr("# my keys\n"));
    // The backup is the file before the first rewrite, and stays so.
    EXPECT_EQ(readFile(aws() + "/credentials.qv.orig"), original);
}

TEST_F(AWSCredentialsTest, UnsafeNamesAndKeysAreRefusedWithoutTouchingTheFile) {
    writeFile(credentials(), "[default]\nregion=x\n", 0600);
    struct Case {
        const char* name;
        std::string profile, accessKey, secretKey, region;
    };
    // Each case has a name or value that is empty or holds a blank, a line break or a bracket, so
    // writing it could add or change lines of the file.
    const std::vector<Case> cases = {
        {"header injected through the name", "x]\n[default", "A", "S", "r"},
        {"empty name", "", "A", "S", "r"},
        {"line break in the secret", "p", "A", "S\n[default]\naws_access_key_id=EVIL", "r"},
        {"blank in the access key", "p", "A B", "S", "r"},
        {"bracket in the region", "p", "A", "S", "[r]"},
        {"empty access key", "p", "", "S", "r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto outcome = AWS::addCredential(c.profile, c.accessKey, c.secretKey, c.region);
        EXPECT_FALSE(outcome);
        // The refusal sentence does not repeat the refused secret's text.
        EXPECT_THAT(outcome.errorText(), Not(HasSubstr("EVIL")));
    }
    EXPECT_EQ(readFile(credentials()), "[default]\nregion=x\n");
    // A refused call makes no backup, since nothing was rewritten.
    EXPECT_FALSE(std::filesystem::exists(aws() + "/credentials.qv.orig"));
}

TEST_F(AWSCredentialsTest, LinkAtTheCredentialsPathIsLeftAlone) {
    std::string elsewhere = home.path() + "/elsewhere";
    writeFile(elsewhere, "[default]\naws_access_key_id=A\n", 0644);
    std::filesystem::create_directories(aws());
    std::filesystem::create_symlink(elsewhere, credentials());

    // Writing through a link at the credentials path is refused. The link and the file it points
    // to keep their text and their 0644 mode.
    auto outcome = AWS::addCredential("work", "A", "S", "r");
    EXPECT_FALSE(outcome);
    EXPECT_THAT(outcome.errorText(), HasSubstr("symbolic link"));
    EXPECT_TRUE(std::filesystem::is_symlink(credentials()));
    EXPECT_EQ(readFile(elsewhere), "[default]\naws_access_key_id=A\n");
    EXPECT_EQ(modeOf(elsewhere), 0644u);
    // Reading still follows it, as the tool does.
    ASSERT_EQ(AWS::readAWSCredentials().size(), 1u);
    EXPECT_EQ(AWS::readAWSCredentials()[0].accessKey, "A");
}

TEST_F(AWSCredentialsTest, FailedWriteLeavesTheOldFileAndReachesTheCaller) {
    ASSERT_TRUE(AWS::addCredential("first", "A1", "S1", "r1"));
    const std::string before = readFile(credentials());

    // Writes past a few bytes fail (EFBIG) while the limit holds.
    struct sigaction ignore {};
    struct sigaction previous {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &previous);
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    struct rlimit tiny = saved;
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    auto outcome = AWS::addCredential("second", "A2", "S2", "r2");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_FALSE(outcome);
    EXPECT_THAT(outcome.errorText(), HasSubstr("credentials"));
    EXPECT_EQ(readFile(credentials()), before);
    // The failed write leaves no temporary sibling (".tmp-" in its name) in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(aws()))
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".tmp-")));
}

TEST_F(AWSCredentialsTest, WritingProfilesReplacesTheFileWithTheirBlocks) {
    writeFile(credentials(), "[old]\nregion=x\n", 0600);
    AWS::EC2Credential one;
    one.name = "one";
    one.accessKey = "A";
    one.secretKey = "S";
    one.additional = {{"output", "json"}};
    // writeAWSCredentials replaces the whole file with the profiles' blocks, so "[old]" goes. Its
    // text remains only in the backup.
    auto written = AWS::writeAWSCredentials({one});
    ASSERT_TRUE(written) << written.errorText();
    EXPECT_EQ(readFile(credentials()), one.profileText());
    EXPECT_EQ(modeOf(credentials()), 0600u);
    EXPECT_EQ(readFile(aws() + "/credentials.qv.orig"), "[old]\nregion=x\n");
    // What is written reads back equal to the list given, additional entries included.
    EXPECT_EQ(AWS::readAWSCredentials(), std::vector<AWS::EC2Credential>{one});
}

TEST_F(AWSCredentialsTest, ExistingConfigFilesAreLeftAsTheyAre) {
    writeFile(aws() + "/config", "[profile x]\n", 0644);
    // An existing config keeps its text and its 0644 mode. Only the missing credentials file is
    // created, holding "\n" with mode 0600.
    AWS::ensureAWSConfigFiles();
    EXPECT_EQ(readFile(aws() + "/config"), "[profile x]\n");
    EXPECT_EQ(modeOf(aws() + "/config"), 0644u);
    EXPECT_EQ(readFile(credentials()), "\n");
    EXPECT_EQ(modeOf(credentials()), 0600u);
}

TEST_F(AWSCredentialsTest, DeploymentSettingsNameTheCredentialAndTheKey) {
    writeFile(credentials(), "[default]\naws_access_key_id=A\n[work]\naws_access_key_id=W\nregion=eu-west-1\n", 0600);
    struct Case {
        const char* name;
        const char* settings;
        std::optional<std::string> accessKey;
        std::string sshKeyPath;
    };
    // "credential" names a profile in the credentials file, and "ssh-key-path" is answered as
    // given. A value that is not a text counts as absent: no credential and an empty path.
    const std::vector<Case> cases = {
        {"named profile", R"({"credential": "work", "ssh-key-path": "/keys/a.pem"})", "W", "/keys/a.pem"},
        {"unknown profile", R"({"credential": "nobody"})", std::nullopt, ""},
        {"not a text", R"({"credential": 3, "ssh-key-path": 4})", std::nullopt, ""},
        {"nothing", "{}", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TarveloLib::JSONValue value = TarveloLib::parseJSON(c.settings);
        // Every settings text here is a JSON object, so asObject() is dereferenced without a
        // check.
        auto found = AWS::credential(*value.asObject());
        EXPECT_EQ(found ? std::optional<std::string>(found->accessKey) : std::nullopt, c.accessKey);
        EXPECT_EQ(AWS::sshKeyPath(*value.asObject()), c.sshKeyPath);
    }
}

// Adding a profile must leave a file the AWS tool itself reads: headers with a
// trailing comment are headers, a profile is never written twice, and a new
// key pair replaces the old one's every entry (a stale session token would
// break every call) while the profile's other lines stay.
TEST_F(AWSCredentialsTest, TheAWSToolReadsEveryFileWrittenByAddingAProfile) {
    struct Case {
        const char* name;
        std::string original;
        std::string region;
        std::vector<std::string> kept;    // lines still in the file
        std::vector<std::string> dropped; // texts gone from the file
        std::string otherProfile;         // still readable after the write
    };
    // An empty region keeps the profile's old one. The second case also checks that a header's
    // trailing comment goes with the rewrite. The last case has no line break at the end of the
    // file, so the new block must start on a line of its own.
    const std::vector<Case> cases = {
        {"header with a ; comment",
         "[default]\naws_access_key_id=A000\naws_secret_access_key=S0\n[work] ; personal\n"
         "aws_access_key_id=OLD1\naws_secret_access_key=OLDS\noutput=json\n",
         "", {"output=json", "[default]", "aws_access_key_id=A000"}, {"OLD1", "OLDS", "personal"}, "default"},
        {"header with a # comment",
         "[work] # old\naws_access_key_id=OLD1\naws_secret_access_key=OLDS\nregion=eu-west-1\n[last]\n"
         "aws_access_key_id=L000\naws_secret_access_key=LS\n",
         "", {"region=eu-west-1", "[last]"}, {"OLD1", "# old"}, "last"},
        {"two sections of the name already",
         "[work]\naws_access_key_id=OLD1\nregion=eu-west-1\n[other]\naws_access_key_id=O000\n"
         "aws_secret_access_key=OS\n[work]\naws_session_token=TOKEN\nretry_mode=standard\nregion=us-west-1\n",
         "", {"region=eu-west-1", "retry_mode=standard", "[other]"}, {"OLD1", "TOKEN", "us-west-1"}, "other"},
        {"session tokens go, other lines stay",
         "[work]\naws_access_key_id=OLD1\naws_secret_access_key=OLDS\naws_session_token=TOKEN\n"
         "aws_security_token=TOKEN2\nregion=ap-south-1\noutput=text\n# mine\n",
         "eu-central-1", {"region=eu-central-1", "output=text", "# mine"}, {"TOKEN", "ap-south-1"}, ""},
        {"keys written in capitals",
         "[work]\nAWS_ACCESS_KEY_ID=OLD1\nAws_Secret_Access_Key : OLDS\nRegion=sa-east-1\nOutput=json\n",
         "", {"Region=sa-east-1", "Output=json"}, {"OLD1", "OLDS"}, ""},
        {"a new profile after a last line without its end",
         "[default]\naws_access_key_id=A000\naws_secret_access_key=S0", "us-west-2",
         {"[default]", "region=us-west-2"}, {}, "default"},
    };
    // The tool is looked up once. Without it the application's own checks still run for every
    // case, and the test is marked skipped only at the end.
    const std::string tool = awsToolPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = addWorkOver(c.original, c.region);
        EXPECT_EQ(headersNamed(written, "work"), 1u) << written;
        for (const std::string& line : c.kept)
            EXPECT_THAT(written, HasSubstr(line));
        for (const std::string& text : c.dropped)
            EXPECT_THAT(written, Not(HasSubstr(text)));
        auto byName = AWS::credentialsByName();
        // credentialsByName reads the file as the tool would, so exactly one "work" must be found,
        // holding the new keys.
        ASSERT_EQ(byName.count("work"), 1u);
        EXPECT_EQ(byName["work"].accessKey, "AKIANEW1");
        EXPECT_EQ(byName["work"].secretKey, "SECRETNEW");
        // The application reads back what it wrote: one more rewrite changes nothing.
        ASSERT_TRUE(AWS::addCredential("work", "AKIANEW1", "SECRETNEW", c.region));
        EXPECT_EQ(readFile(credentials()), written);

        if (tool.empty())
            continue;
        // configure list shows a key by its last four characters, so "NEW1" in the output means
        // the tool found AKIANEW1 under "work".
        ToolAnswer work = awsConfigureList(home.path(), "work");
        EXPECT_EQ(work.status, 0) << work.output << "\n" << written;
        EXPECT_THAT(work.output, HasSubstr("NEW1"));
        if (!c.otherProfile.empty()) {
            ToolAnswer other = awsConfigureList(home.path(), c.otherProfile);
            EXPECT_EQ(other.status, 0) << other.output;
        }
    }
    // GTEST_SKIP comes after the loop, so every case has been checked by the application before
    // the test is reported as skipped.
    if (tool.empty())
        GTEST_SKIP() << "the aws tool is not on PATH, so the files were not read back by it";
}

// The tool ends a key at the first "=" or ":" of the line; the application
// reads every such file as the tool does.
TEST_F(AWSCredentialsTest, EntriesSplitAtTheFirstEqualsSignOrColonAsTheToolReadsThem) {
    struct Case {
        const char* name;
        std::string text;
        std::string accessKey;
        std::string secretKey;
        std::string region;
    };
    // Each case puts "=" or ":" first on a line and the other character inside the value. The
    // value must keep the later character: "SEC:RET2" and "SECRET3==".
    const std::vector<Case> cases = {
        {"colon, blanks around it", "[p]\naws_access_key_id: AKIAC0LON1\naws_secret_access_key :SECRET1\nregion : eu-west-2\n",
         "AKIAC0LON1", "SECRET1", "eu-west-2"},
        {"equals sign first, colon in the value",
         "[p]\naws_access_key_id=AKIAEQ0002\naws_secret_access_key=SEC:RET2\nregion=eu-west-3\n", "AKIAEQ0002",
         "SEC:RET2", "eu-west-3"},
        {"colon first, equals sign in the value",
         "[p]\naws_access_key_id:AKIAC0L003\naws_secret_access_key: SECRET3==\nregion: ap-south-1\n", "AKIAC0L003",
         "SECRET3==", "ap-south-1"},
        {"both in one section, key in capitals",
         "[p]\nAWS_ACCESS_KEY_ID = AKIAMIX004\naws_secret_access_key:\tSECRET4\nregion=us-west-1\n", "AKIAMIX004",
         "SECRET4", "us-west-1"},
    };
    const std::string tool = awsToolPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(aws());
        writeFile(credentials(), c.text, 0600);
        auto byName = AWS::credentialsByName();
        ASSERT_EQ(byName.count("p"), 1u);
        EXPECT_EQ(byName["p"].accessKey, c.accessKey);
        EXPECT_EQ(byName["p"].secretKey, c.secretKey);
        EXPECT_EQ(byName["p"].region, c.region);
        // An empty additional list shows that all three keys were recognized, even when split at a
        // colon or written in capitals.
        EXPECT_TRUE(byName["p"].additional.empty());
        if (tool.empty())
            continue;
        // The tool shows the last four characters of each key.
        const ToolAnswer answer = awsConfigureList(home.path(), "p");
        ASSERT_EQ(answer.status, 0) << answer.output;
        // Every access and secret key here has at least four characters, so substr is in range.
        // For "AKIAC0LON1" the tool must show "****LON1 ".
        EXPECT_THAT(answer.output, HasSubstr("****" + c.accessKey.substr(c.accessKey.size() - 4) + " "));
        EXPECT_THAT(answer.output, HasSubstr("****" + c.secretKey.substr(c.secretKey.size() - 4) + " "));
        EXPECT_THAT(answer.output, HasSubstr(" " + c.region + " "));
    }
    if (tool.empty())
        GTEST_SKIP() << "the aws tool is not on PATH, so the files were not read by it";
}

// A process stopped at any step of creating "config", "credentials" or the
// backup leaves each file complete or absent, never empty, and the next call
// finishes the work: the one copy of the user's original credentials is
// never lost to a zero-byte backup.
TEST_F(AWSCredentialsTest, AStopAtAnyStepOfCreatingAFileLeavesItWholeOrAbsent) {
    const std::string original = "[default]\naws_access_key_id=A000\naws_secret_access_key=S0\n";
    struct Case {
        const char* file;
        bool credentialsBefore; // the user's file is there before
        std::string complete;   // what the file holds once made
    };
    // The backup case needs the user's file to exist first, since the backup is copied from it.
    // The other two cases start with no folder.
    const Case cases[] = {
        {"config", false, "[default]\nregion=us-east-1\noutput=json\n"},
        {"credentials", false, "\n"},
        {"credentials.qv.orig", true, original},
    };
    for (const Case& c : cases) {
        // The hook is called at each numbered step of making a file. The child ends at the chosen
        // step for the chosen file, and exits with 3 if that stop never came, which the parent
        // reports.
        for (int step = 1; step <= 5; ++step) {
            SCOPED_TRACE(std::string(c.file) + ", stopped before step " + std::to_string(step));
            // Each stop starts from a fresh folder, so nothing left by an earlier stop is read as
            // this one's.
            std::filesystem::remove_all(aws());
            if (c.credentialsBefore) {
                std::filesystem::create_directories(aws());
                ::chmod(aws().c_str(), 0700);
                writeFile(credentials(), original, 0600);
            }
            const std::string target = aws() + "/" + c.file;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The lambda captures step and target by reference, which is sound here: the child
                // has its own copy of this stack frame, and the hook is only called before _exit.
                AWS::setFileCreationStepHookForTesting([&](int at, const std::string& path) {
                    if (at == step && path == target)
                        ::_exit(0); // as a kill: nothing after this runs
                });
                (void)AWS::addCredential("work", "AKIAWORK", "SWORK", "eu-west-1");
                ::_exit(3);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the stop was never reached";
            // The target may be absent after a stop; if it is there it must hold its complete
            // text, never an empty or partial one.
            if (std::filesystem::exists(target)) {
                EXPECT_EQ(readFile(target), c.complete);
            }
            // Whatever else the stop left follows the temporary naming, which
            // the sweep at start removes.
            for (const auto& entry : std::filesystem::directory_iterator(aws())) {
                const std::string name = entry.path().filename().string();
                if (name != "config" && name != "credentials" && name != "credentials.qv.orig") {
                    EXPECT_TRUE(TarveloLib::isTemporarySiblingName(name)) << name;
                }
            }

            // A later call on what the stop left must succeed and finish the work it had begun.
            auto added = AWS::addCredential("work", "AKIAWORK", "SWORK", "eu-west-1");
            ASSERT_TRUE(added) << added.errorText();
            // The new credentials file went on to take the profile; its backup
            // shows what it was made with.
            const std::string made = std::string(c.file) == "credentials" ? target + ".qv.orig" : target;
            EXPECT_EQ(readFile(made), c.complete);
            EXPECT_EQ(modeOf(target), 0600u);
            EXPECT_THAT(readFile(credentials()), HasSubstr("[work]\naws_access_key_id=AKIAWORK\n"));
        }
    }
}

namespace {

// `aws configure get <key> --profile <profile>`: the value as the tool reads
// it from the credentials file, without the final line break; nothing when
// the tool does not find it.
std::optional<std::string> awsConfigureGet(const std::string& home, const std::string& profile,
                                           const std::string& key) {
    // The error stream goes to /dev/null, so output holds only the value. A nonzero status, such
    // as for a key the tool does not find, gives nullopt.
    ToolAnswer answer = awsTool(home, "configure get '" + key + "' --profile '" + profile + "'", "/dev/null");
    if (answer.status != 0)
        return std::nullopt;
    // Only one final line break is removed, so a value that spans lines keeps its inner breaks.
    if (!answer.output.empty() && answer.output.back() == '\n')
        answer.output.pop_back();
    return answer.output;
}

} // namespace

// A value may go on over indented lines (the tool joins them with line
// breaks). Reading keeps them with their key, and replacing a profile's keys
// moves or drops each entry with all its lines: nothing is left to hang on
// to the entry written before it.
TEST_F(AWSCredentialsTest, ContinuationLinesStayWithTheirKey) {
    struct Case {
        const char* name;
        std::string original;
        std::string region;  // given when adding; "" keeps the old one
        std::vector<std::pair<std::string, std::string>> expected;  // key, value read back
        std::vector<std::string> dropped;                           // texts gone from the file
    };
    // In "colons, blank and comment lines" the value of note goes on past a blank line and a
    // comment and keeps the blank line. In "indented entries", indented lines right after the
    // header are entries of their own. In "value starting on the next line", the indented line is
    // part of s3's value, not an entry.
    const std::vector<Case> cases = {
        {"continued region replaced",
         "[work]\naws_access_key_id=OLD1\naws_secret_access_key=OLDS\nregion = us-east-1\n  continued\n",
         "eu-west-1", {{"region", "eu-west-1"}}, {"continued", "us-east-1"}},
        {"continued region kept",
         "[work]\naws_access_key_id=OLD1\naws_secret_access_key=OLDS\nregion = us-east-1\n  continued\n", "",
         {{"region", "us-east-1\ncontinued"}}, {"OLD1"}},
        {"continued secret dropped with it",
         "[work]\naws_access_key_id=OLD1\naws_secret_access_key=OLDS\n\tmore\noutput=json\n", "eu-west-2",
         {{"region", "eu-west-2"}, {"output", "json"}}, {"more", "OLDS"}},
        {"colons, blank and comment lines inside a value",
         "[work]\naws_access_key_id: OLD1\nnote: first\n\n  second\n# aside\n  third\nregion: ap-south-1\n"
         "aws_secret_access_key: OLDS\n",
         "", {{"region", "ap-south-1"}, {"note", "first\n\nsecond\nthird"}}, {"OLD1"}},
        {"indented entries stay entries",
         "[work]\n  aws_access_key_id = OLD1\n  region = us-east-1\n  output = json\n", "eu-central-1",
         {{"region", "eu-central-1"}, {"output", "json"}}, {"us-east-1"}},
        {"value starting on the next line",
         "[work]\naws_access_key_id=OLD1\ns3 =\n  max_concurrent_requests = 20\n", "us-west-1",
         {{"region", "us-west-1"}}, {"OLD1"}},
        {"other profile untouched",
         "[other]\nregion = sa-east-1\n  more\n[work]\nregion=us-east-1\n\tcontinued\naws_access_key_id=OLD1\n",
         "us-west-2", {{"region", "us-west-2"}}, {"OLD1", "\tcontinued"}},
    };
    const std::string tool = awsToolPath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = addWorkOver(c.original, c.region);
        for (const std::string& text : c.dropped)
            EXPECT_THAT(written, Not(HasSubstr(text))) << written;
        // The application reads what the tool reads.
        AWS::EC2Credential work = AWS::credentialsByName()["work"];
        EXPECT_EQ(work.accessKey, "AKIANEW1");
        for (const auto& expected : c.expected) {
            if (expected.first == "region") {
                EXPECT_EQ(work.region, expected.second) << written;
            } else {
                // Every key other than region is searched for among the additional entries by its
                // exact name.
                auto found = std::find_if(work.additional.begin(), work.additional.end(),
                                          [&](const auto& entry) { return entry.first == expected.first; });
                ASSERT_NE(found, work.additional.end()) << expected.first;
                EXPECT_EQ(found->second, expected.second) << written;
            }
        }
        // Another rewrite changes nothing.
        ASSERT_TRUE(AWS::addCredential("work", "AKIANEW1", "SECRETNEW", c.region));
        EXPECT_EQ(readFile(credentials()), written);
        // The whole list written back keeps every value.
        ASSERT_TRUE(AWS::writeAWSCredentials(AWS::readAWSCredentials()));
        for (const auto& [key, value] : c.expected)
            if (key == "region") {
                EXPECT_EQ(AWS::credentialsByName()["work"].region, value);
            }

        if (tool.empty())
            continue;
        // writeAWSCredentials has just replaced the file with plain blocks. The file addCredential
        // wrote is put back, so the tool checks below read that file.
        writeFile(credentials(), written, 0600);
        EXPECT_EQ(awsConfigureGet(home.path(), "work", "aws_access_key_id"), "AKIANEW1") << written;
        for (const auto& [key, value] : c.expected)
            EXPECT_EQ(awsConfigureGet(home.path(), "work", key), value) << key << "\n" << written;
    }
    if (tool.empty())
        GTEST_SKIP() << "the aws tool is not on PATH, so the files were not read back by it";
}

// A FIFO at the credentials path (with no writer) is refused at once, not
// waited on: the editors read the file to fill their lists.
TEST_F(AWSCredentialsTest, AFifoAtTheCredentialsPathIsRefusedWithoutWaiting) {
    std::filesystem::create_directories(aws());
    ASSERT_EQ(::mkfifo(credentials().c_str(), 0600), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(10);  // the watchdog: a read that waits ends the child with SIGALRM
        // Each call must finish instead of waiting for a writer. Reading answers an empty list,
        // parseCredentialsFile throws, and addCredential fails.
        const bool empty = AWS::readAWSCredentials().empty() && !AWS::credentialsByName().count("work");
        bool refused = false;
        try {
            AWS::parseCredentialsFile(credentials());
        } catch (const std::exception&) {
            refused = true;
        }
        const bool addRefused = !AWS::addCredential("work", "AKIANEW1", "SECRETNEW", "");
        ::_exit(empty && refused && addRefused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WTERMSIG is meaningful only when the child was ended by a signal; then it names the signal,
    // SIGALRM if the watchdog fired.
    ASSERT_TRUE(WIFEXITED(status)) << "the read waited on the FIFO (signal " << WTERMSIG(status) << ")";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat info {};
    ASSERT_EQ(::lstat(credentials().c_str(), &info), 0);
    // The FIFO is still there: refusing it neither removed nor replaced it.
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// A file of 10,000 profiles (about 1.5 MB, which the aws tool reads whole) is
// read whole: every profile is offered, in file order, each with its own keys,
// and a later block of a name still replaces the earlier one in its place.
TEST_F(AWSCredentialsTest, TenThousandProfilesAreAllOffered) {
    constexpr int count = 10000;
    std::string text;
    auto block = [](int index, const std::string& secret) {
        const std::string number = std::to_string(index);
        return "[profile-" + number + "]\naws_access_key_id = AKIA" + number + "\naws_secret_access_key = " + secret +
               "\nregion = eu-west-1\n# comment line of some length to bring the file to its real size\n\n";
    };
    // Each secret gets 60 extra characters, so the file passes 1 MiB with room to spare.
    for (int index = 0; index < count; ++index)
        text += block(index, "SECRET" + std::to_string(index) + std::string(60, 'x'));
    // A second block of "profile-5" comes last. The count must stay 10,000, and index 5 must keep
    // its place with the later secret.
    text += block(5, "REPLACED");
    // This guards that the file really is past 1 MiB, so a read that stopped there would be
    // caught.
    ASSERT_GT(text.size(), 1024u * 1024u);
    std::filesystem::create_directories(aws());
    writeFile(credentials(), text, 0600);

    std::vector<std::string> refused;
    const std::vector<AWS::EC2Credential> profiles = AWS::readAWSCredentialsOrThrow(&refused);
    EXPECT_THAT(refused, IsEmpty());
    ASSERT_EQ(profiles.size(), static_cast<size_t>(count));
    for (int index : {0, 5, 4321, count - 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(profiles[index].name, "profile-" + std::to_string(index));
        EXPECT_EQ(profiles[index].accessKey, "AKIA" + std::to_string(index));
        EXPECT_EQ(profiles[index].region, "eu-west-1");
    }
    EXPECT_EQ(profiles[5].secretKey, "REPLACED");
    // The map has 10,000 names too, since the repeated "profile-5" replaces its first block rather
    // than adding an entry.
    EXPECT_EQ(AWS::credentialsByName().size(), static_cast<size_t>(count));
}
