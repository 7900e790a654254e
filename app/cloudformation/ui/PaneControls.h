// Helpers the tiles and their configuration panes build their controls
// with: object names, lists shown as text, and the radio-button groups of
// the access panes.
//
// Main thread only.
#pragma once

#include "cloudformation/items/AccessOption.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::PaneControls {

// The widget, given the object name tests and style sheets find it by.
template <typename W>
W* named(W* widget, const char* objectName) {
    widget->setObjectName(QString::fromLatin1(objectName));
    return widget;
}

// The texts joined by the separator.
QString joined(const std::vector<std::string>& texts, const char* separator);

// Tags the buttons 1, 2, ... in order, takes their exclusivity over (see
// radioSelect) and calls `selected` with the button clicked.
void makeRadioGroup(const std::vector<QRadioButton*>& boxes, QObject* receiver,
                    const std::function<void(QAbstractButton*)>& selected);

// Chooses the button with the sender's tag; the dependent control is
// enabled exactly while the special (last) button is the chosen one.
void radioSelect(const std::vector<QRadioButton*>& boxes, QAbstractButton* sender, QRadioButton* special,
                 QWidget* dependent);

// The note under an access pane's "my address" choice: hidden while the
// address is known or no failure is known, else the failure followed by
// the way round it, entering the address under `listTitle`.
void showMyAddressProblem(QLabel* note, const std::optional<std::string>& myAddress, const std::string& problem,
                          const QString& listTitle);

// The address beside an access pane's "my address" choice and the note
// under it. `held` is the stored address while it is still the one in
// force (the pane was filled with it and no change of the user's replaced
// it): the label shows it, and when this machine's address differs the
// note names both and how to take the new one (choosing `meTitle` again,
// or with `anyChangeTakesIt` any change in the pane). Otherwise the label
// shows this machine's address, or `unknownText`, and the note says why
// the address is not known (showMyAddressProblem).
void showMyAddress(QLabel* label, QLabel* note, const std::optional<std::string>& myAddress,
                   const std::optional<std::string>& held, const std::string& problem, const QString& unknownText,
                   const QString& meTitle, const QString& listTitle, bool anyChangeTakesIt);

// What an access pane's choice admits: nobody with `nobody` checked; with
// `me` checked the machine's own address (`myAddress`, else the address
// stored before, else nobody); with `list` checked the addresses typed into
// `listText`; nobody when no button is checked.
AccessOption chosenAccess(const QRadioButton* nobody, const QRadioButton* me, const QRadioButton* list,
                          const QLineEdit* listText, const std::optional<std::string>& myAddress,
                          const std::string& storedAddress);

} // namespace Tarvelo::PaneControls
