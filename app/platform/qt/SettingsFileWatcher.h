// Watches the settings file and reads it again when it changes on disk
// (written in place, replaced by a rename, made or removed), a moment after
// the last change so that an editor's several writes count once. What the
// reload has to say (SettingsReload::message) goes to `tell`, on the GUI
// thread.
//
// Thread safety: create and destroy on the GUI thread.
#pragma once

#include "platform/qt/FileChangeWatcher.h"

#include <QObject>

#include <functional>
#include <string>

namespace Tarvelo {

class SettingsFileWatcher : public QObject {
public:
    SettingsFileWatcher(std::string path, std::function<void(const std::string&)> tell, QObject* parent = nullptr);

    // How long after the last change the file is read (300 ms by default).
    void setSettleDelay(int milliseconds) { watcher_.setSettleDelay(milliseconds); }

private:
    void changed();

    std::string path_;
    std::function<void(const std::string&)> tell_;
    FileChangeWatcher watcher_;
};

} // namespace Tarvelo
