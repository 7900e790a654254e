/*
 * Wraps a folder path, stored with a trailing slash and a leading tilde expanded, and sends each
 * question or change straight to POSIX calls. Existence, creation, removal and entry walks work on
 * the path after File resolves one level of symbolic link. existsUnresolved and setAsWorkingDir
 * use the stored path as it stands. Failures go through throwFileError while errno still holds the
 * failing call's code.
 */
#include "TarveloLib/Dir.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UTF8Encoding.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace TarveloLib {

namespace {

constexpr const char* kDirSource = "Dir";

// The components without the "/" markers.
std::vector<std::string> componentsOf(const std::string& path) {
    std::vector<std::string> components;
    // Drops the "/" entries so that create can rebuild the path one component at a time with its
    // own separators.
    for (std::string& component : pathComponentsList(path)) {
        if (component != "/") components.push_back(std::move(component));
    }
    return components;
}

std::string withTrailingSlash(std::string path) {
    if (!endsWithText(path, "/")) path += '/';
    return path;
}

struct DirCloser {
    DIR* dir;
    ~DirCloser() { ::closedir(dir); }
};

} // namespace

// The slash is added before tilde expansion, so "~" becomes "~/" and then the home folder followed
// by "/".
Dir::Dir(const std::string& path) : internalPath_(detail::expandingTilde(withTrailingSlash(path))) {}

bool Dir::exists() const {
    return ::access(resolvedPath().c_str(), F_OK) == 0;
}

std::string Dir::resolvedPath() const {
    return File(internalPath_).resolvedPath();
}

bool Dir::existsUnresolved() const {
    return ::access(internalPath_.c_str(), F_OK) == 0;
}

std::string Dir::lastComponent() const {
    return pathLastComponent(internalPath_);
}

std::optional<Dir> Dir::parent() const {
    if (internalPath_ == "/") return std::nullopt;
    return Dir(pathDeletingLastComponent(internalPath_));
}

File::PermissionMode Dir::permissions() const {
    return File(internalPath_).permissions();
}

void Dir::setPermissions(File::PermissionMode mode) {
    File(internalPath_).setPermissions(mode);
}

Dir Dir::currentDirectory() {
    // getcwd may fill at most 2048 bytes, so the zeroed last byte always stays a terminator. A
    // longer path makes getcwd fail; text then stays empty, and the constructor turns it into "/".
    char buffer[2049] = {};
    std::string text;
    if (::getcwd(buffer, 2048) != nullptr) {
        const size_t length = std::strlen(buffer);
        text = UTF8Encoding::isWellFormed(std::string_view(buffer, length)) ? std::string(buffer, length) : ".";
    }
    return Dir(text);
}

void Dir::setAsWorkingDir() const {
    if (::chdir(internalPath_.c_str()) != 0) throwFileError(kDirSource, "setAsWorkingDir()", 49, internalPath_);
}

void Dir::create(File::PermissionMode perms) const {
    const std::string resolved = resolvedPath();
    // An absolute path is rebuilt from "/": for "/a/b/", walk becomes "/a" and then "/a/b", and
    // each is made only when access reports it missing. A relative path starts from an empty walk.
    std::string walk = !resolved.empty() && resolved[0] == '/' ? "/" : "";
    for (const std::string& component : componentsOf(resolved)) {
        walk += component;
        if (::access(walk.c_str(), F_OK) != 0) {
            if (::mkdir(walk.c_str(), static_cast<mode_t>(perms.rawValue)) != 0) {
                throwFileError(kDirSource, "create(perms:)", 81, resolved);
            }
        }
        walk += '/';
    }
}

void Dir::remove() const {
    const std::string resolved = resolvedPath();
    if (::rmdir(resolved.c_str()) != 0) throwFileError(kDirSource, "delete()", 91, resolved);
}

void Dir::forEachEntry(const std::function<void(const std::string& name)>& closure) const {
    const std::string resolved = resolvedPath();
    DIR* dir = ::opendir(resolved.c_str());
    if (dir == nullptr) throwFileError(kDirSource, "forEachEntry(closure:)", 142, resolved);
    // Closes the stream on every way out of the loop, including an exception thrown by the
    // closure.
    DirCloser closer{dir};
    for (;;) {
        errno = 0;
        const struct dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // the end, or a failure: either ends the walk
        const size_t length = std::strlen(entry->d_name);
        if (!UTF8Encoding::isWellFormed(std::string_view(entry->d_name, length))) continue;
        std::string name(entry->d_name, length);
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems do not report the type; ask for it (a link
            // to a folder is not a folder, as with a reported type).
            struct stat info;
            // d_name holds only the entry's own name, so lstat needs the folder's path in front of
            // it.
            const std::string full = withTrailingSlash(resolved) + name;
            isFolder = ::lstat(full.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        }
        if (isFolder) name += '/';
        closure(name);
    }
}

} // namespace TarveloLib
