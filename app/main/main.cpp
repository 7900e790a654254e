// The program's entry: the Qt application, the main queue on its event
// loop, the settings file, the application delegate and the index window,
// and the pieces of the areas that the shell knows only by their interfaces
// (the template catalogue, the sweeper of deployment secrets).
#include "SettingsAtStart.h"
#include "shell/ui/AppDelegate.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "deploy/DeploymentSecrets.h"
#include "platform/ErrorSentence.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/PrivateFiles.h"
#include "platform/Settings.h"
#include "platform/Workspace.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/qt/SettingsFileWatcher.h"
#include "platform/qt/SingleInstance.h"
#include "platform/qt/TerminationSignals.h"
#include "projecteditor/DependencyCatalogue.h"
#include "projecteditor/ProjectTemplateCatalogue.h"
#include "store/CoreDataStack.h"
#include "store/SupportDirectory.h"
#include "tasks/ShellCommand.h"
#include "tasks/ui/TasksWindowController.h"
#include "widgets/Extensions.h"
#include "widgets/SettingsAlerts.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>

#include "resources/TarveloResources.h"
#if TARVELO_HAS_PROJECT_EDITOR_UI
#include "deploy/AppEngineDeployer.h"
#include "deploy/ui/DeploymentEditorUbuntuViewController.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "projecteditor/ui/ProjectEditorStoryboards.h"
#endif

#if TARVELO_HAS_AWS
#include "aws/AWSClient.h"
#include "aws/AWSEC2Lookup.h"
#endif
#if TARVELO_HAS_CLOUDFORMATION_UI
#include "cloudformation/ui/DeploymentEditorCloudFormationViewController.h"
#endif
#if TARVELO_HAS_CLOUDFORMATION_DEPLOYER
#include "cloudformation/deployer/CloudFormationDeployer.h"
#endif

#if TARVELO_HAS_ALIYUN
#include "aliyun/AcsTransport.h"
#include "aliyun/AliyunDeployerOfProjects.h"
#include "aliyun/ui/AliyunViewControllers.h"
#endif
#if TARVELO_HAS_EC2
#include "ec2/EC2Deployer.h"
#endif
#if TARVELO_HAS_EC2_UI
#include "ec2/ui/DeploymentEditorEC2ViewController.h"
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace {

// Tells the delegate when the application becomes active.
class ActivationFilter : public QObject {
public:
    explicit ActivationFilter(Tarvelo::AppDelegate& delegate) : delegate_(delegate) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::ApplicationActivate)
            delegate_.applicationDidBecomeActive();
        return QObject::eventFilter(watched, event);
    }

