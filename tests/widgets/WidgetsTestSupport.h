// Helpers of the shared-view tests: the shared window-test helpers under the
// names these tests use.
#pragma once

#include "support/qt/QtTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QMessageBox>
#include <QString>

#include <chrono>
#include <functional>

namespace WidgetsTest {

using Tarvelo::TestSupport::buttonTitled;
using Tarvelo::TestSupport::pollUntil;
using Tarvelo::TestSupport::screenshotPath;

} // namespace WidgetsTest
