// Database passwords live in the secret store (its file back end here); the
// item's data holds only the reference of the entry.
#include "cloudformation/items/CloudFormationRDS.h"

#include "platform/SecretStore.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TestSupport::ScopedSetting;
using TestSupport::TemporaryFolder;

namespace {

// Parses the literal and returns a copy of its top-level object. The result of asObject() is
// dereferenced without a check, so every literal passed here must be a JSON object.
JSONObject passwordObject(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

// Each test gets a new temporary folder and points the secret store's file back end at a file
// inside it. Members are built in declaration order, so folder exists before path reads it, and
// the settings are restored before the folder goes away.
struct RDSPasswordTest : ::testing::Test {
    TemporaryFolder folder;
    ScopedSetting backend{"secrets.backend", "file"};
    ScopedSetting path{"secrets.file.path", folder.file("support/secrets.json")};

    // Reads the raw text of the store's file so a test can check what reached the disk.
    std::string fileText() const { return TestSupport::readFile(folder.file("support/secrets.json")); }
};

TEST_F(RDSPasswordTest, PasswordGoesToTheStoreAndTheDataKeepsOnlyAReference) {
    CloudFormationRDSPostgresItem item(passwordObject(R"({"type":"rdsPostgres","name":"orders"})"));
    // With no entry reference and no legacy field, password() answers an empty string.
    EXPECT_EQ(item.password(), "");
    item.setPassword("s3cr3t!#$^");
    EXPECT_EQ(item.password(), "s3cr3t!#$^");
    EXPECT_FALSE(item.passwordEntry().empty());
    // The serialized item data must not contain any part of the password; the store's file, read
    // next, must contain it.
    EXPECT_EQ(TarveloLib::jsonText(item.data()).find("s3cr3t"), std::string::npos);
    EXPECT_NE(fileText().find("s3cr3t"), std::string::npos);
    // A separate SecretStore reads the same text through "rds-password" and the item's reference.
    // The password therefore lives in the store, not in the item object.
    EXPECT_EQ(SecretStore().lookup("rds-password", item.passwordEntry()), "s3cr3t!#$^");

    // A copy that sets its own password leaves the original's alone, and the
    // entry the original names still holds its password.
    CloudFormationRDSPostgresItem copy = item;
    copy.setPassword("other");
    // The copy starts with the original's reference. Setting its own password must give it a new
    // entry rather than overwrite the one both named.
    EXPECT_NE(copy.passwordEntry(), item.passwordEntry());
    EXPECT_EQ(item.password(), "s3cr3t!#$^");
    EXPECT_EQ(copy.password(), "other");
}

TEST_F(RDSPasswordTest, CopiesOfADeploymentGetEntriesOfTheirOwn) {
    CloudFormationRDSPostgresItem original(passwordObject(R"({"type":"rdsPostgres","name":"a"})"));
    original.setPassword("pw-a");
    // The array holds one entry of each shape: an item with a store reference, a MySQL item with a
    // clear-text "password", an ElastiCache item with no password, and a plain number. Only the
    // first is expected to change.
    TarveloLib::JSONArray entries{JSONValue(original.data()),
                                  JSONValue(passwordObject(R"({"type":"rdsMySQL","name":"b","password":"legacy"})")),
                                  JSONValue(passwordObject(R"({"type":"elastiCacheRedis","name":"c"})")), JSONValue(5)};
    const TarveloLib::JSONArray before = entries;
    // Entry 0 is rewritten to name a new store entry that holds the same password. The other three
    // must compare equal to their saved copies.
    givePasswordsOwnEntries(entries);
    CloudFormationRDSPostgresItem copy(*entries[0].asObject());
    EXPECT_NE(copy.passwordEntry(), original.passwordEntry());
    EXPECT_EQ(copy.password(), "pw-a");
    EXPECT_EQ(original.password(), "pw-a");
    EXPECT_EQ(entries[1], before[1]);
    EXPECT_EQ(entries[2], before[2]);
    EXPECT_EQ(entries[3], before[3]);
}

TEST_F(RDSPasswordTest, LegacyPasswordIsReadUntilItMoves) {
    struct Case {
        const char* name;
        const char* data;
        const char* passwordBefore;
        bool migrates;
    };
    // password() is read before and after migration. A numeric "password" is not treated as a
    // password. When an entry reference is present, it is what password() follows, even to a
    // missing entry (empty here).
    const Case cases[] = {
        {"legacy only", R"({"type":"rdsMySQL","password":"old"})", "old", true},
        {"no password", R"({"type":"rdsMySQL"})", "", false},
        {"legacy not a text", R"({"type":"rdsMySQL","password":5})", "", false},
        // The entry wins; the text in the clear only goes.
        {"entry and legacy", R"({"type":"rdsMySQL","password":"old","passwordEntry":"missing-entry"})", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudFormationRDSMySQLItem item(passwordObject(c.data));
        EXPECT_EQ(item.password(), c.passwordBefore);
        EXPECT_EQ(item.migrateLegacyPassword(), c.migrates);
        EXPECT_FALSE(item.hasLegacyPassword());
        EXPECT_EQ(item.password(), c.passwordBefore);
        // A second migration answers false, so migration happens once per item.
        EXPECT_FALSE(item.migrateLegacyPassword());
    }

    CloudFormationRDSMySQLItem item(passwordObject(R"({"type":"rdsMySQL","password":"old"})"));
    // Setting a password on an item with a legacy field removes the "password" key from the data
    // entirely.
    item.setPassword("new");
    EXPECT_EQ(item.data().find("password"), nullptr);
    EXPECT_EQ(item.password(), "new");
}

TEST_F(RDSPasswordTest, FailedStoreLeavesThePreviousPassword) {
    CloudFormationRDSPostgresItem item(passwordObject(R"({"type":"rdsPostgres","password":"legacy"})"));
    const JSONObject before = item.data();
    // The store's next file write fails. setPassword must throw and leave both the data and the
    // legacy password as they were.
    SecretStore::failNextFileWriteForTesting();
    EXPECT_THROW(item.setPassword("new"), TarveloLib::TarveloError);
    EXPECT_EQ(item.data(), before);
    EXPECT_EQ(item.password(), "legacy");

    SecretStore::failNextFileWriteForTesting();
    // Migration meets the same failing write. The data keeps its legacy field, so the clear text
    // is not dropped before the secret is stored.
    EXPECT_THROW(item.migrateLegacyPassword(), TarveloLib::TarveloError);
    EXPECT_EQ(item.data(), before);

    // A store that cannot be read is an error, not an empty password.
    item.setPassword("kept");
    // Overwrites the store's file with text that is not JSON, with owner read/write permissions
    // only.
    TestSupport::writeFile(folder.file("support/secrets.json"), "not json", 0600);
    EXPECT_THROW(item.password(), TarveloLib::TarveloError);
}

} // namespace
