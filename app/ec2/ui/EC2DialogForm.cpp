/*
 * Builds the top shared by the region dialogs: it names, titles and makes the given dialog
 * window-modal, sets its vertical layout with a form as its first item, and adds the region and
 * name rows, handing back their widgets for the caller to fill and extend.
 */
#include "ec2/ui/EC2DialogForm.h"

#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace Tarvelo {

EC2DialogForm beginEC2DialogForm(QDialog* dialog, const QString& objectName, const QString& title,
                                 const QString& nameTitle) {
    dialog->setObjectName(objectName);
    dialog->setWindowTitle(title);
    dialog->setWindowModality(Qt::WindowModal);
    EC2DialogForm parts;
    parts.layout = new QVBoxLayout(dialog);
    parts.form = new QFormLayout();
    parts.layout->addLayout(parts.form);
    parts.regionLabel = new QLabel(dialog);
    parts.form->addRow(QDialog::tr("Region:"), parts.regionLabel);
    parts.nameText = new QLineEdit(dialog);
    parts.nameText->setObjectName(QStringLiteral("nameText"));
    parts.form->addRow(nameTitle, parts.nameText);
    // Every widget and layout here is parented to the dialog, which owns them; the returned struct
    // only points at them.
    return parts;
}

} // namespace Tarvelo
