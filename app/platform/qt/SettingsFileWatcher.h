// Watches the settings file and reads it again when it changes on disk
// (written in place, replaced by a rename, made or removed), a moment after
// the last change so that an editor's several writes count once. What the
// reload has to say (SettingsReload::message) goes to `tell`, on the GUI
// thread.
//
// Thread safety: create and destroy on the GUI thread.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

namespace Tarvelo {

class SettingsFileWatcher : public QObject {
public:
    SettingsFileWatcher(std::string path, std::function<void(const std::string&)> tell, QObject* parent = nullptr);

    // How long after the last change the file is read (300 ms by default).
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
    void watchAgain();
    void changed();

    std::string path_;
    std::function<void(const std::string&)> tell_;
    QFileSystemWatcher watcher_;
    QTimer settle_;
    Stamp last_;
};

} // namespace Tarvelo
