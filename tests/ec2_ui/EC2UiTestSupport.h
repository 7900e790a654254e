// Shared parts of the EC2 window tests: the event-loop polling, screenshots,
// a test HOME per test (with the recording aws stand-in, or the real tool
// against moto_server), scripted alerts and panels, and a stored EC2
// deployment opened in its editor window.
#pragma once

#include "aws/AWSClient.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "ec2/ui/AWSToolsPrompt.h"
#include "ec2/ui/DeploymentEditorEC2ViewController.h"
#include "platform/GlobalQueue.h"
#include "platform/Settings.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/TestSupport.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "support/qt/QtTestSupport.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QTest>
#include <QThread>

#include <atomic>

#include "TarveloLib/JSONWriter.h"

#include <map>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvelo::EC2UiTesting {

// The instance ids a deployment's stored settings name, in their order ("?"
// for an entry that is not a text).
inline std::vector<std::string> storedInstanceIds(const TarveloLib::JSONObject& info) {
    std::vector<std::string> ids;
    if (const TarveloLib::JSONValue* list = info.find("instances"); list && list->isArray())
        for (const TarveloLib::JSONValue& id : *list->asArray())
            ids.push_back(id.isString() ? *id.asString() : "?");
    return ids;
}

inline bool pollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void settle(std::chrono::milliseconds time = std::chrono::milliseconds(300)) {
    pollUntil([] { return false; }, time);
}

inline void screenshot(QWidget* widget, const QString& name) {
    QDir().mkpath(QStringLiteral(TARVELO_SCREENSHOT_DIR));
    widget->grab().save(QStringLiteral(TARVELO_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
}

class EC2UiTest : public ::testing::Test {
protected:
    void SetUp() override {
        store();
        home = std::make_unique<TestSupport::TestHome>();
        registerDeploymentStoryboards();
        registerEC2Storyboards();
        TestSupport::ensureDeploymentSections();
        Panels::setResponder([this](const PanelRequest& request) -> std::optional<std::string> {
            panelRequests.push_back(request);
            return panelAnswer;
        });
        Settings::setOverride("workspace.open.command", TestSupport::standinsFolder() + "/xdg-open");
    }
    void TearDown() override {
        TestSupport::closeEditorWindows();
        settle(std::chrono::milliseconds(100));
        Panels::setResponder(nullptr);
        Settings::removeOverride("workspace.open.command");
        home.reset();
    }

    // The store lives in a folder of its own for the whole program.
    static void store() {
        static TestSupport::TemporaryFolder folder{"tarvelo-ec2-ui-store"};
        static bool set = [] {
            Settings::setOverride("store.path", folder.file("Model.sqlite"));
            return true;
        }();
        (void)set;
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }

    // The recording aws stand-in answers: the tool is current, and the
    // credentials file holds the profiles "default" and "work".
    void useStandinAWS() {
        TestSupport::writeFile(home->path() + "/.standin/aws/--version/stderr",
                               "aws-cli/1.45.11 Python/3.11 Linux botocore/1.37\n");
        TestSupport::writeFile(home->path() + "/.aws/credentials",
                               "[default]\naws_access_key_id = A1\naws_secret_access_key = S1\n\n"
                               "[work]\naws_access_key_id = A2\naws_secret_access_key = S2\n",
                               0600);
    }
    void awsAnswer(const std::string& first, const std::string& second, const std::string& out,
                   const std::string& err = "", int status = 0, int call = 0) const {
        std::string dir = home->path() + "/.standin/aws/" + first + "_" + second;
        if (call > 0)
            dir += "/" + std::to_string(call);
        TestSupport::writeFile(dir + "/stdout", out);
        TestSupport::writeFile(dir + "/stderr", err);
        TestSupport::writeFile(dir + "/status", std::to_string(status) + "\n");
    }
    // The argument lists of the aws calls whose leading words are these.
    std::vector<std::vector<std::string>> awsCalls(const std::string& first, const std::string& second) const {
        std::vector<std::vector<std::string>> calls;
        for (const TestSupport::StandinCall& call : home->standinCalls("aws"))
            if (call.arguments.size() >= 2 && call.arguments[0] == first && call.arguments[1] == second)
                calls.push_back(call.arguments);
        return calls;
    }

    DeploymentItem* storedDeployment(const std::string& name, const TarveloLib::JSONObject& info) {
        auto* deployment = DeploymentItem::create(context());
        deployment->setDeploymentName(name);
        deployment->setDeploymentType(std::string("ec2"));
        deployment->setDeploymentInfo(info);
        deployment->setModelIcon(std::string("aws-project-icon-colour"));
        SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
        CoreDataStack::shared().saveContext();
        return deployment;
    }

    struct Opened : TestSupport::OpenedDeploymentEditor {
        DeploymentEditorEC2ViewController* pane = nullptr;
    };
    // Opens the deployment's editor window as the index outline does and
    // waits until the pane's first listing has ended.
    Opened open(DeploymentItem* deployment) {
        Opened opened{TestSupport::openDeploymentEditor(deployment, {720, 560})};
        opened.pane = qobject_cast<DeploymentEditorEC2ViewController*>(opened.editor->containerViewController());
        EXPECT_NE(opened.pane, nullptr);
        if (opened.pane) {
            EXPECT_TRUE(pollUntil([&] { return opened.pane->progressCount() == 0; }));
        }
        return opened;
    }

    std::unique_ptr<TestSupport::TestHome> home;
    TestSupport::AlertRecorder alerts{1000};
    std::vector<PanelRequest> panelRequests;
    std::optional<std::string> panelAnswer;
};

} // namespace Tarvelo::EC2UiTesting
