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
    int tag = 1;
    for (QRadioButton* box : boxes) {
        box->setAutoExclusive(false);
        setTag(box, tag++);
        QObject::connect(box, &QRadioButton::clicked, receiver, [selected, box] { selected(box); });
    }
}

void radioSelect(const std::vector<QRadioButton*>& boxes, QAbstractButton* sender, QRadioButton* special,
                 QWidget* dependent) {
    const int tag = tagOf(sender);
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

void showMyAddressProblem(QLabel* note, const std::optional<std::string>& myAddress, const std::string& problem,
                          const QString& listTitle) {
    if (myAddress || problem.empty()) {
        note->clear();
        note->hide();
        return;
    }
    QString text = QString::fromStdString(problem);
    if (!text.endsWith('.'))
        text += '.';
    QString title = listTitle;
    if (title.endsWith(':'))
        title.chop(1);
    note->setText(QObject::tr("%1 Choose \u201c%2\u201d and enter your address there instead.").arg(text, title));
    note->show();
}

AccessOption chosenAccess(const QRadioButton* nobody, const QRadioButton* me, const QRadioButton* list,
                          const QLineEdit* listText, const std::optional<std::string>& myAddress,
                          const std::string& storedAddress) {
    if (nobody->isChecked())
        return AccessOption::disabledOption();
    if (me->isChecked()) {
        const std::string address = myAddress ? *myAddress : storedAddress;
        return address.empty() ? AccessOption::disabledOption() : AccessOption::single(address);
    }
    if (list->isChecked())
        return AccessOption::list(commaSeparatedItems(listText->text().toStdString()));
    return AccessOption::disabledOption();
}

} // namespace Tarvelo::PaneControls
