#include "platform/qt/SettingsFileWatcher.h"

#include "platform/SettingsReload.h"

#include <QString>

#include <sys/stat.h>

namespace Tarvelo {

SettingsFileWatcher::SettingsFileWatcher(std::string path, std::function<void(const std::string&)> tell,
                                         QObject* parent)
    : QObject(parent), path_(std::move(path)), tell_(std::move(tell)) {
    settle_.setSingleShot(true);
    settle_.setInterval(300);
    connect(&settle_, &QTimer::timeout, this, [this] { changed(); });
    // The folder too: an editor that saves by renaming a new file over the
    // old one, or a file made later, is seen only there.
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { settle_.start(); });
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { settle_.start(); });
    last_ = stampNow();
    watchAgain();
}

SettingsFileWatcher::Stamp SettingsFileWatcher::stampNow() const {
    struct stat info {};
    if (::stat(path_.c_str(), &info) != 0)
        return {};
    return {true, static_cast<long long>(info.st_ino), static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

void SettingsFileWatcher::watchAgain() {
    const QString file = QString::fromStdString(path_);
    const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
    const QString folder = slash > 0 ? file.left(slash) : QStringLiteral("/");
    if (!watcher_.directories().contains(folder))
        watcher_.addPath(folder);
    if (!watcher_.files().contains(file) && last_.exists)
        watcher_.addPath(file);
}

void SettingsFileWatcher::changed() {
    const Stamp now = stampNow();
    if (now == last_)
        return;  // another file of the folder changed
    last_ = now;
    watchAgain();
    const std::string text = SettingsReload::message(SettingsReload::reload(path_));
    if (!text.empty() && tell_)
        tell_(text);
}

} // namespace Tarvelo
