// One running application per support folder: a second start is refused and
// brings the first forward; the claim ends with its process, however it ends;
// other folders (other homes, tests side by side) never meet.
#include "platform/qt/SingleInstance.h"

#include "support/TestBasics.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <unistd.h>

using Tarvelo::SingleInstance;
using Tarvelo::TestSupport::TemporaryFolder;

namespace {

std::unique_ptr<SingleInstance> claim(const std::string& folder, int* pokes, SingleInstance::Outcome& outcome) {
    std::string problem;
    auto instance = SingleInstance::claim(
        folder, [pokes] { ++*pokes; }, outcome, problem);
    EXPECT_EQ(problem, "") << folder;
    return instance;
}

bool pollUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The pokes arrive through the event loop of a Qt application.
class SingleInstanceTest : public ::testing::Test {
protected:
    int argc = 1;
    char name[16] = "PlatformQtTests";
    char* argv[2] = {name, nullptr};
    QCoreApplication application{argc, argv};
    TemporaryFolder home{"tarvelo-instance"};
};

} // namespace

TEST_F(SingleInstanceTest, ASecondStartIsRefusedAndBringsTheFirstForward) {
    const std::string folder = home.file("Library/Tarvelo/TarveloDivozuved");

    int firstPokes = 0;
    int secondPokes = 0;
    SingleInstance::Outcome outcome{};
    auto first = claim(folder, &firstPokes, outcome);
    ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
    ASSERT_NE(first, nullptr);

    auto second = claim(folder, &secondPokes, outcome); // no problem: the first was reached
    EXPECT_EQ(outcome, SingleInstance::Outcome::runningElsewhere);
    EXPECT_EQ(second, nullptr);
    EXPECT_TRUE(pollUntil([&] { return firstPokes == 1; })) << "the first was not asked to come forward";
    EXPECT_EQ(secondPokes, 0);

    // Another folder is another application's.
    TemporaryFolder otherHome{"tarvelo-instance-other"};
    int otherPokes = 0;
    auto other = claim(otherHome.file("support"), &otherPokes, outcome);
    EXPECT_EQ(outcome, SingleInstance::Outcome::claimed);

    // Once the first ends, the next start is the one.
    first.reset();
    auto third = claim(folder, &secondPokes, outcome);
    EXPECT_EQ(outcome, SingleInstance::Outcome::claimed);
    EXPECT_NE(third, nullptr);
}

// A process that is killed leaves its socket file behind; its lock is gone
// with it, so the next start is the one and listens in its place.
TEST_F(SingleInstanceTest, AKilledInstanceHoldsNothing) {
    const std::string folder = home.file("support");
    ASSERT_TRUE(Tarvelo::TestSupport::inKilledChild([&] {
        SingleInstance::Outcome childOutcome{};
        std::string problem;
        auto instance = SingleInstance::claim(folder, {}, childOutcome, problem);
        ::_exit(childOutcome == SingleInstance::Outcome::claimed && instance != nullptr ? 0 : 1); // as a kill
    }));
    ASSERT_EQ(::access((folder + "/instance.socket").c_str(), F_OK), 0) << "the killed run left no socket";

    int pokes = 0;
    SingleInstance::Outcome outcome{};
    auto next = claim(folder, &pokes, outcome);
    ASSERT_EQ(outcome, SingleInstance::Outcome::claimed);
    int laterPokes = 0;
    auto later = claim(folder, &laterPokes, outcome);
    EXPECT_EQ(outcome, SingleInstance::Outcome::runningElsewhere);
    EXPECT_TRUE(pollUntil([&] { return pokes == 1; })) << "the new listener was not reached";
}
