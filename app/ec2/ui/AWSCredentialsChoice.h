// The credentials pop-up of a deployment pane (EC2, CloudFormation), filled
// from the AWS credentials file without reading it on the GUI thread.
//
// The pop-up lists the profiles of the last completed read of an
// AWSCredentialsCache. A read starts when the choice is made, when the file
// changes on disk (or is made, replaced or removed), and on refresh();
// accept() takes the list the credential dialog read back after writing a
// profile. Each refill keeps the chosen profile by name, also one chosen
// while no read had ended yet.
//
// Until the first read has ended the pop-up and the controls that need a
// credential are disabled, their tooltips saying that the credentials are
// being read; unavailableSentence() says so to an action started anyway.
// A failed read shows its sentence under the pop-up (problemText) and in
// the pop-up's tooltip. A chosen profile that the file lacks (removed from
// it, or never there) stays the choice: the pop-up shows its name in grey,
// the line under it says that the file lacks it (after a read that worked),
// and it is chosen again once a read lists it, until the user chooses
// another.
//
// Main thread only.
#pragma once

#include "aws/AWSCredentialsCache.h"
#include "aws/EC2Credential.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QWidget;

namespace Tarvelo {

class FileChangeWatcher;

class AWSCredentialsChoice : public QObject {
    Q_OBJECT
public:
    // `popup` stays the caller's; the problem label is made as a child of
    // `parent` for the caller to lay out. The first read starts at once.
    AWSCredentialsChoice(QComboBox* popup, QWidget* parent);
    ~AWSCredentialsChoice() override;

    // Controls disabled (with the reading tooltip) until the first read ends.
    void setDependentControls(std::vector<QWidget*> controls);
    // The label that shows why the last read failed (hidden otherwise).
    QLabel* problemText() const { return problemText_; }

    // Reads the file again.
    void refresh();
    // Takes the profiles the file holds now, read off the GUI thread.
    void accept(std::vector<AWSTypes::EC2Credential> credentials);
    // Runs `then` now when a read has ended, else once the first has.
    void whenRead(std::function<void()> then);

    bool hasRead() const { return cache_->hasRead(); }
    // The cached profiles' names, in file order.
    std::vector<std::string> names() const;
    // Chooses the profile of that name ("" chooses none); a name the list
    // lacks is chosen when a later read lists it, as long as no other was
    // chosen meanwhile.
    void select(const std::string& name);
    // The chosen profile's name ("" for none).
    std::string chosenName() const;
    // The chosen profile as the last read found it; none when none is
    // chosen, before the first read, or when the file lacks it.
    std::optional<AWSTypes::EC2Credential> chosen() const;

    // Why no credential can be used now: the credentials are still being
    // read, or the last read failed (its sentence); "" otherwise.
    std::string unavailableSentence() const;
    static constexpr const char* readingSentence =
        "The AWS credentials are still being read. Try again in a moment.";
    // The line under the pop-up while the chosen profile is not in the file.
    static std::string missingSentence(const std::string& name);

    // Test seam: the watcher's settle delay (300 ms by default).
    void setSettleDelay(int milliseconds);

signals:
    // A read ended (or a list was accepted) and the pop-up was refilled.
    void credentialsRead();

private:
    void fill();
    void showState();

    QComboBox* popup_;
    QLabel* problemText_ = nullptr;
    std::shared_ptr<AWSCredentialsCache> cache_;
    FileChangeWatcher* watcher_ = nullptr;
    // The dependent controls with the tooltips they had.
    std::vector<std::pair<QPointer<QWidget>, QString>> dependents_;
    QString popupToolTip_;
    // The name chosen before the list held it.
    std::string wanted_;
    std::vector<std::function<void()>> waiting_;
};

} // namespace Tarvelo
