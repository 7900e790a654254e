/*
 * Wraps Workspace::open and TerminalLauncher::launch with a completion that stays silent when the
 * error pointer is null. On failure it turns the error into a sentence and posts an alert to the
 * main queue.
 */
#include "widgets/DesktopOpen.h"
#include "platform/ErrorSentence.h"

#include "platform/MainQueue.h"
#include "platform/TerminalLauncher.h"
#include "widgets/Extensions.h"

#include "TarveloLib/TarveloError.h"

namespace Tarvelo::DesktopOpen {

Workspace::Completion alertOnFailure(const QString& what) {
    return [what](std::exception_ptr error) {
        if (!error)
            return;
        std::string text;
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& caught) {
            text = errorSentence(caught);
        } catch (...) {
            text = "Unknown error";
        }
        // Posted because the completion may run on any thread; what and text are captured by
        // value.
        MainQueue::post([what, text] { Alert::runModalWithMessage(what + QStringLiteral(": ") + QString::fromStdString(text)); });
    };
}

void open(const std::string& path, const QString& what) {
    Workspace::open(path, alertOnFailure(what));
}

void openTerminal(const std::vector<std::string>& command, const std::string& workingFolder, const QString& what) {
    TerminalLauncher::launch(command, workingFolder, alertOnFailure(what));
}

} // namespace Tarvelo::DesktopOpen
