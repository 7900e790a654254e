// The decode rules shared by the ECS records: every field is written on
// every decode, a missing or mistyped value gives the field's default, and
// nothing is ever reported. Keys match exactly, letter case included.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace TarveloLib {
class JSONConvertible;
}

namespace Tarvelo::Aliyun::RecordRules {

// The text under the key, or "".
std::string text(const TarveloLib::JSONObject& dict, std::string_view key);
// The integer under the key, or 0 (a double, a flag or a text of digits give 0).
int64_t integer(const TarveloLib::JSONObject& dict, std::string_view key);
// The list under the key when every element is text, else the empty list.
std::vector<std::string> textList(const TarveloLib::JSONObject& dict, std::string_view key);
// The object under the key, or an empty object (valid as long as `dict`).
const TarveloLib::JSONObject& object(const TarveloLib::JSONObject& dict, std::string_view key);
// A flag the API writes either as the text "True"/"False" or as a JSON
// boolean; anything else is false.
bool flag(const TarveloLib::JSONObject& dict, std::string_view key);

// The same rules for a value found beforehand (null: missing).
std::string text(const TarveloLib::JSONValue* value);
// The text itself, or "" (valid as long as `value`).
std::string_view textView(const TarveloLib::JSONValue* value);
int64_t integer(const TarveloLib::JSONValue* value);
std::vector<std::string> textList(const TarveloLib::JSONValue* value);
const TarveloLib::JSONObject& object(const TarveloLib::JSONValue* value);
bool flag(const TarveloLib::JSONValue* value);

// The keys a record reads, numbered in the order given: `gather` walks an
// object's entries once and notes each known key's value by its number, so
// a record of many fields does not search the object once per field. Keys
// are compared only with keys of the same length.
class KeyTable {
public:
    KeyTable(std::initializer_list<std::string_view> keys);
    // values[i] = the value under key i, or null; `values` has size() slots.
    void gather(const TarveloLib::JSONObject& dict, const TarveloLib::JSONValue** values) const;
    size_t size() const { return count_; }

private:
    static constexpr size_t kLongest = 32;
    // byLength_[n]: the keys of n bytes and their numbers.
    std::vector<std::pair<std::string_view, int>> byLength_[kLongest + 1];
    size_t count_ = 0;
};

// A list of texts as a JSON array.
TarveloLib::JSONArray textArray(const std::vector<std::string>& texts);

// The record's JSON text, or its fault text when that cannot be written.
std::string describe(const TarveloLib::JSONConvertible& record, const char* faultText);

} // namespace Tarvelo::Aliyun::RecordRules
