// Small operations on text: taking "/"-separated paths apart, cutting off a
// file-name extension, percent-encoding, hexadecimal pairs, replacing,
// searching, trimming and joining. Paths are plain text; nothing here touches the file system.
//
// Characters. Texts are UTF-8 std::strings, and the character-level
// operations (endsWithText, replacingAll, containsText) step and compare by
// Unicode scalar, with one refinement: a CR LF pair is one character, so a
// search for CR alone never matches the CR of a CR LF pair, and a search for
// LF alone never matches its LF. Grapheme clusters beyond CR LF (combining
// marks, emoji sequences) are not segmented, and canonically equivalent forms
// (precomposed "é" against "e" + U+0301) do not compare equal: comparisons are
// exact. Bytes that are not valid UTF-8 are treated as single characters.
//
// All functions are pure and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TarveloLib {

inline constexpr char pathSeparatorScalar = '/';
inline constexpr char extensionSeparatorScalar = '.';

// The components of a path, with a "/" marker for a leading and for a
// trailing separator: "/a/b/" gives "/", "a", "b", "/"; "/" gives "/"; the
// empty text gives no components.
std::vector<std::string> pathComponentsList(std::string_view path);

// The last component; a trailing "/" is ignored. "/" for a path made only of
// separators, empty for the empty text.
std::string pathLastComponent(std::string_view path);

// The path without its last component; never ends in "/" unless it is "/".
std::string pathDeletingLastComponent(std::string_view path);

// The path without the extension of its last component (trailing "/"
// removed). The search for "." stops at the last "/", so "a.b/c" has no
// extension; a "." at the very start of the text is not an extension.
std::string pathDeletingExtension(std::string_view path);

// The extension of the last component, without the ".", or empty.
std::string pathExtensionText(std::string_view path);

// Whether the text ends with `ending` character by character (a CR LF pair
// at the end of the text is one character). An empty ending gives true.
bool endsWithText(std::string_view text, std::string_view ending);

bool pathStartsWithSeparator(std::string_view path);
bool pathEndsWithSeparator(std::string_view path);

// Each UTF-8 byte outside a fixed safe set as "%XX" (upper-case hex). The
// space, controls, non-ASCII bytes and " # $ % + : < > [ \ ] ^ ` { | } ~ are
// encoded; letters, digits, ! & ' ( ) * , - . / ; = ? @ _ and 0x7F are not.
// Note that & = ? / pass unchanged, so this is not a general query-value
// encoder.
std::string percentEncoded(std::string_view text);

// The bytes of a text of hexadecimal digit pairs ("0aFF" gives 0x0A, 0xFF);
// nothing for an odd length or a non-digit; empty for the empty text.
std::optional<std::vector<uint8_t>> decodeHex(std::string_view text);

// Replaces every occurrence of `find`, left to right, without overlap and
// without searching replaced text again. An empty `find` or text gives the
// text unchanged.
std::string replacingAll(std::string_view text, std::string_view find, std::string_view replacement);

// Whether `find` occurs in the text (case-sensitive, on character
// boundaries). An empty `find` is never found.
bool containsText(std::string_view text, std::string_view find);

// The length in bytes of the character starting at text[index] (a CR LF
// pair is one character; an ill-formed byte is a character of its own).
size_t characterLength(std::string_view text, size_t index);

// The text without the spaces, tabs, carriage returns and line feeds at its
// two ends.
std::string trimmed(std::string_view text);

// The text with the ASCII letters A-Z lowered; every other byte (those of
// multi-byte UTF-8 characters included) stays as it is, whatever the locale.
std::string asciiLowercased(std::string_view text);

// The 64-bit FNV-1a hash of the text's bytes as 16 lowercase hexadecimal
// digits: a short name that stays the same for the same text in every
// version, for names made from a user's value (folders, images) that must
// never change once something was made under them.
std::string stableHashHex(std::string_view text);

// The pieces with the separator between each two of them (empty pieces
// included); the empty text for no pieces.
std::string joined(const std::vector<std::string>& pieces, std::string_view separator);

// The pieces as a list in a sentence, with the word `lastJoin` ("and", "or")
// before the last: "a", "a and b", "a, b and c"; the empty text for no pieces.
std::string joinedAsList(const std::vector<std::string>& pieces, std::string_view lastJoin);

// Checking text from outside (a user, a file, a command, the network) without
// regular expressions: std::regex matches by recursion, one level per
// character, and a text of some ten thousand characters overflows the stack.
// These checks run in one pass over the bytes, in constant stack.

// A set of bytes written the way a bracket expression of a regular
// expression is: "A-Za-z0-9._-" holds the letters, the digits, ".", "_" and
// "-" (a "-" first or last stands for itself).
class CharacterSet {
public:
    constexpr explicit CharacterSet(std::string_view spec) {
        for (size_t i = 0; i < spec.size(); ++i) {
            const auto first = static_cast<unsigned char>(spec[i]);
            if (i + 2 < spec.size() && spec[i + 1] == '-') {
                const auto last = static_cast<unsigned char>(spec[i + 2]);
                for (unsigned c = first; c <= last; ++c)
                    members_[c] = true;
                i += 2;
            } else {
                members_[first] = true;
            }
        }
    }

    constexpr bool contains(char c) const { return members_[static_cast<unsigned char>(c)]; }

    // Whether every byte of the text is in the set (true for the empty text).
    constexpr bool containsAll(std::string_view text) const {
        for (char c : text)
            if (!contains(c))
                return false;
        return true;
    }

private:
    std::array<bool, 256> members_{};
};

// Whether the text is a dotted IPv4 address: four groups of one to three
// decimal digits, each at most 255 ("010.0.0.1" included).
bool isIPv4AddressText(std::string_view text);

// Whether the text is an IPv6 address as inet_pton reads one ("fe80::1",
// "::ffff:192.0.2.1"); no brackets, no zone.
bool isIPv6AddressText(std::string_view text);

// Whether the text is "https://" followed by a host of letters, digits, "."
// and "-", an optional ":" port of one to five digits and, when `withPath`
// is true, an optional path of "/" and letters, digits, "." "_" "~" "-".
bool isPlainHttpsAddress(std::string_view text, bool withPath);

} // namespace TarveloLib
