// Pictures of the shared views as a window would show them, written to
// "screenshots/" in the test's working folder for a look by eye.
#include "WidgetsTestSupport.h"

#include "resources/TarveloResources.h"
#include "widgets/BusySpinner.h"
#include "widgets/DirtyLittleViewController.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/PopupToolbarItem.h"
#include "widgets/ProgressingStatusIndicator.h"
#include "widgets/ProjectEditorWindowController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Tarvelo;
using WidgetsTest::pollUntil;

namespace {

// Builds one window with a toolbar, status lights, a busy spinner and two tile sections, then
// saves a picture of it. It then closes the window with unsaved changes to capture the close
// question, and ends with a strip of every resource image. Three pictures are saved: gallery,
// close-question and icons.
TEST(Screenshots, TilesLightsAndToolbar) {
    ProjectEditorWindowController window;
    window.setWindowTitle("Gallery");
    window.resize(860, 640);

    QToolBar* toolbar = window.addToolBar("Main");
    toolbar->setIconSize(QSize(24, 24));
    QMenu actions;
    PopupToolbarItem::addEntry(&actions, "Build Local", "buildLocal");
    PopupToolbarItem::addEntry(&actions, "Build Linux", "buildLinux");
    // Same call order as the item tests: awake builds the button, and awake again after setMenu
    // builds the entry map.
    auto* item = new PopupToolbarItem("Build", &window);
    item->awake();
    item->setMenu(&actions);
    item->awake();
    item->setImage(TarveloResources::icon("gear_grey"));
    toolbar->addAction(item);
    // Deploy has no menu, so a single awake is enough and its button opens nothing.
    auto* deploy = new PopupToolbarItem("Deploy", &window);
    deploy->awake();
    deploy->setImage(TarveloResources::icon("AWS"));
    toolbar->addAction(deploy);

    auto* pane = new DirtyLittleViewController;
    auto* stack = new QVBoxLayout(pane);

    auto* lights = new QHBoxLayout;
    lights->addWidget(new QLabel("Status:"));
    // One light for each of the three statuses. stopAnimation leaves each light still while the
    // window is grabbed.
    for (auto status : {ProgressingStatusIndicator::Status::down, ProgressingStatusIndicator::Status::unknown,
                        ProgressingStatusIndicator::Status::up}) {
        auto* light = new ProgressingStatusIndicator;
        light->setStatus(status);
        light->stopAnimation();
        lights->addWidget(light);
    }
    auto* spinner = new BusySpinner;
    // Shown and animating from the start, so the picture shows the spinner as it looks during
    // work.
    spinner->showAndAnimate();
    lights->addSpacing(12);
    lights->addWidget(new QLabel("Loading instances…"));
    lights->addWidget(spinner);
    lights->addStretch(1);
    stack->addLayout(lights);

    auto* tiles = new TileCollectionView;
    // addSection returns the section index that addItem and item(section, row) take.
    int projects = tiles->addSection("Server-side Swift");
    const char* templates[][2] = {{"Import Existing Package", "tarvelo-project-icon-colour"},
                                  {"Kitura Web Server", "kitura-project-icon-colour"},
                                  {"Vapor Web Server", "vapor-project-icon-colour"},
                                  {"Zewo Server", "zewo-project-icon-colour"}};
    for (auto& entry : templates) {
        auto* tile = new ProjectTemplateCollectionItem;
        tile->textField()->setText(entry[0]);
        tile->setImageNamed(entry[1]);
        tiles->addItem(projects, tile);
    }
    int deployments = tiles->addSection("Deployments");
    const char* types[][3] = {
        {"Amazon Web Services: CloudFormation", "Deploy instances on Amazon Web Services Using CloudFormation.", "AWS"},
        {"Alibaba Cloud Services ECS", "Deploy to Alibaba Cloud Elastic Compute Service (ECS).", "aliyun"},
        {"Google Cloud: App Engine", "Deploy Docker images on Google Cloud App Engine.", "google-app-engine-logo"},
        {"BETA - Generic Ubuntu 16.04 Instance", "Deploy to any generic Ubuntu 16.04 instances", "ubuntu"}};
    for (auto& entry : types) {
        auto* tile = new DeploymentTemplateCollectionItem;
        tile->textField()->setText(entry[0]);
        tile->descriptionText()->setText(entry[1]);
        tile->setImageNamed(entry[2]);
        tiles->addItem(deployments, tile);
    }
    // Selects the second project tile (row 1) so the picture includes a selected tile.
    tiles->select(tiles->item(projects, 1));
    stack->addWidget(tiles, 1);

    window.setContentViewController(pane);
    // The pane is marked dirty after it becomes the window's content, so the later close asks a
    // question instead of closing.
    pane->setIsDirty(true);
    window.show();
    // The last deployment tile being visible means the layout is done. The extra 100 ms lets
    // painting finish before the grab.
    ASSERT_TRUE(pollUntil([&] { return tiles->item(deployments, 3)->isVisible(); }));
    pollUntil([] { return false; }, std::chrono::milliseconds(100));

    QString path = WidgetsTest::screenshotPath("gallery");
    ASSERT_TRUE(window.grab().save(path));

    QMessageBox* sheet = nullptr;
    window.setWindowTitle("Hello Server");
    window.close();
    // With a dirty pane, close leaves the window open and shows a sheet. closeSheet returns that
    // sheet, and null once it is dismissed.
    sheet = pane->closeSheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(pollUntil([&] { return sheet->isVisible(); }));
    ASSERT_TRUE(sheet->grab().save(WidgetsTest::screenshotPath("close-question")));
    WidgetsTest::buttonTitled(sheet, "Cancel")->click();
    // Cancel dismisses the sheet without closing, and the poll waits until the pane reports no
    // sheet.
    ASSERT_TRUE(pollUntil([&] { return pane->closeSheet() == nullptr; }));

    QWidget icons;
    auto* grid = new QHBoxLayout(&icons);
    // One 48-pixel label per resource image, each with its name as tooltip, laid out in a single
    // row.
    for (const std::string& name : TarveloResources::imageNames()) {
        auto* label = new QLabel;
        label->setPixmap(TarveloResources::pixmap(QString::fromStdString(name), 48));
        label->setToolTip(QString::fromStdString(name));
        grid->addWidget(label);
    }
    icons.show();
    ASSERT_TRUE(icons.grab().save(WidgetsTest::screenshotPath("icons")));
}

} // namespace
