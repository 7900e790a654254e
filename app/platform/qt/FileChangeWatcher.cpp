#include "platform/qt/FileChangeWatcher.h"

#include <QString>
#include <QStringList>

#include <string>
#include <utility>

#include <sys/stat.h>

namespace Tarvelo {

FileChangeWatcher::FileChangeWatcher(std::string path, std::function<void()> changed, QObject* parent)
    : QObject(parent), path_(std::move(path)), changed_(std::move(changed)) {
    settle_.setSingleShot(true);
    settle_.setInterval(300);
    connect(&settle_, &QTimer::timeout, this, [this] { settled(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    // Watched before the first look, so that nothing made in between is
    // missed.
    watchAgain();
    last_ = stampNow();
}

FileChangeWatcher::Stamp FileChangeWatcher::stampNow() const {
    // stat(2) opens nothing: a FIFO at the path does not hold it up.
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0)
        return {};
    return {true, static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

namespace {

// The folder holding path ("." for a bare name, "/" for a file in the root).
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The inode of the folder at path, 0 when none is there.
unsigned long long folderInode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? static_cast<unsigned long long>(info.st_ino)
                                                                       : 0;
}

// The nearest folder on the way to `folder` (itself included) that exists.
std::string nearestExisting(std::string folder) {
    while (folderInode(folder) == 0 && folder != "/" && folder != ".")
        folder = folderOf(folder);
    return folder;
}

} // namespace

void FileChangeWatcher::watchAgain() {
    const std::string folder = folderOf(path_);
    // A folder made between the look and the watch is seen by looking again
    // once the watch is in place.
    for (int round = 0; round < 64; ++round) {
        const std::string nearest = nearestExisting(folder);
        const unsigned long long inode = folderInode(nearest);
        if (nearest == watchedFolder_ && inode == watchedFolderInode_ &&
            watcher_.directories().contains(QString::fromStdString(nearest)))
            break;
        if (!watcher_.directories().isEmpty())
            watcher_.removePaths(watcher_.directories());
        watchedFolder_ = nearest;
        watchedFolderInode_ = inode;
        // A folder that cannot be watched (gone again, not readable) is
        // tried again at the next change.
        if (inode == 0 || !watcher_.addPath(QString::fromStdString(nearest)))
            break;
    }

    const QString file = QString::fromStdString(path_);
    struct stat info {};
    const unsigned long long fileInode =
        watchedFolder_ == folder && ::stat(path_.c_str(), &info) == 0 ? static_cast<unsigned long long>(info.st_ino)
                                                                       : 0;
    const bool watching = watcher_.files().contains(file);
    if (watching && fileInode == watchedFileInode_)
        return;
    if (watching)
        watcher_.removePath(file);
    watchedFileInode_ = fileInode;
    if (fileInode != 0)
        watcher_.addPath(file);
}

void FileChangeWatcher::settled() {
    // The folder may have appeared or gone: watched anew before the look.
    watchAgain();
    const Stamp now = stampNow();
    if (now == last_)
        return;  // another file of the folder changed
    last_ = now;
    if (changed_)
        changed_();
}

} // namespace Tarvelo
