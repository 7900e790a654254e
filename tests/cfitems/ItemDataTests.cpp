// The item contract's shared defaults, the kinds of extra resources, the
// Redis and RDS data accessors, the resource-name rule and the random
// database credentials.
#include "cloudformation/items/CloudFormationElastiCache.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "cloudformation/items/CloudFormationResourceType.h"

#include "TarveloLib/JSONReader.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// Callers pass only JSON object literals, because the parsed value's object view is dereferenced
// directly.
JSONObject object(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

// cloudFormationResourceType matches exact text only. A capitalised prefix, a short alias, empty
// text or a trailing space all give nullopt. For the three known kinds, rawValue returns the same
// text, so the mapping round-trips.
TEST(ResourceType, OnlyTheThreeExactTextsNameAKind) {
    struct Case {
        const char* text;
        std::optional<CloudFormationResourceType> expected;
    };
    const Case cases[] = {
        {"elastiCacheRedis", CloudFormationResourceType::elastiCacheRedis},
        {"rdsPostgres", CloudFormationResourceType::rdsPostgres},
        {"rdsMySQL", CloudFormationResourceType::rdsMySQL},
        {"RDSMySQL", std::nullopt},
        {"redis", std::nullopt},
        {"", std::nullopt},
        {"rdsMySQL ", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cloudFormationResourceType(c.text), c.expected);
        if (c.expected) {
            EXPECT_STREQ(rawValue(*c.expected), c.text);
        }
    }
}

// makeCloudFormationResourceItem picks the item class from the "type" text, and that class reports
// the type text as its tile class. An unknown, non-text or missing type gives nullptr.
TEST(ResourceItem, MakesTheKindOfItsTypeAndSkipsOthers) {
    struct Case {
        const char* name;
        const char* data;
        const char* tile;  // nullptr: no item
    };
    const Case cases[] = {
        {"redis", R"({"type":"elastiCacheRedis","name":"a"})", "elastiCacheRedis"},
        {"postgres", R"({"type":"rdsPostgres","name":"a"})", "rdsPostgres"},
        {"mysql", R"({"type":"rdsMySQL","name":"a"})", "rdsMySQL"},
        {"unknown type", R"({"type":"dynamo","name":"a"})", nullptr},
        {"type not a text", R"({"type":3})", nullptr},
        {"no type", R"({"name":"a"})", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto item = makeCloudFormationResourceItem(object(c.data));
        // ASSERT stops this case before item is dereferenced when the null result differs from the
        // expectation.
        ASSERT_EQ(item != nullptr, c.tile != nullptr);
        if (item) {
            EXPECT_EQ(item->tileClass(), c.tile);
        }
    }
}

// id and name read only text, so the numeric id 42 reads as "" just like the missing name. Each
// setter then adds or replaces one key and leaves "nodeType" as stored.
TEST(ResourceItem, SharedKeysFallBackToEmptyTextAndSettersTouchOneKey) {
    CloudFormationElastiCacheRedisItem item(object(R"({"type":"elastiCacheRedis","id":42,"nodeType":"cache.m1.small"})"));
    EXPECT_EQ(item.id(), "");
    EXPECT_EQ(item.name(), "");
    EXPECT_EQ(item.type(), "elastiCacheRedis");

    item.setId("cluster-1");
    EXPECT_EQ(item.id(), "cluster-1");
    item.setName("sessions");
    EXPECT_EQ(item.data(), object(R"({"type":"elastiCacheRedis","id":"cluster-1","nodeType":"cache.m1.small",
                                      "name":"sessions"})"));

    // A clone is a value of its own.
    auto copy = item.clone();
    // The clone is independent: renaming the copy leaves the original's name, and the copy keeps
    // its kind.
    copy->setName("other");
    EXPECT_EQ(item.name(), "sessions");
    EXPECT_EQ(copy->tileClass(), "elastiCacheRedis");
}

// nodeType falls back to cache.t3.micro when the key is absent or not text. Any stored text is
// returned as is, even one that cacheSizes no longer offers.
TEST(RedisItem, NodeTypeDefaultsToACurrentTypeAndKeepsAStoredOne) {
    struct Case {
        const char* name;
        const char* data;
        const char* expected;
    };
    const Case cases[] = {
        {"absent", R"({"type":"elastiCacheRedis"})", "cache.t3.micro"},
        {"not a text", R"({"nodeType":7})", "cache.t3.micro"},
        {"offered", R"({"nodeType":"cache.m3.xlarge"})", "cache.m3.xlarge"},
        {"no longer offered, kept", R"({"nodeType":"cache.t1.micro"})", "cache.t1.micro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CloudFormationElastiCacheRedisItem(object(c.data)).nodeType(), c.expected);
    }
    // cacheSizes lists the default first and leaves out the older types checked below, so the
    // editor never offers them, although stored ones are still read.
    const auto& sizes = CloudFormationElastiCacheRedisItem::cacheSizes();
    EXPECT_EQ(sizes.front(), CloudFormationElastiCacheRedisItem::defaultNodeType);
    for (const char* refused : {"cache.t1.micro", "cache.m1.medium", "cache.m2.xlarge", "cache.c1.xlarge"})
        EXPECT_EQ(std::count(sizes.begin(), sizes.end(), refused), 0) << refused;
}

// An RDS item built from only a type and a name writes its default port into the map as an
// integer. The other fields read their defaults: storage 100, class db.t2.small, empty username,
// disabled public access and engine "postgres".
TEST(RDSItem, DefaultsOfAnItemMadeFromTypeAndNameOnly) {
    CloudFormationRDSPostgresItem postgres(object(R"({"type":"rdsPostgres","name":"orders"})"));
    EXPECT_EQ(postgres.port(), 5432);
    EXPECT_EQ(postgres.data().find("port")->asInteger() != nullptr, true);
    EXPECT_EQ(postgres.allocatedStorage(), 100);
    EXPECT_EQ(postgres.instanceClass(), "db.t2.small");
    EXPECT_EQ(postgres.username(), "");
    EXPECT_EQ(postgres.publicAccessOption(), AccessOption::disabledOption());
    EXPECT_EQ(postgres.engine(), "postgres");

    struct Case {
        const char* name;
        const char* data;
        std::int64_t port;
    };
    // Only a stored integer port is taken. Zero, the text "3307" and the double 3307.0 all give
    // MySQL's default of 3306, and rdsPort on the raw data agrees with port() in each case.
    const Case cases[] = {
        {"zero", R"({"type":"rdsMySQL","port":0})", 3306},
        {"a text", R"({"type":"rdsMySQL","port":"3307"})", 3306},
        {"a double", R"({"type":"rdsMySQL","port":3307.0})", 3306},
        {"an integer", R"({"type":"rdsMySQL","port":3307})", 3307},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CloudFormationRDSMySQLItem item(object(c.data));
        EXPECT_EQ(item.port(), c.port);
        EXPECT_EQ(rdsPort(item.data()), c.port);
    }
}

// Each setter writes a single key and leaves the others as stored. The port is stored as an
// integer, and the access option is stored under "PublicAccessOption" as an enabled "ips" list.
TEST(RDSItem, WritersReplaceOneKeyEach) {
    CloudFormationRDSMySQLItem item(object(R"({"type":"rdsMySQL","name":"c","instanceClass":"db.m4.large"})"));
    item.setUsername("admin");
    item.setPort(3310);
    item.setPublicAccessOption(AccessOption::list({"1.2.3.4", "10.0.0.0/8"}));
    EXPECT_EQ(item.data(), object(R"({"type":"rdsMySQL","name":"c","instanceClass":"db.m4.large","port":3310,
        "username":"admin","PublicAccessOption":{"type":"enabled","ips":["1.2.3.4","10.0.0.0/8"]}})"));
    EXPECT_EQ(item.publicAccessOption(), AccessOption::list({"1.2.3.4", "10.0.0.0/8"}));
}

// The offered classes start with the default db.t2.small, leave out db.cr1.8xl, and hold no
// duplicates, since the set built from them is as long as the list.
TEST(RDSItem, OfferedClassesLeaveOutRefusedOnes) {
    const auto& classes = rdsInstanceClasses();
    EXPECT_EQ(classes.front(), "db.t2.small");
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "db.cr1.8xl"), 0);
    EXPECT_EQ(std::set<std::string>(classes.begin(), classes.end()).size(), classes.size());
}

TEST(ResourceName, RuleForNamesThatBecomeLogicalIds) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> others;
        bool accepted;
    };
    // resourceNameProblem returns empty text for an accepted name and a message otherwise. A name
    // must be non-empty and made only of ASCII letters and digits. It must also differ without
    // regard to case from every other name, so "Orders" clashes with "orders".
    const Case cases[] = {
        {"plain", "sessions", {"orders"}, true},
        {"digits and capitals", "Cache2", {}, true},
        {"empty", "", {}, false},
        {"underscore", "my_cache", {}, false},
        {"dash", "my-cache", {}, false},
        {"accented letter", "caf\xC3\xA9", {}, false},
        {"same name", "orders", {"sessions", "orders"}, false},
        {"same name in other case", "Orders", {"orders"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem = resourceNameProblem(c.text, c.others);
        EXPECT_EQ(problem.empty(), c.accepted) << problem;
    }

    // resourceNames lists item names in order. The second argument leaves out the item at that
    // index, so index 0 leaves only "b".
    CloudFormationResourceItems items;
    items.push_back(makeCloudFormationResourceItem(object(R"({"type":"rdsMySQL","name":"a"})")));
    items.push_back(makeCloudFormationResourceItem(object(R"({"type":"elastiCacheRedis","name":"b"})")));
    EXPECT_EQ(resourceNames(items), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(resourceNames(items, 0), (std::vector<std::string>{"b"}));
}

TEST(EnvironmentNames, EveryOtherCharacterBecomesAnUnderscoreAndOnlyDifferentNamesClash) {
    struct Case {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> tokens;
        const char* clash;  // in the message; nullptr: none
    } cases[] = {
        {"dash", {"chat-server"}, {"CHAT_SERVER"}, nullptr},
        {"dot", {"api.v2"}, {"API_V2"}, nullptr},
        {"digits first", {"2fa-gate"}, {"2FA_GATE"}, nullptr},
        {"space and non-ASCII", {"caf\u00e9 bar"}, {"CAF__BAR"}, nullptr},
        {"the same name twice", {"auth_server", "auth_server"}, {"AUTH_SERVER", "AUTH_SERVER"}, nullptr},
        {"dash meets underscore", {"chat-server", "chat_server"}, {"CHAT_SERVER", "CHAT_SERVER"},
         "\"chat-server\" and \"chat_server\" would share the environment variables named CHAT_SERVER"},
        {"case apart", {"Mode", "mode"}, {"MODE", "MODE"}, "\"Mode\" and \"mode\""},
        {"dot meets dash", {"a", "x.y", "x-y"}, {"A", "X_Y", "X_Y"}, "\"x.y\" and \"x-y\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> tokens;
        for (const std::string& name : c.names)
            tokens.push_back(environmentNameToken(name));
        EXPECT_EQ(tokens, c.tokens);
        // environmentNameClash is empty when all tokens differ or when equal tokens come from
        // identical names. Different names that share a token give a message that starts with "The
        // " and the given kind word, then quotes both names.
        const std::string clash = environmentNameClash(c.names, "swiftlets");
        if (c.clash == nullptr) {
            EXPECT_EQ(clash, "");
        } else {
            EXPECT_NE(clash.find(c.clash), std::string::npos) << clash;
            // rfind at position 0 is a prefix test: the message must begin with "The swiftlets ".
            EXPECT_EQ(clash.rfind("The swiftlets ", 0), 0u) << clash;
        }
    }
}

// Usernames are 16 characters, starting with a letter, then letters, underscore or digits.
// Passwords are 16 characters drawn from that set plus 18 punctuation marks.
TEST(RandomCredentials, LengthsAlphabetsAndNoRepeats) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string nameSet = letters + "_1234567890";
    const std::string passwordSet = nameSet + "!#$^&*-\\|?<>{}[]()";
    // The password set holds 52 letters, 1 underscore, 10 digits and 18 marks, which gives 81.
    ASSERT_EQ(passwordSet.size(), 81u);
    std::set<std::string> names;
    std::set<std::string> passwords;
    std::set<char> nameCharacters;
    std::set<char> passwordCharacters;
    // Over 2000 draws, the sets collect every value and character, so a repeat shows up as a
    // smaller set size.
    for (int draw = 0; draw < 2000; ++draw) {
        auto [name, password] = randomRDSCredentials();
        ASSERT_EQ(name.size(), 16u);
        ASSERT_EQ(password.size(), 16u);
        ASSERT_NE(letters.find(name[0]), std::string::npos) << name;
        for (char c : name.substr(1)) {
            ASSERT_NE(nameSet.find(c), std::string::npos) << name;
            nameCharacters.insert(c);
        }
        for (char c : password) {
            ASSERT_NE(passwordSet.find(c), std::string::npos);
            passwordCharacters.insert(c);
        }
        names.insert(name);
        passwords.insert(password);
    }
    EXPECT_EQ(names.size(), 2000u);
    EXPECT_EQ(passwords.size(), 2000u);
    // Every character of each set turns up: nothing is left out of the draw.
    EXPECT_EQ(nameCharacters.size(), nameSet.size());
    EXPECT_EQ(passwordCharacters.size(), passwordSet.size());
}

} // namespace
