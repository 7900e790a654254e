// The dialog that adds a profile to the AWS tool's credentials file: a
// profile name, an access key id and a secret access key (masked), for the
// region of the presenting editor.
//
// Each field is checked as the credentials file needs it, with a message
// under the field; a name the file has already is refused with an alert
// (at once for the names the presenting pane lists, and against the file
// itself, read on the global queue just before the write). The profile is
// written on the global queue; a failed write is shown in the dialog, which
// stays open. After a successful write credentialAdded is emitted, with
// writtenCredentials() holding the file's profiles as read back after the
// write, and the dialog closes. The secret key is read from its field only
// to be written into the credentials file; it is never logged or shown.
//
// Escape or the window's close button with something typed asks whether to
// add it (TypedEntryDialog); the Cancel button discards without asking.
//
// Main thread only.
#pragma once

#include "widgets/TypedEntryQuestion.h"

#include "aws/EC2Credential.h"

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Tarvelo {

class AddEC2CredentialViewController : public TypedEntryDialog {
    Q_OBJECT
public:
    explicit AddEC2CredentialViewController(QWidget* parent = nullptr);

    // The region written into the new profile ("us-east-1" until set).
    const std::string& region() const { return region_; }
    void setRegion(const std::string& region);

    // The profile names the presenting pane lists.
    void setKnownNames(std::vector<std::string> names) { knownNames_ = std::move(names); }
    // The file's profiles read back after the last successful write.
    const std::vector<AWSTypes::EC2Credential>& writtenCredentials() const { return written_; }

    // The confirming button's action.
    void addCredential();

    // Something typed into one of the three fields.
    bool hasTypedEntry() const override;
    QString typedEntryName() const override { return tr("credentials"); }
    void addTypedEntry() override { addCredential(); }
    bool isWorking() const override { return writing_; }

    // The controls, for tests.
    QLabel* regionLabel() const { return regionLabel_; }
    QLineEdit* nameText() const { return nameText_; }
    QLineEdit* accessKeyText() const { return accessKeyText_; }
    QLineEdit* secretKeyText() const { return secretKeyText_; }
    QLabel* nameWarning() const { return nameWarning_; }
    QLabel* accessKeyWarning() const { return accessKeyWarning_; }
    QLabel* secretKeyWarning() const { return secretKeyWarning_; }
    QLabel* errorText() const { return errorText_; }
    QPushButton* addButton() const { return addButton_; }

signals:
    // The profile is in the credentials file.
    void credentialAdded(const QString& name);

private:
    std::string region_ = "us-east-1";
    QLabel* regionLabel_ = nullptr;
    QLineEdit* nameText_ = nullptr;
    QLineEdit* accessKeyText_ = nullptr;
    QLineEdit* secretKeyText_ = nullptr;
    QLabel* nameWarning_ = nullptr;
    QLabel* accessKeyWarning_ = nullptr;
    QLabel* secretKeyWarning_ = nullptr;
    QLabel* errorText_ = nullptr;
    QPushButton* addButton_ = nullptr;
    bool writing_ = false;
    std::vector<std::string> knownNames_;
    std::vector<AWSTypes::EC2Credential> written_;
};

} // namespace Tarvelo
