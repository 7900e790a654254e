/*
 * Makes, parses and prints 16-byte identifiers through libuuid, and fills buffers from the
 * kernel's random source with getrandom.
 */
#include "TarveloLib/UUID.h"

#include <cerrno>

#include <sys/random.h>
#include <uuid/uuid.h>

namespace TarveloLib {

UUID UUID::initRandom() {
    UUID result;
    uuid_generate_random(result.uuid.data());
    return result;
}

std::optional<UUID> UUID::initWithText(std::string_view text) {
    // uuid_parse reads a NUL-terminated text of exactly 36 characters.
    if (text.size() != 36)
        return std::nullopt;
    // The copy supplies the NUL terminator that a string_view does not promise.
    std::string terminated(text);
    UUID result;
    if (uuid_parse(terminated.c_str(), result.uuid.data()) != 0)
        return std::nullopt;
    return result;
}

UUID UUID::initWithBytes(const std::array<uint8_t, 16>& bytes) {
    UUID result;
    result.uuid = bytes;
    return result;
}

std::string UUID::text() const {
    // 36 characters plus the NUL that uuid_unparse_lower writes; the returned text leaves the NUL
    // out.
    char buffer[37];
    uuid_unparse_lower(uuid.data(), buffer);
    return std::string(buffer, 36);
}

bool fillRandomBytes(void* buffer, size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < size) {
        // Flags 0 read the urandom source; a short read only advances `got`, and the loop asks
        // again for the rest.
        const ssize_t n = ::getrandom(bytes + got, size - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A read of zero bytes would loop forever, so it fails with EIO to keep the errno
            // promise.
            if (n == 0)
                errno = EIO;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

} // namespace TarveloLib
