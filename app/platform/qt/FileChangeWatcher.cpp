#include "platform/qt/FileChangeWatcher.h"

#include <QString>

#include <sys/stat.h>

namespace Tarvelo {

FileChangeWatcher::FileChangeWatcher(std::string path, std::function<void()> changed, QObject* parent)
    : QObject(parent), path_(std::move(path)), changed_(std::move(changed)) {
    settle_.setSingleShot(true);
    settle_.setInterval(300);
    connect(&settle_, &QTimer::timeout, this, [this] { settled(); });
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    last_ = stampNow();
    watchAgain();
}

FileChangeWatcher::Stamp FileChangeWatcher::stampNow() const {
    // stat(2) opens nothing: a FIFO at the path does not hold it up.
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0)
        return {};
    return {true, static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void FileChangeWatcher::watchAgain() {
    const QString file = QString::fromStdString(path_);
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? file.left(slash) : QStringLiteral("/");
    if (!watcher_.directories().contains(folder))
        watcher_.addPath(folder);
    if (!watcher_.files().contains(file) && last_.exists)
        watcher_.addPath(file);
}

void FileChangeWatcher::settled() {
    const Stamp now = stampNow();
    if (now == last_)
        return;  // another file of the folder changed
    last_ = now;
    watchAgain();
    if (changed_)
        changed_();
}

} // namespace Tarvelo
