/*
 * Checks how SPMDependency is built, read from a dictionary, written in two dictionary forms, how
 * version tags are taken from a tag listing, and which repository URLs pass the filter. Each
 * written form is read back through initWithDictionary to show what a round trip keeps: the
 * catalogue form drops the version, and the dump form keeps it as bound texts. Tag listings are
 * made of lines holding a hash, a tab and refs/tags/ followed by the tag.
 */
#include <gtest/gtest.h>

#include "package/SPMDependency.h"

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using Tarvelo::SPMDependency;
using Tarvelo::SPMDepVersion;
using Tarvelo::SPMDepVersionRange;

namespace {
// The same decimal text as kMax in the version tests, used as an open upper piece.
const std::string kMaxNumber = "9223372036854775807";
}

// An empty icon is replaced by gear_grey and a non-empty one is kept, while enabled keeps the
// constructor argument.
TEST(SPMDependency, InitKeepsTheIconOrUsesTheDefault) {
    SPMDependency plain("id", "Name", "https://x/y.git", "Web", std::nullopt, true, "");
    EXPECT_EQ(plain.icon, "gear_grey");
    SPMDependency withIcon("id", "Name", "https://x/y.git", "Web", std::nullopt, true, "kitura");
    EXPECT_EQ(withIcon.icon, "kitura");
    EXPECT_TRUE(withIcon.enabled);
}

