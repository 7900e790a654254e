/*
 * Parses version texts into major, minor and patch numbers, and classifies ranges built from two
 * such versions. Every query splits the stored text again through versionPieces and
 * integerOfPiece, so the numbers always follow the current text. The range predicates sort a pair
 * into the shapes that a manifest argument or a version box can express. swift3ManifestArgument
 * and displayText test those shapes in a fixed order, major-only and one-minor before
 * single-version and explicit range. fromWildcard and fromCatalogueEntry build ranges in those
 * same shapes, using SPMDepVersion::max for "any minor" and "any patch".
 */
#include "package/SPMDepVersion.h"

#include <array>
#include <optional>
#include <vector>

namespace Tarvelo {

namespace {

// Empty pieces from leading, trailing or doubled dots are dropped, so "1..2.3" gives "1", "2", "3"
// and "" gives no pieces. The loop runs while start <= size so that the text after the last dot is
// taken. Once no dot is left, start moves past the end and the loop stops.
std::vector<std::string_view> versionPieces(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        if (dot == std::string_view::npos)
            dot = text.size();
        if (dot > start)
            pieces.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
    return pieces;
}

// An optional sign followed by decimal digits, within int64_t.
std::optional<int64_t> integerOfPiece(std::string_view piece) {
    size_t index = 0;
    bool negative = false;
    if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
        negative = piece[0] == '-';
        index = 1;
    }
    // A lone "+" or "-", or an empty piece, has no digits and reads as no number.
    if (index == piece.size())
        return std::nullopt;
    // Accumulate negatively so that the smallest int64_t fits too.
    int64_t value = 0;
    const int64_t limit = std::numeric_limits<int64_t>::min();
    for (; index < piece.size(); ++index) {
        char c = piece[index];
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        // Keeps value * 10 - digit at or above limit; division truncates toward zero, which rounds
        // this negative quotient up to the smallest value that still fits. The digits
        // 9223372036854775808 end exactly at limit: accepted with a "-", rejected below without
        // one.
        if (value < (limit + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == limit)
            return std::nullopt;
        value = -value;
    }
    return value;
}

// Splits the whole text again on each call. An index past the last piece, or a piece that is not a
// number, reads as 0: "1.2" has patch 0 and "1.x.3" has minor 0.
int64_t numberOfPiece(std::string_view text, size_t index) {
    std::vector<std::string_view> pieces = versionPieces(text);
    if (index >= pieces.size())
        return 0;
    return integerOfPiece(pieces[index]).value_or(0);
}

struct Numbers {
    int64_t major, minor, patch;
};

Numbers numbersOf(const SPMDepVersion& version) {
    std::vector<std::string_view> pieces = versionPieces(version.string);
    std::array<int64_t, 3> numbers{0, 0, 0};
    for (size_t i = 0; i < 3 && i < pieces.size(); ++i)
        numbers[i] = integerOfPiece(pieces[i]).value_or(0);
    return {numbers[0], numbers[1], numbers[2]};
}

// b == a + 1, computed without overflow.
bool isSuccessor(int64_t a, int64_t b) {
    // Testing a against max first keeps a + 1 from overflowing; max has no successor.
    return a != SPMDepVersion::max && b == a + 1;
}

std::string numbersText(int64_t a, int64_t b, int64_t c, const char* separator) {
    return std::to_string(a) + separator + std::to_string(b) + separator + std::to_string(c);
}

} // namespace

int64_t SPMDepVersion::majorNumber() const { return numberOfPiece(string, 0); }
int64_t SPMDepVersion::minorNumber() const { return numberOfPiece(string, 1); }
int64_t SPMDepVersion::patchNumber() const { return numberOfPiece(string, 2); }

// Counts every piece that reads as an integer, not only the first three, so a fourth numeric piece
// makes the text not three-part.
bool SPMDepVersion::isThreePart() const {
    int count = 0;
    for (std::string_view piece : versionPieces(string)) {
        if (integerOfPiece(piece))
            ++count;
    }
    return count == 3;
}

std::string SPMDepVersion::displayText() const {
    // Only the patch is replaced by "x"; a minor of 0 stays, so "2.0.0" gives "2.0.x".
    Numbers n = numbersOf(*this);
    return std::to_string(n.major) + "." + std::to_string(n.minor) + "." +
           (n.patch == 0 ? std::string("x") : std::to_string(n.patch));
}

// Compares numbers, not text, so operator!= and the range comparisons built on it treat "1.2" and
// "1.2.0" as equal.
bool SPMDepVersion::operator==(const SPMDepVersion& other) const {
    Numbers a = numbersOf(*this), b = numbersOf(other);
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch;
}

// Orders by major, then minor, then patch; an unreadable piece counts as 0, so "1.x.0" sorts as
// 1.0.0.
bool SPMDepVersion::lessThan(const SPMDepVersion& other) const {
    Numbers a = numbersOf(*this), b = numbersOf(other);
    if (a.major != b.major)
        return a.major < b.major;
    if (a.minor != b.minor)
        return a.minor < b.minor;
    return a.patch < b.patch;
}

// Traced for lower 1.2.3: uppers 2.0.0, 1.max.max, 1.2.max and 1.2.4 all give false (major, minor,
// patch wildcard, one patch). Uppers 1.2.5 and 1.3.0 give true. A lower that is not three-part
// always gives true.
bool SPMDepVersionRange::needsExplicitRange() const {
    if (!lower.isThreePart())
        return true;
    Numbers l = numbersOf(lower), u = numbersOf(upper);
    if (isSuccessor(l.major, u.major) && u.minor == 0 && u.patch == 0)
        return false;
    if (u.major != l.major)
        return true;
    if (u.patch == SPMDepVersion::max && u.minor == SPMDepVersion::max)
        return false;
    if (u.minor != l.minor)
        return true;
    if (u.patch == SPMDepVersion::max)
        return false;
    // U.patch - L.patch > 1, without computing the difference.
    return u.patch > l.patch && !isSuccessor(l.patch, u.patch);
}

// The lower must be M.0.0: [2.0.0, 3.0.0) and [2.0.0, 2.max.max] qualify, [2.1.0, 3.0.0) does not.
bool SPMDepVersionRange::isMajorOnlyRange() const {
    if (!lower.isThreePart())
        return false;
    Numbers l = numbersOf(lower), u = numbersOf(upper);
    if (l.minor != 0 || l.patch != 0)
        return false;
    if (u.minor == 0 && u.patch == 0 && isSuccessor(l.major, u.major))
        return true;
    return u.major == l.major && u.minor == SPMDepVersion::max && u.patch == SPMDepVersion::max;
}

bool SPMDepVersionRange::isMajorMinorRange() const {
    if (!lower.isThreePart())
        return false;
    Numbers l = numbersOf(lower), u = numbersOf(upper);
    if (l.patch != 0)
        return false;
    if (u.major == l.major && u.minor == l.minor && u.patch == SPMDepVersion::max)
        return true;
    // The l.minor > 0 test leaves [M.0.0, (M+1).0.0) to isMajorOnlyRange, which displayText and
    // swift3ManifestArgument test first.
    return isSuccessor(l.major, u.major) && l.minor > 0 && u.minor == 0 && u.patch == 0;
}

// Calls isMajorMinorRange first so that its three-part and zero-patch checks apply before the
// first form is picked out.
bool SPMDepVersionRange::isAnyPatchOfOneMinor() const {
    if (!isMajorMinorRange())
        return false;
    Numbers l = numbersOf(lower), u = numbersOf(upper);
    return u.major == l.major && u.minor == l.minor && u.patch == SPMDepVersion::max;
}

bool SPMDepVersionRange::isSingleVersion() const {
    Numbers l = numbersOf(lower), u = numbersOf(upper);
    if (u.major != l.major || u.minor != l.minor)
        return false;
    if (u.patch == SPMDepVersion::max && l.patch != SPMDepVersion::max)
        return false;  // any patch of that minor
    // u.patch <= l.patch covers equal bounds, both patches max, and empty ranges such as [1.2.5,
    // 1.2.3]; isSuccessor covers [1.2.3, 1.2.4).
    return u.patch <= l.patch || isSuccessor(l.patch, u.patch);
}

// Only the upper bound is read: 1.max.max gives "2.0.0", 1.2.max gives "1.3.0", 1.2.4 gives
// "1.2.4". The max checks on major and minor keep each + 1 from overflowing.
std::string SPMDepVersionRange::exclusiveUpperText() const {
    Numbers u = numbersOf(upper);
    if (u.minor == SPMDepVersion::max && u.patch == SPMDepVersion::max && u.major != SPMDepVersion::max)
        return numbersText(u.major + 1, 0, 0, ".");
    if (u.patch == SPMDepVersion::max && u.minor != SPMDepVersion::max)
        return numbersText(u.major, u.minor + 1, 0, ".");
    return numbersText(u.major, u.minor, u.patch, ".");
}

// For [1.2.3, 1.max.max] none of the first three shapes match, giving "versions:
// Version(1,2,3)..<Version(2,0,0)". The exclusive upper text is read back through SPMDepVersion
// only so that its numbers can be joined with commas.
std::string SPMDepVersionRange::swift3ManifestArgument() const {
    Numbers l = numbersOf(lower);
    if (isMajorOnlyRange())
        return "majorVersion: " + std::to_string(l.major);
    if (isAnyPatchOfOneMinor())
        return "majorVersion: " + std::to_string(l.major) + ", minor: " + std::to_string(l.minor);
    std::string lowerArgument = "Version(" + numbersText(l.major, l.minor, l.patch, ",") + ")";
    if (isSingleVersion())
        return lowerArgument;
    SPMDepVersion end(exclusiveUpperText());
    Numbers e = numbersOf(end);
    return "versions: " + lowerArgument + "..<Version(" + numbersText(e.major, e.minor, e.patch, ",") + ")";
}

// For example, [1.2.0, 1.2.max] shows "1.2.x" and [1.2.3, 1.max.max] shows "1.2.3..<2.0.0".
std::string SPMDepVersionRange::displayText() const {
    if (!lower.isThreePart())
        return lower.string;
    Numbers l = numbersOf(lower);
    if (isMajorOnlyRange())
        return std::to_string(l.major) + ".x.x";
    if (isAnyPatchOfOneMinor())
        return std::to_string(l.major) + "." + std::to_string(l.minor) + ".x";
    std::string lowerText = numbersText(l.major, l.minor, l.patch, ".");
    // A range open at the top (up to max.max.max, as "x.x.x" gives) is shown
    // by its lower bound alone.
    if (isSingleVersion() || numbersOf(upper).major == SPMDepVersion::max)
        return lowerText;
    return lowerText + "..<" + exclusiveUpperText();
}

// "..<" needs text on both sides, otherwise the text falls through to the piece split. Each "x"
// piece becomes 0 in the lower and max in the upper, so "2.x.x" gives [2.0.0, 2.max.max], which
// isMajorOnlyRange accepts. Other pieces are copied as typed, so "01.2.3" stays "01.2.3", while
// "1..2.3" is rebuilt as "1.2.3" because empty pieces are dropped.
SPMDepVersionRange SPMDepVersionRange::fromWildcard(std::string_view text) {
    size_t arrow = text.find("..<");
    if (arrow != std::string_view::npos && arrow > 0 && arrow + 3 < text.size()) {
        return SPMDepVersionRange(SPMDepVersion(std::string(text.substr(0, arrow))),
                                  SPMDepVersion(std::string(text.substr(arrow + 3))));
    }
    std::vector<std::string_view> pieces = versionPieces(text);
    if (pieces.size() != 3)
        return SPMDepVersionRange(SPMDepVersion(std::string(text)), SPMDepVersion(std::string(text)));
    const std::string maxText = std::to_string(SPMDepVersion::max);
    std::string lowerText, upperText;
    for (size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            lowerText += ".";
            upperText += ".";
        }
        if (pieces[i] == "x") {
            lowerText += "0";
            upperText += maxText;
        } else {
            lowerText += pieces[i];
            upperText += pieces[i];
        }
    }
    return SPMDepVersionRange(SPMDepVersion(lowerText), SPMDepVersion(upperText));
}

