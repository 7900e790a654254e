// Every registered template through one cfn-lint call: any error-level
// finding fails.

#include "LintedTemplates.h"

#include "support/TestSupport.h"

#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using Tarvelo::CloudFormationTests::lintedTemplates;
using Tarvelo::CloudFormationTests::runCfnLint;

// Builds each registered template once and writes it into one temporary folder under its own name.
// All the files then go to a single cfn-lint run, so the per-call startup cost is paid once. A
// missing cfn-lint skips the test instead of failing it.
TEST(CfnLint, AcceptsEveryTemplateTheTestsWrite) {
    const auto& templates = lintedTemplates();
    ASSERT_FALSE(templates.empty());
    Tarvelo::TestSupport::TemporaryFolder folder("tarvelo-templates");
    std::vector<std::string> files;
    std::set<std::string> names;
    for (const auto* linted : templates) {
        // set::insert reports a repeat as false in .second, so a repeated name fails here instead
        // of one file silently overwriting another.
        ASSERT_TRUE(names.insert(linted->name()).second) << "two templates named " << linted->name();
        const std::string path = folder.file(linted->name() + ".template");
        Tarvelo::TestSupport::writeFile(path, linted->build().jsonText());
        files.push_back(path);
    }
    const auto run = runCfnLint(files);
    // A non-empty reason means cfn-lint never ran, so status is still -1 and says nothing about
    // the templates.
    if (!run.unavailable.empty())
        GTEST_SKIP() << run.unavailable;
    EXPECT_EQ(run.status, 0) << "cfn-lint found errors in the templates:\n" << run.output;
}

} // namespace
