// The base of the small configuration panes that resource tiles show in a
// pop-over. A pane reports every change the user makes by calling its
// configChangedCallback with itself; the tile that shows it sets the
// callback after filling the pane, so filling reports nothing.
//
// The pane's "problem" line shows why a change could not be applied (a name
// that is refused, a password the secret store did not take).
//
// A text field the pane makes while it is shown (the editor of a table
// cell) is announced by fieldAdded, so the tile treats it as it treats the
// pane's own fields: typing in it marks the editor unsaved, and a save takes
// what it holds (its editingFinished applies it).
//
// Main thread only.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <functional>

namespace Tarvelo {

class ConfigView : public QWidget {
    Q_OBJECT
public:
    using Callback = std::function<void(ConfigView*)>;

    explicit ConfigView(QWidget* parent = nullptr);

    Callback configChangedCallback;

    // Calls the callback, when set, with the pane.
    void reportChange();

    // Shows the text in the pane's problem line; "" hides the line.
    void showProblem(const QString& text);
    QString problem() const;
    QLabel* problemLabel() const { return problemLabel_; }

signals:
    void fieldAdded(QLineEdit* field);

protected:
    // Panes add the problem line below their controls.
    QLabel* problemLabel_;
};

} // namespace Tarvelo
