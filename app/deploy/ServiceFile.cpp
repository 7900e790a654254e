/*
 * Writes and recognises the systemd unit files of deployed projects. serviceFileText builds the
 * text. writeServiceFile and writeInstanceServiceFile differ only in the optional line they put
 * into it, and both go through writeUnit. writeUnit classifies what stands at the path with
 * unitSpotAt and writes only over a free name or a text that isApplicationUnitText accepts.
 * UnitFolder runs the same classification once, when it is made, to choose between the project
 * folder and a private folder it holds through a shared pointer.
 */
#include "deploy/ServiceFile.h"

#include "platform/PrivateFiles.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <cerrno>
#include <sys/stat.h>
#include <vector>

namespace Tarvelo {

namespace {

// A unit file is a few hundred bytes; anything far larger is no unit of ours.
constexpr size_t largestUnitFile = 64 * 1024;

// The folder is joined as given, so "proj" and "app" give "proj/app.service".
std::string unitPathIn(const std::string& folder, const std::string& name) { return folder + "/" + name + ".service"; }

// Only free and applicationUnit let a writer go ahead; every other value is a reason to leave the
// path alone.
enum class UnitSpot { free, applicationUnit, link, notRegular, otherText, unreadable };

// lstat rather than stat, so a link at the path is reported as a link and never followed to what
// it points at. A missing path (ENOENT) is free; any other lstat failure is unreadable.
UnitSpot unitSpotAt(const std::string& path, const std::string& name, const std::vector<std::string>& executables) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return errno == ENOENT ? UnitSpot::free : UnitSpot::unreadable;
    if (S_ISLNK(info.st_mode))
        return UnitSpot::link;
    if (!S_ISREG(info.st_mode))
        return UnitSpot::notRegular;
    // A file larger than 64 KiB is taken as someone else's text without being read.
    if (static_cast<size_t>(info.st_size) > largestUnitFile)
        return UnitSpot::otherText;
    // The read is capped at the same limit, and any exception while reading counts as unreadable
    // rather than escaping.
    try {
        return isApplicationUnitText(TarveloLib::readRegularFile(path, largestUnitFile), name, executables) ? UnitSpot::applicationUnit
                                                                                                : UnitSpot::otherText;
    } catch (const std::exception&) {
        return UnitSpot::unreadable;
    }
}

TarveloLib::File writeUnit(const std::string& folder, const std::string& name, const std::string& text,
                           const std::string& executable, const std::vector<std::string>& ownExecutables) {
    const std::string path = unitPathIn(folder, name);
    // Checked right before the write: what stands there now is replaced only
    // when it is one of the application's own units.
    const std::vector<std::string> own =
        ownExecutables.empty() ? std::vector<std::string>{TarveloLib::pathLastComponent(executable)} : ownExecutables;
    const UnitSpot spot = unitSpotAt(path, name, own);
    // A refusal throws before replaceFileContents runs, so nothing is written and the file there
    // stays as it was.
    if (spot != UnitSpot::free && spot != UnitSpot::applicationUnit)
        throw TarveloLib::TarveloError::fileError(
            EEXIST, "The file " + TarveloLib::elidedForDisplay(path) +
                        " is not a unit file this application wrote, so it is not written over.");
    TarveloLib::replaceFileContents(path, text, TarveloLib::File::PermissionMode(0644));
    return TarveloLib::File(path);
}

} // namespace

// The text must equal one of three exact texts per executable: one with no extra line, one with
// the library path Environment line, and one with the deployed folder's env file. Any other
// Environment value, or a single changed byte, makes the text the user's.
bool isApplicationUnitText(const std::string& text, const std::string& name,
                           const std::vector<std::string>& executables) {
    // Only the very text a writer makes for one of the project's executables:
    // the same form starting another program (a wrapper script of the
    // user's) is the user's unit.
    const std::optional<std::string> extras[] = {std::nullopt,
                                                 "Environment=" + std::string(libraryPathEnvironment),
                                                 "EnvironmentFile=/tarvelo-deployed/" + name + "/env"};
    for (const std::string& executable : executables) {
        const std::string component = TarveloLib::pathLastComponent(executable);
        // An executable whose last component is empty is never matched.
        if (component.empty())
            continue;
        for (const std::optional<std::string>& extra : extras)
            if (text == serviceFileText(name, component, extra))
                return true;
    }
    return false;
}

// path_ starts as the project folder. On an early return folder_ stays null and note_ stays empty,
// so note() reads "".
UnitFolder::UnitFolder(const std::string& projectFolder, const std::string& name,
                       const std::vector<std::string>& executables)
    : path_(projectFolder) {
    const std::string path = unitPathIn(projectFolder, name);
    const UnitSpot spot = unitSpotAt(path, name, executables);
    if (spot == UnitSpot::free || spot == UnitSpot::applicationUnit)
        return;
    // Otherwise the unit goes into a new private folder, and path_ follows it; copies of this
    // object share folder_.
    folder_ = std::make_shared<TarveloLib::PrivateFolder>(PrivateFiles::makeFolder(PrivateFiles::deployPurpose));
    path_ = folder_->path();
    const std::string shown = TarveloLib::elidedForDisplay(path);
    switch (spot) {
    case UnitSpot::link: note_ = "The project's " + shown + " is a link"; break;
    case UnitSpot::notRegular: note_ = "The project's " + shown + " is not a regular file"; break;
    case UnitSpot::unreadable: note_ = "The project's " + shown + " cannot be read"; break;
    // Only otherText reaches the default, because free and applicationUnit returned above.
    default: note_ = "The project's " + shown + " is not a unit file this application wrote"; break;
    }
    note_ += ", so it is left as it is; this deployment's unit file is written outside the project folder.";
}

std::string serviceFileText(const std::string& name, const std::string& executable,
                            const std::optional<std::string>& extraLine) {
    // The optional line sits between WorkingDirectory and ExecStart, which is the order
    // isApplicationUnitText compares against.
    std::string text = "[Unit]\nDescription=Tarvelo deployed " + name + "\n\n";
    text += "[Service]\nType=simple\nWorkingDirectory=/tarvelo-deployed/" + name + "\n";
    if (extraLine)
        text += *extraLine + "\n";
    // Only the last component is used, so ExecStart always points into the deployed folder under
    // the project's name.
    text += "ExecStart=/tarvelo-deployed/" + name + "/" + TarveloLib::pathLastComponent(executable) + "\n";
    text += "Restart=always\nPIDFile=/var/run/" + name + ".pid\n\n";
    text += "[Install]\nWantedBy=multi-user.target\n";
    return text;
}

TarveloLib::File writeServiceFile(const std::string& folder, const std::string& name, const std::string& executable,
                                  const std::optional<std::string>& environment,
                                  const std::vector<std::string>& ownExecutables) {
    // No environment gives no extra line, which is the first of the three recognised forms.
    std::optional<std::string> line;
    if (environment)
        line = "Environment=" + *environment;
    return writeUnit(folder, name, serviceFileText(name, executable, line), executable, ownExecutables);
}

TarveloLib::File writeInstanceServiceFile(const std::string& folder, const std::string& name,
                                          const std::string& executable,
                                          const std::optional<std::string>& environmentFile,
                                          const std::vector<std::string>& ownExecutables) {
    // The file's path is taken as given after "EnvironmentFile=". Only the deployed folder's own
    // env path makes a text that isApplicationUnitText recognises later.
    std::optional<std::string> line;
    if (environmentFile)
        line = "EnvironmentFile=" + *environmentFile;
    return writeUnit(folder, name, serviceFileText(name, executable, line), executable, ownExecutables);
}

} // namespace Tarvelo
