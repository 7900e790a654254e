// The whole way through the CloudFormation pane against moto_server in
// us-west-2: a project "My Shop" (its release build by the swift and docker
// stand-ins) in a CloudFormation deployment; the key pair chosen and an RDS
// Postgres added in the pane, the stack named and saved, then deployed
// through the real deployer after the dry run; the pane follows the stack
// to CREATE_COMPLETE, stores the instance's and the database's ids, both
// tiles turn green, moto's template passes cfn-lint, and the deletion ends
// with "No status". Skipped, saying why, without root, moto or cfn-lint.
#include "cloudformation/deployer/CloudFormationDeployer.h"
#include "cloudformation/editor/CloudFormationSettings.h"
#include "cloudformation/items/CloudFormationResourceItem.h"
#include "cloudformation/ui/CloudFormationResourcesDataSource.h"
#include "cloudformation/ui/DeploymentEditorCloudFormationViewController.h"
#include "../cloudformation/LintedTemplates.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/MotoServer.h"
#include "support/qt/DeploymentEditorTestSupport.h"
#include "support/qt/QtTestSupport.h"
#include "tasks/BackgroundTask.h"
#include "widgets/Extensions.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TestSupport::pollUntil;

namespace {

constexpr const char* kShopRegion = "us-west-2";
constexpr std::chrono::minutes kEndToEndWait{6};

AWS::EC2Credential moto() {
    AWS::EC2Credential credential;
    credential.name = "moto";
    return credential;
}

TarveloLib::JSONValue ask(std::vector<std::string> words) {
    return TarveloLib::parseJSON(AWS::runTool(AWS::callArguments(std::move(words), moto(), kShopRegion)));
}

// The public-address echo service: a loopback HTTP server answering every
// request with one address.
class EchoServer {
public:
    EchoServer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(socket_, 8) != 0 || ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            while (!stopping_) {
                const int client = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0)
                    break;
                char request[2048];
                (void)::recv(client, request, sizeof request, 0);
                const std::string answer =
                    "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\n203.0.113.7\n";
                (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(client);
            }
        });
    }
    ~EchoServer() {
        stopping_ = true;
        if (socket_ >= 0)
            ::shutdown(socket_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        if (socket_ >= 0)
            ::close(socket_);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int socket_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

class CloudFormationPaneEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        static TestSupport::TemporaryFolder storeFolder{"tarvelo-cfeditor-e2e-store"};
        Settings::setOverride("store.path", storeFolder.file("Model.sqlite"));
        home = std::make_unique<TestSupport::TestHome>();
        if (std::string reason = TestSupport::useFreshMoto(*home); !reason.empty())
            GTEST_SKIP() << reason;
        registerDeploymentStoryboards();
        registerCloudFormationDeploymentPane();
        // The pane's deploy runs the registered deployer, as in the application.
        registerCloudFormationDeployer();
        TestSupport::ensureDeploymentSections();
    }
    void TearDown() override {
        TestSupport::closeEditorWindows();
        pollUntil([] { return BackgroundTask::runningTasks().names().empty(); });
        pollUntil([] { return false; }, std::chrono::milliseconds(300));
        DeployerRegistry::registerDeployer(DeploymentType::cloudFormation, nullptr);
        home.reset();
    }
    static ManagedObjectContext& context() { return CoreDataStack::shared().context(); }

    std::unique_ptr<TestSupport::TestHome> home;
    TestSupport::AlertRecorder alerts{1000};
    TestSupport::TemporaryFolder secrets{"tarvelo-cfeditor-e2e-secrets"};
    TestSupport::TemporaryFolder toolchain{"tarvelo-cfeditor-e2e-toolchain"};
    EchoServer echo;
    TestSupport::ScopedSetting secretsBackend{"secrets.backend", "file"};
    TestSupport::ScopedSetting secretsFile{"secrets.file.path", secrets.file("secrets.json")};
    TestSupport::ScopedSetting echoAddress{"cloudformation.echo.address", echo.address()};
};

} // namespace

