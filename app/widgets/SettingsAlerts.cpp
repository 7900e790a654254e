#include "widgets/SettingsAlerts.h"

#include "platform/FileProblems.h"
#include "platform/MainQueue.h"
#include "platform/Settings.h"
#include "widgets/Extensions.h"

#include <QString>

namespace Tarvelo {

void showFileProblemsInAlerts() {
    FileProblems::setHandler([](const std::string& message) {
        MainQueue::post([message] { Alert::runModalWithMessage(QString::fromStdString(message)); });
    });
}

std::unique_ptr<SettingsFileWatcher> readAndWatchSettingsFile(const std::string& path) {
    auto watcher = std::make_unique<SettingsFileWatcher>(path, &FileProblems::reportEachTime);
    // The values are in place before the first window; the check of a file
    // of many keys (only the alert needs it) runs beside the window.
    std::string problem;
    if (Settings::loadFile(path, problem))
        watcher->checkReadFile();
    else
        FileProblems::report(problem);
    return watcher;
}

} // namespace Tarvelo
