#include "ec2/ui/AWSToolsPrompt.h"

#include "aws/AWSClient.h"
#include "widgets/Extensions.h"

#include <QPointer>
#include <QWidget>

namespace Tarvelo {

namespace {

// Whether this run has asked to install the tools (main thread only).
bool installAsked = false;

} // namespace

void promptForAWSTools(QWidget* pane, const std::string& purpose) {
    QPointer<QWidget> self(pane);
    AWS::ensureCurrentAWSTools(
        [self, purpose](bool usable) {
            if (usable || !self)
                return;
            if (!AWS::canOfferInstall()) {
                Alert::runSheetFor(self->window(), QStringLiteral("AWS Tools Missing"),
                                   QString::fromStdString(AWS::installFromSystemAdvice(purpose)),
                                   {QStringLiteral("OK")}, [](int) {});
                return;
            }
            // Once a run: the user who said no is not asked at every opening.
            if (installAsked)
                return;
            installAsked = true;
            // An installation changes the system and takes a while: Return
            // answers "Cancel", only a click on "Install" starts it.
            Alert::runSheetFor(
                self->window(), QStringLiteral("Install AWS Tools?"),
                QString::fromStdString("AWS tools are required for " + purpose + ". Install AWS tools now?"),
                {QStringLiteral("Install"), QStringLiteral("Cancel")},
                [](int answer) {
                    if (answer == kFirstButtonAnswer)
                        AWS::startInstallAWSTools([](bool) {});
                },
                Consequence::destructive);
        },
        [self](const std::string& message) {
            if (self)
                Alert::runModalWithMessage(QString::fromStdString(message));
        });
}

void resetAWSToolsPromptForTesting() {
    installAsked = false;
}

} // namespace Tarvelo
