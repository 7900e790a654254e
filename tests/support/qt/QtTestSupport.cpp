/*
 * Implements the window-test helpers declared in QtTestSupport.h on top of the running Qt event
 * loop. pollUntil is the core: it runs events in slices of at most 10 ms and flushes deferred
 * deletions after each slice, and typeOver and pollUntilQuiet are built on it. Screenshots go
 * under the folder given at build time as TARVELO_SCREENSHOT_DIR. AlertRecorder installs its
 * responder with Alert when it is made and removes it when it goes. The recorded requests, the
 * answer and the off-thread flag share one mutex, because the responder may be called from any
 * thread.
 */
#include "support/qt/QtTestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QPixmap>
#include <QTest>
#include <QThread>
#include <QWidget>

namespace Tarvelo::TestSupport {

bool pollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // At the deadline `done` is asked once more, so a condition that became true during the
        // last slice still counts as success.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents does not run deferred deletions on its own, so objects given to
        // deleteLater (such as windows closed with WA_DeleteOnClose) would otherwise stay among
        // the top-level widgets.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

bool typeOver(QLineEdit* field, const QString& text) {
    field->setFocus();
    // Focus may only arrive once the event loop has run, so it is polled rather than checked once;
    // without focus nothing is typed.
    if (!pollUntil([field] { return field->hasFocus(); }))
        return false;
    // Selecting everything first makes the typed text replace the field's content instead of being
    // inserted at the cursor.
    field->selectAll();
    QTest::keyClicks(field, text);
    return true;
}

bool pollUntilQuiet(const std::function<size_t()>& calls, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const size_t before = calls();
        // A `done` that never answers true makes pollUntil run the loop for a whole second. For
        // example, counts of 3 then 5 go round again, while 5 then 5 answer true. The deadline is
        // checked only between rounds, so the wait can run past it by up to a second.
        pollUntil([] { return false; }, std::chrono::seconds(1));
        if (calls() == before)
            return true;
    }
    return false;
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

void closeDialog(QWidget* dialog, DialogClosing closing, const QString& buttonTitle) {
    switch (closing) {
    case DialogClosing::escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
    case DialogClosing::windowClose:
        dialog->close();
        return;
    case DialogClosing::ownButton:
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (QString(button->text()).remove(QLatin1Char('&')) == buttonTitle) {
                button->click();
                return;
            }
        // A non-fatal failure; the dialog is left open.
        ADD_FAILURE() << "no button " << buttonTitle.toStdString();
        return;
    }
}

AlertRecorder::AlertRecorder(std::optional<int> answer) : answer_(answer) {
    Alert::setResponder([this](const AlertRequest& request) -> std::optional<int> {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        // Comparing with the application object's thread marks any ask made from a worker thread.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            askedOffGuiThread_ = true;
        // A copy of the current answer; nullopt lets the alert be shown after all.
        return answer_;
    });
}

AlertRecorder::~AlertRecorder() {
    // The responder captured this object, so it must be removed before the object goes.
    Alert::setResponder(nullptr);
}

void AlertRecorder::setAnswer(std::optional<int> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = answer;
}

std::vector<AlertRequest> AlertRecorder::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::string> AlertRecorder::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> messages;
    messages.reserve(requests_.size());
    for (const AlertRequest& request : requests_)
        messages.push_back(request.message.toStdString());
    return messages;
}

bool AlertRecorder::askedOffGuiThread() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return askedOffGuiThread_;
}

void AlertRecorder::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the requests are forgotten; askedOffGuiThread_ keeps its value.
    requests_.clear();
}

} // namespace Tarvelo::TestSupport
