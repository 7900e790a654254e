#include "ec2/ui/AWSToolsPrompt.h"

#include "aws/AWSClient.h"
#include "widgets/Extensions.h"

#include <QPointer>
#include <QWidget>

namespace Tarvelo {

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
            Alert::runSheetFor(self->window(), QStringLiteral("Install AWS Tools?"),
                               QString::fromStdString("AWS tools are required for " + purpose +
                                                      ". Install AWS tools now?"),
                               {QStringLiteral("Install"), QStringLiteral("Cancel")}, [](int answer) {
                                   if (answer == kFirstButtonAnswer)
                                       AWS::startInstallAWSTools([](bool) {});
                               });
        },
        [self](const std::string& message) {
            if (self)
                Alert::runModalWithMessage(QString::fromStdString(message));
        });
}

} // namespace Tarvelo
