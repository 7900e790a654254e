// A directory path as a value: existence, creation with missing parents,
// removal, entry walks. Owns no system resource; every operation goes to the
// file system afresh, and Dir values can be used from any thread.
//
// Errors: failing system calls throw TarveloError::fileError (code errno).
#pragma once

#include "TarveloLib/File.h"

#include <functional>
#include <optional>
#include <string>

namespace TarveloLib {

class Dir {
public:
    // Appends "/" unless present (an empty path gives "/"), then expands a
    // leading "~".
    explicit Dir(const std::string& path);

    // Always ends in "/".
    const std::string& internalPath() const { return internalPath_; }
    void setInternalPath(std::string path) { internalPath_ = std::move(path); }
    const std::string& path() const { return internalPath_; }

    // access(F_OK) on the resolved path (one level of symbolic link
    // followed). Does not check that it is a directory.
    bool exists() const;
    std::string resolvedPath() const;
    // access(F_OK) on the path itself.
    bool existsUnresolved() const;
    std::string lastComponent() const;
    // None for "/".
    std::optional<Dir> parent() const;

    // As File::permissions / File::setPermissions on the path.
    File::PermissionMode permissions() const;
    void setPermissions(File::PermissionMode mode);

    // getcwd, with "/" appended; "." when the folder's name is not valid
    // UTF-8, "/" when getcwd fails.
    static Dir currentDirectory();

    // chdir to this folder. Library surface only: the application never
    // changes the process's working directory.
    void setAsWorkingDir() const;

    // mkdir of every missing component, in order, with perms (subject to the
    // umask). Existing components are passed over; an existing target is not
    // an error. Components made before a failure stay.
    void create(File::PermissionMode perms = File::PermissionMode::ownerAll |
                                             File::PermissionMode::groupReadExecute |
                                             File::PermissionMode::othersReadExecute) const;

    // rmdir of the resolved path; a folder that is not empty is an error.
    void remove() const;

    // Calls closure with each entry's name, unsorted, never "." or "..";
    // folders get a trailing "/". Names that are not valid UTF-8 are passed
    // over. An exception from the closure stops the walk and propagates.
    void forEachEntry(const std::function<void(const std::string& name)>& closure) const;

private:
    std::string internalPath_;
};

} // namespace TarveloLib
