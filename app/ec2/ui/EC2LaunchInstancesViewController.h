// The sheet that launches new EC2 instances for the EC2 pane, and the
// authorization sheet it shows when the AWS account may not run EC2
// instances yet ("OptInRequired").
//
// The launch sheet fills its controls each time it is shown (instance
// types from the catalogue, the region's key pairs, subnets and security
// groups, the images of the catalogue and the region), each list emptied
// before it is filled. Launch stays disabled until an image, a key pair, a
// type, a subnet and a count of 1 or more are chosen. The launch runs as
// the background task "Launching EC2 Instances" (EC2Launch.h): instances are
// tagged as they start, the task always ends, and the sheet closes after a
// launch (the pane then picks up launchedInstances()) or after the alert of
// a failure. An "OptInRequired" failure brings up the authorization sheet;
// after its Launch, such failures are retried 5 seconds after they arrive as
// long as they arrive within 20 seconds of the press.
//
// Clock and timers are injectable for tests. Main thread only.
#pragma once

#include "aws/AWSClient.h"
#include "ec2/EC2Launch.h"
#include "widgets/ProgressIndicating.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace Tarvelo {

class BusySpinner;
class EC2WaitForResponseViewController;

class EC2LaunchInstancesViewController : public QDialog, public ProgressIndicating {
    Q_OBJECT
public:
    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;
    // Runs the work after the delay (seconds) on the main thread.
    using Scheduler = std::function<void(double seconds, std::function<void()> work)>;

    explicit EC2LaunchInstancesViewController(QWidget* parent = nullptr);
    ~EC2LaunchInstancesViewController() override;

    void setRegion(const std::string& region);
    void setCredential(const AWS::EC2Credential& credential);
    // The toolchains of the deployment's projects (EC2Launch::projectToolchains),
    // named when the region offers no image.
    void setProjectToolchains(std::vector<ToolChainVersion> toolchains) { projectToolchains_ = std::move(toolchains); }
    void setDismissCallback(std::function<void()> callback) { dismissCallback_ = std::move(callback); }
    const std::vector<AWS::EC2Instance>& launchedInstances() const { return launchedInstances_; }

    ProgressIndicator* progressIndicator() override;

    // The loaders (each fills its control from the global queue's answer).
    void loadPopups();
    void loadSecurityGroups();
    void loadKeyPairs();
    void loadSubnets();
    void loadImages();

    // The launch, for the Launch buttons and the retries.
    void startLaunch();
    // The authorization sheet's Cancel: Launch is enabled again.
    void cancelLaunch();
    // Closes the sheet after calling the dismiss callback.
    void dismissController();
    // The authorization sheet's Launch: the retry period starts now.
    void startRetryPeriod();

    // The request the controls describe.
    EC2Launch::Request currentRequest() const;

    // Test seams.
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setScheduler(Scheduler scheduler) { scheduler_ = std::move(scheduler); }

    // The controls, for tests.
    QLineEdit* instanceCountText() const { return instanceCountText_; }
    QComboBox* instanceTypePopup() const { return instanceTypePopup_; }
    QComboBox* keyPairPopup() const { return keyPairPopup_; }
    QComboBox* subnetPopup() const { return subnetPopup_; }
    QTableWidget* securityGroupsTableView() const { return securityGroupsTableView_; }
    QTableWidget* imagesTableView() const { return imagesTableView_; }
    QPushButton* launchButton() const { return launchButton_; }
    QLabel* statusText() const { return statusText_; }
    // Under the images: why none can be chosen (no image configured).
    QLabel* imageProblemText() const { return imageProblemText_; }
    // Why key pairs, subnets, security groups or images could not be looked up.
    QLabel* lookupProblemText() const { return lookupProblemText_; }
    QLabel* regionLabel() const { return regionLabel_; }
    QLabel* credentialLabel() const { return credentialLabel_; }
    const std::vector<AWS::EC2Image>& availableImages() const { return availableImages_; }
    EC2WaitForResponseViewController* waitSheet() const { return waitSheet_; }
    bool isLaunching() const { return launching_; }

    // Escape, the window's close and Cancel: dismissController, except while
    // a launch runs, when the sheet stays and says why.
    void reject() override;
    QPushButton* cancelButton() const { return cancelButton_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateLaunchButton();
    void launchEnded(const EC2Launch::Result& result);
    void handleOptInRequired();
    void showWaitSheet();
    // Records how a lookup ended (null: it succeeded) and shows what failed.
    void lookupEnded(const char* lookup, std::exception_ptr error);

    QLineEdit* instanceCountText_ = nullptr;
    QComboBox* instanceTypePopup_ = nullptr;
    QComboBox* keyPairPopup_ = nullptr;
    QComboBox* subnetPopup_ = nullptr;
    QTableWidget* securityGroupsTableView_ = nullptr;
    QTableWidget* imagesTableView_ = nullptr;
    QPushButton* launchButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    BusySpinner* progressSpinner_ = nullptr;
    QLabel* disclaimerText_ = nullptr;
    QLabel* regionLabel_ = nullptr;
    QLabel* credentialLabel_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* imageProblemText_ = nullptr;
    QLabel* lookupProblemText_ = nullptr;

    std::string region_;
    AWS::EC2Credential credential_;
    std::vector<ToolChainVersion> projectToolchains_;
    std::vector<AWS::EC2SecurityGroup> securityGroups_;
    std::vector<AWS::EC2Image> availableImages_;
    std::vector<AWS::EC2KeyPair> availableKeyPairs_;
    std::vector<AWS::EC2Subnet> availableSubnets_;
    std::vector<AWS::EC2Instance> launchedInstances_;
    EC2Launch::LookupFailures lookupFailures_{{EC2Launch::keyPairsLookup, nullptr},
                                              {EC2Launch::subnetsLookup, nullptr},
                                              {EC2Launch::securityGroupsLookup, nullptr},
                                              {EC2Launch::imagesLookup, nullptr}};
    EC2Launch::RetryWindow retryWindow_;
    std::function<void()> dismissCallback_ = [] {};
    bool launching_ = false;
    bool dismissed_ = false;
    Clock clock_;
    Scheduler scheduler_;
    QPointer<EC2WaitForResponseViewController> waitSheet_;
};

// The authorization sheet: a text whose link opens the help page about
// authorizing EC2 (following it enables Launch), Launch and Cancel.
class EC2WaitForResponseViewController : public QDialog {
    Q_OBJECT
public:
    explicit EC2WaitForResponseViewController(EC2LaunchInstancesViewController* launchSheet);

    // The help page: the help address setting + "authorize-ec2.html".
    static std::string helpPageAddress();

    void setURL(const std::string& url);
    const std::string& url() const { return url_; }
    // The link was followed: the page opens, Launch is enabled.
    void linkClicked(const QString& link);
    void launchInstances();
    void cancelLaunch();

    QLabel* linkText() const { return linkText_; }
    QPushButton* launchButton() const { return launchButton_; }

private:
    QPointer<EC2LaunchInstancesViewController> launchSheet_;
    QLabel* linkText_ = nullptr;
    QPushButton* launchButton_ = nullptr;
    std::string url_;
};

} // namespace Tarvelo
