// The private-key files of ECS key pairs.
#include "aliyun/AcsKeyPair.h"

#include "aliyun/AliyunException.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TemporaryFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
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

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : (slash == 0 ? "/" : path.substr(0, slash));
}

// Writes the text into a new file beside `path` and renames it onto `path`.
void writeAtomically(const std::string& path, const std::string& text) {
    const std::string folder = folderOf(path);
    // mkstemp makes the file 0600 and opens it exclusively: nothing at the
    // temporary name is followed or reused.
    TarveloLib::TemporaryFile temporary = TarveloLib::TemporaryFile::withPrefix(folder + "/.tarvelo-key-");
    if (!temporary.isOpen())
        throwFileError(errno != 0 ? errno : EIO, "Can not create a key file in " + folder);
    const std::string temporaryPath = temporary.path();
    auto fail = [&](const std::string& what) {
        const int code = errno;
        temporary.close();
        ::unlink(temporaryPath.c_str());
        throwFileError(code, what);
    };
    // The mode asked for at creation is narrowed by the umask only; make it
    // exactly owner read and write.
    if (::fchmod(temporary.fd(), 0600) != 0)
        fail("Can not protect the key file " + path);
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(temporary.fd(), text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail("Can not write the key file " + path);
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(temporary.fd()) != 0)
        fail("Can not write the key file " + path);
    // Closed here rather than by the object, so that a failing close is seen.
    const int fd = temporary.fd();
    temporary.detachDescriptor();
    if (::close(fd) != 0)
        fail("Can not write the key file " + path);
    if (::rename(temporaryPath.c_str(), path.c_str()) != 0)
        fail("Can not save the key file " + path);
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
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
    writeAtomically(*path, key);
    key.clear();
    return *path;
}

void AcsKeyPair::savePrivateKeyAs(const std::string& path) {
    if (key.empty())
        throw AliyunException(AliyunException::UnderInitialization);
    writeAtomically(path, key);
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
