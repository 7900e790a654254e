// Watches the settings file and reads it again when it changes on disk
// (written in place, replaced by a rename, made or removed), a moment after
// the last change so that an editor's several writes count once. What the
// reload has to say (SettingsReload::message) goes to `tell`, on the GUI
// thread.
//
// The file is read and checked on a thread of its own, so a large file never
// holds up the window; one reading at a time, and a change seen during a
// reading is read once more after it.
//
// Thread safety: create and destroy on the GUI thread (destruction waits for
// a reading under way).
#pragma once

#include "platform/qt/FileChangeWatcher.h"

#include <QObject>

#include <functional>
#include <string>
#include <thread>

namespace Tarvelo {

class SettingsFileWatcher : public QObject {
public:
    SettingsFileWatcher(std::string path, std::function<void(const std::string&)> tell, QObject* parent = nullptr);
    ~SettingsFileWatcher() override;

    // How long after the last change the file is read (300 ms by default).
    void setSettleDelay(int milliseconds) { watcher_.setSettleDelay(milliseconds); }

    // Checks the file layer as it stands (the file read at start) on the
    // reading thread, and tells what the check found.
    void checkReadFile();

private:
    void changed();
    // Runs `work` on the reading thread and tells what it answers.
    void startReading(std::function<std::string()> work);
    // On the GUI thread, once a reading is done.
    void read(const std::string& text);

    std::string path_;
    std::function<void(const std::string&)> tell_;
    FileChangeWatcher watcher_;
    std::thread reading_;
    bool readingUnderWay_ = false;
    bool changedDuringReading_ = false;
};

} // namespace Tarvelo
