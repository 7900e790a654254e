/*
 * Checks by tables how SPMDepVersion reads dotted version text into numbers, three-part status and
 * display text, and how it orders versions. It then checks how SPMDepVersionRange sorts a
 * lower/upper pair into a kind, writes it as a tools-3 manifest argument and as display text, and
 * builds itself from wildcard text or a catalogue entry. Each test loops over rows under
 * SCOPED_TRACE, so a failing row names its input. Ranges come from the range helper, which wraps
 * both texts in SPMDepVersion as they are, so a row may give an upper below its lower.
 */
#include <gtest/gtest.h>

#include "package/SPMDepVersion.h"

using Tarvelo::SPMDepVersion;
using Tarvelo::SPMDepVersionRange;

namespace {
// Decimal text of SPMDepVersion::max, as the "1." + kMax row of the first table pairs them; ranges
// use it as an open upper piece, so 2.kMax.kMax covers everything in major 2.
const std::string kMax = "9223372036854775807";

SPMDepVersionRange range(const std::string& lower, const std::string& upper) {
    return SPMDepVersionRange(SPMDepVersion(lower), SPMDepVersion(upper));
}
} // namespace

// A piece that does not read as an integer counts as 0 and clears three-part status, so "v1.2.3"
// gives major 0, while empty pieces between dots are skipped, so "1..2.3" stays three-part. Pieces
// past the third also clear it. displayText is built from the numbers alone, with a zero patch
// written as x: "3.0.0" shows 3.0.x, "1.2" shows 1.2.x and "" shows 0.0.x, while "3.0.12" keeps
// its patch.
TEST(SPMDepVersion, NumbersThreePartAndDisplay) {
    struct Row {
        std::string text;
        int64_t major, minor, patch;
        bool threePart;
        std::string display;
    };
    const Row rows[] = {
        {"1.2.3", 1, 2, 3, true, "1.2.3"},
        {"v1.2.3", 0, 2, 3, false, "0.2.3"},  // only two pieces read as integers
        {"1.2.x", 1, 2, 0, false, "1.2.x"},
        {"1.2.3.4", 1, 2, 3, false, "1.2.3"},
        {"1..2.3", 1, 2, 3, true, "1.2.3"},
        {"01.2.3", 1, 2, 3, true, "1.2.3"},
        {"3.0.0", 3, 0, 0, true, "3.0.x"},
        {"3.0.12", 3, 0, 12, true, "3.0.12"},
        {"+1.-2.3", 1, -2, 3, true, "1.-2.3"},
        {"", 0, 0, 0, false, "0.0.x"},
        {"1.2", 1, 2, 0, false, "1.2.x"},
        {"1." + kMax + "." + kMax, 1, SPMDepVersion::max, SPMDepVersion::max, true, "1." + kMax + "." + kMax},
        // One past the largest integer does not read as a number.
        {"9223372036854775808.1.1", 0, 1, 1, false, "0.1.1"},
        {"-9223372036854775808.0.1", std::numeric_limits<int64_t>::min(), 0, 1, true,
         "-9223372036854775808.0.1"},
        {"-.1.2", 0, 1, 2, false, "0.1.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        SPMDepVersion version(row.text);
        // The input text stays unchanged in string, whatever the numbers read as.
        EXPECT_EQ(version.string, row.text);
        EXPECT_EQ(version.majorNumber(), row.major);
        EXPECT_EQ(version.minorNumber(), row.minor);
        EXPECT_EQ(version.patchNumber(), row.patch);
        EXPECT_EQ(version.isThreePart(), row.threePart);
        EXPECT_EQ(version.displayText(), row.display);
    }
}

// Order compares major, then minor, then patch as numbers, not as text, so 2.0.0 < 10.0.0 and
// 1.9.9 < 1.10.0. Equality also goes by numbers, so 1.0.x, 01.0.0 and 1.2 equal their plain
// zero-filled forms.
TEST(SPMDepVersion, EqualityAndOrder) {
    struct Row {
        const char* a;
        const char* b;
        bool equal;
        bool less;
    };
    const Row rows[] = {
        {"1.10.0", "1.9.9", false, false}, {"1.9.9", "1.10.0", false, true}, {"1.0.0", "1.0.x", true, false},
        {"1.0.0", "01.0.0", true, false},  {"2.0.0", "10.0.0", false, true}, {"1.2.3", "1.2.4", false, true},
        {"1.3.0", "1.2.9", false, false},  {"1.2", "1.2.0", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.a) + " vs " + row.b);
        SPMDepVersion a(row.a), b(row.b);
        // Every operator is checked against == and lessThan, and >= and <= must be the exact
        // negation of < with the operands in the same or swapped order.
        EXPECT_EQ(a == b, row.equal);
        EXPECT_EQ(a != b, !row.equal);
        EXPECT_EQ(a.lessThan(b), row.less);
        EXPECT_EQ(a < b, row.less);
        EXPECT_EQ(a >= b, !row.less);
        EXPECT_EQ(b > a, row.less);
        EXPECT_EQ(b <= a, !row.less);
    }
}

