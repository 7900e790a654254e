/*
 * Text and path helpers over byte strings that treat UTF-8 sequences and CR LF pairs as single
 * characters where matching matters. characterLength defines those character boundaries, and
 * matchesAt, replacingAll, containsText and endsWithText use it so that a match never starts or
 * ends inside a character. The path functions split at the separator with plainComponents or scan
 * back from the end with extensionBounds; they work on text only and never touch the file system.
 * The remaining functions encode, decode, hash, join and check address forms.
 */
#include "TarveloLib/TextUtilities.h"

#include "TarveloLib/UTF8Encoding.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace TarveloLib {

namespace {

// Splits at every "/" and drops empty pieces.
std::vector<std::string> plainComponents(std::string_view path) {
    std::vector<std::string> components;
    size_t start = 0;
    // The loop runs once past the last separator so the piece after it is kept. Empty pieces from
    // doubled, leading or trailing separators are skipped, so "/a//b/" gives a and b.
    while (start <= path.size()) {
        size_t end = path.find(pathSeparatorScalar, start);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > start)
            components.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return components;
}

// End of the text with trailing separators excluded, and the position of the
// extension dot of the last component (npos when there is none).
void extensionBounds(std::string_view path, size_t& end, size_t& dot) {
    end = path.size();
    while (end > 0 && path[end - 1] == pathSeparatorScalar)
        --end;
    dot = std::string_view::npos;
    // The scan goes back only within the last component: a separator met before any dot means
    // there is no extension, so "a.b/c" has none.
    for (size_t index = end; index > 0; --index) {
        char ch = path[index - 1];
        if (ch == pathSeparatorScalar)
            break;
        if (ch == extensionSeparatorScalar) {
            dot = index - 1;
            break;
        }
    }
    // Position 0 holds only when the whole text starts with the dot, so ".profile" has no
    // extension.
    if (dot == 0)
        dot = std::string_view::npos;  // a leading "." names a hidden file
}

// Whether `find` (non-empty) matches the text at the character boundary
// `index`, character by character: equal bytes, and every character of
// `find` is a whole character of the text there (not the CR of a CR LF pair,
// not the start of a longer sequence).
bool matchesAt(std::string_view text, size_t index, std::string_view find) {
    // Expects index to be at most text.size(). The bytes are compared first; then each character
    // of find must have the same length at the same place in text. So find "\r" fails against the
    // CR of "\r\n", whose length there is 2.
    if (text.size() - index < find.size() || text.compare(index, find.size(), find) != 0)
        return false;
    size_t offset = 0;
    while (offset < find.size()) {
        size_t length = characterLength(find, offset);
        if (characterLength(text, index + offset) != length)
            return false;
        offset += length;
    }
    return true;
}

} // namespace

size_t characterLength(std::string_view text, size_t index) {
    if (index >= text.size())
        return 0;
    auto lead = static_cast<uint8_t>(text[index]);
    // A CR followed by LF counts as one character of length 2, so matching and replacing never
    // split the pair.
    if (lead == '\r')
        return index + 1 < text.size() && text[index + 1] == '\n' ? 2 : 1;
    if (lead < 0x80)
        return 1;
    int needed = 0;
    uint8_t low = 0x80, high = 0xBF;
    // A lead that leadInfo rejects, a sequence cut off by the end of the text, or a continuation
    // byte out of range each count as a single byte. This way every byte belongs to some
    // character, and a scan always advances.
    if (!UTF8Decoder::leadInfo(lead, needed, low, high))
        return 1;
    for (int i = 1; i <= needed; ++i) {
        if (index + i >= text.size())
            return 1;
        auto unit = static_cast<uint8_t>(text[index + i]);
        // The first continuation byte is checked against the range leadInfo set for this lead; any
        // later one must lie in 0x80 to 0xBF.
        if (unit < (i == 1 ? low : 0x80) || unit > (i == 1 ? high : 0xBF))
            return 1;
    }
    return static_cast<size_t>(needed) + 1;
}

std::vector<std::string> pathComponentsList(std::string_view path) {
    std::vector<std::string> components;
    if (path.empty())
        return components;
    // A leading and a trailing separator each become a separator component, so "/a/" gives the
    // separator, a, then the separator. For the root alone the trailing separator is the leading
    // one, so "/" and "//" each give a single separator component.
    bool leading = path.front() == pathSeparatorScalar;
    if (leading)
        components.emplace_back(1, pathSeparatorScalar);
    for (auto& piece : plainComponents(path))
        components.push_back(std::move(piece));
    if (path.back() == pathSeparatorScalar && !(leading && components.size() < 2))
        components.emplace_back(1, pathSeparatorScalar);
    return components;
}

std::string pathLastComponent(std::string_view path) {
    std::vector<std::string> components = plainComponents(path);
    // No pieces means the text is empty or only separators. The result is then one separator, or
    // empty for empty text.
    if (components.empty())
        return pathStartsWithSeparator(path) ? std::string(1, pathSeparatorScalar) : std::string();
    return components.back();
}

