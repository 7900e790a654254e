// The dialog shown while an AWS account still has to be authorised for
// EC2: its text is a link to the help page; clicking it opens the page and
// repeats the pre-flight check every five seconds until it passes. Continue
// and Cancel close it. The presenter sets `url`, the dismissal and the
// validation hooks before showing it (window-modal over the pane) and hears
// the outcome once.
//
// Main thread only; the checks run on their own promise threads.
#pragma once

#include "cloudformation/editor/OptInWaitLoop.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPushButton;

namespace Tarvelo {

class BusySpinner;

class CloudFormationWaitForResponseViewController : public QDialog {
    Q_OBJECT
public:
    // `timer` and `promises` default to real ones (QTimer, a promise thread).
    CloudFormationWaitForResponseViewController(QWidget* parent, std::string url,
                                                std::function<void(bool success)> dismissCallback,
                                                std::function<bool()> validateCallback,
                                                OptInWaitLoop::Timer timer = nullptr,
                                                OptInWaitLoop::PromiseFactory promises = nullptr);

    QLabel* linkText() const { return linkText_; }
    QPushButton* continueButton() const { return continueButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    BusySpinner* progressIndicator() const { return progressIndicator_; }
    OptInWaitLoop& loop() { return *loop_; }

    void linkActivated();

protected:
    void reject() override;

private:
    QLabel* linkText_ = nullptr;
    QPushButton* continueButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    BusySpinner* progressIndicator_ = nullptr;
    std::shared_ptr<OptInWaitLoop> loop_;
};

} // namespace Tarvelo
