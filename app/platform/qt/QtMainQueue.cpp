#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace Tarvelo {

QtMainQueue::QtMainQueue() {
    if (QCoreApplication::instance() == nullptr) {
        std::fprintf(stderr, "QtMainQueue needs a QCoreApplication\n");
        std::abort();
    }
}

void QtMainQueue::post(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr)
        return;  // the application is gone: nothing runs any more
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const {
    QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread();
}

} // namespace Tarvelo
