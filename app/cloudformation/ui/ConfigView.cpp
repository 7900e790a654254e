#include "cloudformation/ui/ConfigView.h"

namespace Tarvelo {

ConfigView::ConfigView(QWidget* parent) : QWidget(parent), problemLabel_(new QLabel(this)) {
    problemLabel_->setObjectName(QStringLiteral("problemLabel"));
    problemLabel_->setWordWrap(true);
    problemLabel_->setStyleSheet(QStringLiteral("color: #b00020;"));
    problemLabel_->hide();
}

void ConfigView::reportChange() {
    if (configChangedCallback)
        configChangedCallback(this);
}

void ConfigView::showProblem(const QString& text) {
    problemLabel_->setText(text);
    problemLabel_->setVisible(!text.isEmpty());
    // A pop-over showing the pane grows (or shrinks) with the line, so the
    // line and the pane's other notes stay readable.
    if (QWidget* top = window(); top != this && top->windowType() == Qt::Popup && top->isVisible())
        top->adjustSize();
}

QString ConfigView::problem() const {
    return problemLabel_->isVisible() ? problemLabel_->text() : QString();
}

} // namespace Tarvelo
