/*
 * Reads and writes the shared keys of an item's data, maps a stored dictionary to the item class
 * of its "type", copies item lists, and checks resource and environment names. Names pass through
 * two mappings: upperCasedName for comparing names apart from case, and environmentNameToken for
 * the parts of environment variable names. The check functions report a problem as message text,
 * and give "" when there is none.
 */
#include "cloudformation/items/CloudFormationResourceItem.h"

#include "cloudformation/items/CloudFormationElastiCache.h"
#include "cloudformation/items/CloudFormationRDS.h"
#include "cloudformation/items/CloudFormationResourceType.h"

#include <algorithm>
#include <cctype>

using TarveloLib::JSONObject;

namespace Tarvelo {

std::string CloudFormationResourceItem::id() const {
    // A missing key or a non-text value gives "".
    return TarveloLib::typedValue<std::string>(data(), "id", "");
}

std::string CloudFormationResourceItem::name() const {
    return TarveloLib::typedValue<std::string>(data(), "name", "");
}

std::string CloudFormationResourceItem::type() const {
    return TarveloLib::typedValue<std::string>(data(), "type", "");
}

void CloudFormationResourceItem::setId(const std::string& id) {
    mutableData().set("id", id);
}

void CloudFormationResourceItem::setName(const std::string& name) {
    mutableData().set("name", name);
}

std::unique_ptr<CloudFormationResourceItem> makeCloudFormationResourceItem(JSONObject data) {
    auto type = cloudFormationResourceType(TarveloLib::typedValue<std::string>(data, "type", ""));
    if (!type)
        return nullptr;
    switch (*type) {
    case CloudFormationResourceType::elastiCacheRedis:
        return std::make_unique<CloudFormationElastiCacheRedisItem>(std::move(data));
    case CloudFormationResourceType::rdsPostgres:
        return std::make_unique<CloudFormationRDSPostgresItem>(std::move(data));
    case CloudFormationResourceType::rdsMySQL:
        return std::make_unique<CloudFormationRDSMySQLItem>(std::move(data));
    }
    // Reached only for an enum value that no case names.
    return nullptr;
}

CloudFormationResourceItems cloneItems(const CloudFormationResourceItems& items) {
    CloudFormationResourceItems copies;
    copies.reserve(items.size());
    for (const auto& item : items)
        copies.push_back(item ? item->clone() : nullptr);
    return copies;
}

std::string resourceNameProblem(std::string_view name, const std::vector<std::string>& otherNames) {
    // Checks run in order and the first failure is returned: emptiness, then the characters, then
    // a clash apart from case.
    if (name.empty())
        return "A resource's name needs at least one letter or digit.";
    bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (!plain)
        return "A resource's name may hold only the letters A to Z and the digits 0 to 9.";
    const std::string wanted = upperCasedName(name);
    for (const std::string& other : otherNames) {
        // "Orders" beside an existing "ORDERS" fails, since both upper-case to ORDERS.
        if (upperCasedName(other) == wanted)
            return "Another resource of this deployment is named \"" + other + "\"; choose a name of its own.";
    }
    return "";
}

std::string upperCasedName(std::string_view name) {
    std::string result(name);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return result;
}

std::string environmentNameToken(std::string_view name) {
    std::string result;
    for (const char character : name) {
        const auto c = static_cast<unsigned char>(character);
        // UTF-8 continuation bytes (10xxxxxx) are skipped, so a multi-byte character such as é (C3
        // A9) adds one "_", not two.
        if ((c & 0xC0) == 0x80)
            continue;  // the rest of a character already mapped
        if (c >= 'a' && c <= 'z')
            result += static_cast<char>(c - 'a' + 'A');
        else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            result += static_cast<char>(c);
        else
            result += '_';
    }
    return result;
}

std::string environmentNameClash(const std::vector<std::string>& names, const std::string& what) {
    for (size_t index = 0; index < names.size(); ++index) {
        // Each unordered pair is compared once and identical names are passed over. The first
        // clashing pair in list order is reported, e.g. "chat-server" and "chat.server", which
        // both give CHAT_SERVER.
        for (size_t other = 0; other < index; ++other) {
            if (names[other] != names[index] && environmentNameToken(names[other]) == environmentNameToken(names[index]))
                return "The " + what + " \"" + names[other] + "\" and \"" + names[index] +
                       "\" would share the environment variables named " + environmentNameToken(names[index]) +
                       ". Rename one of them.";
        }
    }
    return "";
}

std::vector<std::string> resourceNames(const CloudFormationResourceItems& items, long skipIndex) {
    std::vector<std::string> names;
    for (size_t index = 0; index < items.size(); ++index) {
        // A skipIndex of -1 matches no index; null items are left out too, so positions in the
        // result need not match the items'.
        if (static_cast<long>(index) != skipIndex && items[index])
            names.push_back(items[index]->name());
    }
    return names;
}

} // namespace Tarvelo
