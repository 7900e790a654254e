#include "platform/qt/SettingsFileWatcher.h"

#include "platform/Settings.h"
#include "platform/SettingsCheck.h"
#include "platform/SettingsReload.h"

#include <QMetaObject>

namespace Tarvelo {

SettingsFileWatcher::SettingsFileWatcher(std::string path, std::function<void(const std::string&)> tell,
                                         QObject* parent)
    : QObject(parent), path_(path), tell_(std::move(tell)), watcher_(std::move(path), [this] { changed(); }) {}

SettingsFileWatcher::~SettingsFileWatcher() {
    // Its answer, posted to this object, goes with the object.
    if (reading_.joinable())
        reading_.join();
}

void SettingsFileWatcher::changed() {
    startReading([path = path_] { return SettingsReload::message(SettingsReload::reload(path)); });
}

void SettingsFileWatcher::checkReadFile() {
    startReading([path = path_, contents = Settings::fileContents()] {
        return SettingsCheck::message(SettingsCheck::check(*contents), path);
    });
}

void SettingsFileWatcher::startReading(std::function<std::string()> work) {
    if (readingUnderWay_) {
        changedDuringReading_ = true;
        return;
    }
    readingUnderWay_ = true;
    if (reading_.joinable())
        reading_.join();  // ended: its answer has arrived
    reading_ = std::thread([this, work = std::move(work)] {
        std::string text = work();
        // This object outlives the thread (its destructor joins), and an
        // event posted to it is dropped when it goes.
        QMetaObject::invokeMethod(this, [this, text = std::move(text)] { read(text); }, Qt::QueuedConnection);
    });
}

void SettingsFileWatcher::read(const std::string& text) {
    readingUnderWay_ = false;
    if (!text.empty() && tell_)
        tell_(text);
    if (changedDuringReading_) {
        changedDuringReading_ = false;
        changed();
    }
}

} // namespace Tarvelo
