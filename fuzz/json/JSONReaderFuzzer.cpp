// Feeds arbitrary bytes to the JSON reader. Whatever reads must write, and
// the written text must read back as the same value.
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace TarveloLib;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    JSONValue value;
    try {
        value = parseJSON(text);
    } catch (const JSONConversionError& error) {
        if (error.kind() != JSONConversionError::Kind::syntaxError) {
            std::abort();
        }
        return 0;
    }
    std::string written;
    try {
        written = jsonText(value);
    } catch (const JSONConversionError& error) {
        // Only an out-of-range double (read as an infinity) is refused.
        if (error.kind() != JSONConversionError::Kind::notConvertible) {
            std::abort();
        }
        return 0;
    }
    // A scalar at the very end of the text needs one more character.
    const JSONValue again = parseJSON(written + " ");
    if (!(again == value) || jsonText(again) != written) {
        std::abort();
    }
    return 0;
}
