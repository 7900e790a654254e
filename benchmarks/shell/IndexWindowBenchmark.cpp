// The index window over a store of 10,000 projects and 2,000 deployments in
// 500 groups, against an empty store:
//   start     open the store, make the index pane and the welcome panel,
//             show the window and let the event loop draw it;
//   keystroke one more letter in the search field, the outline rebuilt and
//             drawn.
// Each figure is the median of several runs; the store files are made once.
//
//   IndexWindowBenchmark [runs]      (QT_QPA_PLATFORM=offscreen by default)
#include "platform/UserDefaults.h"
#include "shell/ui/IndexListViewController.h"
#include "shell/ui/IndexViewController.h"
#include "shell/ui/WelcomeViewController.h"

#include "platform/Settings.h"
#include "platform/qt/QtMainQueue.h"
#include "store/CoreDataStack.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace Tarvelo;

namespace {

void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// 500 groups (250 in each section), projects and deployments spread over them.
void fill(const std::string& path, int projects, int deployments, int groups) {
    CoreDataStack stack(path);
    IndexTree tree(stack.context(), [&] { stack.saveContext(); });
    tree.loadOrCreateRoot();
    ManagedObjectContext& context = stack.context();
    SectionItem* projectSection = SectionItem::projectsSection(context);
    SectionItem* deploymentSection = SectionItem::deploymentsSection(context);
    std::vector<GroupItem*> projectGroups, deploymentGroups;
    for (int i = 0; i < groups; ++i) {
        GroupItem* group = GroupItem::create(context);
        group->setGroupName("Group " + std::to_string(i));
        group->setModelIcon(std::string("folder"));
        (i % 2 == 0 ? projectSection : deploymentSection)->addModelItem(group);
        (i % 2 == 0 ? projectGroups : deploymentGroups).push_back(group);
    }
    for (int i = 0; i < projects; ++i) {
        ProjectItem* project = ProjectItem::create(context);
        project->setProjectName("Project " + std::to_string(i) + (i % 7 == 0 ? " api" : " server"));
        project->setProjectLocation("/tmp/no-such-folder/project-" + std::to_string(i));
        project->setModelIcon(std::string("tarvelo-project-icon-colour"));
        projectGroups[static_cast<std::size_t>(i) % projectGroups.size()]->addModelItem(project);
    }
    for (int i = 0; i < deployments; ++i) {
        DeploymentItem* deployment = DeploymentItem::create(context);
        deployment->setDeploymentName("Deployment " + std::to_string(i));
        deployment->setDeploymentType(std::string("ec2"));
        deployment->setDeploymentData(std::string("{}"));
        deployment->setModelIcon(std::string("amazon-project-icon-colour"));
        deploymentGroups[static_cast<std::size_t>(i) % deploymentGroups.size()]->addModelItem(deployment);
    }
    stack.saveContext();
}

struct Figures {
    double startMs;
    double keystrokeMs;
    double storeMs;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

Figures measure(const std::string& path, const std::string& oldProjects, int runs) {
    std::vector<double> starts, keystrokes, stores;
    for (int run = 0; run < runs; ++run) {
        {
            QElapsedTimer opening;
            opening.start();
            CoreDataStack alone(path);
            alone.context();
            stores.push_back(static_cast<double>(opening.nsecsElapsed()) / 1e6);
        }
        QElapsedTimer timer;
        timer.start();
        auto stack = std::make_unique<CoreDataStack>(path);
        IndexListViewController::Services services;
        services.oldProjectsFolder = oldProjects;
        services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        auto* index = new IndexListViewController(nullptr, stack.get(), services);
        auto* welcome = new WelcomeViewController(nullptr, stack.get());
        auto window = std::make_unique<PersistentWindowController>();
        window->setCentralWidget(new IndexViewController(index, welcome, window.get()));
        index->viewWillAppear();
        window->show();
        settle();
        starts.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);

        // Keystrokes: "a", then "ap", "api" (each measured alone).
        const char* texts[] = {"a", "ap", "api"};
        for (const char* text : texts) {
            QElapsedTimer keystroke;
            keystroke.start();
            index->searchField()->setText(QString::fromLatin1(text));
            settle();
            keystrokes.push_back(static_cast<double>(keystroke.nsecsElapsed()) / 1e6);
        }
        window.reset();
        stack.reset();
    }
    return {median(starts), median(keystrokes), median(stores)};
}

} // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    MainQueue::install(std::make_shared<QtMainQueue>());
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    QTemporaryDir folder;
    const std::string base = folder.path().toStdString();
    Settings::setOverride("userdefaults.path", base + "/userdefaults.json");
    UserDefaults::setBool("qv1.import.projects", true);
    const std::string emptyStore = base + "/empty/Model.sqlite";
    const std::string largeStore = base + "/large/Model.sqlite";
    fill(emptyStore, 0, 0, 0);
    QElapsedTimer filling;
    filling.start();
    fill(largeStore, 10000, 2000, 500);
    std::printf("store of 10,000 projects and 2,000 deployments in 500 groups made in %.0f ms\n",
                static_cast<double>(filling.nsecsElapsed()) / 1e6);

    // One warm-up of each, then the measured runs.
    measure(emptyStore, base + "/none", 1);
    measure(largeStore, base + "/none", 1);
    Figures empty = measure(emptyStore, base + "/none", runs);
    Figures large = measure(largeStore, base + "/none", runs);
    std::printf("%-32s %12s %12s\n", "", "empty store", "large store");
    std::printf("%-32s %9.1f ms %9.1f ms   (%.2fx)\n", "start to index window shown", empty.startMs, large.startMs,
                large.startMs / empty.startMs);
    std::printf("%-32s %9.2f ms %9.2f ms\n", "one search keystroke", empty.keystrokeMs, large.keystrokeMs);
    std::printf("%-32s %9.1f ms %9.1f ms\n", "of the start: opening the store", empty.storeMs, large.storeMs);
    MainQueue::install(nullptr);
    return 0;
}
