#include "ec2/ui/AWSToolsPrompt.h"

#include "aws/AWSClient.h"
#include "widgets/Extensions.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

namespace Tarvelo {

namespace {

// The install question on screen, if any (main thread only): a pane shown
// again while it is up does not stack a second one.
QPointer<QMessageBox>& openQuestion() {
    static QPointer<QMessageBox> question;
    return question;
}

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
            // Asked each time a pane shows: a "Cancel" is for this time only.
            if (openQuestion() && openQuestion()->isVisible())
                return;
            // An installation changes the system and takes a while: Return
            // answers "Cancel", only a click on "Install" starts it.
            openQuestion() = Alert::runSheetFor(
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

} // namespace Tarvelo
