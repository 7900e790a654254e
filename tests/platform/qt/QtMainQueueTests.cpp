#include "platform/NotificationCenter.h"
#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Tarvelo;

TEST(QtMainQueue, WorkFromAnyThreadRunsInOrderOnTheGuiThreadThroughTheEventLoop) {
    int argc = 1;
    char name[] = "PlatformQtTests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    auto previous = MainQueue::install(std::make_shared<QtMainQueue>());
    EXPECT_TRUE(MainQueue::isMainThread());

    const std::thread::id guiThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    bool workerIsMain = true;
    std::thread worker([&] {
        workerIsMain = MainQueue::isMainThread();
        for (int i = 0; i < 50; ++i)
            MainQueue::post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        // A notification posted off the main thread reaches its observer on it.
        NotificationCenter::defaultCenter().post("qt.test", std::string("done"));
    });
    std::string heard;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver("qt.test", [&](const Notification& n) {
        notificationTextHandler(n, [&](const std::string& text) { heard = text; });
        application.quit();
    });
    worker.join();
    EXPECT_TRUE(order.empty());  // nothing runs before the event loop does
    QTimer::singleShot(10000, &application, [&] { application.exit(1); });  // deadline
    EXPECT_EQ(application.exec(), 0);

    EXPECT_FALSE(workerIsMain);
    EXPECT_EQ(heard, "done");
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], guiThread);
    }
    NotificationCenter::defaultCenter().removeObserver(token);
    MainQueue::install(previous);
}
