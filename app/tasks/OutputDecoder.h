// Streaming UTF-8 decoding of command output: what the library's stream
// decoder gives (a character cut between two pieces arrives whole with the
// second, ill-formed bytes become U+FFFD), with well-formed runs copied
// straight through, so long outputs are not decoded character by character.
//
// One thread at a time uses an object.
#pragma once

#include "TarveloLib/UTF8Encoding.h"

#include <cstddef>
#include <string>

namespace Tarvelo {

class OutputDecoder {
public:
    // The text of every character completed by this piece.
    std::string decode(const char* data, size_t size);
    // The same into `text` (emptied first): a caller that decodes piece
    // after piece keeps one buffer instead of allocating one per piece.
    // Answers false only when the text certainly holds no colon (every
    // notice of a shell without job control has one, so the runner skips
    // its search for them), found in the same pass as the check.
    bool decode(const char* data, size_t size, std::string& text);
    // Ends the stream: a character still incomplete becomes U+FFFD.
    std::string finish() { return decoder_.finish(); }

    // The length of the longest prefix of the bytes that is well-formed UTF-8
    // made of complete characters.
    static size_t wellFormedPrefixLength(const unsigned char* bytes, size_t size);

private:
    TarveloLib::UTF8StreamDecoder decoder_;
};

} // namespace Tarvelo
