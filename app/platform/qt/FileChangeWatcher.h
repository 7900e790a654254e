// Watches one file and calls `changed` when it changes on disk (written in
// place, replaced by a rename, made or removed), a moment after the last
// change so that an editor's several writes count once. The file's folder
// is watched too: a file renamed over the old one, or made later, is seen
// only there; a change of another file of the folder is not reported. While
// the folder does not exist (no "~/.aws" yet), the nearest folder above it
// that does is watched instead, until the folder appears; a folder removed
// later is waited for the same way.
//
// Thread safety: create and destroy on the GUI thread; `changed` runs there.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

namespace Tarvelo {

class FileChangeWatcher : public QObject {
public:
    FileChangeWatcher(std::string path, std::function<void()> changed, QObject* parent = nullptr);

    // How long after the last change `changed` is called (300 ms by default).
    void setSettleDelay(int milliseconds) { settle_.setInterval(milliseconds); }

private:
    // What tells one state of the file from another.
    struct Stamp {
        bool exists = false;
        long long inode = 0;
        long long size = 0;
        long long modified = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stampNow() const;
    // Watches the file's folder, or the nearest existing folder above it,
    // and the file when it exists; drops every other watch.
    void watchAgain();
    void settled();

    std::string path_;
    std::function<void()> changed_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    Stamp last_;
    // The identity of what is watched: a folder or file replaced under the
    // same name is watched anew.
    std::string watchedFolder_;
    unsigned long long watchedFolderInode_ = 0;
    unsigned long long watchedFileInode_ = 0;
};

} // namespace Tarvelo
