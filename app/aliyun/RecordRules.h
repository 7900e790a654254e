// The decode rules shared by the ECS records: every field is written on
// every decode, a missing or mistyped value gives the field's default, and
// nothing is ever reported. Keys match exactly, letter case included.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <cstdint>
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

// A list of texts as a JSON array.
TarveloLib::JSONArray textArray(const std::vector<std::string>& texts);

// The record's JSON text, or its fault text when that cannot be written.
std::string describe(const TarveloLib::JSONConvertible& record, const char* faultText);

} // namespace Tarvelo::Aliyun::RecordRules
