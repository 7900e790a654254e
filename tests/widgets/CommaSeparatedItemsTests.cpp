/*
 * Checks commaSeparatedItems against a table of texts. Each text is split at commas, and pieces
 * that are empty before trimming are dropped. The remaining pieces are trimmed of blanks at both
 * ends and kept in order, so a piece made only of blanks survives as empty text.
 */
#include "widgets/CommaSeparatedItems.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};

TEST(CommaSeparatedItems, SplitsDropsEmptyPiecesBeforeTrimmingAndTrims) {
    // The case " ,x" shows why the order of steps matters: " " is not empty until it is trimmed,
    // so it is kept and comes out as "".
    const SplitCase cases[] = {
        {"empty text", "", {}},
        {"one item", "8080", {"8080"}},
        {"item, two commas, item with blanks", "a,,, b ", {"a", "b"}},
        {"blank piece stays as empty text", " ,x", {"", "x"}},
        {"only commas", ",,,", {}},
        {"only blanks", "   ", {""}},
        {"trailing comma", "a,b,", {"a", "b"}},
        {"leading comma", ",a", {"a"}},
        {"tabs and line breaks trimmed", "\ta\n,\r\nb\t", {"a", "b"}},
        {"inner blanks kept", " a b , c ", {"a b", "c"}},
        {"no-break space and line separator trimmed", "\xC2\xA0" "a\xE2\x80\xA8,b\xC2\x85", {"a", "b"}},
        {"ideographic space trimmed", "\xE3\x80\x80x\xE3\x80\x80", {"x"}},
        {"non-blank multibyte kept", " \xC3\xA9t\xC3\xA9 ", {"\xC3\xA9t\xC3\xA9"}},
        {"invalid byte kept", "\xFF ,", {"\xFF"}},
        {"order kept", "3,1,2", {"3", "1", "2"}},
    };
    for (const SplitCase& c : cases) {
        // All cases share one EXPECT, so the trace names the failing row.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Tarvelo::commaSeparatedItems(c.text), c.expected);
    }
}

} // namespace
