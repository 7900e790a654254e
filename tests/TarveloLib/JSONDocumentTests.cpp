// A read document keeps its strings, arrays and objects in one region that
// its root owns. These tests move, copy and change values across that
// boundary; a value that still pointed into a released region is a
// heap-use-after-free under AddressSanitizer.
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace TarveloLib;

namespace {

// Strings longer than any short-string buffer, nested containers, and an
// object large enough to carry a lookup index.
std::string documentText() {
    std::string text = R"({"name":"a name that is longer than thirty-two bytes","list":[1,"two",)"
                       R"({"three":[3.5,true,null,"a string in a nested list, long enough"]}],"big":{)";
    for (int i = 0; i < 60; ++i) {
        text += (i ? ",\"key" : "\"key") + std::to_string(i) + "\":\"value number " + std::to_string(i) + "\"";
    }
    text += "}}";
    return text;
}

} // namespace

TEST(JSONDocument, ValuesTakenOutOutliveTheDocument) {
    const std::string text = documentText();
    const JSONValue expected = parseJSON(text);
    const std::string expectedText = jsonText(expected);

    std::optional<JSONValue> root;
    JSONValue movedName, copiedList, movedBig, movedNested;
    JSONString movedString;
    JSONArray movedArray;
    JSONObject movedObject;
    {
        JSONValue document = parseJSON(text);
        root = std::move(document); // the whole document, region and all
        EXPECT_TRUE(document.isNull());
    }
    {
        JSONValue document = parseJSON(text);
        JSONObject& object = *document.asObject();
        movedName = std::move(object["name"]);
        copiedList = *document.find("list");
        movedBig = std::move(object["big"]);
        movedNested = std::move((*object["list"].asArray())[2]);
        JSONValue again = parseJSON(text);
        movedString = std::move(*again.find("name")->asString());
        movedArray = std::move(*again.find("list")->asArray());
        movedObject = std::move(*again.find("big")->asObject());
        // The moved-from members are left empty inside their documents.
        EXPECT_TRUE(object["name"].isNull());
        EXPECT_TRUE(again.find("name")->asString()->empty());
        EXPECT_TRUE(again.find("list")->asArray()->empty());
        EXPECT_TRUE(again.find("big")->asObject()->empty());
    } // both documents and their regions are gone

    EXPECT_EQ(jsonText(*root), expectedText);
    EXPECT_EQ(movedName, *expected.find("name"));
    EXPECT_EQ(copiedList, *expected.find("list"));
    EXPECT_EQ(movedBig, *expected.find("big"));
    EXPECT_EQ(movedNested, (*expected.find("list")->asArray())[2]);
    EXPECT_EQ(movedString, "a name that is longer than thirty-two bytes");
    EXPECT_EQ(JSONValue(movedArray), *expected.find("list"));
    EXPECT_EQ(JSONValue(movedObject), *expected.find("big"));
    // The lookup index came along with the large object.
    ASSERT_NE(movedObject.find("key59"), nullptr);
    EXPECT_EQ(*movedObject.find("key59")->asString(), "value number 59");
    // What was taken out changes like any heap value.
    movedObject.set("key60", "added");
    movedArray.push_back(JSONValue(std::move(movedObject)));
    EXPECT_EQ(movedArray.size(), 4u);
    EXPECT_EQ(*movedArray.back().find("key60")->asString(), "added");
}

