/*
 * Implements the lenient lookups the ECS records decode with: each accessor checks for the JSON
 * type it expects and returns an empty or zero default on a null pointer or any other type. The
 * key forms look the key up and pass the result to the pointer forms. KeyTable sorts the known
 * keys into buckets by length so that gather can match an object's entries against them in one
 * walk.
 */
#include "aliyun/RecordRules.h"

#include "TarveloLib/JSONWriter.h"

#include <cstring>

namespace Tarvelo::Aliyun::RecordRules {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

std::string_view textView(const JSONValue* value) {
    const auto* string = value ? value->asString() : nullptr;
    return string ? std::string_view(*string) : std::string_view();
}

std::string text(const JSONValue* value) {
    return std::string(textView(value));
}

int64_t integer(const JSONValue* value) {
    if (value)
        if (const int64_t* number = value->asInteger())
            return *number;
    return 0;
}

// One non-text element empties the whole result rather than being skipped, so ["a", 3] gives [].
std::vector<std::string> textList(const JSONValue* value) {
    std::vector<std::string> texts;
    const JSONArray* list = value ? value->asArray() : nullptr;
    if (!list)
        return texts;
    texts.reserve(list->size());
    for (const JSONValue& element : *list) {
        const auto* string = element.asString();
        if (!string)
            return {};
        texts.push_back(*string);
    }
    return texts;
}

// The static empty object lives for the whole program, so a reference to it can be returned
// whenever the value is missing or not an object.
const JSONObject& object(const JSONValue* value) {
    static const JSONObject empty;
    if (value)
        if (const JSONObject* nested = value->asObject())
            return *nested;
    return empty;
}

bool flag(const JSONValue* value) {
    if (!value)
        return false;
    if (const bool* boolean = value->asBool())
        return *boolean;
    const auto* string = value->asString();
    return string && *string == "True";
}

std::string text(const JSONObject& dict, std::string_view key) {
    return text(dict.find(key));
}

int64_t integer(const JSONObject& dict, std::string_view key) {
    return integer(dict.find(key));
}

std::vector<std::string> textList(const JSONObject& dict, std::string_view key) {
    return textList(dict.find(key));
}

const JSONObject& object(const JSONObject& dict, std::string_view key) {
    return object(dict.find(key));
}

bool flag(const JSONObject& dict, std::string_view key) {
    return flag(dict.find(key));
}

// The numbering counts every key, so a key longer than kLongest still uses up its index. That key
// is never stored, and gather always leaves its slot null.
KeyTable::KeyTable(std::initializer_list<std::string_view> keys) {
    int number = 0;
    for (std::string_view key : keys) {
        if (key.size() <= kLongest)
            byLength_[key.size()].emplace_back(key, number);
        ++number;
    }
    count_ = keys.size();
}

// The slots are cleared first because only keys found in the object get written. If the object
// yields the same key twice, the later entry overwrites the earlier one.
void KeyTable::gather(const JSONObject& dict, const JSONValue** values) const {
    for (size_t i = 0; i < count_; ++i)
        values[i] = nullptr;
    for (const auto& [key, value] : dict) {
        const std::string_view name = key;
        if (name.size() > kLongest)
            continue;
        for (const auto& [known, number] : byLength_[name.size()])
            if (std::memcmp(known.data(), name.data(), name.size()) == 0) {
                values[number] = &value;
                break;
            }
    }
}

JSONArray textArray(const std::vector<std::string>& texts) {
    JSONArray array;
    array.reserve(texts.size());
    for (const std::string& text : texts)
        array.emplace_back(text);
    return array;
}

std::string describe(const TarveloLib::JSONConvertible& record, const char* faultText) {
    // Only exceptions derived from std::exception are caught; when writing the JSON throws one,
    // the fault text is returned instead.
    try {
        return record.jsonText();
    } catch (const std::exception&) {
        return faultText;
    }
}

} // namespace Tarvelo::Aliyun::RecordRules
