// The dialog that makes an EC2 key pair available: create it in AWS and
// save its private key where the user picks, or import the public key of a
// key file; with "All regions" on, the key pair is imported into the other
// regions of the catalogue too, up to four regions at a time.
//
// Create: the aws tool is looked for first (a missing tool is named in an
// alert before any file is asked for); the private key file is prepared (a 0600 temporary file in the
// chosen folder) before the key pair is created, so an unwritable folder
// fails first; the key is then renamed into place (a link at the path is
// replaced, not followed). Import: an OpenSSH public key line is sent as it
// is, a PEM public key as its body, and for a private key the public key
// openssl derives from it; a private key is never sent. Failures of the
// many-region import are summed up in one alert.
//
// A key pair created while the dialog's window closes keeps its private key
// (the file is written off the window's thread): an alert of its own then
// says where it is, or what failed.
//
// The buttons stay disabled while a flow runs. Escape or the window's close
// button with a name typed asks whether to create it (TypedEntryDialog);
// the Close button closes without asking. Every dismissal calls the dismiss
// callback once with the name of the key pair created or imported (none
// when there is none). aws and openssl run on the global queue.
//
// Main thread only.
#pragma once

#include "aws/AWSClient.h"
#include "widgets/ProgressIndicating.h"
#include "widgets/TypedEntryQuestion.h"

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Tarvelo {

class BusySpinner;

class AddEC2KeyPairViewController : public TypedEntryDialog, public ProgressIndicating {
    Q_OBJECT
public:
    explicit AddEC2KeyPairViewController(QWidget* parent = nullptr);

    void setRegion(const std::optional<std::string>& region);
    const std::optional<std::string>& region() const { return region_; }
    void setCreds(const std::optional<AWS::EC2Credential>& creds) { creds_ = creds; }
    const std::optional<AWS::EC2Credential>& creds() const { return creds_; }
    void setDismissCallback(std::function<void(const std::optional<std::string>&)> callback) {
        dismissCallback_ = std::move(callback);
    }
    const std::optional<std::string>& savedKeyPairName() const { return savedKeyPairName_; }

    ProgressIndicator* progressIndicator() override;

    // The name field's text; none (after an alert) when it cannot be used.
    std::optional<std::string> validateName();
    void createKeyPair();
    void importKeyPair();
    // Closes without asking (the Close button, the end of a flow).
    void dismissController();
    // Escape and the window's close button: ignored while a flow runs.
    void reject() override;

    // A name typed and not yet created or imported.
    bool hasTypedEntry() const override;
    QString typedEntryName() const override { return tr("key pair"); }
    QString addTitle() const override { return tr("Create"); }
    void addTypedEntry() override { createKeyPair(); }
    // Whether a flow runs (the buttons are disabled meanwhile).
    bool isWorking() const override { return working_; }

    QLabel* regionLabel() const { return regionLabel_; }
    QLineEdit* nameText() const { return nameText_; }
    QCheckBox* allRegionsCheckbox() const { return allRegionsCheckbox_; }
    QPushButton* createButton() const { return createButton_; }
    QPushButton* importButton() const { return importButton_; }

private:
    // Create once the tool is known to be there: the save panel (starting in
    // "~/.ssh" with "<name>.pem"), then the key pair.
    void createKeyPairSavedTo(const std::string& name);
    void setWorking(bool working);
    void showKeyPairError(const QString& message, const std::string& errorText);
    // The end of a flow that worked: the summary of failed region imports
    // (if any), then the dismissal.
    void finish(const std::string& summary = std::string());

    QLabel* regionLabel_ = nullptr;
    QLineEdit* nameText_ = nullptr;
    BusySpinner* progressIndicator_ = nullptr;
    QCheckBox* allRegionsCheckbox_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    std::optional<std::string> region_;
    std::optional<AWS::EC2Credential> creds_;
    std::optional<std::string> savedKeyPairName_;
    std::function<void(const std::optional<std::string>&)> dismissCallback_ = [](const std::optional<std::string>&) {};
    bool working_ = false;
    bool typed_ = false;
    bool dismissed_ = false;
};

} // namespace Tarvelo
