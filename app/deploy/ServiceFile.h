// The systemd unit file of a deployed project, written in the local project
// folder before the remote deployment copies it to the server:
//
//   [Unit]
//   Description=Tarvelo deployed N
//
//   [Service]
//   Type=simple
//   WorkingDirectory=/tarvelo-deployed/N
//   Environment=<environment>           (writeServiceFile, when given)
//   EnvironmentFile=<environment file>  (writeInstanceServiceFile, when given)
//   ExecStart=/tarvelo-deployed/N/E
//   Restart=always
//   PIDFile=/var/run/N.pid
//
//   [Install]
//   WantedBy=multi-user.target
//
// N is the name, E the last path component of the executable. The file is
// folder + "/" + N + ".service" (the folder used unchanged). It is written
// whole to a temporary file in the same folder, given mode 0644 and renamed
// over the old one, so a reader sees the old text or the new, never a part.
//
// A project folder may hold a unit of the user's own at that name. The
// writers replace only a unit of exactly the form above as the application
// fills it in for the project: E one of the project's executables, with no
// environment line, the library path environment or the deployed folder's
// "env" file. Anything else there (another text, the same text starting
// another program, a link, a folder) is refused untouched.
// UnitFolder answers where a deployment writes its unit: the project folder
// when the name is free or holds such a unit, otherwise a private folder of
// its own (PrivateFiles), with a task line that names the project's file
// left alone.
//
// Thread safety: no shared state; any thread.
#pragma once

#include "TarveloLib/File.h"
#include "TarveloLib/PrivateFolder.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

// "LD_LIBRARY_PATH=/usr/lib:/usr/local/lib:/usr/lib/swift/linux": the
// environment of Ubuntu and Alibaba Cloud services.
inline constexpr const char* libraryPathEnvironment = "LD_LIBRARY_PATH=/usr/lib:/usr/local/lib:/usr/lib/swift/linux";

// The unit text; `extraLine` is the whole optional line without its line
// feed ("Environment=..." or "EnvironmentFile=...").
std::string serviceFileText(const std::string& name, const std::string& executable,
                            const std::optional<std::string>& extraLine);

// Both write the file and return it, closed. `ownExecutables` are the
// project's executables (empty: `executable` alone): a unit naming one of
// them is the application's own. They throw TarveloError (fileError) when it
// cannot be written or something at its path is not a unit this
// application wrote; the old file is then unchanged and no temporary file
// is left.
TarveloLib::File writeServiceFile(const std::string& folder, const std::string& name, const std::string& executable,
                                  const std::optional<std::string>& environment,
                                  const std::vector<std::string>& ownExecutables = {});
TarveloLib::File writeInstanceServiceFile(const std::string& folder, const std::string& name,
                                          const std::string& executable,
                                          const std::optional<std::string>& environmentFile,
                                          const std::vector<std::string>& ownExecutables = {});

// Whether the text is a unit these writers make for the name and one of the
// executables (above).
bool isApplicationUnitText(const std::string& text, const std::string& name,
                           const std::vector<std::string>& executables);

// The folder a deployment writes the unit of `name` into (above). Copies
// share the private folder, which goes with the last of them. Throws
// TarveloError (fileError) when a private folder is needed and cannot be made.
class UnitFolder {
public:
    UnitFolder(const std::string& projectFolder, const std::string& name, const std::vector<std::string>& executables);

    const std::string& path() const { return path_; }
    // The task line naming the project's file that is left alone; "" when
    // the unit goes into the project folder.
    const std::string& note() const { return note_; }

private:
    std::string path_;
    std::string note_;
    std::shared_ptr<TarveloLib::PrivateFolder> folder_;
};

} // namespace Tarvelo
