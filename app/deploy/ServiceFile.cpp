#include "deploy/ServiceFile.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TemporaryFile.h"
#include "TarveloLib/TextUtilities.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Tarvelo {

namespace {

TarveloLib::File writeUnit(const std::string& folder, const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name + ".service";
    TarveloLib::TemporaryFile temporary = TarveloLib::TemporaryFile::withPrefix(folder + "/." + name + ".service.");
    if (!temporary.isOpen())
        throw TarveloLib::TarveloError::fileError(errno != 0 ? errno : -1, "Can not create a file in " + folder);
    const std::string temporaryPath = temporary.path();
    try {
        temporary.writeString(text);
        temporary.setPermissions(TarveloLib::File::PermissionMode(0644));
        temporary.close();
        if (std::rename(temporaryPath.c_str(), path.c_str()) != 0) {
            const int error = errno;
            throw TarveloLib::TarveloError::fileError(error, std::string(std::strerror(error)) + " " + path);
        }
    } catch (...) {
        temporary.close();
        std::remove(temporaryPath.c_str());
        throw;
    }
    return TarveloLib::File(path);
}

} // namespace

std::string serviceFileText(const std::string& name, const std::string& executable,
                            const std::optional<std::string>& extraLine) {
    std::string text = "[Unit]\nDescription=Tarvelo deployed " + name + "\n\n";
    text += "[Service]\nType=simple\nWorkingDirectory=/tarvelo-deployed/" + name + "\n";
    if (extraLine)
        text += *extraLine + "\n";
    text += "ExecStart=/tarvelo-deployed/" + name + "/" + TarveloLib::pathLastComponent(executable) + "\n";
    text += "Restart=always\nPIDFile=/var/run/" + name + ".pid\n\n";
    text += "[Install]\nWantedBy=multi-user.target\n";
    return text;
}

TarveloLib::File writeServiceFile(const std::string& folder, const std::string& name, const std::string& executable,
                                  const std::optional<std::string>& environment) {
    std::optional<std::string> line;
    if (environment)
        line = "Environment=" + *environment;
    return writeUnit(folder, name, serviceFileText(name, executable, line));
}

TarveloLib::File writeInstanceServiceFile(const std::string& folder, const std::string& name,
                                          const std::string& executable,
                                          const std::optional<std::string>& environmentFile) {
    std::optional<std::string> line;
    if (environmentFile)
        line = "EnvironmentFile=" + *environmentFile;
    return writeUnit(folder, name, serviceFileText(name, executable, line));
}

} // namespace Tarvelo