TEST(JSONDocument, ChangesAfterReadingStayInTheDocument) {
    const std::string text = documentText();
    JSONValue document = parseJSON(text);
    JSONObject& object = *document.asObject();
    {
        // Values made on the heap and dropped before the document is.
        JSONValue heapString(std::string(100, 'x'));
        object.set("name", heapString);
        object["added"] = JSONArray{"a heap string in a heap array, long enough to allocate", JSONObject{{"k", 1}}};
        object["list"].asArray()->push_back(JSONValue(std::string(50, 'y')));
        object["list"].asArray()->insert(object["list"].asArray()->begin(), JSONValue("first, and long enough too"));
        *(*object["list"].asArray())[2].asString() = "replaced text, longer than the buffer of a short string";
        object.find("big")->asObject()->set("key0", JSONObject{{"nested", std::string(40, 'z')}});
        object.find("big")->asObject()->erase("key1");
        (*object["big"].asObject())["key2"].asString()->append(" and more text appended to it");
    }
    // A copy taken from another document, which then goes.
    {
        JSONValue other = parseJSON(text);
        object["other"] = *other.find("big");
        object["moved"] = std::move(*other.find("list"));
    }
    // A value replaced by a member of itself (the member must be taken out
    // before the old value goes).
    object["added"] = std::move((*object["added"].asArray())[1]);
    object["name"] = object["name"];

    JSONValue expected = parseJSON(text);
    JSONObject& e = *expected.asObject();
    JSONObject plain = std::move(e); // the same changes on the heap
    plain.set("name", std::string(100, 'x'));
    plain["added"] = JSONObject{{"k", 1}};
    JSONArray list = *plain.find("list")->asArray();
    list.push_back(JSONValue(std::string(50, 'y')));
    list.insert(list.begin(), JSONValue("first, and long enough too"));
    list[2] = "replaced text, longer than the buffer of a short string";
    plain.set("list", list);
    JSONObject big = *plain.find("big")->asObject();
    big.set("key0", JSONObject{{"nested", std::string(40, 'z')}});
    big.erase("key1");
    big.set("key2", "value number 2 and more text appended to it");
    plain.set("big", big);
    const JSONValue again = parseJSON(text);
    plain.set("other", *again.find("big"));
    plain.set("moved", *again.find("list"));

    EXPECT_EQ(document, JSONValue(plain));
    EXPECT_EQ(jsonText(document), jsonText(JSONValue(plain)));
    ASSERT_NE(object.find("big")->find("key59"), nullptr);
    EXPECT_EQ(object.find("big")->find("key1"), nullptr);
}

TEST(JSONDocument, DocumentsInsideOtherValues) {
    const std::string text = documentText();
    const JSONValue expected = parseJSON(text);
    // Whole documents kept in heap containers own their regions there.
    JSONArray documents;
    std::vector<JSONValue> vector;
    std::map<std::string, JSONValue> map;
    for (int i = 0; i < 3; ++i) {
        documents.push_back(parseJSON(text));
        vector.push_back(parseJSON(text));
        map.emplace(std::to_string(i), parseJSON(text));
    }
    vector.resize(100); // the vector moves its documents
    documents.reserve(100);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(documents[static_cast<std::size_t>(i)], expected);
        EXPECT_EQ(vector[static_cast<std::size_t>(i)], expected);
        EXPECT_EQ(map[std::to_string(i)], expected);
    }
    // A document stored into another document is copied into it.
    JSONValue outer = parseJSON("[1,2]");
    outer.asArray()->push_back(parseJSON(text));
    (*outer.asArray())[0] = std::move(documents[0]);
    documents.clear();
    vector.clear();
    EXPECT_EQ((*outer.asArray())[0], expected);
    EXPECT_EQ((*outer.asArray())[2], expected);
    // Swapping members of two documents.
    JSONValue a = parseJSON(R"({"x":"a string long enough to leave the short buffer"})");
    JSONValue b = parseJSON(R"({"y":["another string long enough to leave the short buffer"]})");
    std::swap(*a.find("x"), *b.find("y"));
    EXPECT_EQ(jsonText(a), R"({"x":["another string long enough to leave the short buffer"]})");
    EXPECT_EQ(jsonText(b), R"({"y":"a string long enough to leave the short buffer"})");
    // A member replacing its own document.
    a = std::move(*a.find("x"));
    EXPECT_EQ(jsonText(a), R"(["another string long enough to leave the short buffer"])");
}

