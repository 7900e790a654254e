/*
 * Helpers the access panes build their controls with. makeRadioGroup tags the buttons and takes
 * over their exclusivity, so it must run before radioSelect, which matches buttons by those tags.
 * showMyAddress fills the label and note beside the "my address" choice, and falls back to
 * showMyAddressProblem when no differing held address needs explaining. chosenAccess turns the
 * checked button into an AccessOption.
 */
#include "cloudformation/ui/PaneControls.h"

#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"
#include "widgets/CommaSeparatedItems.h"

#include <QStringList>

namespace Tarvelo::PaneControls {

QString joined(const std::vector<std::string>& texts, const char* separator) {
    QStringList list;
    for (const std::string& text : texts)
        list << QString::fromStdString(text);
    return list.join(QString::fromLatin1(separator));
}

void makeRadioGroup(const std::vector<QRadioButton*>& boxes, QObject* receiver,
                    const std::function<void(QAbstractButton*)>& selected) {
    // Tags start at 1, and radioSelect compares the sender's tag against them.
    int tag = 1;
    for (QRadioButton* box : boxes) {
        // Qt's auto-exclusivity is off, so radioSelect alone sets which button is checked.
        box->setAutoExclusive(false);
        setTag(box, tag++);
        QObject::connect(box, &QRadioButton::clicked, receiver, [selected, box] { selected(box); });
    }
}

void radioSelect(const std::vector<QRadioButton*>& boxes, QAbstractButton* sender, QRadioButton* special,
                 QWidget* dependent) {
    const int tag = tagOf(sender);
    // Every button that is not chosen disables `dependent`. The enable on the chosen special
    // button therefore lasts only because special is the last button visited.
    for (QRadioButton* box : boxes) {
        if (tagOf(box) == tag) {
            box->setChecked(true);
            if (box == special) {
                dependent->setEnabled(true);
                dependent->setFocus();
            }
        } else {
            box->setChecked(false);
            dependent->setEnabled(false);
        }
    }
}

namespace {

// A list title such as "Addresses:" loses its trailing colon, so it reads as a button name inside
// the quoted text.
QString buttonTitle(QString title) {
    if (title.endsWith(':'))
        title.chop(1);
    return title;
}

}

void showMyAddressProblem(QLabel* note, const std::optional<std::string>& myAddress, const std::string& problem,
                          const QString& listTitle) {
    // The note is hidden when the address is known, or when it is unknown but there is no failure
    // text to show.
    if (myAddress || problem.empty()) {
        note->clear();
        note->hide();
        return;
    }
    QString text = QString::fromStdString(problem);
    // "Lookup failed" becomes "Lookup failed." so the instruction that follows starts a new
    // sentence.
    if (!text.endsWith('.'))
        text += '.';
    note->setText(QObject::tr("%1 Choose \u201c%2\u201d and enter your address there instead.")
                      .arg(text, buttonTitle(listTitle)));
    note->show();
}

void showMyAddress(QLabel* label, QLabel* note, const std::optional<std::string>& myAddress,
                   const std::optional<std::string>& held, const std::string& problem, const QString& unknownText,
                   const QString& meTitle, const QString& listTitle, bool anyChangeTakesIt) {
    // The held stored address wins over this machine's address for display.
    const std::optional<std::string>& shown = held ? held : myAddress;
    label->setText(shown ? QString::fromStdString(*shown) : unknownText);
    // Both addresses are named only when a held address exists and differs from a known machine
    // address; otherwise the note explains the problem, if any.
    if (!myAddress || !held || *held == *myAddress) {
        showMyAddressProblem(note, myAddress, problem, listTitle);
        return;
    }
    const QString stored = QString::fromStdString(*held);
    const QString mine = QString::fromStdString(*myAddress);
    note->setText(anyChangeTakesIt
                      ? QObject::tr("%1 is the address allowed now. Your address is now %2: choose \u201c%3\u201d "
                                    "again, or change anything else here, to allow it instead.")
                            .arg(stored, mine, buttonTitle(meTitle))
                      : QObject::tr("%1 is the address allowed now. Your address is now %2: choose \u201c%3\u201d "
                                    "again to allow it instead.")
                            .arg(stored, mine, buttonTitle(meTitle)));
    note->show();
}

AccessOption chosenAccess(const QRadioButton* nobody, const QRadioButton* me, const QRadioButton* list,
                          const QLineEdit* listText, const std::optional<std::string>& myAddress,
                          const std::string& storedAddress) {
    if (nobody->isChecked())
        return AccessOption::disabledOption();
    if (me->isChecked()) {
        // Without this machine's address, the stored one is used. If that is empty too, the result
        // is disabled rather than a single empty address.
        const std::string address = myAddress ? *myAddress : storedAddress;
        return address.empty() ? AccessOption::disabledOption() : AccessOption::single(address);
    }
    if (list->isChecked())
        return AccessOption::list(commaSeparatedItems(listText->text().toStdString()));
    return AccessOption::disabledOption();
}

} // namespace Tarvelo::PaneControls
