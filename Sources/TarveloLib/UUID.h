// A 16-byte universally unique identifier on the system's UUID functions
// (libuuid).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace TarveloLib {

class UUID {
public:
    // The sixteen bytes of the identifier, in order.
    std::array<uint8_t, 16> uuid{};

    // A random (version 4) identifier.
    static UUID initRandom();
    // Parses 36 characters: hexadecimal digits of either case in groups of
    // 8, 4, 4, 4 and 12 separated by hyphens. Nothing for any other text.
    static std::optional<UUID> initWithText(std::string_view text);
    static UUID initWithBytes(const std::array<uint8_t, 16>& bytes);

    // 36 characters, lower-case digits, hyphens after the 8th, 12th, 16th and
    // 20th digit.
    std::string text() const;

    bool operator==(const UUID& other) const = default;
};

// Fills size bytes at buffer from the kernel's random source, going on after
// EINTR and short reads. False, with errno set, when the source cannot be
// read (the bytes not reached stay as they were).
bool fillRandomBytes(void* buffer, size_t size);

} // namespace TarveloLib
