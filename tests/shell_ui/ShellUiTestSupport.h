// Helpers of the shell window tests: a store and user defaults in a fresh
// folder, and the shared window-test helpers under the names these tests use.
#pragma once

#include "store/CoreDataStack.h"
#include "support/qt/QtTestSupport.h"

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ShellUiTest {

using Tarvelo::TestSupport::pollUntil;
using Tarvelo::TestSupport::screenshot;

// A store file and a user-defaults file in a fresh folder.
class StoreEnvironment : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Tarvelo::CoreDataStack& stack() { return *stack_; }
    Tarvelo::ManagedObjectContext& context() { return stack_->context(); }
    // Drops the in-memory store and opens the file again.
    void reopenStore();

    // HOME for everything the windows write through the support folder
    // (task logs, defaults), so nothing lands in the real home.
    Tarvelo::TestSupport::TestHome storeHome_;
    Tarvelo::TestSupport::TemporaryFolder folder_{"shell-ui"};
    std::unique_ptr<Tarvelo::TestSupport::ScopedSetting> defaults_;
    std::unique_ptr<Tarvelo::TestSupport::ScopedSetting> statistics_;
    std::unique_ptr<Tarvelo::CoreDataStack> stack_;
};

} // namespace ShellUiTest
