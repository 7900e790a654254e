/*
 * Checks the fixed table of toolchain versions. For each case it pins the raw text, its position,
 * its tools generation and its build image names. It also checks exact parsing through
 * fromRawValue and the tolerant reading through toolChainVersion, which falls back to the newest
 * case. The tests share no state, and each row runs under SCOPED_TRACE so a failure names the
 * row's text.
 */
#include <gtest/gtest.h>

#include "package/ToolChainVersion.h"

using Tarvelo::ToolChainVersion;

TEST(ToolChainVersion, RawTextsOrdinalsAndGenerations) {
    struct Row {
        ToolChainVersion toolChain;
        const char* raw;
        int ordinal;
        int generation;
    };
    // The rows follow the declared order of the cases, so ordinals run 0 to 5. The generation is
    // the leading number of the text, so "4.0.3" gives 4 and "3.1" gives 3.
    const Row rows[] = {
        {ToolChainVersion::swift30, "3.0", 0, 3},   {ToolChainVersion::swift31, "3.1", 1, 3},
        {ToolChainVersion::swift40, "4.0", 2, 4},   {ToolChainVersion::swift403, "4.0.3", 3, 4},
        {ToolChainVersion::swift41, "4.1", 4, 4},   {ToolChainVersion::swift421, "4.2.1", 5, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(row.toolChain.rawValue(), row.raw);
        EXPECT_EQ(row.toolChain.ordinal(), row.ordinal);
        EXPECT_EQ(row.toolChain.toolsGeneration(), row.generation);
        EXPECT_EQ(ToolChainVersion::fromRawValue(row.raw), row.toolChain);
        // The tagged image is the untagged name followed by ':' and the raw text, so the 4.2.1 row
        // expects the untagged name plus ":4.2.1". Every case shares one untagged name.
        EXPECT_EQ(Tarvelo::stockBuildImages(row.toolChain), std::string("wendlow/tarveloassistant:") + row.raw);
        EXPECT_EQ(Tarvelo::stockBuildImage(row.toolChain), "wendlow/tarveloassistant");
    }
    // There are six rows and six cases, so a case added to the type without a row here fails this
    // count.
    EXPECT_EQ(ToolChainVersion::allCases.size(), 6u);
}

TEST(ToolChainVersion, ConstantsAreTheNewestToolchain) {
    EXPECT_EQ(ToolChainVersion::defaultVersion, ToolChainVersion::swift421);
    EXPECT_EQ(ToolChainVersion::latest, ToolChainVersion::swift421);
}

TEST(ToolChainVersion, RawTextInitialiserIsExact) {
    struct Row {
        const char* text;
        std::optional<ToolChainVersion> expected;
    };
    // The match is exact on the whole text. "4.2" is not taken as "4.2.1", "4.0.0" is not taken as
    // "4.0", and an empty text or a leading blank gives nullopt.
    const Row rows[] = {
        {"4.2", std::nullopt},   {"4.2.1", ToolChainVersion::swift421}, {"4.0.0", std::nullopt},
        {"", std::nullopt},      {" 4.1", std::nullopt},                {"4.0", ToolChainVersion::swift40},
        {"3.0", ToolChainVersion::swift30},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ToolChainVersion::fromRawValue(row.text), row.expected);
    }
}

TEST(ToolChainVersion, TolerantReading) {
    struct Row {
        const char* text;
        ToolChainVersion expected;
    };
    // The tolerant form accepts a two-part text for the three-part cases ("4.2" gives swift421)
    // and a trailing ".0" for the two-part cases. "4.0" lands on swift403, and only "4.0.0" gives
    // swift40. Anything else, such as "5.0", "3.0.1" or a trailing blank, falls back to swift421.
    const Row rows[] = {
        {"4.2", ToolChainVersion::swift421},   {"4.2.1", ToolChainVersion::swift421},
        {"4.1", ToolChainVersion::swift41},    {"4.1.0", ToolChainVersion::swift41},
        {"4.0", ToolChainVersion::swift403},   {"4.0.3", ToolChainVersion::swift403},
        {"4.0.0", ToolChainVersion::swift40},  {"3.1", ToolChainVersion::swift31},
        {"3.1.0", ToolChainVersion::swift31},  {"3.0", ToolChainVersion::swift30},
        {"3.0.2", ToolChainVersion::swift30},  {"", ToolChainVersion::swift421},
        {" 4.1", ToolChainVersion::swift421},  {"4.1.1", ToolChainVersion::swift421},
        {"3.0.1", ToolChainVersion::swift421}, {"5.0", ToolChainVersion::swift421},
        {"4.0.3 ", ToolChainVersion::swift421},
    };
    for (const Row& row : rows) {
        // The quotes make leading and trailing blanks visible in a failure trace.
        SCOPED_TRACE(std::string("'") + row.text + "'");
        EXPECT_EQ(Tarvelo::toolChainVersion(row.text), row.expected);
    }
}

TEST(ToolChainVersion, RawTextReadsBackExceptFourZero) {
    for (ToolChainVersion toolChain : ToolChainVersion::allCases) {
        SCOPED_TRACE(toolChain.rawValue());
        // "4.0" reads tolerantly as swift403, so swift40 is the one case whose own raw text does
        // not read back to itself.
        ToolChainVersion expected = toolChain == ToolChainVersion::swift40 ? ToolChainVersion::swift403 : toolChain;
        EXPECT_EQ(Tarvelo::toolChainVersion(toolChain.rawValue()), expected);
    }
}