private:
    Tarvelo::AppDelegate& delegate_;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarvelo Divozuved"));
    QApplication::setOrganizationName(QStringLiteral("Tarvelo"));
    QApplication::setWindowIcon(TarveloResources::icon(QStringLiteral("tarvelo-project-icon-colour")));
    // Without a menu bar of its own that outlives the windows (as on this
    // platform), the application ends when its last window is closed; editor
    // windows with unsaved changes ask first.
    QApplication::setQuitOnLastWindowClosed(true);

    // One running application per support folder: a second start asks the
    // first to come forward and ends before it reads or writes anything; a
    // start that cannot hold the lock never runs beside another, so it ends
    // too, saying why.
    const std::string supportFolder = TarveloLib::detail::expandingTilde(Tarvelo::SupportDirectory::root);
    std::function<void()> bringForward;
    Tarvelo::SingleInstance::Outcome outcome = Tarvelo::SingleInstance::Outcome::claimed;
    std::string instanceMessage;
    bool broughtForward = false;
    const std::unique_ptr<Tarvelo::SingleInstance> instance = Tarvelo::SingleInstance::claim(
        supportFolder,
        [&bringForward] {
            if (bringForward)
                bringForward();
        },
        outcome, instanceMessage, Tarvelo::SingleInstance::kAnswerTimeLimit, &broughtForward);
    // Where someone can see a window, what the start has to say is shown
    // there too, not only on standard error.
    const auto tellInstanceMessage = [&instanceMessage](bool inAnAlert) {
        std::fprintf(stderr, "%s\n", instanceMessage.c_str());
        const QString platform = QGuiApplication::platformName();
        if (inAnAlert && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
            Tarvelo::Alert::runModalWithMessage(QString::fromStdString(instanceMessage));
    };
    if (outcome == Tarvelo::SingleInstance::Outcome::runningElsewhere) {
        // A window brought forward is the answer; one that could not be is
        // told, or the start would end without a word.
        tellInstanceMessage(!broughtForward);
        return 0;
    }
    if (outcome == Tarvelo::SingleInstance::Outcome::refused) {
        tellInstanceMessage(true);
        return 1;
    }
    // A note on what stands where the running instance listens: later
    // starts cannot bring this one forward until it is mended.
    if (!instanceMessage.empty())
        tellInstanceMessage(true);

    // What the application makes and may remove later is recorded from the
    // first file it writes.
    Tarvelo::PrivateFiles::startJournal();
    Tarvelo::MainQueue::install(std::make_shared<Tarvelo::QtMainQueue>());
    Tarvelo::quitOnTerminationSignals();
    const std::string settingsFile =
        TarveloLib::File(std::string(Tarvelo::SupportDirectory::root) + "/" + Tarvelo::Settings::fileName).path();
    // A file the user cannot use is named once, in an alert, and the start
    // goes on with the built-in values.
    Tarvelo::showFileProblemsInAlerts();
    // Every setting is declared before the file is checked against them.
    Tarvelo::registerEverySetting();
    // The settings file is read and checked now and again at each change; the
    // user hears of a damaged file, of values not used as written and keys
    // that name no setting, and of settings that wait for the next start.
    const std::unique_ptr<Tarvelo::SettingsFileWatcher> settingsWatcher =
        Tarvelo::readAndWatchSettingsFile(settingsFile);
#if TARVELO_HAS_PROJECT_EDITOR_UI
    // What a run that ended while it fetched the dependency catalogue set
    // aside is put back first: the sweep removes the work folder whole.
    Tarvelo::DependencyCatalogue::setShippedSource(
        [files = Tarvelo::shippedDependencyFiles()] { return files; });
    Tarvelo::DependencyCatalogue::settleLeftSwap();
#endif
    // Temporary copies a killed run left behind (stack parameters, secrets
    // files half written) go before anything else is written.
    Tarvelo::PrivateFiles::sweepAtStart();
    Tarvelo::CoreDataStack::setUnresolvedErrorHandler(Tarvelo::unresolvedErrorAlert());
#if TARVELO_HAS_AWS
    Tarvelo::installAWSEC2Lookup();
    // The own copy of the "aws" tool that an update stopped by a kill had set
    // aside comes back before anything looks for the tool.
    Tarvelo::GlobalQueue::async([] { Tarvelo::AWS::settleOwnCopyLeftByAStoppedUpdate(); });
#endif
#if TARVELO_HAS_ALIYUN
    Tarvelo::Aliyun::registerAliyunDeployment();
#endif
#if TARVELO_HAS_EC2
    Tarvelo::registerEC2Deployer();
#endif
#if TARVELO_HAS_CLOUDFORMATION_DEPLOYER
    Tarvelo::registerCloudFormationDeployer();
#endif

    int status = 0;
    bool requestsEnded = true;
    {
        // Removes the secrets of deleted or changed deployments after their
        // save; started once the index window is there, ended after the
        // windows.
        Tarvelo::DeploymentSecrets::Sweeper secretSweeper(Tarvelo::CoreDataStack::shared().context(),
                                                          Tarvelo::DeploymentSecrets::Sweeper::defaultPendingFile());
        Tarvelo::AppDelegate delegate;
        delegate.setTemplateCatalogue(Tarvelo::ProjectTemplateCatalogue::withText(
            TarveloResources::resourceText("catalogues/templates.json").value_or("")));
#if TARVELO_HAS_PROJECT_EDITOR_UI
        Tarvelo::registerProjectEditorStoryboards();
        Tarvelo::registerDeploymentStoryboards();
        Tarvelo::registerGoogleAndUbuntuDeployers();
        Tarvelo::registerGoogleAndUbuntuPanes();
#endif
#if TARVELO_HAS_ALIYUN
        Tarvelo::registerAliyunStoryboards();
#endif
#if TARVELO_HAS_CLOUDFORMATION_UI
        Tarvelo::registerCloudFormationDeploymentPane();
#endif
#if TARVELO_HAS_EC2_UI
        Tarvelo::registerEC2Storyboards();
#endif
        bringForward = [&delegate] { delegate.showIndexWindow(); };
        ActivationFilter activation(delegate);
        application.installEventFilter(&activation);
        QObject::connect(&application, &QApplication::aboutToQuit, &delegate,
                         [&delegate] { delegate.applicationWillTerminate(); });
        delegate.applicationDidFinishLaunching();
        secretSweeper.start();
        status = QApplication::exec();
        // Terminal windows and openers the user started go on; when one ends
        // from now on, nothing is posted to a main queue that is going away.
        Tarvelo::Workspace::stopCompletions();
        // Outside commands still running (an ssh to a server that stopped
        // answering, a build) are ended now rather than waited for, while
        // everything their work reports to still exists; their tasks end as
        // cancelled, and nothing new starts. Later steps of that work are
        // refused.
        Tarvelo::ShellCommand::endAllAtQuit();
#if TARVELO_HAS_ALIYUN
        // ECS requests still under way are abandoned (their transfers end
        // within about a second, their completions never run) and the
        // transport's threads end before the windows and the objects behind
        // them go, so that no slow peer holds up the quit; later requests
        // are dropped. A deployment waiting for an answer ends, cancelled.
        requestsEnded = Tarvelo::Aliyun::AcsTransport::shutDown(std::chrono::seconds(3));
#endif
        application.removeEventFilter(&activation);
        bringForward = nullptr;
    }
    // Nothing uses the store any more: its write-ahead log goes into the
    // data file and is removed, so at rest the store is that one file (the
    // one a user copies, restores or moves).
    try {
        Tarvelo::CoreDataStack::shared().close();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", TarveloLib::elidedValuesForDisplay(Tarvelo::errorSentence(error)).c_str());
    }
    // Background work ends before anything it may touch is destroyed; work
    // that does not end in time is left behind with the process.
    if (!Tarvelo::GlobalQueue::shutDown(std::chrono::seconds(3)) || !requestsEnded) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    Tarvelo::MainQueue::install(nullptr);
    return status;
}
