#include "aliyun/RecordRules.h"

#include "TarveloLib/JSONWriter.h"

namespace Tarvelo::Aliyun::RecordRules {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

std::string text(const JSONObject& dict, std::string_view key) {
    if (const JSONValue* value = dict.find(key))
        if (const auto* string = value->asString())
            return *string;
    return std::string();
}

int64_t integer(const JSONObject& dict, std::string_view key) {
    if (const JSONValue* value = dict.find(key))
        if (const int64_t* number = value->asInteger())
            return *number;
    return 0;
}

std::vector<std::string> textList(const JSONObject& dict, std::string_view key) {
    std::vector<std::string> texts;
    const JSONValue* value = dict.find(key);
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

const JSONObject& object(const JSONObject& dict, std::string_view key) {
    static const JSONObject empty;
    if (const JSONValue* value = dict.find(key))
        if (const JSONObject* nested = value->asObject())
            return *nested;
    return empty;
}

bool flag(const JSONObject& dict, std::string_view key) {
    const JSONValue* value = dict.find(key);
    if (!value)
        return false;
    if (const bool* boolean = value->asBool())
        return *boolean;
    const auto* string = value->asString();
    return string && *string == "True";
}

JSONArray textArray(const std::vector<std::string>& texts) {
    JSONArray array;
    array.reserve(texts.size());
    for (const std::string& text : texts)
        array.emplace_back(text);
    return array;
}

std::string describe(const TarveloLib::JSONConvertible& record, const char* faultText) {
    try {
        return record.jsonText();
    } catch (const std::exception&) {
        return faultText;
    }
}

} // namespace Tarvelo::Aliyun::RecordRules