// All three keys must hold integers. The range [M.m.p, M.m.max] then displays as "M.m.x" only when
// p is 0, and as "M.m.p..<M.(m+1).0" otherwise.
SPMDepVersionRange SPMDepVersionRange::fromCatalogueEntry(const TarveloLib::JSONObject& dictionary) {
    const TarveloLib::JSONValue* major = dictionary.find("lowerMajor");
    const TarveloLib::JSONValue* minor = dictionary.find("lowerMinor");
    const TarveloLib::JSONValue* point = dictionary.find("lowerPoint");
    if (major && minor && point && major->asInteger() && minor->asInteger() && point->asInteger()) {
        std::string prefix = std::to_string(*major->asInteger()) + "." + std::to_string(*minor->asInteger()) + ".";
        return SPMDepVersionRange(SPMDepVersion(prefix + std::to_string(*point->asInteger())),
                                  SPMDepVersion(prefix + std::to_string(SPMDepVersion::max)));
    }
    return SPMDepVersionRange(SPMDepVersion(TarveloLib::typedValue(dictionary, "lowerBound", "0.0.0")),
                              SPMDepVersion(TarveloLib::typedValue(dictionary, "upperBound", "0.0.0")));
}

// Bounds compare by their numbers, so ranges that differ only in text, such as "1.2" and "1.2.0",
// are neither less than the other.
bool SPMDepVersionRange::operator<(const SPMDepVersionRange& other) const {
    if (lower != other.lower)
        return lower < other.lower;
    return upper < other.upper;
}

} // namespace Tarvelo
