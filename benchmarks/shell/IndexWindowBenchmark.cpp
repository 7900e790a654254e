// The index window over a store of 10,000 projects and 2,000 deployments in
// 500 groups, against an empty store:
//   start     open the store, make the index pane and the welcome panel,
//             show the window and let the event loop draw it;
//   keystroke one more letter in the search field, the outline rebuilt and
//             drawn.
// The two stores alternate strictly (empty, large, empty, large, ...); the
// program prints every run and the minimum, median and maximum of each
// figure. The store files are made once.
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
    double keystrokeMs;  // the slowest of the three
    double storeMs;
};

// One start of the index window over the store, then three keystrokes.
Figures measureOnce(const std::string& path, const std::string& oldProjects) {
    Figures figures{};
    {
        QElapsedTimer opening;
        opening.start();
        CoreDataStack alone(path);
        alone.context();
        figures.storeMs = static_cast<double>(opening.nsecsElapsed()) / 1e6;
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
    figures.startMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;

    // Keystrokes: "a", then "ap", "api" (each measured alone).
    const char* texts[] = {"a", "ap", "api"};
    for (const char* text : texts) {
        QElapsedTimer keystroke;
        keystroke.start();
        index->searchField()->setText(QString::fromLatin1(text));
        settle();
        figures.keystrokeMs =
            std::max(figures.keystrokeMs, static_cast<double>(keystroke.nsecsElapsed()) / 1e6);
    }
    window.reset();
    stack.reset();
    return figures;
}

struct Spread {
    double min, median, max;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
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

    // One warm-up of each, then the measured runs: the two stores alternate
    // strictly, the empty one first, and each run's ratio compares the two
    // starts made side by side.
    measureOnce(emptyStore, base + "/none");
    measureOnce(largeStore, base + "/none");
    std::vector<double> emptyStarts, largeStarts, ratios, emptyStores, largeStores, keystrokes;
    for (int run = 0; run < runs; ++run) {
        const Figures empty = measureOnce(emptyStore, base + "/none");
        const Figures large = measureOnce(largeStore, base + "/none");
        emptyStarts.push_back(empty.startMs);
        largeStarts.push_back(large.startMs);
        ratios.push_back(large.startMs / empty.startMs);
        emptyStores.push_back(empty.storeMs);
        largeStores.push_back(large.storeMs);
        keystrokes.push_back(large.keystrokeMs);
        std::printf("run %2d: start %6.1f ms empty, %6.1f ms large (%.2fx); opening the store %5.1f / %5.1f ms\n",
                    run + 1, empty.startMs, large.startMs, ratios.back(), empty.storeMs, large.storeMs);
    }
    auto row = [](const char* name, const Spread& figures, const char* unit) {
        std::printf("%-40s %8.2f %8.2f %8.2f %s\n", name, figures.min, figures.median, figures.max, unit);
    };
    std::printf("%-40s %8s %8s %8s\n", "", "min", "median", "max");
    row("start, empty store", spread(emptyStarts), "ms");
    row("start, large store", spread(largeStarts), "ms");
    row("start ratio, run by run (goal <= 3)", spread(ratios), "x");
    row("opening the store, empty", spread(emptyStores), "ms");
    row("opening the store, large", spread(largeStores), "ms");
    row("slowest keystroke of a run, large", spread(keystrokes), "ms");
    MainQueue::install(nullptr);
    return 0;
}
