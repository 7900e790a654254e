#include "widgets/PathField.h"

#include "widgets/TypedPath.h"

#include <QLineEdit>

namespace Tarvelo {

PathField::PathField(QLineEdit* field) : field_(field) {}

void PathField::setPath(const std::string& path) {
    given_ = QString::fromStdString(path);
    if (field_)
        field_->setText(*given_);
}

void PathField::clear() {
    given_.reset();
    if (field_)
        field_->clear();
}

std::string PathField::storedPath() const {
    if (!field_)
        return {};
    const QString text = field_->text();
    // Only an absolute path is kept as given: a "~" in an old setting is
    // expanded as a typed one is (ssh gets the path as one argument).
    if (given_ && text == *given_ && text.startsWith(QLatin1Char('/')))
        return text.toStdString();
    return storedTypedPath(text.toStdString());
}

} // namespace Tarvelo
