/*
 * Keeps a pop-up of AWS credential profiles in step with a cache that reads the credentials file.
 * A file watcher refreshes the cache; the cache's listener calls fill(), which rebuilds the
 * pop-up, keeps the earlier choice, runs the callbacks queued by whenRead and emits
 * credentialsRead. showState disables the pop-up and the dependent controls until a read has
 * finished, putting the reading sentence in their tool tips, and shows a failure or
 * missing-profile line under the pop-up. A name passed to select that the list lacks is held in
 * wanted_ until a fill finds it or the user picks another.
 */
#include "ec2/ui/AWSCredentialsChoice.h"

#include "aws/AWSClient.h"
#include "platform/qt/FileChangeWatcher.h"

#include <QComboBox>
#include <QLabel>
#include <QWidget>

#include <utility>

namespace Tarvelo {

AWSCredentialsChoice::AWSCredentialsChoice(QComboBox* popup, QWidget* parent)
    : QObject(parent), popup_(popup), cache_(AWSCredentialsCache::make()) {
    // Created hidden; showState shows it only when it has text.
    problemText_ = new QLabel(parent);
    problemText_->setObjectName(QStringLiteral("credentialsProblemText"));
    problemText_->setWordWrap(true);
    problemText_->setStyleSheet(QStringLiteral("color: #b00020;"));
    problemText_->hide();
    // The pop-up's own tool tip, restored once reading ends without a failure.
    popupToolTip_ = popup_->toolTip();
    // The cache and the watcher may call back after this object is gone; the guard turns those
    // calls into no-ops.
    QPointer<AWSCredentialsChoice> guard(this);
    cache_->setListener([guard] {
        if (guard)
            guard->fill();
    });
    watcher_ = new FileChangeWatcher(AWS::credentialsFilePath(), [guard] {
        if (guard)
            guard->refresh();
    }, this);
    // A choice made by the user replaces one waiting for its profile.
    connect(popup_, &QComboBox::activated, this, [this] {
        wanted_.clear();
        showState();
    });
    showState();
    // The read starts only after showState has put the controls in the reading state.
    cache_->refresh();
}

AWSCredentialsChoice::~AWSCredentialsChoice() {
    // The cache stops calling fill() on an object being destroyed.
    cache_->setListener(nullptr);
}

void AWSCredentialsChoice::setDependentControls(std::vector<QWidget*> controls) {
    // The earlier dependents get back their own tool tip and enabled state before being replaced;
    // a control already destroyed is skipped.
    for (auto& [control, toolTip] : dependents_)
        if (control) {
            control->setToolTip(toolTip);
            control->setEnabled(true);
        }
    dependents_.clear();
    for (QWidget* control : controls)
        dependents_.emplace_back(control, control->toolTip());
    showState();
}

void AWSCredentialsChoice::setSettleDelay(int milliseconds) {
    watcher_->setSettleDelay(milliseconds);
}

void AWSCredentialsChoice::refresh() {
    cache_->refresh();
}

void AWSCredentialsChoice::accept(std::vector<AWSTypes::EC2Credential> credentials) {
    cache_->accept(std::move(credentials));
}

void AWSCredentialsChoice::whenRead(std::function<void()> then) {
    // Runs at once after a finished read; otherwise it waits for the next fill().
    if (cache_->hasRead())
        then();
    else
        waiting_.push_back(std::move(then));
}

std::vector<std::string> AWSCredentialsChoice::names() const {
    std::vector<std::string> names;
    for (const AWSTypes::EC2Credential& credential : cache_->credentials())
        names.push_back(credential.name);
    return names;
}

void AWSCredentialsChoice::select(const std::string& name) {
    wanted_ = name;
    popup_->setCurrentIndex(name.empty() ? -1 : popup_->findText(QString::fromStdString(name), Qt::MatchExactly));
    // The wanted name is kept only while the list lacks it; an empty name clears the choice.
    if (popup_->currentIndex() >= 0 || name.empty())
        wanted_.clear();
    showState();
}

std::string AWSCredentialsChoice::chosenName() const {
    if (popup_->currentIndex() >= 0)
        return popup_->currentText().toStdString();
    return wanted_;
}

std::optional<AWSTypes::EC2Credential> AWSCredentialsChoice::chosen() const {
    if (popup_->currentIndex() < 0)
        return std::nullopt;
    return cache_->credential(popup_->currentText().toStdString());
}

std::string AWSCredentialsChoice::unavailableSentence() const {
    if (!cache_->hasRead())
        return readingSentence;
    return cache_->failure();
}

void AWSCredentialsChoice::fill() {
    // Read before clear(), which drops the selection.
    const std::string chosen = chosenName();
    popup_->clear();
    for (const AWSTypes::EC2Credential& credential : cache_->credentials())
        popup_->addItem(QString::fromStdString(credential.name));
    select(chosen);
    showState();
    // Moved out first, so a callback that calls whenRead or destroys this object does not touch
    // the list being run.
    std::vector<std::function<void()>> waiting = std::move(waiting_);
    waiting_.clear();
    QPointer<AWSCredentialsChoice> guard(this);
    // Checked before each callback, since one may delete this object.
    for (std::function<void()>& then : waiting)
        if (guard)
            then();
    if (guard)
        emit credentialsRead();
}

void AWSCredentialsChoice::showState() {
    const bool reading = !cache_->hasRead();
    const QString readingTip = QString::fromUtf8(readingSentence);
    for (auto& [control, toolTip] : dependents_)
        if (control) {
            control->setEnabled(!reading);
            control->setToolTip(reading ? readingTip : toolTip);
        }
    const QString failure = QString::fromStdString(cache_->failure());
    popup_->setEnabled(!reading);
    // Tool tip order: the reading sentence, then the read's failure, then the pop-up's own.
    popup_->setToolTip(reading ? readingTip : !failure.isEmpty() ? failure : popupToolTip_);
    // A chosen profile the list lacks stays the choice, shown in grey; once
    // a read that worked lacks it, the line under the pop-up says so.
    const bool waiting = !wanted_.empty() && popup_->currentIndex() < 0;
    popup_->setPlaceholderText(waiting && !reading ? QString::fromStdString(wanted_) : QString());
    QString problem = failure;
    // A read failure takes precedence over the missing-profile sentence.
    if (problem.isEmpty() && waiting && !reading)
        problem = QString::fromStdString(missingSentence(wanted_));
    problemText_->setText(problem);
    problemText_->setVisible(!problem.isEmpty());
}

std::string AWSCredentialsChoice::missingSentence(const std::string& name) {
    return "The profile \"" + name + "\" is not in the AWS credentials file " + AWS::credentialsFilePath() +
           ": choose another, or add it again.";
}

} // namespace Tarvelo