std::string pathDeletingLastComponent(std::string_view path) {
    std::vector<std::string> components = plainComponents(path);
    bool leading = pathStartsWithSeparator(path);
    // With fewer than two pieces, nothing is left but the root or nothing: "/a" gives the
    // separator and "a" gives empty. Otherwise the pieces are rejoined with single separators, so
    // "/a//b/c/" gives "/a/b".
    if (components.size() < 2)
        return leading ? std::string(1, pathSeparatorScalar) : std::string();
    std::string result;
    for (size_t index = 0; index + 1 < components.size(); ++index) {
        if (index > 0 || leading)
            result.push_back(pathSeparatorScalar);
        result += components[index];
    }
    return result;
}

std::string pathDeletingExtension(std::string_view path) {
    size_t end = 0, dot = 0;
    extensionBounds(path, end, dot);
    // Cutting at the dot also drops trailing separators, so "a/b.tar.gz/" gives "a/b.tar". Without
    // a dot, trailing separators are still removed, unless the text is empty or only separators;
    // such text is returned as is.
    if (dot != std::string_view::npos)
        return std::string(path.substr(0, dot));
    if (end > 0)
        return std::string(path.substr(0, end));
    return std::string(path);
}

std::string pathExtensionText(std::string_view path) {
    size_t end = 0, dot = 0;
    extensionBounds(path, end, dot);
    if (dot == std::string_view::npos)
        return std::string();
    // Returns the text between the dot and any trailing separators: "b.tar.gz/" gives gz, and a
    // final dot as in "b." gives empty.
    return std::string(path.substr(dot + 1, end - dot - 1));
}

bool endsWithText(std::string_view text, std::string_view ending) {
    // Unlike in containsText, an empty ending always matches.
    if (ending.empty())
        return true;
    if (text.size() < ending.size())
        return false;
    size_t start = text.size() - ending.size();
    if (text.compare(start, ending.size(), ending) != 0)
        return false;
    // The ending's first character must be a whole character of the text:
    // an LF right after a CR belongs to the CR LF pair, and a continuation
    // byte belongs to the sequence before it.
    if (start == 0)
        return true;
    // The walk goes character by character from the start, because a boundary cannot be found by
    // stepping back from start. For "x\r\n" with ending "\n", the walk visits 0, 1 and 3 but
    // misses 2, so the result is false.
    size_t offset = 0;
    while (offset < start)
        offset += characterLength(text, offset);
    return offset == start;
}

bool pathStartsWithSeparator(std::string_view path) {
    return !path.empty() && path.front() == pathSeparatorScalar;
}

bool pathEndsWithSeparator(std::string_view path) {
    return !path.empty() && path.back() == pathSeparatorScalar;
}

std::string percentEncoded(std::string_view text) {
    static const char hexDigits[] = "0123456789ABCDEF";
    // Escapes every byte at or below space, every byte from 0x80 up (each byte of a UTF-8 sequence
    // separately) and the listed punctuation, as % plus two uppercase hex digits. For example, "a
    // b" gives a%20b. Other characters, including /, ? and &, are kept.
    auto encoded = [](uint8_t byte) {
        if (byte <= 0x20 || byte >= 0x80)
            return true;
        switch (byte) {
        case '"': case '#': case '$': case '%': case '+': case ':': case '<': case '>':
        case '[': case '\\': case ']': case '^': case '`': case '{': case '|': case '}': case '~':
            return true;
        default:
            return false;
        }
    };
    std::string result;
    result.reserve(text.size());
    for (char ch : text) {
        auto byte = static_cast<uint8_t>(ch);
        if (encoded(byte)) {
            result.push_back('%');
            result.push_back(hexDigits[byte >> 4]);
            result.push_back(hexDigits[byte & 0x0F]);
        } else {
            result.push_back(ch);
        }
    }
    return result;
}

