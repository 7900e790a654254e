/*
 * Checks CidrBlock, an IPv4 address held as a number plus a prefix length, with three table-driven
 * tests: parseCidrBlock on accepted and rejected texts, blockOffset and subBlock on stepping and
 * narrowing, and equality against hashing. Each row carries a name that SCOPED_TRACE attaches to
 * failures. Expected parses are written as raw numbers, while stepped results are compared through
 * description(), which prints dotted form.
 */
#include "cloudformation/CidrBlock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace {

using Tarvelo::CloudFormation::CidrBlock;
using Tarvelo::CloudFormation::parseCidrBlock;

TEST(CidrBlock, ParsesAcceptedTextsAndRejectsTheRest) {
    struct Case {
        const char* name;
        const char* text;
        std::optional<CidrBlock> expected;
    };
    const Case cases[] = {
        {"plain", "10.0.0.0/16", CidrBlock{167772160, 16}},
        {"everything", "0.0.0.0/0", CidrBlock{0, 0}},
        {"one address", "255.255.255.255/32", CidrBlock{4294967295, 32}},
        {"doubled slash", "10.0.0.0//16", CidrBlock{167772160, 16}},
        {"middle piece ignored", "10.0.0.0/24/16", CidrBlock{167772160, 16}},
        {"doubled dot", "10..0.0.0/16", CidrBlock{167772160, 16}},
        {"fifth octet ignored", "10.0.0.0.7/16", CidrBlock{167772160, 16}},
        {"leading plus", "+10.0.0.0/16", CidrBlock{167772160, 16}},
        {"host bits kept", "10.0.0.5/24", CidrBlock{167772165, 24}},
        {"no slash", "10.0.0.0", std::nullopt},
        {"empty", "", std::nullopt},
        {"single slash", "/", std::nullopt},
        {"three octets", "10.0.0/16", std::nullopt},
        {"letter octet", "10.0.0.x/16", std::nullopt},
        {"letter prefix", "10.0.0.0/ab", std::nullopt},
        {"leading space", " 10.0.0.0/16", std::nullopt},
        {"fifth octet not a number", "10.0.0.0.x/16", std::nullopt},
        {"octet above 255", "300.0.0.0/16", std::nullopt},
        {"last octet above 255", "10.0.0.256/16", std::nullopt},
        {"negative octet", "10.-1.0.0/16", std::nullopt},
        {"prefix above 32", "10.0.0.0/33", std::nullopt},
        {"negative prefix", "10.0.0.0/-1", std::nullopt},
        {"huge octet", "99999999999999999999.0.0.0/16", std::nullopt},
        {"huge prefix", "10.0.0.0/99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto block = parseCidrBlock(c.text);
        // Presence is asserted first so the dereference below only happens when both optionals
        // hold a value.
        ASSERT_EQ(block.has_value(), c.expected.has_value());
        if (block) {
            EXPECT_EQ(*block, *c.expected);
        }
    }
}

TEST(CidrBlock, StepsAndNarrows) {
    struct Case {
        const char* name;
        CidrBlock start;
        int64_t step;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"next /16", *parseCidrBlock("10.0.0.0/16"), 1, "10.1.0.0/16"},
        {"third /16", *parseCidrBlock("10.0.0.0/16"), 3, "10.3.0.0/16"},
        {"next /24", *parseCidrBlock("10.0.2.0/24"), 1, "10.0.3.0/24"},
        {"host bits stay", *parseCidrBlock("10.0.0.5/24"), 1, "10.0.1.5/24"},
        {"carry into the first octet", *parseCidrBlock("10.255.0.0/16"), 1, "11.0.0.0/16"},
        {"a /32 steps one address", *parseCidrBlock("10.0.0.9/32"), 1, "10.0.0.10/32"},
        {"zero", *parseCidrBlock("10.1.0.0/16"), 0, "10.1.0.0/16"},
        {"back", *parseCidrBlock("10.1.0.0/16"), -1, "10.0.0.0/16"},
        {"past the address space shows the low bits", *parseCidrBlock("255.255.0.0/16"), 1, "0.0.0.0/16"},
        {"/0", *parseCidrBlock("0.0.0.0/0"), 1, "0.0.0.0/0"},
        {"unchecked negative mask", CidrBlock{0, -1}, 1, std::nullopt},
        {"unchecked wide mask", CidrBlock{0, 40}, 1, std::nullopt},
        {"step out of range", CidrBlock{0, 0}, INT64_MAX, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stepped = c.start.blockOffset(c.step);
        ASSERT_EQ(stepped.has_value(), c.expected.has_value());
        if (stepped) {
            EXPECT_EQ(stepped->description(), *c.expected);
        }
    }
    EXPECT_EQ(parseCidrBlock("255.255.0.0/16")->blockOffset(1)->address, 4294967296);

    // subBlock adds eight prefix bits at the same address; a /25 would need 33 bits, so it gives
    // no result.
    auto sub = parseCidrBlock("10.3.0.0/16")->subBlock();
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->description(), "10.3.0.0/24");
    EXPECT_EQ(sub->blockOffset(1)->description(), "10.3.1.0/24");
    EXPECT_EQ(parseCidrBlock("10.3.0.0/24")->subBlock()->description(), "10.3.0.0/32");
    EXPECT_FALSE(parseCidrBlock("10.3.0.0/25")->subBlock());
    EXPECT_FALSE(CidrBlock({0, -8}).subBlock());
}

TEST(CidrBlock, EqualityUsesBothFieldsAndTheHashOnlyTheAddress) {
    auto wide = *parseCidrBlock("10.0.0.0/16");
    auto narrow = *parseCidrBlock("10.0.0.0/24");
    EXPECT_NE(wide, narrow);
    // Blocks differing only in prefix share a hash, which stays consistent with equality.
    EXPECT_EQ(std::hash<CidrBlock>()(wide), std::hash<CidrBlock>()(narrow));
    EXPECT_EQ(wide, *parseCidrBlock("10.0.0.0/16"));
    EXPECT_EQ(wide.description(), "10.0.0.0/16");
}

} // namespace