TEST_F(CloudFormationPaneEndToEndTest, DeployWatchAndDeleteAStackFromThePane) {
    // A key pair, and the machine image of every toolchain (moto's own).
    ASSERT_TRUE(AWS::createKeyPair(kShopRegion, moto(), "shop-key"));
    const TarveloLib::JSONValue images = ask({"ec2", "describe-images", "--owners", "amazon"});
    const TarveloLib::JSONValue* list = images.find("Images");
    ASSERT_TRUE(list != nullptr && list->isArray() && !list->asArray()->empty());
    const std::string imageId = *list->asArray()->front().find("ImageId")->asString();
    JSONObject byToolchain;
    for (const char* version : {"3.1", "4.0", "4.0.3", "4.1", "4.2.1"})
        byToolchain.set(version, JSONObject{{"imageId", imageId}});
    TestSupport::writeFile(home->path() + "/Library/Tarvelo/TarveloDivozuved/aws-data.json",
                           TarveloLib::jsonText(JSONObject{{"amiMapping", JSONObject{{kShopRegion, byToolchain}}}}));

    // "My Shop": a package the swift stand-in describes, built by the docker
    // stand-in into its release folder.
    const std::string folder = home->path() + "/projects/my-shop";
    TestSupport::writeFile(folder + "/Package.swift", "// swift-tools-version:4.0\n");
    TestSupport::writeFile(folder + "/.build_lin/release/MyShop", "#!/bin/sh\necho shop\n", 0755);
    home->setStandinAnswer("swift", R"({"name":"MyShop","products":[{"name":"MyShop","product_type":"executable",)"
                                    R"("targets":["MyShop"]}],"dependencies":[],"targets":[]})");
    ToolchainLocator::registerSettings();
    TestSupport::ScopedSetting toolchainFolder("swift.toolchain.directory", toolchain.path());
    TestSupport::ScopedSetting swiftenv("swift.swiftenv.path", TestSupport::standinsFolder() + "/swiftenv");

    auto* deployment = DeploymentItem::create(context());
    deployment->setDeploymentName(std::string("Shop Stack"));
    deployment->setDeploymentType(std::string("cloudformation"));
    deployment->setDeploymentInfo(JSONObject{{"credential", "moto"}, {"region", kShopRegion}});
    SectionItem::deploymentsSection(context())->insertModelItem(deployment, 0);
    auto* project = ProjectItem::makeForPackage(context(), folder, "My Shop");
    project->setDeploymentPorts({8080});
    deployment->addProject(project);
    CoreDataStack::shared().saveContext();

    auto [window, editor] = TestSupport::openDeploymentEditor(deployment, {820, 760});
    ASSERT_NE(editor, nullptr);
    auto* pane = qobject_cast<DeploymentEditorCloudFormationViewController*>(editor->containerViewController());
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && pane->statusLabel()->text() == "No status"; },
                          kEndToEndWait));
    ASSERT_TRUE(pollUntil([&] { return pane->resourcesDataSource()->cachedMyIP().has_value(); }, kEndToEndWait));
    EXPECT_EQ(*pane->resourcesDataSource()->cachedMyIP(), "203.0.113.7");

    // In the pane: the key pair, an RDS Postgres, the stack's name; save.
    pane->keyPairPopup()->setCurrentIndex(pane->keyPairPopup()->findText("shop-key"));
    emit pane->keyPairPopup()->activated(pane->keyPairPopup()->currentIndex());
    pane->addResourceItem("rdsPostgres", "RDS Postgres");
    ASSERT_TRUE(pollUntil([&] { return pane->resourcesDataSource()->resourceItems.size() == 1; }, kEndToEndWait));
    const std::string stackName = "MyShop" + std::to_string(::getpid());
    pane->stackNameText()->setText(QString::fromStdString(stackName));
    emit pane->stackNameText()->textEdited(pane->stackNameText()->text());
    ASSERT_TRUE(editor->saveChanges()) << (alerts.messages().empty() ? "" : alerts.messages().back());
    // The saved item reloads the pane; deploying waits until it is idle.
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && pane->statusLabel()->text() == "No status"; },
                          kEndToEndWait));
    ASSERT_FALSE(editor->isDirty());

    // Deploy: the dry run passes, "Project Deploy" runs the deployer, the
    // pane follows the stack until it settles.
    pane->deployStack();
    ASSERT_TRUE(pollUntil([&] { return !pane->stackId().empty() && pane->statusLabel()->text() == "CREATE_COMPLETE" &&
                                       pane->progressCount() == 0; },
                          kEndToEndWait))
        << "status " << pane->statusLabel()->text().toStdString() << ", alerts "
        << (alerts.messages().empty() ? "" : alerts.messages().back()) << "\n"
        << pane->outputText()->toPlainText().toStdString();
    EXPECT_NE(pane->stackId().find(stackName), std::string::npos) << pane->stackId();
    EXPECT_TRUE(pane->outputText()->toPlainText().contains("Success.") ||
                !pane->outputText()->toPlainText().contains("Failure:"))
        << pane->outputText()->toPlainText().toStdString();
    EXPECT_FALSE(home->standinCalls("docker").empty()) << "the release build ran";

    // The ids are stored and saved.
    JSONObject info = deployment->deploymentInfo();
    auto instances = CloudFormationSettings::instanceEntries(info, CloudFormationSettings::instancesKey);
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].instanceId().rfind("i-", 0), 0u) << instances[0].instanceId();
    EXPECT_FALSE(instances[0].publicIpAddress().empty());
    auto resources = CloudFormationSettings::resourceItems(info);
    ASSERT_EQ(resources.size(), 1u);
    EXPECT_FALSE(resources[0]->id().empty());
    EXPECT_FALSE(deployment->isUpdated()) << "the ids were saved";

    // Both tiles turn green.
    auto* tiles = pane->resourcesDataSource();
    using Status = CloudFormationResourcesDataSource::Status;
    EXPECT_TRUE(pollUntil([&] { return tiles->status({0, 0}) == Status::up && tiles->status({2, 0}) == Status::up; },
                          kEndToEndWait))
        << "instance " << static_cast<int>(tiles->status({0, 0})) << ", database "
        << static_cast<int>(tiles->status({2, 0}));
    TestSupport::screenshot(window, "cloudformation-pane-deployed");

    // The template moto holds passes cfn-lint.
    const TarveloLib::JSONValue stackTemplate = ask({"cloudformation", "get-template", "--stack-name", stackName});
    const TarveloLib::JSONValue* body = stackTemplate.find("TemplateBody");
    ASSERT_NE(body, nullptr);
    const std::string templateFile = home->path() + "/stack.template";
    TestSupport::writeFile(templateFile,
                           body->isString() ? body->asString()->str() : TarveloLib::jsonText(*body));
    const auto lint = CloudFormationTests::runCfnLint({templateFile});
    if (lint.unavailable.empty())
        EXPECT_EQ(lint.status, 0) << lint.output;
    else
        std::cout << "cfn-lint did not run: " << lint.unavailable << std::endl;

    // Deleted: the status ends with "No status".
    alerts.clear();
    pane->deleteStack();
    ASSERT_TRUE(pollUntil([&] { return pane->progressCount() == 0 && pane->statusLabel()->text() == "No status"; },
                          kEndToEndWait))
        << pane->statusLabel()->text().toStdString()
        << (alerts.messages().empty() ? "" : ", alert " + alerts.messages().back());
    EXPECT_TRUE(pane->stackId().empty());
}
