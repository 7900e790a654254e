/*
 * Tests QtMainQueue installed as MainQueue's implementation under a QCoreApplication. Work posted
 * from a worker thread waits for the event loop, then runs in posting order on the GUI thread. A
 * long flood of posted work still lets a zero-delay timer run between turns, and work posted while
 * a nested QEventLoop runs still runs inside it. Each exec has a deadline timer that exits with 1,
 * so a hang fails the test instead of blocking it.
 */
#include "platform/NotificationCenter.h"
#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace Tarvelo;

TEST(QtMainQueue, WorkFromAnyThreadRunsInOrderOnTheGuiThreadThroughTheEventLoop) {
    int argc = 1;
    char name[] = "PlatformQtTests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // install returns the implementation it replaces; it is put back at the end so later tests
    // find the queue as it was.
    auto previous = MainQueue::install(std::make_shared<QtMainQueue>());
    EXPECT_TRUE(MainQueue::isMainThread());

    const std::thread::id guiThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    // Starts true so the check below fails if the worker never sets it.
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
    // The test expects all 50 pieces to have run by the time this observer quits the loop.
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

namespace {
// Members initialize in declaration order, so argc and argv exist before the application and the
// queue is installed after it. The destructor reinstalls the previous implementation before the
// application is destroyed.
struct QtApp {
    int argc = 1;
    char name[16] = "PlatformQtTests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    std::shared_ptr<MainQueueImplementation> previous = MainQueue::install(std::make_shared<QtMainQueue>());
    ~QtApp() { MainQueue::install(previous); }
};
} // namespace

TEST(QtMainQueue, AFloodOfWorkLeavesTheEventLoopRoomBetweenTurns) {
    QtApp app;
    // 400 pieces of about a millisecond each: far more than one turn may take.
    int ran = 0;
    int ranWhenTimerFired = -1;
    for (int i = 0; i < 400; ++i)
        MainQueue::post([&] {
            // Each piece busy-waits about 1 ms, so the 400 pieces take at least 400 ms in all.
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
            while (std::chrono::steady_clock::now() < until) {
            }
            if (++ran == 400)
                app.application.quit();
        });
    // A timer due at once gets its turn long before the flood has run through.
    QTimer::singleShot(0, &app.application, [&] { ranWhenTimerFired = ran; });
    QTimer::singleShot(20000, &app.application, [&] { app.application.exit(1); });
    EXPECT_EQ(app.application.exec(), 0);
    EXPECT_EQ(ran, 400);
    ASSERT_GE(ranWhenTimerFired, 0);
    // A count below 400 shows the timer ran while pieces were still queued.
    EXPECT_LT(ranWhenTimerFired, 400);
}

TEST(QtMainQueue, WorkInsideANestedEventLoopStillRuns) {
    QtApp app;
    bool innerRan = false;
    bool nestedLoopEnded = false;
    MainQueue::post([&] {
        // As a modal dialog would: wait in a nested loop for work posted later.
        QEventLoop nested;
        // The join makes sure the post has happened before nested.exec starts, so innerRan becomes
        // true only if the nested loop runs queued work.
        std::thread([&] { MainQueue::post([&] { innerRan = true; nested.quit(); }); }).join();
        QTimer::singleShot(10000, &nested, [&] { nested.exit(1); });
        nestedLoopEnded = nested.exec() == 0;
        app.application.quit();
    });
    QTimer::singleShot(20000, &app.application, [&] { app.application.exit(1); });
    EXPECT_EQ(app.application.exec(), 0);
    EXPECT_TRUE(innerRan);
    EXPECT_TRUE(nestedLoopEnded);
}
