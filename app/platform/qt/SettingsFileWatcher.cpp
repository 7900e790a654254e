#include "platform/qt/SettingsFileWatcher.h"

#include "platform/SettingsReload.h"

namespace Tarvelo {

SettingsFileWatcher::SettingsFileWatcher(std::string path, std::function<void(const std::string&)> tell,
                                         QObject* parent)
    : QObject(parent), path_(path), tell_(std::move(tell)), watcher_(std::move(path), [this] { changed(); }) {}

void SettingsFileWatcher::changed() {
    const std::string text = SettingsReload::message(SettingsReload::reload(path_));
    if (!text.empty() && tell_)
        tell_(text);
}

} // namespace Tarvelo
