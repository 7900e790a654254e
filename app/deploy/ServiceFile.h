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
// Thread safety: no shared state; any thread.
#pragma once

#include "TarveloLib/File.h"

#include <optional>
#include <string>

namespace Tarvelo {

// "LD_LIBRARY_PATH=/usr/lib:/usr/local/lib:/usr/lib/swift/linux": the
// environment of Ubuntu and Alibaba Cloud services.
inline constexpr const char* libraryPathEnvironment = "LD_LIBRARY_PATH=/usr/lib:/usr/local/lib:/usr/lib/swift/linux";

// The unit text; `extraLine` is the whole optional line without its line
// feed ("Environment=..." or "EnvironmentFile=...").
std::string serviceFileText(const std::string& name, const std::string& executable,
                            const std::optional<std::string>& extraLine);

// Both write the file and return it, closed. They throw TarveloError
// (fileError) when it cannot be written; the old file is then unchanged and
// no temporary file is left.
TarveloLib::File writeServiceFile(const std::string& folder, const std::string& name, const std::string& executable,
                                  const std::optional<std::string>& environment);
TarveloLib::File writeInstanceServiceFile(const std::string& folder, const std::string& name,
                                          const std::string& executable,
                                          const std::optional<std::string>& environmentFile);

} // namespace Tarvelo
