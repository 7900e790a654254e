/*
 * A window-modal dialog shown while the AWS account may not yet launch EC2 instances in the
 * region, with an explanation, a spinner, and Continue and Cancel buttons. The constructor builds
 * the widgets and hands all of the behaviour to an OptInWaitLoop. The dialog gives the loop
 * callbacks to open the console address, show the spinner, show an alert and close the window. It
 * forwards link clicks, both buttons and any rejection to the loop. The timer and promise factory
 * can be injected; when no timer is given, a QTimer bound to the dialog is used.
 */
#include "cloudformation/ui/CloudFormationWaitForResponseViewController.h"

#include "widgets/BusySpinner.h"
#include "widgets/Extensions.h"
#include "widgets/DesktopOpen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Tarvelo {

CloudFormationWaitForResponseViewController::CloudFormationWaitForResponseViewController(
    QWidget* parent, std::string url, std::function<void(bool success)> dismissCallback,
    std::function<bool()> validateCallback, OptInWaitLoop::Timer timer, OptInWaitLoop::PromiseFactory promises)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Waiting for EC2"));
    setWindowModality(Qt::WindowModal);
    const QString explanation = QStringLiteral(
        "Your AWS account is not yet authorised to launch EC2 instances in this region. Click here to read how to "
        "complete the sign-up; the deployment goes on once AWS accepts a launch.");
    linkText_ = new QLabel(this);
    linkText_->setWordWrap(true);
    linkText_->setOpenExternalLinks(false);
    // Without an address the text carries no anchor, so `linkActivated` cannot fire and the loop
    // never gets `linkClicked`.
    if (url.empty()) {
        linkText_->setText(explanation);
    } else {
        linkText_->setTextFormat(Qt::RichText);
        // Both the address and the text are HTML-escaped, so a quote or `&` in the URL cannot
        // break the anchor's markup.
        linkText_->setText(QStringLiteral("<a href=\"%1\">%2</a>")
                               .arg(QString::fromStdString(url).toHtmlEscaped(), explanation.toHtmlEscaped()));
    }
    progressIndicator_ = new BusySpinner(this);
    // The spinner starts hidden; only the loop's `showProgress` callback reveals it.
    progressIndicator_->hideAndStop();
    continueButton_ = new QPushButton(QStringLiteral("Continue"), this);
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    // Continue is the default button, so Enter presses it.
    continueButton_->setDefault(true);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(progressIndicator_);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(continueButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(linkText_);
    layout->addLayout(buttons);

    if (!timer)
        timer = [this](double seconds, std::function<void()> fire) {
            // The delay is converted to milliseconds (2.5 s becomes 2500). With the dialog as
            // context, a pending shot is dropped if the dialog is destroyed first.
            QTimer::singleShot(static_cast<int>(seconds * 1000), this, std::move(fire));
        };
    // The loop's callbacks can run after the dialog is gone; the QPointer is then null, and each
    // callback returns without touching the widgets.
    QPointer<CloudFormationWaitForResponseViewController> guarded(this);
    loop_ = OptInWaitLoop::make(
        std::move(url),
        {.openURL = [](const std::string& address) {
             DesktopOpen::open(address, QStringLiteral("The AWS console could not be opened"));
         },
         .showProgress = [guarded] {
             if (guarded)
                 guarded->progressIndicator_->showAndAnimate();
         },
         .alert =
             [guarded](const std::string& message, const std::string& detail, std::function<void()> closed) {
                 if (!guarded)
                     return;
                 // `closed` runs whichever button ends the sheet, so the loop always learns that
                 // the alert is gone.
                 Alert::runSheetFor(guarded, QString::fromStdString(message), QString::fromStdString(detail),
                                    {QStringLiteral("OK")}, [closed](int) { closed(); });
             },
         .closeWindow = [guarded] {
             // The qualified call runs QDialog's own `done` with Accepted, not an override of it.
             if (guarded)
                 guarded->QDialog::done(QDialog::Accepted);
         }},
        std::move(timer), std::move(promises));
    loop_->dismissCallback = std::move(dismissCallback);
    // An empty validator is not assigned, so the loop keeps whatever validator it already had.
    if (validateCallback)
        loop_->validateCallback = std::move(validateCallback);

    connect(linkText_, &QLabel::linkActivated, this, [this](const QString&) { linkActivated(); });
    connect(continueButton_, &QPushButton::clicked, this, [this] { loop_->continueDeployment(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { loop_->cancelDeployment(); });
}

void CloudFormationWaitForResponseViewController::linkActivated() {
    loop_->linkClicked();
}

// QDialog::reject is not called, so the dialog stays open unless the loop closes it.
void CloudFormationWaitForResponseViewController::reject() {
    // Escape or the window's close button: a cancel.
    loop_->cancelDeployment();
}

} // namespace Tarvelo
