// Helpers of the tile tests: the shared window-test helpers, and JSON
// objects from text.
#pragma once

#include "FakeTileHost.h"

#include "support/qt/QtTestSupport.h"

#include "TarveloLib/JSONReader.h"

#include <string>

namespace CloudFormationTileTest {

using Tarvelo::TestSupport::pollUntil;
using Tarvelo::TestSupport::screenshotPath;

inline TarveloLib::JSONObject object(const std::string& text) {
    return *TarveloLib::parseJSON(text).asObject();
}

} // namespace CloudFormationTileTest
