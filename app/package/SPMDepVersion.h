// The version of a package dependency (SPMDepVersion) and the requirement of a
// dependency as a pair of versions (SPMDepVersionRange).
//
// A version keeps its text unchanged; its numbers are derived from the text
// every time they are asked for. The text is split at "." with empty pieces
// dropped; pieces 0, 1 and 2 are the major, minor and patch numbers, each a
// signed decimal integer (an optional sign, then digits, fitting in int64_t).
// A piece that is not such a number, or a missing piece, reads as 0.
//
// Plain values: all functions are pure and may run on any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "TarveloLib/JSONValue.h"

namespace Tarvelo {

class SPMDepVersion {
public:
    // 9223372036854775807: an upper minor or patch of this value stands for
    // "any minor" or "any patch".
    static constexpr int64_t max = std::numeric_limits<int64_t>::max();

    SPMDepVersion() = default;
    explicit SPMDepVersion(std::string text) : string(std::move(text)) {}

    std::string string;

    int64_t majorNumber() const;
    int64_t minorNumber() const;
    int64_t patchNumber() const;

    // Exactly three of the pieces read as integers ("1.2.3" and "1..2.3" are
    // three-part; "1.2.x" and "1.2.3.4" are not).
    bool isThreePart() const;

    // major "." minor "." patch from the numbers, a patch of 0 shown as "x"
    // ("1.2.0" gives "1.2.x", "01.2.3" gives "1.2.3").
    std::string displayText() const;

    // By the three numbers: "1.0.0" equals "1.0.x" and "01.0.0".
    bool operator==(const SPMDepVersion& other) const;
    bool operator!=(const SPMDepVersion& other) const { return !(*this == other); }
    bool lessThan(const SPMDepVersion& other) const;
    bool operator<(const SPMDepVersion& other) const { return lessThan(other); }
    bool operator>(const SPMDepVersion& other) const { return other.lessThan(*this); }
    bool operator<=(const SPMDepVersion& other) const { return !other.lessThan(*this); }
    bool operator>=(const SPMDepVersion& other) const { return !lessThan(other); }
};

class SPMDepVersionRange {
public:
    SPMDepVersionRange() = default;
    SPMDepVersionRange(SPMDepVersion lowerBound, SPMDepVersion upperBound)
        : lower(std::move(lowerBound)), upper(std::move(upperBound)) {}

    SPMDepVersion lower;
    SPMDepVersion upper;

    // The range can only be written as an explicit half-open range.
    bool needsExplicitRange() const;
    // [M.0.0, (M+1).0.0) or [M.0.0, M.max.max].
    bool isMajorOnlyRange() const;
    // [M.m.0, M.m.max] or [M.m.0, (M+1).0.0) with m > 0.
    bool isMajorMinorRange() const;

    // The first form of isMajorMinorRange only, [M.m.0, M.m.max]: what a
    // tools-3 "majorVersion: M, minor: m" and the box text "M.m.x" stand for.
    // The second form, [M.m.0, (M+1).0.0), reaches up to the next major and is
    // written and shown as a range.
    bool isAnyPatchOfOneMinor() const;

    // The range stands for one version only: both bounds have the same
    // numbers, or the range ends right after its lower bound's patch
    // ([1.2.3, 1.2.4)), or it is empty.
    bool isSingleVersion() const;

    // The exclusive upper end in numbers: (M+1).0.0 for an upper M.max.max,
    // M.(m+1).0 for an upper M.m.max, the upper's own numbers otherwise.
    // Written as "major.minor.patch".
    std::string exclusiveUpperText() const;

    // The argument of a dependency in a tools-3 manifest:
    //   "majorVersion: 2" (major-only ranges), "majorVersion: 2, minor: 1"
    //   (isAnyPatchOfOneMinor), "Version(1,2,3)" for a single version,
    //   otherwise "versions: Version(1,2,3)..<Version(2,0,0)".
    std::string swift3ManifestArgument() const;

    // The text shown in a dependency's version box: "2.x.x" (major-only),
    // "2.1.x" (isAnyPatchOfOneMinor), "2.1.3" for a single version,
    // "1.2.3..<2.0.0" for any other range, the lower bound's text unchanged
    // when it is not three-part.
    std::string displayText() const;

    // The range for a text chosen or typed in the version box: "2.x.x",
    // "2.1.x", "2.1.3", "1.2.3..<2.0.0"; any other text becomes the exact
    // range [text, text].
    static SPMDepVersionRange fromWildcard(std::string_view text);

    // The range of a catalogue entry's "version" dictionary: the integers
    // "lowerMajor", "lowerMinor", "lowerPoint" give [M.m.p, M.m.max];
    // otherwise the texts "lowerBound" and "upperBound", each "0.0.0" when
    // missing.
    static SPMDepVersionRange fromCatalogueEntry(const TarveloLib::JSONObject& dictionary);

    bool operator==(const SPMDepVersionRange& other) const { return lower == other.lower && upper == other.upper; }
    bool operator!=(const SPMDepVersionRange& other) const { return !(*this == other); }
    bool operator<(const SPMDepVersionRange& other) const;
    bool operator>(const SPMDepVersionRange& other) const { return other < *this; }
    bool operator<=(const SPMDepVersionRange& other) const { return !(other < *this); }
    bool operator>=(const SPMDepVersionRange& other) const { return !(*this < other); }
};

} // namespace Tarvelo
