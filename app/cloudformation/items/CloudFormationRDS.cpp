/*
 * Implements the two RDS database items over one base class that keeps their settings in a JSON
 * object. The password is kept in the secret store under a random entry name recorded as
 * "passwordEntry". An older clear-text "password" is still read when no entry exists, and
 * migrateLegacyPassword moves it into the store. takeOwnPasswordEntry, applied across an array by
 * givePasswordsOwnEntries, copies a password under a fresh entry. randomRDSCredentials draws a
 * user name and a password from the kernel's random source, with every character of a set equally
 * likely.
 */
#include "cloudformation/items/CloudFormationRDS.h"

#include "aws/AWSConsole.h"
#include "platform/SecretStore.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/UUID.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string_view>

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo {

namespace {

// 52 letters, so the user name's first character is always a letter.
constexpr std::string_view kFirstSet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
// The 52 letters plus "_" and the ten digits: 63 characters for the rest of the user name.
constexpr std::string_view kSecondSet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_1234567890";
// The 63 characters above plus 18 punctuation marks, 81 in all, for the password.
constexpr std::string_view kThirdSet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_1234567890!#$^&*-\\|?<>{}[]()";

// 32 random bits from the kernel.
std::uint32_t randomWord() {
    std::uint32_t word = 0;
    // A failed read throws a system error carrying errno instead of returning a fixed word.
    if (!TarveloLib::fillRandomBytes(&word, sizeof word))
        throw TarveloLib::TarveloError::systemError(errno, "The system's random source cannot be read.");
    return word;
}

// A uniform position below `count`: words below 2^32 mod count are drawn
// again, so every position is equally likely.
std::uint32_t uniformBelow(std::uint32_t count) {
    // -count wraps to 2^32 - count, whose remainder equals 2^32 mod count. For count 52 that is
    // 48: words 0 to 47 are redrawn, and the remaining 2^32 - 48 words split evenly into 52
    // groups.
    const std::uint32_t rejectBelow = static_cast<std::uint32_t>(-count) % count;
    for (;;) {
        std::uint32_t word = randomWord();
        if (word >= rejectBelow)
            return word % count;
    }
}

char drawFrom(std::string_view set) {
    // The set must not be empty, since uniformBelow takes a remainder by its size.
    return set[uniformBelow(static_cast<std::uint32_t>(set.size()))];
}

SecretStore secretStore() {
    // A new SecretStore for each call; no store is kept between calls.
    return SecretStore();
}

} // namespace

// ---- CloudFormationResourceItemRDS

CloudFormationResourceItemRDS::CloudFormationResourceItemRDS(JSONObject data, std::int64_t defaultPort)
    : data_(std::move(data)) {
    // A missing, non-integer or zero "port" is replaced by the engine's port and written into the
    // data, so {} becomes {"port": 5432} for Postgres.
    if (rdsPort(data_) == 0)
        data_.set("port", defaultPort);
}

std::int64_t CloudFormationResourceItemRDS::allocatedStorage() const {
    // 100 when "allocatedStorage" is missing or not an integer.
    return TarveloLib::typedValue<std::int64_t>(data_, "allocatedStorage", 100);
}

std::string CloudFormationResourceItemRDS::instanceClass() const {
    // Falls back to the first offered class, "db.t2.small".
    return TarveloLib::typedValue<std::string>(data_, "instanceClass", rdsInstanceClasses().front());
}

std::string CloudFormationResourceItemRDS::username() const {
    return TarveloLib::typedValue<std::string>(data_, "username", "");
}

std::int64_t CloudFormationResourceItemRDS::port() const {
    return rdsPort(data_);
}

AccessOption CloudFormationResourceItemRDS::publicAccessOption() const {
    return AccessOption::fromDictionary(TarveloLib::typedValue<JSONObject>(data_, "PublicAccessOption", {}));
}

std::string CloudFormationResourceItemRDS::passwordEntry() const {
    return TarveloLib::typedValue<std::string>(data_, "passwordEntry", "");
}

bool CloudFormationResourceItemRDS::hasLegacyPassword() const {
    const JSONValue* legacy = data_.find("password");
    return legacy != nullptr && legacy->isString();
}

std::string CloudFormationResourceItemRDS::password() const {
    const std::string entry = passwordEntry();
    // With no entry, the clear-text "password" is the answer. With one, the store is asked, and an
    // entry missing from the store gives "". The clear text is not consulted once an entry exists.
    if (entry.empty())
        return TarveloLib::typedValue<std::string>(data_, "password", "");
    return secretStore().lookup(passwordEntryKind, entry).value_or("");
}

void CloudFormationResourceItemRDS::setUsername(const std::string& username) {
    data_.set("username", username);
}

void CloudFormationResourceItemRDS::setPort(std::int64_t port) {
    data_.set("port", port);
}

void CloudFormationResourceItemRDS::setPublicAccessOption(const AccessOption& option) {
    data_.set("PublicAccessOption", option.dictionary());
}

void CloudFormationResourceItemRDS::setPassword(const std::string& password) {
    // Each call makes a fresh entry name. The password is stored before the data names the entry,
    // so an exception from store leaves the data as it was.
    const std::string entry = newPasswordEntry();
    secretStore().store(passwordEntryKind, entry, password);
    adoptPasswordEntry(entry);
}

void CloudFormationResourceItemRDS::adoptPasswordEntry(const std::string& entry) {
    data_.set("passwordEntry", entry);
    // Erasing the clear text keeps the data from holding both forms.
    data_.erase("password");
}

// True when the data changed.
bool CloudFormationResourceItemRDS::migrateLegacyPassword() {
    if (!hasLegacyPassword())
        return false;
    if (!passwordEntry().empty()) {
        // The entry holds the password; the copy in the clear only goes.
        data_.erase("password");
        return true;
    }
    // hasLegacyPassword confirmed that "password" is a text. The password moves to a new entry,
    // and adoptPasswordEntry erases the clear text.
    setPassword(*data_.find("password")->asString());
    return true;
}

bool CloudFormationResourceItemRDS::takeOwnPasswordEntry() {
    // Only items already using an entry take part; items with a legacy password or with no
    // password answer false.
    if (passwordEntry().empty())
        return false;
    // Reads through the current entry and stores the same text under a new one; a password absent
    // from the store is stored as "".
    setPassword(password());
    return true;
}

std::string CloudFormationResourceItemRDS::newPasswordEntry() {
    // The text of a random UUID, so separate calls give distinct entry names.
    return TarveloLib::UUID::initRandom().text();
}

std::string CloudFormationResourceItemRDS::consoleLink(const std::string& region, const std::string& id) {
    return AWSConsole::address().value() + "/rds/home?region=" + region + "#dbinstance:id=" + id;
}

TarveloThread::Promise<bool>::Pointer CloudFormationResourceItemRDS::checkStatus(
    const std::string& region, const AWS::EC2Credential& credential) const {
    // As for the Redis item: values are captured by copy, a missing id answers false, and any
    // exception becomes false.
    return TarveloThread::Promise<bool>::initWithWork([id = id(), region, credential]() {
        if (id.empty())
            return false;
        try {
            AWS::waitDBInstanceAvailable(region, credential, id);
            return true;
        } catch (...) {
            return false;
        }
    });
}

// ---- The two engines

CloudFormationRDSPostgresItem::CloudFormationRDSPostgresItem(JSONObject data)
    : CloudFormationResourceItemRDS(std::move(data), 5432) {}

std::unique_ptr<CloudFormationResourceItem> CloudFormationRDSPostgresItem::clone() const {
    return std::make_unique<CloudFormationRDSPostgresItem>(*this);
}

std::string CloudFormationRDSPostgresItem::tileClass() const {
    return "rdsPostgres";
}

CloudFormationRDSMySQLItem::CloudFormationRDSMySQLItem(JSONObject data)
    : CloudFormationResourceItemRDS(std::move(data), 3306) {}

std::unique_ptr<CloudFormationResourceItem> CloudFormationRDSMySQLItem::clone() const {
    return std::make_unique<CloudFormationRDSMySQLItem>(*this);
}

std::string CloudFormationRDSMySQLItem::tileClass() const {
    return "rdsMySQL";
}

// ---- Helpers

std::int64_t rdsPort(const JSONObject& data) {
    // 0 stands for a missing or non-integer "port"; the base constructor replaces it with the
    // engine's port.
    return TarveloLib::typedValue<std::int64_t>(data, "port", 0);
}

void givePasswordsOwnEntries(TarveloLib::JSONArray& resourceEntries) {
    for (JSONValue& entry : resourceEntries) {
        // Entries that are not objects are skipped.
        JSONObject* data = entry.asObject();
        if (data == nullptr)
            continue;
        auto item = makeCloudFormationResourceItem(*data);
        auto* database = dynamic_cast<CloudFormationResourceItemRDS*>(item.get());
        // Only RDS items that already use an entry are rewritten, and their new data is written
        // back into the array entry. Every other entry keeps its data unchanged.
        if (database != nullptr && database->takeOwnPasswordEntry())
            *data = database->data();
    }
}

const std::vector<std::string>& rdsInstanceClasses() {
    // Classes that CloudFormation accepts for both engines, the default
    // first, then the current generations.
    static const std::vector<std::string> classes = {
        "db.t2.small",   "db.t2.micro",   "db.t2.medium",   "db.t2.large",   "db.t1.micro",   "db.r3.xlarge",
        "db.r3.large",   "db.r3.8xlarge", "db.r3.4xlarge",  "db.r3.2xlarge", "db.m4.xlarge",  "db.m4.large",
        "db.m4.4xlarge", "db.m4.2xlarge", "db.m4.10xlarge", "db.m3.xlarge",  "db.m3.medium",  "db.m3.large",
        "db.m3.2xlarge", "db.m2.xlarge",  "db.m2.4xlarge",  "db.m2.2xlarge", "db.m1.xlarge",  "db.m1.small",
        "db.m1.medium",  "db.m1.large",   "db.t3.micro",    "db.t3.small",   "db.t3.medium",  "db.t3.large",
        "db.t4g.micro",  "db.t4g.small",  "db.t4g.medium",  "db.m5.large",   "db.m5.xlarge",  "db.m6g.large",
        "db.r5.large",   "db.r6g.large",
    };
    return classes;
}

std::pair<std::string, std::string> randomRDSCredentials() {
    // The user name is 16 characters, one letter followed by 15 from the second set; the password
    // is 16 characters from the third set.
    std::string username;
    username += drawFrom(kFirstSet);
    for (int i = 0; i < 15; ++i)
        username += drawFrom(kSecondSet);
    std::string password;
    for (int i = 0; i < 16; ++i)
        password += drawFrom(kThirdSet);
    return {username, password};
}

} // namespace Tarvelo
