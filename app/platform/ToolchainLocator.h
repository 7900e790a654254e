// Where the Swift toolchain lives: the toolchain directory, the folder of its
// package-description library, and the toolchain manager "swiftenv".
//
// The toolchain directory is the setting "swift.toolchain.directory"; when
// that is empty it is found from the "swift" on the login shell's PATH as the
// folder two levels above the folder of the executable, symbolic links
// resolved (for ".../swift-4.2.1/usr/bin/swift" it is ".../swift-4.2.1").
// The caller passes the PATH text (ShellCommand::loginShellPath()), so this
// file runs nothing.
//
// Thread safety: plain functions over the settings and the file system; any
// thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/Settings.h"

namespace Tarvelo::ToolchainLocator {

// "swift.toolchain.directory": the toolchain directory; "" (the default)
// means "find it from PATH".
const Settings::Key& toolchainDirectorySetting();
// "swift.swiftenv.path": the toolchain manager, "/usr/local/bin/swiftenv" by
// default.
const Settings::Key& swiftenvPathSetting();

// Declares the settings above (also done on their first use).
void registerSettings();

// The first executable regular file named "swift" in the folders of the PATH
// text (":"-separated; a leading "~" stands for $HOME; empty and relative
// entries are skipped). "" when there is none.
std::string swiftOnPath(const std::string& pathText);

// The toolchain directory (see above), without a final "/"; "" when the
// setting is empty and no swift is on the PATH, or when the toolchain is the
// root folder itself ("/usr/bin/swift").
std::string toolchainDirectory(const std::string& loginShellPath);

// The configured toolchain's "usr/bin" folder when the setting names a
// folder that has one (commands find "swift" there first); "" otherwise.
std::string configuredBinFolder();

// True when no "swift" can be run: none in the configured toolchain's
// "usr/bin" and none on the PATH text.
bool isSwiftMissing(const std::string& loginShellPath);

// What the user is told when isSwiftMissing: that no toolchain was found and
// which setting points at one; when that setting is set, its value and what
// the folder lacks ("~/nope has no usr/bin/swift").
std::string missingSwiftMessage();

// When "swift.toolchain.directory" is set to a value that does not serve:
// `"swift.toolchain.directory" is set to <value> in the settings file <path>,
// and <value> <what it lacks>` (no final stop); none otherwise.
std::optional<std::string> toolchainSettingProblem();

// Thrown by work that needs swift when isSwiftMissing; what() is
// missingSwiftMessage().
class SwiftMissingError : public std::runtime_error {
public:
    SwiftMissingError() : std::runtime_error(missingSwiftMessage()) {}
};

// The package-description library folder for a manifest generation (3 or
// 4): the toolchain directory followed by "/usr/lib/swift/pm/" and the
// generation when that exists, else followed by "/usr/lib/swift/pm".
std::string packageDescriptionLibrary(const std::string& toolchainDirectory, int generation);

// The value of swiftenvPathSetting().
std::string swiftenvPath();

} // namespace Tarvelo::ToolchainLocator
