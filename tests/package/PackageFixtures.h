// Shared helpers of the package tests: fixture files and small builders.
#pragma once

#include <string>

#include "support/TestSupport.h"

namespace PackageFixtures {

inline std::string fixturePath(const std::string& relative) {
    return std::string(TARVELO_SOURCE_DIR) + "/tests/package/fixtures/" + relative;
}

inline std::string fixtureText(const std::string& relative) {
    return Tarvelo::TestSupport::readFile(fixturePath(relative));
}

} // namespace PackageFixtures
