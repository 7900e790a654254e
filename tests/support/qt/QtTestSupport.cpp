#include "support/qt/QtTestSupport.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPixmap>
#include <QWidget>

namespace Tarvelo::TestSupport {

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

QString screenshotPath(const QString& name) {
    const QString folder = QStringLiteral(TARVELO_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    return folder + QStringLiteral("/") + name + QStringLiteral(".png");
}

QString screenshot(QWidget* widget, const QString& name) {
    const QString path = screenshotPath(name);
    widget->grab().save(path);
    return path;
}

QAbstractButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title)
            return button;
    }
    return nullptr;
}

} // namespace Tarvelo::TestSupport
