/*
 * Converts access and addressing settings between their stored JSON or text forms and the two
 * value types. AccessOption::fromDictionary reads back exactly what dictionary writes for each of
 * the three kinds. InstanceAddressing::fromText reads back every text that text() produces from a
 * value made by fromText.
 */
#include "cloudformation/items/AccessOption.h"

#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <cctype>

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo {

AccessOption AccessOption::single(std::string address) {
    AccessOption option;
    option.kind = Kind::ip;
    option.ip = std::move(address);
    return option;
}

AccessOption AccessOption::list(std::vector<std::string> addresses) {
    AccessOption option;
    option.kind = Kind::ips;
    option.ips = std::move(addresses);
    return option;
}

AccessOption AccessOption::fromDictionary(const JSONObject& dictionary) {
    const JSONValue* type = dictionary.find("type");
    // The type check is exact and case-sensitive, so "Enabled" or a missing "type" gives disabled
    // even when addresses are present.
    if (type == nullptr || !type->isString() || *type->asString() != "enabled")
        return disabledOption();
    if (const JSONValue* ip = dictionary.find("ip"); ip != nullptr && ip->isString())
        return single(*ip->asString());
    // Reached only when "ip" is missing or not a text; an "ips" that is no array falls through to
    // disabled.
    if (const JSONValue* ips = dictionary.find("ips"); ips != nullptr && ips->isArray()) {
        std::vector<std::string> addresses;
        for (const JSONValue& element : *ips->asArray()) {
            if (!element.isString())
                return disabledOption();
            addresses.push_back(*element.asString());
        }
        return list(std::move(addresses));
    }
    return disabledOption();
}

// Only the field matching kind is written, so a leftover ip or ips from another kind is not
// stored.
JSONObject AccessOption::dictionary() const {
    JSONObject result;
    result.set("type", typeText());
    if (kind == Kind::ip) {
        result.set("ip", ip);
    } else if (kind == Kind::ips) {
        JSONArray list;
        for (const std::string& address : ips)
            list.emplace_back(address);
        result.set("ips", std::move(list));
    }
    return result;
}

const char* AccessOption::typeText() const {
    return kind == Kind::disabled ? "disabled" : "enabled";
}

bool AccessOption::admitsAnyone() const {
    return kind == Kind::ip || (kind == Kind::ips && !ips.empty());
}

std::vector<std::string> AccessOption::addresses() const {
    if (kind == Kind::ip)
        return {ip};
    if (kind == Kind::ips)
        return ips;
    return {};
}

InstanceAddressing InstanceAddressing::fromText(const std::optional<std::string>& text) {
    if (!text || text->empty())
        return managedAddressing();
    const std::string lower = TarveloLib::asciiLowercased(*text);
    if (lower == "none")
        return noneAddressing();
    if (lower == "managed" || lower == "create" || lower == "dynamic")
        return managedAddressing();
    return existing(*text);
}

std::string InstanceAddressing::text() const {
    switch (kind) {
    case Kind::none:
        return "none";
    case Kind::managed:
        return "managed";
    case Kind::existing:
        return address;
    }
    // Reached only when kind holds none of the three enumerators; it answers the default kind's
    // text.
    return "managed";
}

} // namespace Tarvelo
