// The top of the EC2 dialogs that add something for a region (a credentials
// profile, a key pair): the dialog named, titled and window-modal, and a form
// whose first rows show the region and ask for the new thing's name. The
// dialog adds its own rows under them and its buttons under the form.
//
// Main thread only.
#pragma once

class QDialog;
class QFormLayout;
class QLabel;
class QLineEdit;
class QString;
class QVBoxLayout;

namespace Tarvelo {

struct EC2DialogForm {
    QVBoxLayout* layout = nullptr;  // the dialog's own, the form its first item
    QFormLayout* form = nullptr;
    QLabel* regionLabel = nullptr;
    QLineEdit* nameText = nullptr;  // object name "nameText"
};

EC2DialogForm beginEC2DialogForm(QDialog* dialog, const QString& objectName, const QString& title,
                                 const QString& nameTitle);

} // namespace Tarvelo
