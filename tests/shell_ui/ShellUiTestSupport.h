// Helpers of the shell window tests: a store and user defaults in a fresh
// folder, polling the event loop, screenshots.
#pragma once

#include "store/CoreDataStack.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ShellUiTest {

// Runs the event loop until `done` answers true or the timeout passes.
bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Grabs the widget into "<build>/screenshots/<name>.png"; answers the path.
QString screenshot(QWidget* widget, const QString& name);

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
