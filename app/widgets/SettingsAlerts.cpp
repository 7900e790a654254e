#include "widgets/SettingsAlerts.h"

#include "platform/FileProblems.h"
#include "platform/MainQueue.h"
#include "platform/SettingsReload.h"
#include "widgets/Extensions.h"

#include <QString>

namespace Tarvelo {

void showFileProblemsInAlerts() {
    FileProblems::setHandler([](const std::string& message) {
        MainQueue::post([message] { Alert::runModalWithMessage(QString::fromStdString(message)); });
    });
}

std::unique_ptr<SettingsFileWatcher> readAndWatchSettingsFile(const std::string& path) {
    if (std::string text = SettingsReload::loadAtStart(path); !text.empty())
        FileProblems::report(text);
    return std::make_unique<SettingsFileWatcher>(path, &FileProblems::reportEachTime);
}

} // namespace Tarvelo
