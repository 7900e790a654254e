/*
 * Builds the add-credential dialog on the shared EC2 form, checks the three fields on each Add,
 * and writes the profile on the global queue. addCredential first puts a warning under each bad
 * field and stops if any shows. It then refuses a name in knownNames_, sets writing_ and disables
 * Add before the background job. The job reads the file again, writes only when the name is
 * absent, and posts the outcome back, where writing_ is cleared and an alert, an error line, or
 * written_ plus credentialAdded and an accepted close follows.
 */
#include "ec2/ui/AddEC2CredentialViewController.h"

#include "aws/AWSClient.h"
#include "ec2/ui/EC2DialogForm.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "widgets/Extensions.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Tarvelo {

namespace {

// A hidden, wrapping label for one field's message; showWarning shows it only when given text, so
// its visibility also tells whether that field failed.
QLabel* warningLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("color: #b00020;"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

void showWarning(QLabel* label, const QString& text) {
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

} // namespace

AddEC2CredentialViewController::AddEC2CredentialViewController(QWidget* parent) : TypedEntryDialog(parent) {
    const EC2DialogForm parts =
        beginEC2DialogForm(this, QStringLiteral("AddEC2Credential"), tr("Add AWS Credentials"), tr("Profile name:"));
    QVBoxLayout* layout = parts.layout;
    QFormLayout* form = parts.form;
    regionLabel_ = parts.regionLabel;
    nameText_ = parts.nameText;
    nameWarning_ = warningLabel(this);
    // Each warning label is a caption-less form row right under the field it speaks for;
    // errorText_ sits outside the form and holds only write failures.
    form->addRow(QString(), nameWarning_);
    accessKeyText_ = new QLineEdit(this);
    accessKeyText_->setObjectName(QStringLiteral("accessKeyText"));
    form->addRow(tr("Access key ID:"), accessKeyText_);
    accessKeyWarning_ = warningLabel(this);
    form->addRow(QString(), accessKeyWarning_);
    secretKeyText_ = new QLineEdit(this);
    secretKeyText_->setObjectName(QStringLiteral("secretKeyText"));
    secretKeyText_->setEchoMode(QLineEdit::Password);
    form->addRow(tr("Secret access key:"), secretKeyText_);
    // Room for a whole key: ids have 20 characters, secrets 40.
    const int keyWidth = accessKeyText_->fontMetrics().horizontalAdvance(QString(44, QLatin1Char('M')));
    for (QLineEdit* field : {nameText_, accessKeyText_, secretKeyText_})
        field->setMinimumWidth(keyWidth);
    secretKeyWarning_ = warningLabel(this);
    form->addRow(QString(), secretKeyWarning_);
    errorText_ = warningLabel(this);
    layout->addWidget(errorText_);
    auto* buttons = new QHBoxLayout();
    auto* cancelButton = new QPushButton(tr("Cancel"), this);
    addButton_ = new QPushButton(tr("Add"), this);
    addButton_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancelButton);
    buttons->addWidget(addButton_);
    layout->addLayout(buttons);
    connect(cancelButton, &QPushButton::clicked, this, [this] { closeWithoutAsking(QDialog::Rejected); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addCredential(); });
    // Puts region_ into the region label, so the label matches before any setRegion from the
    // presenter.
    setRegion(region_);
}

void AddEC2CredentialViewController::setRegion(const std::string& region) {
    // An empty region falls back to the same default region_ starts with, so the label and the
    // written profile never get a blank region.
    region_ = region.empty() ? std::string("us-east-1") : region;
    regionLabel_->setText(QString::fromStdString(region_));
}

bool AddEC2CredentialViewController::hasTypedEntry() const {
    // Text made only of blanks does not count as typed, so such a dialog closes without the
    // question.
    for (const QLineEdit* field : {nameText_, accessKeyText_, secretKeyText_})
        if (!field->text().trimmed().isEmpty())
            return true;
    return false;
}

void AddEC2CredentialViewController::addCredential() {
    // A second Add, from the button or from the typed-entry question, is ignored while a write
    // runs; the button is disabled then as well.
    if (writing_)
        return;
    const std::string name = nameText_->text().toStdString();
    const std::string accessKey = accessKeyText_->text().toStdString();
    const std::string secretKey = secretKeyText_->text().toStdString();
    // Clears the last write failure so a retry does not show a stale one next to new field
    // warnings.
    showWarning(errorText_, QString());
    showWarning(nameWarning_, name.empty()                      ? tr("Enter a name for the profile.")
                       : !AWS::isValidProfileName(name) ? tr("Use at most %1 letters, digits and _ . @ + - (not - first).")
                                                                .arg(AWS::longestProfileName)
                                                         : QString());
    showWarning(accessKeyWarning_, AWS::isValidCredentialValue(accessKey)
                                ? QString()
                                : tr("Enter the access key ID without blanks, brackets or control characters."));
    showWarning(secretKeyWarning_, AWS::isValidCredentialValue(secretKey)
                                ? QString()
                                : tr("Enter the secret access key without blanks, brackets or control characters."));
    // All three warnings are set before this test, so every field problem shows at once rather
    // than one per click.
    if (nameWarning_->isVisible() || accessKeyWarning_->isVisible() || secretKeyWarning_->isVisible())
        return;
    const QString taken = tr("Credentials with this name already exist. Please select a different name.");
    // The quick check against the pane's list; the file is checked again in the background because
    // it may have gained the name since the pane read it.
    if (std::find(knownNames_.begin(), knownNames_.end(), name) != knownNames_.end()) {
        Alert::runModalWithMessage(taken);
        return;
    }
    writing_ = true;
    addButton_->setEnabled(false);
    QPointer<AddEC2CredentialViewController> self(this);
    // The file is read here, off the GUI thread: what stands at its path
    // may be anything.
    GlobalQueue::async([self, name, accessKey, secretKey, region = region_, taken] {
        bool exists = false;
        // exists turns true on the first matching profile and stays true for the rest of the loop.
        for (const AWS::EC2Credential& existing : AWS::readAWSCredentials())
            exists = exists || existing.name == name;
        // When the name is taken nothing is written, and failure stays empty, so only the exists
        // branch speaks on the main thread.
        auto written = exists ? AWS::Outcome<std::vector<AWS::EC2Credential>>()
                              : AWS::addCredential(name, accessKey, secretKey, region);
        const std::string failure = exists || written.succeeded() ? std::string() : written.errorText();
        MainQueue::post([self, name, exists, failure, taken, credentials = std::move(written.value)] {
            // A dialog closed meanwhile drops the outcome; the profile may still have been
            // written.
            if (!self)
                return;
            self->writing_ = false;
            self->addButton_->setEnabled(true);
            if (exists) {
                Alert::runModalWithMessage(taken);
                return;
            }
            if (!failure.empty()) {
                showWarning(self->errorText_, tr("The credentials could not be saved: ") + QString::fromStdString(failure));
                return;
            }
            // written_ is set before the signal, so a slot on credentialAdded can already read
            // writtenCredentials().
            self->written_ = credentials;
            emit self->credentialAdded(QString::fromStdString(name));
            self->closeWithoutAsking(QDialog::Accepted);
        });
    });
}

} // namespace Tarvelo