// At most one of the three flags is true in each row. [2.0.0, 3.0.0] is major-only because the
// upper is the next major, [3.1.0, 4.0.0] is major.minor, and [1.2.3, 3.0.0] needs an explicit
// range because it spans two majors. A patch gap above one, as in [1.2.3, 1.2.9], needs an
// explicit range, while a gap of one is a single version.
TEST(SPMDepVersionRange, Classification) {
    struct Row {
        std::string lower, upper;
        bool explicitRange, majorOnly, majorMinor;
    };
    // The last rows push pieces to the int64 limits. A lower major of max has no next major, and a
    // patch gap from min to max would overflow, yet [1.2.min, 1.2.max] is expected to be no kind
    // at all while [1.2.-5, 1.2.max-1] needs an explicit range.
    const Row rows[] = {
        {"1.2", "1.2", true, false, false},                        // rule 1: lower not three-part
        {"1.2.3", "2.0.0", false, false, false},                   // rule 2
        {"2.0.0", "3.0.0", false, true, false},                    // major-only, first form
        {"3.1.0", "4.0.0", false, false, true},                    // major.minor, second form
        {"1.2.3", "3.0.0", true, false, false},                    // rule 3
        {"2.0.0", "2." + kMax + "." + kMax, false, true, false},   // rule 4, major-only second form
        {"2.1.3", "2." + kMax + "." + kMax, false, false, false},  // rule 4
        {"1.2.3", "1.5.0", true, false, false},                    // rule 5
        {"2.1.0", "2.1." + kMax, false, false, true},              // rule 6, major.minor first form
        {"3.0.0", "3.0." + kMax, false, false, true},
        {"1.2.3", "1.2.9", true, false, false},                    // rule 7, difference > 1
        {"1.2.3", "1.2.4", false, false, false},                   // rule 7, difference 1
        {"1.2.3", "1.2.3", false, false, false},
        {"0.0.0", "0.0.0", false, false, false},
        // A lower major of max never asks for the next major.
        {kMax + ".0.0", "0.0.0", true, false, false},
        {kMax + ".1.0", kMax + ".1." + kMax, false, false, true},
        // Differences that would overflow.
        {"1.2.-9223372036854775808", "1.2." + kMax, false, false, false},
        {"1.2.-5", "1.2.9223372036854775806", true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("[" + row.lower + ", " + row.upper + "]");
        SPMDepVersionRange r = range(row.lower, row.upper);
        EXPECT_EQ(r.needsExplicitRange(), row.explicitRange);
        EXPECT_EQ(r.isMajorOnlyRange(), row.majorOnly);
        EXPECT_EQ(r.isMajorMinorRange(), row.majorMinor);
    }
}

// The argument is a majorVersion form for major-only and major.minor ranges, a bare Version(...)
// for one version, and versions: lower..<upper otherwise. An upper of N.kMax.kMax or N.M.kMax is
// cut to the next major or minor, so [1.2.3, 1.kMax.kMax] ends at Version(2,0,0). An upper whose
// major is kMax is kept as it is, and the display then shows only the lower text.
TEST(SPMDepVersionRange, Tools3ArgumentAndDisplayText) {
    struct Row {
        std::string lower, upper;
        std::string argument;
        std::string display;
    };
    // A patch gap of one, as in [1.2.3, 1.2.4], writes a single Version, as do equal bounds.
    const Row rows[] = {
        {"2.0.0", "2." + kMax + "." + kMax, "majorVersion: 2", "2.x.x"},
        {"2.0.0", "3.0.0", "majorVersion: 2", "2.x.x"},
        {"2.1.0", "2.1." + kMax, "majorVersion: 2, minor: 1", "2.1.x"},
        // Up to the next major: "majorVersion: 3, minor: 1" and "3.1.x" would
        // stop at 3.2.0.
        {"3.1.0", "4.0.0", "versions: Version(3,1,0)..<Version(4,0,0)", "3.1.0..<4.0.0"},
        {"1.2.3", "1.2.3", "Version(1,2,3)", "1.2.3"},
        {"1.2.3", "1.2.4", "Version(1,2,3)", "1.2.3"},
        {"0.0.0", "0.0.0", "Version(0,0,0)", "0.0.0"},
        {"1.2.3", "1.5.0", "versions: Version(1,2,3)..<Version(1,5,0)", "1.2.3..<1.5.0"},
        // Ranges that are not one version stay ranges.
        {"1.2.3", "2.0.0", "versions: Version(1,2,3)..<Version(2,0,0)", "1.2.3..<2.0.0"},
        {"1.2.3", "1." + kMax + "." + kMax, "versions: Version(1,2,3)..<Version(2,0,0)", "1.2.3..<2.0.0"},
        {"1.2.3", "1.2." + kMax, "versions: Version(1,2,3)..<Version(1,3,0)", "1.2.3..<1.3.0"},
        // Open at the top ("x.x.x"): shown by the lower bound alone.
        {"0.0.0", kMax + "." + kMax + "." + kMax,
         "versions: Version(0,0,0)..<Version(" + kMax + "," + kMax + "," + kMax + ")", "0.0.0"},
        {"1.2.0", kMax + ".0.0", "versions: Version(1,2,0)..<Version(" + kMax + ",0,0)", "1.2.0"},
        // Lower bounds that are not three-part (as a tools-3 dump gives them
        // back): the display keeps the text, equal bounds stay one version.
        {"2.0.x", "3.0.x", "versions: Version(2,0,0)..<Version(3,0,0)", "2.0.x"},
        {"1.2.x", "1.2.x", "Version(1,2,0)", "1.2.x"},
        {"4.2", "4.2", "Version(4,2,0)", "4.2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("[" + row.lower + ", " + row.upper + "]");
        SPMDepVersionRange r = range(row.lower, row.upper);
        EXPECT_EQ(r.swift3ManifestArgument(), row.argument);
        EXPECT_EQ(r.displayText(), row.display);
    }
}

TEST(SPMDepVersionRange, FromWildcard) {
    struct Row {
        std::string text;
        std::string lower, upper;
    };
    const Row rows[] = {
        {"2.x.x", "2.0.0", "2." + kMax + "." + kMax},
        {"2.1.x", "2.1.0", "2.1." + kMax},
        {"2.1.3", "2.1.3", "2.1.3"},
        {"x.x.x", "0.0.0", kMax + "." + kMax + "." + kMax},
        {"2.X.x", "2.X.0", "2.X." + kMax},
        {"4.2", "4.2", "4.2"},
        {"master", "master", "master"},
        {"1.2.3.4", "1.2.3.4", "1.2.3.4"},
        {"1.2.3..<2.0.0", "1.2.3", "2.0.0"},
        {"..<2.0.0", "<2.0.0", "<2.0.0"},  // no lower bound: three pieces as typed
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        SPMDepVersionRange r = SPMDepVersionRange::fromWildcard(row.text);
        EXPECT_EQ(r.lower.string, row.lower);
        EXPECT_EQ(r.upper.string, row.upper);
    }
}

TEST(SPMDepVersionRange, DisplayedTextsComeBackUnchanged) {
    // fromWildcard must undo displayText for each form displayText writes, so text shown, typed
    // back in and shown again stays the same.
    for (const char* text : {"4.x.x", "4.2.x", "4.2.7", "4.2", "1.2.3..<2.0.0", "1.2.3..<1.5.0", "0.0.0"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(SPMDepVersionRange::fromWildcard(text).displayText(), text);
    }
}

// When lowerMajor, lowerMinor and lowerPoint are all integers, the lower is M.m.p and the upper is
// open in the patch, M.m.kMax, even if lowerBound is present too. If any of the three is not an
// integer, the entry is read by its lowerBound and upperBound texts, and a missing or null one
// reads as 0.0.0. So "lower only" gives [2.0.0, 0.0.0], shown as 2.0.0..<0.0.0.
TEST(SPMDepVersionRange, FromCatalogueEntry) {
    using TarveloLib::JSONObject;
    struct Row {
        const char* name;
        JSONObject entry;
        std::string lower, upper;
        std::string display, argument;
    };
    const Row rows[] = {
        {"integers", JSONObject{{"lowerMajor", 3}, {"lowerMinor", 0}, {"lowerPoint", 0}}, "3.0.0", "3.0." + kMax,
         "3.0.x", "majorVersion: 3, minor: 0"},
        {"integers win over texts",
         JSONObject{{"lowerMajor", 1}, {"lowerMinor", 2}, {"lowerPoint", 3}, {"lowerBound", "9.9.9"}}, "1.2.3",
         "1.2." + kMax, "1.2.3..<1.3.0", "versions: Version(1,2,3)..<Version(1,3,0)"},
        {"one integer is text", JSONObject{{"lowerMajor", 3}, {"lowerMinor", "0"}, {"lowerPoint", 0}}, "0.0.0", "0.0.0",
         "0.0.0", "Version(0,0,0)"},
        {"bounds", JSONObject{{"lowerBound", "2.0.0"}, {"upperBound", "3.0.0"}}, "2.0.0", "3.0.0", "2.x.x",
         "majorVersion: 2"},
        {"lower only", JSONObject{{"lowerBound", "2.0.0"}}, "2.0.0", "0.0.0", "2.0.0..<0.0.0",
         "versions: Version(2,0,0)..<Version(0,0,0)"},
        {"null bounds", JSONObject{{"lowerBound", nullptr}, {"upperBound", nullptr}}, "0.0.0", "0.0.0", "0.0.0",
         "Version(0,0,0)"},
        {"empty", JSONObject{}, "0.0.0", "0.0.0", "0.0.0", "Version(0,0,0)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SPMDepVersionRange r = SPMDepVersionRange::fromCatalogueEntry(row.entry);
        EXPECT_EQ(r.lower.string, row.lower);
        EXPECT_EQ(r.upper.string, row.upper);
        EXPECT_EQ(r.displayText(), row.display);
        EXPECT_EQ(r.swift3ManifestArgument(), row.argument);
    }
}

// Ranges order by lower bound first and then by upper, so [1.0.0, 3.0.0] sorts before [2.0.0,
// 2.5.0] although it is wider. Equality compares bound numbers, so 1.0.x bounds equal 1.0.0 ones.
TEST(SPMDepVersionRange, EqualityAndOrder) {
    SPMDepVersionRange a = range("1.0.0", "3.0.0"), b = range("2.0.0", "2.5.0");
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b > a);
    EXPECT_TRUE(range("1.0.0", "2.0.0") < range("1.0.x", "3.0.0"));  // equal lowers: the uppers decide
    EXPECT_EQ(range("1.0.0", "2.0.0"), range("1.0.x", "2.0.x"));
    EXPECT_NE(range("1.0.0", "2.0.0"), range("1.0.0", "2.0.1"));
    EXPECT_TRUE(range("1.0.0", "2.0.0") <= range("1.0.0", "2.0.0"));
    EXPECT_TRUE(range("1.0.0", "2.0.0") >= range("1.0.0", "2.0.0"));
}
