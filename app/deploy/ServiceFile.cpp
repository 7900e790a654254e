#include "deploy/ServiceFile.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/TextUtilities.h"

namespace Tarvelo {

namespace {

TarveloLib::File writeUnit(const std::string& folder, const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name + ".service";
    TarveloLib::replaceFileContents(path, text, TarveloLib::File::PermissionMode(0644));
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
