#pragma once
// Helpers shared by the pbxtool tests: temporary folders, fixtures, files.

#include "support/TestBasics.h"

#include <filesystem>
#include <string>

namespace pbxtool::testing {

inline std::filesystem::path fixturePath(const std::string& name) {
    return std::filesystem::path(PBXTOOL_FIXTURES_DIR) / name;
}

inline std::string readFile(const std::filesystem::path& path) { return Tarvelo::TestSupport::readFile(path); }

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    Tarvelo::TestSupport::writeFile(path, bytes);
}

inline std::string fixture(const std::string& name) { return readFile(fixturePath(name)); }

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
public:
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    Tarvelo::TestSupport::TemporaryFolder folder_{"pbxtool-test"};
    std::filesystem::path path_{folder_.path()};
};

}  // namespace pbxtool::testing
