/*
 * Checks how NotificationCenter delivers notifications. A post made on the main thread reaches
 * that name's observers at once, in the order they were added. A post from another thread is
 * queued on the main queue and delivered on the thread that drains it, in posting order.
 * ScopedManualMainQueue keeps queued deliveries waiting until TestSupport::drainMainQueue runs
 * them. Other tests cover token removal, reentrant handlers and the adapters
 * notificationTextHandler and notificationObjectHandler.
 */
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Tarvelo;
using Tarvelo::TestSupport::ScopedManualMainQueue;

namespace {

// One delivery as seen by a handler: the handler below fills observer with the posted object's
// text, and thread with the thread it ran on.
struct Heard {
    std::string observer;
    std::string name;
    std::thread::id thread;
};

} // namespace

TEST(NotificationCenter, PostOnTheMainThreadReachesObserversOfThatNameAtOnceInRegistrationOrder) {
    ScopedManualMainQueue scoped;
    NotificationCenter center;
    std::vector<std::string> heard;
    center.addObserver("a", [&](const Notification& n) { heard.push_back("first " + n.name); });
    center.addObserver("b", [&](const Notification& n) { heard.push_back("other " + n.name); });
    center.addObserver("a", [&](const Notification& n) { heard.push_back("second " + n.name); });
    // Only the two "a" observers run, first then second; the "b" observer is skipped.
    center.post("a");
    EXPECT_EQ(heard, (std::vector<std::string>{"first a", "second a"}));
    center.post("nobody listens");
    EXPECT_EQ(heard.size(), 2u);
}

TEST(NotificationCenter, PostFromAnotherThreadIsDeliveredOnTheMainQueueInPostingOrder) {
    ScopedManualMainQueue scoped;
    NotificationCenter center;
    std::vector<Heard> heard;
    center.addObserver("out", [&](const Notification& n) {
        heard.push_back({std::any_cast<std::string>(n.object), n.name, std::this_thread::get_id()});
    });
    // All 20 posts come from off the main thread, so each must be queued rather than delivered;
    // joining first ensures every post was made before the emptiness check.
    std::thread poster([&] {
        for (int i = 0; i < 20; ++i)
            center.post("out", std::string("line ") + std::to_string(i));
    });
    poster.join();
    EXPECT_TRUE(heard.empty());  // nothing before the main queue runs
    // Draining runs the queued deliveries on this thread, so each recorded thread id must equal
    // the test's own.
    TestSupport::drainMainQueue();
    ASSERT_EQ(heard.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(heard[i].observer, "line " + std::to_string(i));
        EXPECT_EQ(heard[i].thread, std::this_thread::get_id());
    }
}

TEST(NotificationCenter, RemovedObserverHearsNothingMoreEvenOfNotificationsAlreadyQueued) {
    ScopedManualMainQueue scoped;
    NotificationCenter center;
    int heard = 0;
    ObserverToken token = center.addObserver("x", [&](const Notification&) { ++heard; });
    EXPECT_EQ(center.observerCount("x"), 1u);
    // This post comes from another thread and is queued, so removing the token before draining
    // must drop that pending delivery as well.
    std::thread([&] { center.post("x"); }).join();
    center.removeObserver(token);
    center.removeObserver(token);          // twice is harmless
    center.removeObserver(ObserverToken{}); // so is an empty token
    TestSupport::drainMainQueue();
    EXPECT_EQ(heard, 0);
    EXPECT_EQ(center.observerCount("x"), 0u);
}

TEST(NotificationCenter, HandlerMayRemoveALaterObserverAndPostAgain) {
    ScopedManualMainQueue scoped;
    NotificationCenter center;
    std::vector<std::string> heard;
    ObserverToken second;
    // Removing second during the "end" round stops it from being called in that same round. The
    // nested post is made on the main thread, so it is delivered at once, with no draining needed.
    center.addObserver("end", [&](const Notification&) {
        heard.push_back("first");
        center.removeObserver(second);
        center.post("after");
    });
    second = center.addObserver("end", [&](const Notification&) { heard.push_back("second"); });
    center.addObserver("after", [&](const Notification&) { heard.push_back("after"); });
    center.post("end");
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "after"}));
}

TEST(NotificationHandlers, TextHandlerPassesTextAndTurnsAnythingElseIntoEmptyText) {
    struct Case {
        const char* name;
        std::any object;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"text", std::string("hello\n"), "hello\n"},
        {"empty text", std::string(), ""},
        {"no object", std::any(), ""},
        {"a number", 42, ""},
        {"a C string is not text", "raw", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        std::string got = "unset";
        notificationTextHandler(Notification{"n", c.object}, [&](const std::string& text) {
            ++calls;
            got = text;
        });
        // Exactly one call per case, even when the handler hands over empty text.
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(NotificationHandlers, ObjectHandlerPassesTheObjectUnchanged) {
    int calls = 0;
    notificationObjectHandler(Notification{"n", 7}, [&](const std::any& object) {
        ++calls;
        ASSERT_NE(std::any_cast<int>(&object), nullptr);
        EXPECT_EQ(std::any_cast<int>(object), 7);
    });
    // An empty object still reaches the callback, as a std::any without a value.
    notificationObjectHandler(Notification{"n", {}}, [&](const std::any& object) {
        ++calls;
        EXPECT_FALSE(object.has_value());
    });
    EXPECT_EQ(calls, 2);
}