// Each key counts only when it holds a string, with fallbacks of none, No Category and gear_grey.
// A missing id and name come from the name key, or else from the last path piece of url without
// .git, and a trailing slash is ignored. version counts only when it is an object read as a
// catalogue entry, so the integers 2.1.0 give [2.1.0, 2.1.kMax].
TEST(SPMDependency, ReadsDictionaries) {
    struct Row {
        const char* name;
        JSONObject dictionary;
        std::string id, depName, url, category, icon;
        std::optional<SPMDepVersionRange> version;
    };
    const Row rows[] = {
        {"url only", JSONObject{{"url", "https://github.com/org/Kitten.git"}}, "Kitten", "Kitten",
         "https://github.com/org/Kitten.git", "No Category", "gear_grey", std::nullopt},
        {"trailing slash", JSONObject{{"url", "https://github.com/org/Kitten.git/"}}, "Kitten", "Kitten",
         "https://github.com/org/Kitten.git/", "No Category", "gear_grey", std::nullopt},
        {"empty", JSONObject{}, "none", "none", "none", "No Category", "gear_grey", std::nullopt},
        {"version not a dictionary", JSONObject{{"url", "u"}, {"version", "1.0.0"}}, "u", "u", "u", "No Category",
         "gear_grey", std::nullopt},
        {"full",
         JSONObject{{"id", "kitura"},
                    {"name", "Kitura"},
                    {"url", "https://github.com/IBM-Swift/Kitura.git"},
                    {"category", "Web"},
                    {"icon", "kitura_icon"},
                    {"__id", "_QVJSONObjectRegistry_SPMDependency"},
                    {"version", JSONObject{{"lowerMajor", 2}, {"lowerMinor", 1}, {"lowerPoint", 0}}}},
         "kitura", "Kitura", "https://github.com/IBM-Swift/Kitura.git", "Web", "kitura_icon",
         SPMDepVersionRange(SPMDepVersion("2.1.0"), SPMDepVersion("2.1." + kMaxNumber))},
        {"mistyped keys", JSONObject{{"id", 5}, {"name", true}, {"url", JSONObject{}}, {"category", nullptr}},
         "none", "none", "none", "No Category", "gear_grey", std::nullopt},
        {"name given, id from it", JSONObject{{"name", "Net"}, {"url", "https://x/Other.git"}}, "Net", "Net",
         "https://x/Other.git", "No Category", "gear_grey", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SPMDependency dependency = SPMDependency::initWithDictionary(row.dictionary);
        EXPECT_EQ(dependency.id, row.id);
        EXPECT_EQ(dependency.name, row.depName);
        EXPECT_EQ(dependency.url, row.url);
        EXPECT_EQ(dependency.category, row.category);
        EXPECT_EQ(dependency.icon, row.icon);
        // enabled comes back false in every row, whatever the dictionary holds.
        EXPECT_FALSE(dependency.enabled);
        // ASSERT ends the row before version is dereferenced when the two disagree on having one.
        ASSERT_EQ(dependency.version.has_value(), row.version.has_value());
        if (row.version) {
            EXPECT_EQ(dependency.version->lower.string, row.version->lower.string);
            EXPECT_EQ(dependency.version->upper.string, row.version->upper.string);
        }
    }
}

// The catalogue form has no version key although the dependency has one, so the version read back
// is empty. enabled is not stored either and reads back false.
TEST(SPMDependency, CatalogueFormRoundTrip) {
    SPMDependency dependency("kitura", "Kitura", "https://github.com/IBM-Swift/Kitura.git", "Web",
                             SPMDepVersionRange(SPMDepVersion("2.0.0"), SPMDepVersion("3.0.0")), true, "k");
    JSONObject form = dependency.jsonDictionary();
    JSONObject expected{{"id", "kitura"},
                        {"name", "Kitura"},
                        {"url", "https://github.com/IBM-Swift/Kitura.git"},
                        {"category", "Web"},
                        {"icon", "k"},
                        {"__id", "_QVJSONObjectRegistry_SPMDependency"}};
    EXPECT_EQ(form, expected);
    SPMDependency back = SPMDependency::initWithDictionary(form);
    EXPECT_EQ(back.id, "kitura");
    EXPECT_EQ(back.name, "Kitura");
    EXPECT_EQ(back.url, dependency.url);
    EXPECT_EQ(back.category, "Web");
    EXPECT_EQ(back.icon, "k");
    EXPECT_FALSE(back.version.has_value());
    EXPECT_FALSE(back.enabled);
}

// The dump form holds six keys, with version as the lower display text and the upper text. Reading
// back gives a version either way: the lower 2.0.x equals 2.0.0, and the null bounds written for a
// missing version become [0.0.0, 0.0.0], not an empty version.
TEST(SPMDependency, DumpForm) {
    SPMDependency versioned("a", "A", "https://x/A.git", "No Category",
                            SPMDepVersionRange(SPMDepVersion("2.0.0"),
                                               SPMDepVersion("2." + kMaxNumber + "." + kMaxNumber)),
                            true, "");
    JSONObject form = versioned.dumpDictionary();
    EXPECT_EQ(form.size(), 6u);
    EXPECT_EQ(*form.find("version"), JSONValue(JSONObject{{"lowerBound", "2.0.x"},
                                                          {"upperBound", "2." + kMaxNumber + "." + kMaxNumber}}));
    SPMDependency back = SPMDependency::initWithDictionary(form);
    ASSERT_TRUE(back.version.has_value());
    EXPECT_EQ(back.version->lower.string, "2.0.x");  // the display form, same numbers
    EXPECT_EQ(back.version->lower, SPMDepVersion("2.0.0"));

    SPMDependency plain("b", "B", "https://x/B.git", "No Category", std::nullopt, false, "");
    JSONObject plainForm = plain.dumpDictionary();
    EXPECT_EQ(*plainForm.find("version"), JSONValue(JSONObject{{"lowerBound", nullptr}, {"upperBound", nullptr}}));
    SPMDependency plainBack = SPMDependency::initWithDictionary(plainForm);
    ASSERT_TRUE(plainBack.version.has_value());
    EXPECT_EQ(plainBack.version->lower.string, "0.0.0");
    EXPECT_EQ(plainBack.version->upper.string, "0.0.0");
}

TEST(SPMDependency, VersionsFromTagListing) {
    // Builds one line per tag from a 40-character hash, a tab, refs/tags/ and the tag.
    auto listing = [](std::initializer_list<const char*> tags) {
        std::string text;
        for (const char* tag : tags)
            text += std::string("0123456789abcdef0123456789abcdef01234567\trefs/tags/") + tag + "\n";
        return text;
    };
    // Compares versions by their kept text, so each row sees exactly the characters a tag gave.
    auto texts = [](const std::vector<SPMDepVersion>& versions) {
        std::vector<std::string> result;
        for (const SPMDepVersion& version : versions)
            result.push_back(version.string);
        return result;
    };
    struct Row {
        const char* name;
        std::string output;
        int limit;
        std::vector<std::string> expected;
    };
    // The 252 ones plus .2.3 make a 256-character tag, which is kept. The NUL row passes its
    // length, 38, so both embedded NULs stay in the text, and only the first line's 1.2.3 comes
    // through.
    const Row rows[] = {
        {"peeled, prefixed and two-part tags", listing({"1.2.3", "1.2.3^{}", "v2.0.0", "2.0", "1.10.0"}), -1,
         {"1.10.0", "1.2.3"}},
        {"four parts and suffixes", listing({"1.2.3.4", "3.0.0-beta"}), -1, {"3.0.0", "1.2.3"}},
        {"limit", listing({"1.0.0", "1.0.1", "1.1.0", "2.0.0", "0.9.0", "1.0.10"}), 3, {"2.0.0", "1.1.0", "1.0.10"}},
        {"limit above count", listing({"1.0.0"}), 5, {"1.0.0"}},
        {"no tags", "", 5, {}},
        {"empty pieces are listed", listing({"1.2.rc1", "1.2.0"}), -1, {"1.2.", "1.2.0"}},
        // A tag of 60,000 characters (anyone may push one) is skipped, and
        // the listing stays linear in its length.
        {"huge tag skipped", listing({"1.0.0", (std::string(60000, '1') + ".2.3").c_str(), "2.0.0"}), -1,
         {"2.0.0", "1.0.0"}},
        {"longest tag kept", listing({(std::string(252, '1') + ".2.3").c_str()}), -1,
         {std::string(252, '1') + ".2.3"}},
        {"huge name without a version", listing({std::string(100000, 'x').c_str(), "1.0.0"}), -1, {"1.0.0"}},
        {"NUL inside a tag", std::string("h\trefs/tags/1.2.3\0x\nh\trefs/tags/4.\0.6\n", 38), -1, {"1.2.3"}},
        {"marker at the very end", "h\trefs/tags/", -1, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(texts(SPMDependency::versionsFromTagListing(row.output, row.limit)), row.expected);
    }
}

// https, ssh, git and file URLs pass, as do user@host:path and host:path. Turned away are http,
// bare paths and names, a scheme with nothing after it, empty text, line breaks, text starting
// with -, the ext:: form, a user or host starting with -, and a slash before the colon.
TEST(SPMDependency, AcceptedRepositoryURLs) {
    struct Row {
        const char* url;
        bool accepted;
    };
    const Row rows[] = {
        {"https://github.com/org/Repo.git", true},
        {"ssh://git@github.com/org/Repo.git", true},
        {"git://example.org/Repo.git", true},
        {"file:///tmp/repo", true},
        {"git@github.com:org/Repo.git", true},
        {"github.com:org/Repo.git", true},
        {"--upload-pack=touch /tmp/x", false},
        {"-oProxyCommand=x", false},
        {"ext::sh -c touch% /tmp/pwned", false},
        {"http://example.org/Repo.git", false},
        {"/tmp/repo", false},
        {"repo", false},
        {"https://", false},
        {"", false},
        {"https://example.org/a\nb", false},
        {"-@host:path", false},
        {"user@-host:path", false},
        {"a/b:c", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(SPMDependency::isAcceptedRepositoryURL(row.url), row.accepted);
    }
}
