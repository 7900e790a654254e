// The private-key files of ECS key pairs.
#include "aliyun/AcsKeyPair.h"

#include "aliyun/AliyunException.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo::Aliyun {

namespace {

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

[[noreturn]] void throwFileError(int code, const std::string& what) {
    throw TarveloLib::TarveloError::fileError(code, what + ": " + std::strerror(code));
}

bool validText(const std::string& text, const char* extra) {
    if (text.empty())
        return false;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && std::strchr(extra, c) == nullptr)
            return false;
    }
    return true;
}

} // namespace

bool AcsKeyPair::isValidName(const std::string& name) {
    return validText(name, "._:-") && name.front() != '.' && name.front() != '-';
}

bool AcsKeyPair::isValidFingerPrint(const std::string& fingerPrint) {
    return validText(fingerPrint, ":");
}

std::string AcsKeyPair::sshFolder() {
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.ssh";
}

std::optional<std::string> AcsKeyPair::pemPath() const {
    if (!isValidName(name) || !isValidFingerPrint(fingerPrint))
        return std::nullopt;
    const std::string folder = sshFolder();
    if (!isFolder(folder))
        return std::nullopt;
    return folder + "/" + name + "." + fingerPrint + ".pem";
}

std::string AcsKeyPair::savePrivateKey() {
    if (!isValidName(name) || !isValidFingerPrint(fingerPrint) || key.empty())
        throw AliyunException(AliyunException::UnderInitialization);
    const std::string folder = sshFolder();
    if (!isFolder(folder)) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throwFileError(errno, "Can not create the folder " + folder);
        ::chmod(folder.c_str(), 0700);
    }
    std::optional<std::string> path = pemPath();
    if (!path)
        throw AliyunException(AliyunException::UnderInitialization);
    TarveloLib::replaceFileContents(*path, key, TarveloLib::File::PermissionMode(0600));
    key.clear();
    return *path;
}

void AcsKeyPair::savePrivateKeyAs(const std::string& path) {
    if (key.empty())
        throw AliyunException(AliyunException::UnderInitialization);
    TarveloLib::replaceFileContents(path, key, TarveloLib::File::PermissionMode(0600));
    key.clear();
}

bool AcsKeyPair::removePrivateKey() const {
    const std::optional<std::string> path = pemPath();
    if (!path)
        return false;
    // unlink removes a link itself, never what it points to.
    return ::unlink(path->c_str()) == 0;
}

} // namespace Tarvelo::Aliyun
