// The path a line edit holds, as it is stored. The text is either the
// program's (a file dialog's answer, a stored setting shown again) or the
// user's own typing. The program's path is stored exactly as it stands for
// as long as the field still shows it: a dialog's answer names the file
// that was chosen, whatever blanks its name has at either end, and a stored
// path stays the one stored. Text the user typed goes through
// storedTypedPath (expanded, made absolute, and stray blanks of a paste
// dropped unless the whole text names a file).
//
// Main thread only.
#pragma once

#include <QPointer>
#include <QString>

#include <optional>
#include <string>

class QLineEdit;

namespace Tarvelo {

class PathField {
public:
    explicit PathField(QLineEdit* field);

    // Shows the program's path (a dialog's answer, a stored setting).
    void setPath(const std::string& path);
    // Empties the field.
    void clear();
    // What a save stores for the field's text now; "" when it is empty.
    std::string storedPath() const;

private:
    QPointer<QLineEdit> field_;
    std::optional<QString> given_;
};

} // namespace Tarvelo
