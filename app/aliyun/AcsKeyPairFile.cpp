// The private-key files of ECS key pairs.
#include "aliyun/AcsKeyPair.h"

#include "aliyun/AliyunException.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/TarveloError.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <fcntl.h>

#include <sys/stat.h>
#include <sys/xattr.h>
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

// Letters, digits and the characters of `extra` only. (A search with strchr
// would also find the terminating NUL, and a name holding one would name
// another file once handed to the system.)
bool validText(const std::string& text, std::string_view extra) {
    if (text.empty())
        return false;
    for (char c : text) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!plain && extra.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

// The record a key file written by savePrivateKey carries: which key pair's
// it is. Only a file with this record is ever removed.
constexpr const char* kKeyFileRecord = "user.tarvelo.keypair";

std::string recordOf(const AcsKeyPair& pair) {
    return pair.name + "." + pair.fingerPrint;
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
        if (::mkdir(folder.c_str(), 0700) == 0)
            ::chmod(folder.c_str(), 0700);  // whatever the umask
        else if (errno != EEXIST)
            throwFileError(errno, "Can not create the folder " + folder);
    }
    std::optional<std::string> path = pemPath();
    // Something else than a folder has its name (a file of the user's, left
    // as it is).
    if (!path)
        throw AliyunException(AliyunException::UnderInitialization,
                              folder + " is a file, not a folder, so no key file can be written in it.");
    TarveloLib::FileReplacement file = TarveloLib::FileReplacement::create(*path, TarveloLib::File::PermissionMode(0600));
    file.write(key);
    // Recorded as this application's key file of this pair; where the file
    // system keeps no such records, deleting the pair leaves the file.
    const std::string record = recordOf(*this);
    ::fsetxattr(file.descriptor(), kKeyFileRecord, record.data(), record.size(), 0);
    file.commit();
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
    // Only the file savePrivateKey wrote for this very pair: a regular file
    // of this user (never a link, never followed) carrying its record.
    const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    const std::string expected = recordOf(*this);
    std::string record(expected.size() + 1, '\0');
    struct stat opened {};
    struct stat named {};
    const ssize_t length = ::fgetxattr(fd, kKeyFileRecord, record.data(), record.size());
    const bool ours = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
                      length >= 0 && std::string_view(record.data(), static_cast<size_t>(length)) == expected &&
                      ::lstat(path->c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
                      named.st_ino == opened.st_ino;
    ::close(fd);
    return ours && ::unlink(path->c_str()) == 0;
}

} // namespace Tarvelo::Aliyun
