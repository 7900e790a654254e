// The context's per-entity table of objects: keys across block boundaries,
// keys read from a file that are far apart or out of range of the usual
// sequence, duplicates, removal and the order of a walk.
#include "store/ObjectTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace Tarvelo {
namespace {

struct Thing {
    std::int64_t key;
};

// Collects the keys in the order forEach visits them, which is the order the tests check.
std::vector<std::int64_t> walk(const ObjectTable<Thing>& table) {
    std::vector<std::int64_t> keys;
    table.forEach([&](Thing* thing) { keys.push_back(thing->key); });
    return keys;
}

TEST(ObjectTableTest, HoldsAnyKeysAndWalksThemInOrder) {
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t small = std::numeric_limits<std::int64_t>::min();
    struct Case {
        std::string name;
        std::vector<std::int64_t> inserted; // in this order
        std::vector<std::int64_t> removed;
        std::vector<std::int64_t> expected; // the walk afterwards
    };
    // The key lists sit on either side of multiples of 512, at 0, at negative values and at the
    // int64 extremes. Inserts are made out of order, and the walk must come back in ascending
    // order each time.
    const std::vector<Case> cases = {
        {"sequence across blocks", {1, 2, 511, 512, 513, 1023, 1024}, {}, {1, 2, 511, 512, 513, 1023, 1024}},
        {"out of order", {2000, 5, 700, 1}, {}, {1, 5, 700, 2000}},
        {"far apart and extreme", {big, 0, -1, -512, -513, small, 7}, {}, {small, -513, -512, -1, 0, 7, big}},
        {"removal keeps the rest", {510, 511, 512, 513}, {511, 512}, {510, 513}},
        {"a whole block removed", {512, 513, 1024}, {512, 513}, {1024}},
        {"removing what is not there", {3}, {4, 100000, -3}, {3}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ObjectTable<Thing> table;
        for (std::int64_t key : row.inserted)
            EXPECT_TRUE(table.insert(key, std::make_shared<Thing>(Thing{key})));
        for (std::int64_t key : row.inserted)
            ASSERT_NE(table.find(key), nullptr) << key;
        for (std::int64_t key : row.removed) {
            auto taken = table.take(key);
            // Removing a key that was never inserted must give null and leave the rest of the
            // table untouched.
            const bool wasThere = std::find(row.inserted.begin(), row.inserted.end(), key) != row.inserted.end();
            EXPECT_EQ(taken != nullptr, wasThere) << key;
            if (taken) {
                EXPECT_EQ(taken->key, key);
            }
            // A taken key can no longer be found.
            EXPECT_EQ(table.find(key), nullptr) << key;
        }
        EXPECT_EQ(walk(table), row.expected);
        EXPECT_EQ(table.size(), row.expected.size());
        // Each remaining key still finds the object that holds it.
        for (std::int64_t key : row.expected)
            EXPECT_EQ(table.find(key)->key, key);
    }
}

TEST(ObjectTableTest, AKeyHoldsItsFirstObject) {
    ObjectTable<Thing> table;
    auto first = std::make_shared<Thing>(Thing{9});
    EXPECT_TRUE(table.insert(9, first));
    // A second insert under the same key is refused, and the first object stays in place.
    EXPECT_FALSE(table.insert(9, std::make_shared<Thing>(Thing{-9})));
    EXPECT_EQ(table.find(9), first.get());
    EXPECT_EQ(table.size(), 1u);
    // Emptied and filled again: the freed block comes back.
    EXPECT_EQ(table.take(9), first);
    EXPECT_TRUE(table.empty());
    EXPECT_EQ(table.find(9), nullptr);
    EXPECT_TRUE(table.insert(9, first));
    EXPECT_EQ(table.find(9), first.get());
}

TEST(ObjectTableTest, ManyKeysInSequenceStayReachable) {
    ObjectTable<Thing> table;
    constexpr std::int64_t count = 100000;
    for (std::int64_t key = 1; key <= count; ++key)
        ASSERT_TRUE(table.insert(key, std::make_shared<Thing>(Thing{key})));
    // Spot-checks every 997th key rather than all 100000.
    for (std::int64_t key = 1; key <= count; key += 997)
        ASSERT_EQ(table.find(key)->key, key);
    // Removes the odd keys 1, 3, … 99999, leaving the 50000 even ones.
    for (std::int64_t key = 1; key <= count; key += 2)
        ASSERT_NE(table.take(key), nullptr);
    EXPECT_EQ(table.size(), static_cast<std::size_t>(count / 2));
    std::int64_t expected = 2;
    bool ordered = true;
    // The walk must visit 2, 4, 6, … 100000 in that order. Any gap or misplaced key clears ordered
    // for good.
    table.forEach([&](Thing* thing) {
        ordered = ordered && thing->key == expected;
        expected += 2;
    });
    EXPECT_TRUE(ordered);
}

} // namespace
} // namespace Tarvelo