std::optional<std::vector<uint8_t>> decodeHex(std::string_view text) {
    // An odd length or any non-hex digit gives nullopt. Both letter cases are accepted, and empty
    // text gives an empty vector. For example, "0aFF" gives the bytes 0x0A and 0xFF.
    if (text.size() % 2 != 0)
        return std::nullopt;
    auto digit = [](char ch) -> int {
        if (ch >= '0' && ch <= '9')
            return ch - '0';
        if (ch >= 'A' && ch <= 'F')
            return ch - 'A' + 10;
        if (ch >= 'a' && ch <= 'f')
            return ch - 'a' + 10;
        return -1;
    };
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (size_t index = 0; index < text.size(); index += 2) {
        int high = digit(text[index]);
        int low = digit(text[index + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::string replacingAll(std::string_view text, std::string_view find, std::string_view replacement) {
    // Matches are found left to right and never overlap: after a replacement the scan resumes past
    // the whole match, so "aaa" with find "aa" gives one replacement followed by a. Unmatched text
    // is copied one whole character at a time, which keeps index on character boundaries for
    // matchesAt.
    if (find.empty() || text.empty())
        return std::string(text);
    std::string result;
    result.reserve(text.size());
    size_t index = 0;
    while (index < text.size()) {
        if (matchesAt(text, index, find)) {
            result.append(replacement);
            index += find.size();
        } else {
            size_t length = characterLength(text, index);
            result.append(text.substr(index, length));
            index += length;
        }
    }
    return result;
}

bool containsText(std::string_view text, std::string_view find) {
    // An empty find never counts as contained.
    if (find.empty() || find.size() > text.size())
        return false;
    size_t index = 0;
    while (index + find.size() <= text.size()) {
        // The first-byte test is a cheap filter before the full character-by-character match.
        if (text[index] == find.front() && matchesAt(text, index, find))
            return true;
        index += characterLength(text, index);
    }
    return false;
}

std::string trimmed(std::string_view text) {
    // Only these four ASCII blanks are removed; text made only of blanks gives empty.
    constexpr std::string_view blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string stableHashHex(std::string_view text) {
    // Starts from a fixed 64-bit value; for each byte it XORs the byte in and multiplies, wrapping
    // modulo 2^64. No seed varies between runs, so the same text always gives the same result.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ULL;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Writes sixteen lowercase hex digits, most significant nibble first, including leading zeros.
    for (int shift = 60; shift >= 0; shift -= 4)
        hex.push_back(digits[(hash >> shift) & 0xF]);
    return hex;
}

std::string asciiLowercased(std::string_view text) {
    std::string lowered(text);
    // Only A to Z change. Bytes from 0x80 up are left as they are, so UTF-8 text stays valid.
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return lowered;
}

std::string joined(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string text;
    for (size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0)
            text += separator;
        text += pieces[index];
    }
    return text;
}

// Commas go between all but the last two pieces, which are joined by lastJoin with a space on each
// side and no comma. So a, b, c with "and" gives "a, b and c", two pieces give "a and b", and a
// single piece is returned alone.
std::string joinedAsList(const std::vector<std::string>& pieces, std::string_view lastJoin) {
    std::string text;
    for (size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) {
            if (index + 1 == pieces.size()) {
                text += ' ';
                text += lastJoin;
                text += ' ';
            } else {
                text += ", ";
            }
        }
        text += pieces[index];
    }
    return text;
}

namespace {

// Shared by the IPv4 check and the port check below.
constexpr CharacterSet decimalDigits("0-9");

} // namespace

bool isIPv4AddressText(std::string_view text) {
    int groups = 0;
    size_t start = 0;
    while (true) {
        const size_t dot = text.find('.', start);
        const std::string_view group = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (group.empty() || group.size() > 3 || !decimalDigits.containsAll(group))
            return false;
        int value = 0;
        for (char c : group)
            value = value * 10 + (c - '0');
        if (value > 255 || ++groups > 4)
            return false;
        if (dot == std::string_view::npos)
            return groups == 4;
        start = dot + 1;
    }
}

bool isIPv6AddressText(std::string_view text) {
    // The longest form: eight groups of four, or six and a dotted quad.
    if (text.empty() || text.size() > 45 || text.find(':') == std::string_view::npos ||
        text.find('\0') != std::string_view::npos)
        return false;
    // inet_pton needs a terminated string. An embedded NUL would end it early and let only a
    // prefix be checked, which is why NUL is refused above.
    const std::string terminated(text);
    in6_addr address{};
    // inet_pton returns 1 only for a valid address; the parsed address itself is discarded.
    return ::inet_pton(AF_INET6, terminated.c_str(), &address) == 1;
}

bool isPlainHttpsAddress(std::string_view text, bool withPath) {
    static constexpr std::string_view scheme = "https://";
    static constexpr CharacterSet hostCharacters("A-Za-z0-9.-");
    static constexpr CharacterSet pathCharacters("A-Za-z0-9._~/-");
    if (text.substr(0, scheme.size()) != scheme)
        return false;
    text.remove_prefix(scheme.size());
    size_t hostEnd = 0;
    while (hostEnd < text.size() && hostCharacters.contains(text[hostEnd]))
        ++hostEnd;
    if (hostEnd == 0)
        return false;
    text.remove_prefix(hostEnd);
    if (!text.empty() && text.front() == ':') {
        size_t digits = 0;
        // A colon followed by no digits, or by more than five, fails.
        while (1 + digits < text.size() && decimalDigits.contains(text[1 + digits]))
            ++digits;
        if (digits < 1 || digits > 5)
            return false;
        text.remove_prefix(1 + digits);
    }
    // After the host and port, only an empty rest or, with withPath, a path may follow.
    if (text.empty())
        return true;
    return withPath && text.front() == '/' && pathCharacters.containsAll(text);
}

} // namespace TarveloLib
