/*
 * Gives each store test its own user-defaults file and store in a fresh folder, with the
 * statistics address set empty; TearDown undoes these in reverse order of SetUp.
 */
#include "ShellUiTestSupport.h"

#include <QCoreApplication>
#include <QEvent>

namespace ShellUiTest {

void StoreEnvironment::SetUp() {
    defaults_ = std::make_unique<Tarvelo::TestSupport::ScopedSetting>("userdefaults.path",
                                                                      folder_.file("userdefaults.json"));
    statistics_ = std::make_unique<Tarvelo::TestSupport::ScopedSetting>("statistics.base.address", "");
    stack_ = std::make_unique<Tarvelo::CoreDataStack>(folder_.file("store/Model.sqlite"));
}

void StoreEnvironment::TearDown() {
    // Deferred deletions run first, so objects queued for deletion are gone before the store they
    // may use is dropped.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    stack_.reset();
    statistics_.reset();
    defaults_.reset();
}

void StoreEnvironment::reopenStore() {
    // The old stack is released before the new one opens, so the same file is never held open
    // twice.
    stack_.reset();
    stack_ = std::make_unique<Tarvelo::CoreDataStack>(folder_.file("store/Model.sqlite"));
}

} // namespace ShellUiTest
