// Who may reach a resource from outside its network, and how a single
// instance gets its public address.
//
// AccessOption is stored as a JSON object: {"type": "enabled", "ip": text}
// (one address, the user's own), {"type": "enabled", "ips": [texts]} (a list
// typed by the user) or {"type": "disabled"}. An entry is an IPv4 address or
// a CIDR block; "*" in a list stands for every address.
//
// InstanceAddressing is stored as a text under "EIPWant": "none", "managed"
// or the public address of an existing Elastic IP.
//
// Plain values.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

struct AccessOption {
    enum class Kind { ip, ips, disabled };

    Kind kind = Kind::disabled;
    std::string ip;                // for Kind::ip
    std::vector<std::string> ips;  // for Kind::ips

    static AccessOption disabledOption() { return {}; }
    static AccessOption single(std::string address);
    static AccessOption list(std::vector<std::string> addresses);

    // Decodes the stored object: "type" exactly "enabled" with an "ip" text
    // gives `ip` (it wins over "ips"); else with an "ips" array of texts only
    // gives `ips` (possibly empty); anything else gives `disabled`.
    static AccessOption fromDictionary(const TarveloLib::JSONObject& dictionary);
    // The stored object, with "type" and at most one further key.
    TarveloLib::JSONObject dictionary() const;
    // "enabled" for ip and ips, "disabled" for disabled.
    const char* typeText() const;

    // Whether the option lets anybody in: one address, or a list that is
    // not empty. An empty list admits nobody.
    bool admitsAnyone() const;
    // The addresses admitted, in order (empty when disabled).
    std::vector<std::string> addresses() const;

    bool operator==(const AccessOption&) const = default;
};

struct InstanceAddressing {
    enum class Kind { none, managed, existing };

    Kind kind = Kind::managed;
    std::string address;  // for Kind::existing

    static InstanceAddressing noneAddressing() { return {Kind::none, {}}; }
    static InstanceAddressing managedAddressing() { return {Kind::managed, {}}; }
    static InstanceAddressing existing(std::string address) { return {Kind::existing, std::move(address)}; }

    // Absent or empty text: managed. Compared lower-cased: "none" gives
    // none; "managed", "create" and "dynamic" give managed. Any other text
    // is an existing address, kept as stored.
    static InstanceAddressing fromText(const std::optional<std::string>& text);
    // "none", "managed" or the address.
    std::string text() const;

    bool operator==(const InstanceAddressing&) const = default;
};

} // namespace Tarvelo