TEST(JSONDocument, FailedReadsReleaseTheirRegion) {
    // Every cut of the text fails after part of it was read into the region.
    const std::string text = documentText();
    for (std::size_t cut = 1; cut < text.size(); cut += 7) {
        EXPECT_THROW(parseJSON(text.substr(0, cut)), JSONConversionError) << cut;
    }
    // Scalars and strings at the top.
    EXPECT_EQ(parseJSON("5 "), JSONValue(5));
    EXPECT_EQ(parseJSON("\"a top-level string long enough to leave the buffer\""),
              JSONValue("a top-level string long enough to leave the buffer"));
    EXPECT_EQ(parseJSON("{} "), JSONValue(JSONObject()));
}

TEST(JSONDocument, LargeDocumentsInMappedBlocks) {
    // Regions of large documents take blocks mapped on their own: a first
    // block sized from the text, further blocks, and a block of its own for
    // a container larger than a quarter of the next block. Each document is
    // read on another thread and outlives it; what is copied out outlives
    // the document.
    struct Case {
        const char* name;
        JSONValue value;
    };
    std::vector<Case> cases;
    {
        JSONArray records; // 2 MB of text: a 4 MB block, then 8 MB ones
        for (int i = 0; i < 12000; ++i) {
            records.emplace_back(JSONObject{{"Id", "record-" + std::to_string(i)},
                                            {"Size", i},
                                            {"Tags", JSONArray{"a tag long enough to leave the buffer", i % 2 == 0}},
                                            {"Note", std::string(60, static_cast<char>('a' + i % 26))}});
        }
        cases.push_back({"many containers over several blocks", JSONValue(std::move(records))});
    }
    {
        JSONArray numbers; // 160 KB of text, 3.2 MB of values in one array
        for (int i = 0; i < 80000; ++i) {
            numbers.emplace_back(i % 10);
        }
        cases.push_back({"one array larger than a block", JSONObject{{"numbers", std::move(numbers)}}});
    }
    cases.push_back({"one string filling a block", JSONArray{std::string(3 << 20, 'x'), "after"}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = jsonText(c.value);
        JSONValue document;
        std::thread reader([&] { document = parseJSON(text); });
        reader.join();
        EXPECT_TRUE(document == c.value);
        EXPECT_EQ(jsonText(document), text);
        const JSONValue last = document.isArray() ? document.asArray()->back() : *document.find("numbers");
        document = JSONValue(); // the regions go
        EXPECT_EQ(jsonText(last), jsonText(c.value.isArray() ? c.value.asArray()->back() : *c.value.find("numbers")));
    }
}

TEST(JSONString, ReadsLikeAStdString) {
    const JSONValue document = parseJSON(R"({"text":"hello, world"})");
    const JSONString& s = *document.find("text")->asString();
    const std::string copy = s;
    const std::string_view view = s;
    EXPECT_EQ(copy, "hello, world");
    EXPECT_EQ(view, "hello, world");
    EXPECT_EQ(std::string(s), copy);
    EXPECT_TRUE(s == copy);
    EXPECT_TRUE(copy == s);
    EXPECT_TRUE(s == "hello, world");
    EXPECT_TRUE("hello, world" == s);
    EXPECT_TRUE(s != "hello");
    EXPECT_TRUE(s < "z");
    EXPECT_EQ(s.size(), 12u);
    EXPECT_EQ(std::string(s.c_str()), copy);
    EXPECT_EQ(s.find(','), 5u);
    EXPECT_EQ(s.substr(7), "world");
    EXPECT_TRUE(s.starts_with("hello"));
    EXPECT_EQ("<" + s + ">", "<hello, world>");
    EXPECT_EQ(s + std::string("!"), "hello, world!");
    std::ostringstream stream;
    stream << s;
    EXPECT_EQ(stream.str(), copy);
    std::map<std::string, int> counts;
    ++counts[s];
    EXPECT_EQ(counts.count("hello, world"), 1u);
    EXPECT_EQ(typedValue<std::string>(*document.asObject(), "text", ""), copy);
    // Embedded NULs survive.
    const JSONValue nul = parseJSON(R"(["a\u0000b"])");
    EXPECT_EQ((*nul.asArray())[0].asString()->size(), 3u);
    EXPECT_EQ(std::string(*(*nul.asArray())[0].asString()), std::string("a\0b", 3));
}
