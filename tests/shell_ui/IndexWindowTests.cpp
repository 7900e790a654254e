// The index window: its outline over a real store, search, menus, editing,
// drag and drop, folder drops with a stand-in swift, editors and their close
// question, the one-time import, usage reports and the window geometry.
#include "ShellUiTestSupport.h"

#include "shell/OldProjectImport.h"
#include "platform/UserDefaults.h"
#include "shell/ShellSettings.h"
#include "shell/ui/IndexListViewController.h"
#include "shell/ui/IndexViewController.h"
#include "shell/ui/WelcomeViewController.h"

#include "platform/ToolchainLocator.h"
#include "widgets/DirtyLittleViewController.h"
#include "widgets/Extensions.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/ProjectEditorWindowController.h"

#include <QFontMetrics>
#include <QApplication>
#include <QMainWindow>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>
#include <sys/stat.h>

using namespace Tarvelo;
using ShellUiTest::pollUntil;

namespace {

using Names = std::vector<std::string>;

// Fixture that builds index panes over the store that StoreEnvironment provides. Its helpers add
// projects, deployments and groups to a parent without saving them, and read rows back by name,
// either as the outline shows them or as the store holds them.
class IndexWindowTest : public ShellUiTest::StoreEnvironment {
protected:
    // Clears the alert responder and the analytics sender, since tests install lambdas that
    // capture their own locals. Then deletes every editor window still open as a top-level widget,
    // so none is left showing when the base teardown runs.
    void TearDown() override {
        Alert::setResponder(nullptr);
        AnalyticsAPI::setSender(nullptr);
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<ProjectEditorWindowController*>(widget))
                delete widget;
        }
        ShellUiTest::StoreEnvironment::TearDown();
    }

    // Fills in only the services the caller left empty, so a test can replace one and keep the
    // other defaults. The default old-projects path points under the test folder at a name this
    // fixture never creates.
    std::unique_ptr<IndexListViewController> makePane(IndexListViewController::Services services = {}) {
        if (!services.removeImage)
            // The removal runs on the global queue and may come after this
            // test has ended, so it records into state it shares.
            services.removeImage = [removed = removed_](const std::string& image) {
                std::lock_guard<std::mutex> guard(removed->mutex);
                removed->images.push_back(image);
            };
        if (!services.loadPackageName)
            services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        if (services.oldProjectsFolder.empty())
            services.oldProjectsFolder = folder_.file("no-old-projects");
        // The pane has no parent and belongs to the returned pointer. It is sized and shown so
        // that row rectangles and viewport heights are real for the tests that click at points.
        auto pane = std::make_unique<IndexListViewController>(nullptr, &stack(), std::move(services));
        pane->resize(320, 700);
        pane->show();
        return pane;
    }

    // Each call looks the section up in the current context rather than caching it, so callers
    // also get the right item after reopenStore.
    SectionItem* projects() { return SectionItem::projectsSection(context()); }
    SectionItem* deployments() { return SectionItem::deploymentsSection(context()); }

    // Adds the new project at the end of the parent's items. Nothing is saved until the test calls
    // stack().saveContext().
    ProjectItem* project(GroupItem* parent, const std::string& name, const std::string& location = "/") {
        ProjectItem* item = ProjectItem::create(context());
        item->setProjectName(name);
        item->setProjectLocation(location);
        parent->addModelItem(item);
        return item;
    }
    // A fixed type and an empty JSON object are all the tests need for a deployment row.
    DeploymentItem* deployment(GroupItem* parent, const std::string& name) {
        DeploymentItem* item = DeploymentItem::create(context());
        item->setDeploymentName(name);
        item->setDeploymentType(std::string("ec2"));
        item->setDeploymentData(std::string("{}"));
        parent->addModelItem(item);
        return item;
    }
    GroupItem* group(GroupItem* parent, const std::string& name) {
        GroupItem* item = GroupItem::create(context());
        item->setGroupName(name);
        parent->addModelItem(item);
        return item;
    }

    // The names of the rows shown under an item's row.
    static Names shownChildren(IndexListViewController& pane, const ModelItem* item) {
        Names names;
        // Rows are counted through the outline model, so rows hidden by a search are left out.
        // Names therefore reflect filtering, unlike storedChildren.
        QModelIndex parent = pane.outlineModel()->indexForItem(item);
        for (int row = 0; row < pane.outlineModel()->rowCount(parent); ++row)
            names.push_back(pane.outlineModel()->index(row, 0, parent).data(Qt::EditRole).toString().toStdString());
        return names;
    }
    // Reads the store's own order through outlineName, whatever the search or expansion state of
    // the pane.
    static Names storedChildren(const GroupItem* group) {
        Names names;
        for (ModelItem* item : group->modelItems())
            names.push_back(outlineName(item));
        return names;
    }
    // A null menu yields an empty list, so a row that gets no menu compares equal to an empty
    // expectation.
    static QStringList titles(QMenu* menu) {
        QStringList list;
        if (menu)
            for (QAction* action : menu->actions())
                list << action->text();
        return list;
    }
    // ASSERT_NE returns early from this void helper when the menu is null. The menu is deleted on
    // both the success and the failure path, so no test leaks it.
    static void trigger(QMenu* menu, const QString& title) {
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == title) {
                action->trigger();
                delete menu;
                return;
            }
        }
        delete menu;
        FAIL() << "no menu entry " << title.toStdString();
    }

    // Shared between the fixture and the removal lambda. The mutex guards images because the
    // removal runs on another thread while the test polls the list.
    struct RemovedImages {
        std::mutex mutex;
        std::vector<std::string> images;
    };
    std::shared_ptr<RemovedImages> removed_ = std::make_shared<RemovedImages>();
};

TEST_F(IndexWindowTest, FirstStartShowsTheSectionsAndKeepsExpandedRowsAcrossStarts) {
    {
        // The block ends the first start: the pane is destroyed before reopenStore, so the
        // collapse below must already be held by the store to be seen afterwards.
        auto pane = makePane();
        IndexOutlineModel* model = pane->outlineModel();
        ASSERT_EQ(model->rowCount(), 2);
        EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("PROJECTS"));
        EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("DEPLOYMENTS"));
        EXPECT_EQ(model->index(0, 0).data(IndexOutlineModel::cellIdentifierRole).toString(), QStringLiteral("HeaderCell"));
        // Header rows cannot be selected, which is why menus and drops treat sections differently
        // from other rows.
        EXPECT_FALSE(model->flags(model->index(0, 0)) & Qt::ItemIsSelectable);
        EXPECT_TRUE(pane->isItemExpanded(projects()));
        EXPECT_TRUE(pane->isItemExpanded(deployments()));
        // Collapses through the view, as a user would, rather than through the pane's API.
        pane->outlineView()->collapse(model->indexForItem(deployments()));
    }
    reopenStore();
    auto pane = makePane();
    // After the second start there is still exactly one root and two sections, so the first
    // start's items are reused rather than made again.
    EXPECT_EQ(context().fetch<RootItem>().size(), 1u);
    EXPECT_EQ(context().fetch<SectionItem>().size(), 2u);
    EXPECT_TRUE(pane->isItemExpanded(projects()));
    EXPECT_FALSE(pane->isItemExpanded(deployments()));
}

TEST_F(IndexWindowTest, SearchFieldNarrowsTheRowsAndMissingFoldersShowRed) {
    auto pane = makePane();
    project(projects(), "MyAPI", folder_.path());
    // This location is never created, so the row must show red. MyAPI points at the existing test
    // folder and has no foreground colour at all.
    project(projects(), "Gone", folder_.file("removed"));
    GroupItem* servers = group(projects(), "Servers");
    project(servers, "Alpha", folder_.path());
    stack().saveContext();

    EXPECT_EQ(shownChildren(*pane, projects()), (Names{"MyAPI", "Gone", "Servers"}));
    QModelIndex gone = pane->outlineModel()->indexForItem(projects()->modelItems()[1]);
    EXPECT_EQ(gone.data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));
    QModelIndex mine = pane->outlineModel()->indexForItem(projects()->modelItems()[0]);
    EXPECT_FALSE(mine.data(Qt::ForegroundRole).isValid());

    // The double space splits into two words, with no empty word. MyAPI matches "api" despite
    // case, and Servers matches "server". Gone matches neither word and is hidden. Alpha matches
    // neither word either, but it still shows under the matching group.
    pane->searchField()->setText(QStringLiteral("api  server"));
    EXPECT_EQ(pane->itemFilter(), (FilterWords{"api", "server"}));
    EXPECT_EQ(shownChildren(*pane, projects()), (Names{"MyAPI", "Servers"}));
    EXPECT_EQ(shownChildren(*pane, servers), (Names{"Alpha"}));
    EXPECT_EQ(pane->outlineModel()->rowCount(), 2);  // sections always show

    pane->searchField()->clear();
    EXPECT_FALSE(pane->isFilteringItems());
    EXPECT_EQ(shownChildren(*pane, projects()), (Names{"MyAPI", "Gone", "Servers"}));
}

TEST_F(IndexWindowTest, RowMenusAndTheSeveralRowsMenu) {
    auto pane = makePane();
    GroupItem* box = group(projects(), "Box");
    ProjectItem* app = project(box, "App");
    project(projects(), "Loose");
    DeploymentItem* web = deployment(deployments(), "Web");
    stack().saveContext();
    // The group is expanded so that App has a visible row and a rectangle for the point clicks
    // below.
    pane->expandItem(box);

    struct Row {
        const char* name;
        ModelItem* item;
        QStringList menu;
    };
    // The expected menu for each kind of row. A section gets no menu at all, which titles() turns
    // into an empty list.
    const Row rows[] = {
        {"group", box, {"Ungroup", "Delete"}},
        {"section", projects(), {}},
        {"project", app, {"Open", "Group", "Delete"}},
        {"deployment", web, {"Open", "Duplicate", "Group", "Delete"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QMenu* menu = pane->menuForItem(row.item);
        EXPECT_EQ(titles(menu), row.menu);
        delete menu;
    }

    IndexOutlineView* view = pane->outlineView();
    IndexOutlineModel* model = pane->outlineModel();
    auto point = [&](const ModelItem* item) { return view->visualRect(model->indexForItem(item)).center(); };
    auto select = [&](std::vector<const ModelItem*> items) {
        view->selectionModel()->clear();
        for (const ModelItem* item : items)
            view->selectionModel()->select(model->indexForItem(item), QItemSelectionModel::Select);
    };

    // Right-click below the last row: no menu, selection untouched.
    select({app});
    // The point is two pixels above the bottom of a 700-pixel-tall pane, below the few rows shown,
    // so it hits no row.
    QMenu* none = view->menuForPoint(QPoint(5, view->viewport()->height() - 2));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(view->selectedItems(), (std::vector<ModelItem*>{app}));

    // A click on an unselected row selects it alone and shows its own menu.
    select({box, web});
    QMenu* own = view->menuForPoint(point(app));
    EXPECT_EQ(titles(own), (QStringList{"Open", "Group", "Delete"}));
    delete own;
    EXPECT_EQ(view->selectedItems(), (std::vector<ModelItem*>{app}));

    // A click on one of several selected rows: the several-rows menu.
    ModelItem* loose = projects()->modelItems()[1];
    select({app, loose});
    QMenu* several = view->menuForPoint(point(loose));
    EXPECT_EQ(titles(several), (QStringList{"Group", "Delete"}));
    delete several;

    // The store changes while that menu is open: the menu holds its items,
    // and one deleted meanwhile is left out of its command.
    ProjectItem* one = project(projects(), "One");
    ProjectItem* two = project(projects(), "Two");
    stack().saveContext();
    select({one, two});
    std::unique_ptr<QMenu> held(view->menuForPoint(point(two)));
    ASSERT_NE(held, nullptr);
    // One is deleted and saved while the menu is still open. The menu's Delete must then act on
    // Two alone.
    pane->deleteWithOutlineItems({one});
    stack().saveContext();
    // "Delete" asks first, naming what goes; "Cancel" keeps everything.
    {
        // The answer after the first button is Cancel, so the first trigger only asks. The second
        // trigger, answering with the first button, deletes.
        TestSupport::AlertRecorder alerts(kFirstButtonAnswer + 1);
        // The last action of the several-rows menu is Delete, following the Group, Delete order
        // checked above.
        held->actions().last()->trigger();
        EXPECT_EQ(alerts.messages(), std::vector<std::string>{"Delete the project \"Two\"?"});
        EXPECT_FALSE(two->isDeleted());
        alerts.setAnswer(kFirstButtonAnswer);
        held->actions().last()->trigger();
        EXPECT_TRUE(two->isDeleted());
    }
    held.reset();
    stack().saveContext();

    select({box, web});
    // A group together with a deployment keeps only Delete, since Group is offered only when the
    // rows can share one group.
    QMenu* mixed = view->menuForPoint(point(web));
    EXPECT_EQ(titles(mixed), (QStringList{"Delete"}));
    delete mixed;

    // Any section among the items means no menu. Two groups that are empty still offer Group and
    // Delete.
    EXPECT_EQ(IndexOutlineView::menuForItems(pane.get(), {projects(), app}), nullptr);
    GroupItem* emptyA = group(projects(), "A");
    GroupItem* emptyB = group(projects(), "B");
    QMenu* empties = IndexOutlineView::menuForItems(pane.get(), {emptyA, emptyB});
    EXPECT_EQ(titles(empties), (QStringList{"Group", "Delete"}));
    delete empties;
}

// Rows are tall enough for a bold line of their font and for their icon, so
// neither descenders nor icon edges are clipped.
TEST_F(IndexWindowTest, RowsFitTheirFontAndIcon) {
    auto pane = makePane();
    project(projects(), "Jupyter gadgets");
    deployment(deployments(), "Quayside");
    stack().saveContext();
    IndexOutlineView* view = pane->outlineView();
    view->resize(300, 400);
    view->show();
    view->expandAll();
    QFont bold = view->font();
    bold.setBold(true);
    // A row must be at least as tall as the larger of a bold line of the view's font and the icon
    // height.
    const int needed = std::max(QFontMetrics(bold).height(), view->iconSize().height());
    int rows = 0;
    // Walks every visible row, headers included, from the first row down with indexBelow.
    // expandAll makes every child visible.
    for (QModelIndex index = view->model()->index(0, 0); index.isValid(); index = view->indexBelow(index)) {
        SCOPED_TRACE(index.data().toString().toStdString());
        EXPECT_GE(view->visualRect(index).height(), needed);
        ++rows;
    }
    // There are at least two headers, one project and one deployment, so the loop cannot pass by
    // checking nothing.
    EXPECT_GE(rows, 4);
}

TEST_F(IndexWindowTest, GroupRenameUngroupAndDeleteThroughTheOutline) {
    auto pane = makePane();
    ProjectItem* loose = project(projects(), "Loose");
    GroupItem* sub = group(projects(), "Sub");
    ProjectItem* inner = project(sub, "Inner");
    project(sub, "Other");
    stack().saveContext();

    // The two items come from different parents: the section itself and Sub. The new group is
    // expected first in the section, holding them in the given order, and it is shown expanded.
    pane->groupWithOutlineItems({loose, inner});
    GroupItem* made = objectAs<GroupItem>(projects()->modelItems().front());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(storedChildren(made), (Names{"Loose", "Inner"}));
    EXPECT_TRUE(pane->isItemExpanded(made));
    EXPECT_EQ(shownChildren(*pane, made), (Names{"Loose", "Inner"}));

    // Renaming in place: only non-empty text, only groups.
    QModelIndex madeIndex = pane->outlineModel()->indexForItem(made);
    EXPECT_TRUE(pane->outlineModel()->flags(madeIndex) & Qt::ItemIsEditable);
    // An empty name is refused. Only group rows are editable; a project row is not.
    EXPECT_FALSE(pane->outlineModel()->setData(madeIndex, QString()));
    EXPECT_TRUE(pane->outlineModel()->setData(madeIndex, QStringLiteral("Backends")));
    EXPECT_FALSE(pane->outlineModel()->flags(pane->outlineModel()->indexForItem(inner)) & Qt::ItemIsEditable);

    // Sub now holds only Other, because Inner moved into the new group. Ungrouping therefore puts
    // Other into the section in Sub's place, after the renamed Backends.
    trigger(pane->menuForItem(sub), QStringLiteral("Ungroup"));
    EXPECT_EQ(storedChildren(projects()), (Names{"Backends", "Other"}));

    // Delete a group with its children while a search hides them.
    pane->searchField()->setText(QStringLiteral("nothing-matches"));
    pane->deleteWithOutlineItems({made});
    pane->searchField()->clear();
    EXPECT_EQ(shownChildren(*pane, projects()), (Names{"Other"}));

    // After reopening, the section holds only Other and the store holds a single project. This
    // shows that the group's two projects were deleted from the store, not just taken out of the
    // section.
    reopenStore();
    EXPECT_EQ(storedChildren(projects()), (Names{"Other"}));
    EXPECT_EQ(context().fetch<ProjectItem>().size(), 1u);
}

TEST_F(IndexWindowTest, DuplicateShowsTheCopyAfterTheOriginalAndOpensIt) {
    auto pane = makePane();
    GroupItem* box = group(deployments(), "Box");
    deployment(box, "First");
    DeploymentItem* web = deployment(box, "Web");
    deployment(box, "Last");
    // The original deployment is linked to a project, so the test can show that the copy does not
    // carry that link.
    web->addProject(project(projects(), "App"));
    stack().saveContext();
    pane->expandItem(box);

    trigger(pane->menuForItem(web), QStringLiteral("Duplicate"));
    // The copy takes the original's name plus " copy" and is placed right after it, both in the
    // rows and in the store, ahead of Last.
    EXPECT_EQ(shownChildren(*pane, box), (Names{"First", "Web", "Web copy", "Last"}));
    EXPECT_EQ(storedChildren(box), (Names{"First", "Web", "Web copy", "Last"}));
    auto* copy = objectAs<DeploymentItem>(box->modelItems()[2]);
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(copy->projects().empty());
    EXPECT_TRUE(context().hasChanges());  // not saved by the duplicate itself
    // Duplicating opens exactly one editor: a deployment editor titled with the copy's name.
    std::vector<ProjectEditorWindowController*> editors = pane->trackedWindowControllers();
    ASSERT_EQ(editors.size(), 1u);
    EXPECT_TRUE(qobject_cast<DeploymentEditorWindowController*>(editors[0]));
    EXPECT_EQ(editors[0]->title(), QStringLiteral("Web copy"));
}

TEST_F(IndexWindowTest, DropsMoveRowsAndRefuseBadTargets) {
    auto pane = makePane();
    std::vector<ProjectItem*> p;
    for (const char* name : {"P0", "P1", "P2", "P3", "P4", "P5"})
        p.push_back(project(projects(), name));
    GroupItem* outer = group(projects(), "Outer");
    GroupItem* inner = group(outer, "Inner");
    DeploymentItem* web = deployment(deployments(), "Web");
    stack().saveContext();
    pane->expandItem(inner);
    IndexOutlineModel* model = pane->outlineModel();
    auto index = [&](const ModelItem* item) { return model->indexForItem(item); };
    QMimeData data;
    // The payload is never read as items. The dragged items come from draggingBegan; the data only
    // carries the project drag format.
    data.setData(QString::fromLatin1(IndexOutlineModel::projectDragType), QByteArray("x"));

    // Down within its own group, to row 5: it lands at 4.
    pane->draggingBegan({p[1]});
    ASSERT_TRUE(model->canDropMimeData(&data, Qt::LinkAction, 5, 0, index(projects())));
    EXPECT_TRUE(model->dropMimeData(&data, Qt::LinkAction, 5, 0, index(projects())));
    pane->draggingEnded();
    EXPECT_EQ(storedChildren(projects()), (Names{"P0", "P2", "P3", "P4", "P1", "P5", "Outer"}));

    // Onto a group row: at its top.
    pane->draggingBegan({p[0]});
    // Row -1 with a group as parent means onto the group row, which puts the item at the top of
    // Inner's items.
    EXPECT_TRUE(model->dropMimeData(&data, Qt::LinkAction, -1, 0, index(inner)));
    pane->draggingEnded();
    EXPECT_EQ(storedChildren(inner), (Names{"P0"}));

    struct Row {
        const char* name;
        std::vector<ModelItem*> dragged;
        QModelIndex target;
        int row;
    };
    // Each row pairs a drag with a target the model must refuse. Both the check and the drop
    // itself must say no.
    const Row refused[] = {
        {"onto a project row", {p[2]}, index(p[3]), -1},
        {"a group into its own child", {outer}, index(inner), -1},
        {"a group into itself", {outer}, index(outer), 0},
        {"a project into the deployments", {p[2]}, index(deployments()), 0},
        {"a deployment into the projects", {web}, index(projects()), 0},
        {"between the sections", {p[2]}, QModelIndex(), 1},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        pane->draggingBegan(row.dragged);
        EXPECT_FALSE(model->canDropMimeData(&data, Qt::LinkAction, row.row, 0, row.target));
        EXPECT_FALSE(model->dropMimeData(&data, Qt::LinkAction, row.row, 0, row.target));
        pane->draggingEnded();
    }
    // The refused drops left every group and the deployment where they were.
    EXPECT_EQ(outer->group(), projects());
    EXPECT_EQ(inner->group(), outer);
    EXPECT_EQ(web->group(), deployments());
    reopenStore();
    // P0 no longer appears because it moved into Inner. The order made by the first drop survives
    // reopening the store.
    EXPECT_EQ(storedChildren(projects()), (Names{"P2", "P3", "P4", "P1", "P5", "Outer"}));
}

TEST_F(IndexWindowTest, DragDataNamesTheItemByKind) {
    auto pane = makePane();
    ProjectItem* app = project(projects(), "App");
    DeploymentItem* web = deployment(deployments(), "Web");
    GroupItem* box = group(projects(), "Box");
    stack().saveContext();
    IndexOutlineModel* model = pane->outlineModel();
    struct Row {
        const char* name;
        ModelItem* item;
        const char* type;
    };
    // Each kind of row carries its own single drag format, and the data is the item's object URI.
    const Row rows[] = {
        {"project", app, IndexOutlineModel::projectDragType},
        {"deployment", web, IndexOutlineModel::deploymentDragType},
        {"group", box, IndexOutlineModel::groupDragType},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::unique_ptr<QMimeData> data(model->mimeData({model->indexForItem(row.item)}));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->formats(), QStringList{QString::fromLatin1(row.type)});
        EXPECT_EQ(data->data(QString::fromLatin1(row.type)).toStdString(), row.item->objectID().uriRepresentation());
    }
    // A section row yields no drag data, even though dragTypeOf classes the section under the
    // group format.
    EXPECT_EQ(model->mimeData({model->indexForItem(projects())}), nullptr);
    EXPECT_EQ(IndexOutlineModel::dragTypeOf(projects()), QString::fromLatin1(IndexOutlineModel::groupDragType));
}

// Folder drops evaluate manifests with the stand-in swift, off the main thread.
class FolderDropTest : public IndexWindowTest {
protected:
    // Points the swift toolchain setting at a directory under the test folder. Then makes three
    // folders: one and three each hold a manifest, and empty holds none.
    void SetUp() override {
        IndexWindowTest::SetUp();
        ToolchainLocator::registerSettings();
        // The setting is kept in a pointer so TearDown can drop it before the base teardown runs.
        toolchain_ = std::make_unique<TestSupport::ScopedSetting>("swift.toolchain.directory", folder_.file("toolchain"));
        ::mkdir(folder_.file("toolchain").c_str(), 0755);
        for (const char* name : {"one", "empty", "three"})
            ::mkdir(folder_.file(name).c_str(), 0755);
        const char* manifest = "import PackageDescription\nlet package = Package(name: \"Dropped\")\n";
        TestSupport::writeFile(folder_.file("one/Package.swift"), manifest);
        TestSupport::writeFile(folder_.file("three/Package.swift"), manifest);
    }
    void TearDown() override {
        toolchain_.reset();
        IndexWindowTest::TearDown();
    }
    // The caller owns the returned data. The URLs are listed in the order one, empty, three.
    QMimeData* folders() {
        auto* data = new QMimeData();
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(folder_.file("one"))),
                       QUrl::fromLocalFile(QString::fromStdString(folder_.file("empty"))),
                       QUrl::fromLocalFile(QString::fromStdString(folder_.file("three")))});
        return data;
    }

    // Sets what a run of swift prints and records each run, so the tests can count the manifest
    // evaluations.
    TestSupport::TestHome home_;
    std::unique_ptr<TestSupport::ScopedSetting> toolchain_;
};

TEST_F(FolderDropTest, FoldersWithManifestsBecomeProjectsAtTheDropIndex) {
    // Every swift run prints this JSON, so each manifest folder becomes a project named Dropped.
    home_.setStandinAnswer("swift", "{\"name\":\"Dropped\"}\n");
    IndexListViewController::Services services;
    services.loadPackageName = OldProjectImport::defaultLoader();
    auto pane = makePane(services);
    project(projects(), "A");
    project(projects(), "B");
    project(projects(), "C");
    stack().saveContext();

    std::unique_ptr<QMimeData> data(folders());
    IndexOutlineModel* model = pane->outlineModel();
    QModelIndex section = model->indexForItem(projects());
    // Row 2 is between B and C. Only one and three have manifests, so swift runs twice, and the
    // two new projects are inserted in order at index 2, ahead of C.
    ASSERT_TRUE(model->canDropMimeData(data.get(), Qt::CopyAction, 2, 0, section));
    ASSERT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, 2, 0, section));
    // The evaluation runs off the main thread, so the test waits, with a generous limit, until the
    // pane says it has finished adopting the folders.
    ASSERT_TRUE(pollUntil([&] { return !pane->isAdoptingFolders(); }, std::chrono::seconds(60)));
    EXPECT_EQ(storedChildren(projects()), (Names{"A", "B", "Dropped", "Dropped", "C"}));
    EXPECT_EQ(home_.standinCalls("swift").size(), 2u);
    auto* first = objectAs<ProjectItem>(projects()->modelItems()[2]);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->projectLocation(), std::optional<std::string>(folder_.file("one")));
    // The adopted projects are saved, leaving no pending changes in the context.
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(FolderDropTest, AManifestThatFailsMakesNoProjectFromTheDrop) {
    // From here on swift fails with a parse error message, for every manifest.
    home_.setStandinAnswer("swift", "", "error: manifest parse error\n", 1);
    IndexListViewController::Services services;
    services.loadPackageName = OldProjectImport::defaultLoader();
    auto pane = makePane(services);
    std::unique_ptr<QMimeData> data(folders());
    IndexOutlineModel* model = pane->outlineModel();
    TestSupport::AlertRecorder alerts;
    // The drop itself is accepted; the failure only shows after the evaluation. One failing
    // manifest leaves no project from any folder of the drop.
    EXPECT_TRUE(model->dropMimeData(data.get(), Qt::CopyAction, -1, 0, model->indexForItem(projects())));
    ASSERT_TRUE(pollUntil([&] { return !pane->isAdoptingFolders(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(projects()->modelItems().empty());
    EXPECT_EQ(context().fetch<ProjectItem>().size(), 0u);
    // The window says why, once, in swift's own words.
    ASSERT_EQ(alerts.messages().size(), 1u);
    EXPECT_EQ(alerts.messages()[0], "The package in " + folder_.file("one") +
                                        " could not be read: error: manifest parse error. No project was "
                                        "made from the drop.");
}

TEST_F(IndexWindowTest, EditorsOpenOnceAndAskBeforeADirtyWindowCloses) {
    auto pane = makePane();
    ProjectItem* app = project(projects(), "App");
    stack().saveContext();

    // A second open for the same project returns the same window, and only one editor is tracked.
    ProjectEditorWindowController* window = pane->openWithProjectItem(app);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), QStringLiteral("App"));
    EXPECT_EQ(pane->openWithProjectItem(app), window);
    EXPECT_EQ(pane->trackedWindowControllers().size(), 1u);
    auto* editor = qobject_cast<DirtyLittleViewController*>(window->contentViewController());
    ASSERT_NE(editor, nullptr);

    struct Row {
        const char* name;
        int answer;
        bool closes;
    };
    // Each answer is paired with the button named in its row's text. Only Cancel leaves the window
    // open and tracked.
    const Row rows[] = {
        {"Cancel keeps the window open and tracked", 1001, false},
        {"Save closes after the save hook", 1000, true},
        {"Don't Save closes without saving", 1002, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QPointer<ProjectEditorWindowController> open = pane->openWithProjectItem(app);
        auto* pane2 = qobject_cast<DirtyLittleViewController*>(open->contentViewController());
        pane2->setIsDirty(true);
        // The responder checks that the question names the project, then answers for this row.
        Alert::setResponder([&](const AlertRequest& request) -> std::optional<int> {
            EXPECT_EQ(request.message, QStringLiteral("Do you want to save the changes to \"App\"?"));
            return row.answer;
        });
        open->close();
        // A closed window may be deleted or only hidden; the QPointer covers both. The short wait
        // lets the close run its course.
        pollUntil([&] { return !open || !open->isVisible(); }, std::chrono::milliseconds(500));
        EXPECT_EQ(open && open->isVisible(), !row.closes);
        EXPECT_EQ(pane->trackedWindowControllers().size(), row.closes ? 0u : 1u);
        // After Cancel the window stays open, and it is left clean again before the next row marks
        // it dirty.
        if (!row.closes)
            pane2->setIsDirty(false);
    }
    // Closed windows are opened anew.
    ProjectEditorWindowController* again = pane->openWithProjectItem(app);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(pane->trackedWindowControllers().size(), 1u);
}

// Return on the outline opens the selected rows as a double click (the
// control row) does: a project's editor, a deployment's editor, a group
// opened or closed; with two rows selected, both. A group being renamed
// keeps Return for ending the rename: the name is taken and nothing opens.
TEST_F(IndexWindowTest, ReturnOpensTheSelectedRowsAndEndsARenameOnly) {
    auto pane = makePane();
    ProjectItem* app = project(projects(), "App");
    GroupItem* box = group(projects(), "Box");
    project(box, "Inner");
    DeploymentItem* web = deployment(deployments(), "Web");
    stack().saveContext();
    pane->activateWindow();
    // Key events only reach the view once its window is active, so the test waits for that first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(pane.get()));
    IndexOutlineView* view = pane->outlineView();
    auto indexOf = [&](const ModelItem* item) { return pane->outlineModel()->indexForItem(item); };
    auto selectOnly = [&](std::vector<const ModelItem*> items) {
        view->selectionModel()->clearSelection();
        for (const ModelItem* item : items)
            view->selectionModel()->select(indexOf(item), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The current index is the first given item. The double click aims at its rectangle, and
        // NoUpdate leaves the selection as set.
        view->selectionModel()->setCurrentIndex(indexOf(items.front()), QItemSelectionModel::NoUpdate);
        // The editor windows that opened last had the keyboard.
        pane->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(pane.get()));
        view->setFocus();
    };
    auto closeEditors = [&] {
        // closeConfirmed closes each editor without asking. The poll waits until the pane stops
        // tracking them, so the next check starts from none open.
        for (ProjectEditorWindowController* editor : pane->trackedWindowControllers())
            editor->closeConfirmed();
        pollUntil([&] { return pane->trackedWindowControllers().empty(); });
    };
    auto openTitles = [&] {
        QStringList titles;
        for (ProjectEditorWindowController* editor : pane->trackedWindowControllers())
            titles << editor->title();
        // Sorted, so the check does not depend on the order in which the editors opened.
        titles.sort();
        return titles;
    };

    struct Row {
        const char* name;
        int key;  // 0: a double click on the first row instead
        Qt::KeyboardModifiers modifiers;
    };
    const Row rows[] = {
        {"a double click (the control)", 0, {}},
        {"Return", Qt::Key_Return, {}},
        {"Enter on the keypad", Qt::Key_Enter, Qt::KeypadModifier},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto press = [&] {
            if (row.key == 0) {
                // As the window system sends it: press, release, press,
                // double click, release.
                const QPoint at = view->visualRect(view->selectionModel()->currentIndex()).center();
                QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
                QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
                // QTest has no event that arrives as the window system's double click does, so
                // this event is built and sent by hand, between the second press and the release.
                QMouseEvent twice(QEvent::MouseButtonDblClick, at, view->viewport()->mapToGlobal(at), Qt::LeftButton,
                                  Qt::LeftButton, Qt::NoModifier);
                QApplication::sendEvent(view->viewport(), &twice);
                QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
            } else
                QTest::keyClick(view, static_cast<Qt::Key>(row.key), row.modifiers);
        };
        selectOnly({app});
        press();
        EXPECT_EQ(openTitles(), QStringList{"App"});
        closeEditors();

        selectOnly({web});
        press();
        EXPECT_EQ(openTitles(), QStringList{"Web"});
        for (ProjectEditorWindowController* editor : pane->trackedWindowControllers())
            EXPECT_TRUE(qobject_cast<DeploymentEditorWindowController*>(editor));
        closeEditors();

        // The press must flip the group's current state, whichever it was, and must open no
        // editor.
        const bool expanded = pane->isItemExpanded(box);
        selectOnly({box});
        press();
        EXPECT_NE(pane->isItemExpanded(box), expanded) << "the group neither opened nor closed";
        EXPECT_TRUE(pane->trackedWindowControllers().empty());

        // A double click hits a single row, so only the keys are checked with two rows selected.
        if (row.key != 0) {
            selectOnly({app, web});
            press();
            EXPECT_EQ(openTitles(), (QStringList{"App", "Web"}));
            closeEditors();
        }
    }

    // Renaming the group: Return ends the rename, and only that.
    const bool expanded = pane->isItemExpanded(box);
    selectOnly({box});
    // Starts the rename in place. The focused widget must then be a line edit inside the view.
    view->edit(indexOf(box));
    QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_TRUE(editor && view->isAncestorOf(editor)) << "the rename has no field";
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Backends"));
    QTest::keyClick(editor, Qt::Key_Return);
    // The rename ends when its field goes away or is hidden. After that the name is taken and the
    // group's expansion is unchanged.
    ASSERT_TRUE(pollUntil([&] { return !editor || !editor->isVisible(); })) << "the rename did not end";
    EXPECT_EQ(box->groupName(), std::optional<std::string>("Backends"));
    EXPECT_EQ(pane->isItemExpanded(box), expanded) << "Return also opened or closed the group";
    EXPECT_TRUE(pane->trackedWindowControllers().empty());
}

TEST_F(IndexWindowTest, DeletingAProjectClosesItsEditorAndRemovesAnUnsharedImage) {
    auto pane = makePane();
    // "My App" and "my app" differ only in case. Deleting the first must therefore keep the image
    // they share, while Single's image goes.
    ProjectItem* shared = project(projects(), "My App", "/a");
    project(projects(), "my app", "/b");
    ProjectItem* single = project(projects(), "Single", "/c");
    stack().saveContext();
    QPointer<ProjectEditorWindowController> editor = pane->openWithProjectItem(single);
    ASSERT_TRUE(editor);

    pane->deleteWithOutlineItems({shared, single});
    // Deleting Single closes its open editor, so the QPointer becomes null.
    EXPECT_TRUE(pollUntil([&] { return !editor; }));
    EXPECT_TRUE(pollUntil([&] {
        std::lock_guard<std::mutex> guard(removed_->mutex);
        return !removed_->images.empty();
    }));
    std::lock_guard<std::mutex> guard(removed_->mutex);
    // Only the image tied to Single is removed, and only "my app" stays in the section.
    EXPECT_EQ(removed_->images, (std::vector<std::string>{"tarveloassistant/single"}));
    EXPECT_EQ(storedChildren(projects()), (Names{"my app"}));
}

TEST_F(IndexWindowTest, OneTimeImportRunsOffTheMainThreadOnce) {
    TestSupport::TemporaryFolder old("old-projects");
    TestSupport::writeFile(old.file("z.json"), R"({"projectLocation":"/p/zeta","extraData":{"xcodeIntegrate":true}})");
    TestSupport::writeFile(old.file("a.json"), R"({"projectLocation":"/p/alpha"})");
    // This file is not valid JSON; it must be reported and skipped without stopping the others.
    TestSupport::writeFile(old.file("bad.json"), "{not json");
    // Atomic, because the loader runs on another thread while the test reads the count.
    std::atomic<int> loads{0};
    IndexListViewController::Services services;
    services.oldProjectsFolder = old.path();
    // Returns "Zeta" for the zeta folder and "Alpha" for any other folder, and checks that every
    // call is off the main thread.
    services.loadPackageName = [&](const std::string& folder) -> std::optional<std::string> {
        ++loads;
        EXPECT_FALSE(MainQueue::isMainThread());
        return folder == "/p/zeta" ? std::string("Zeta") : std::string("Alpha");
    };
    TestSupport::AlertRecorder alerts;
    {
        auto pane = makePane(services);
        // Showing the pane starts the import. It runs once, and then sets the flag checked below.
        pane->viewWillAppear();
        ASSERT_TRUE(pollUntil([&] { return !pane->isImporting(); }));
        EXPECT_EQ(shownChildren(*pane, projects()), (Names{"Alpha", "Zeta"}));
        EXPECT_TRUE(UserDefaults::boolForKey(OldProjectImport::flagKey));
        // The damaged file is said once, in words.
        ASSERT_TRUE(pollUntil([&] { return !alerts.messages().empty(); }));
        EXPECT_EQ(alerts.messages()[0],
                  "Some projects of the earlier version were not imported:\n" + old.file("bad.json") +
                      ": The text read is not valid JSON: it is empty, cut short or damaged.");
    }
    // Two loads, one for each readable file. bad.json never reaches the loader.
    EXPECT_EQ(loads.load(), 2);
    // The flag is set now, so a second pane starts no import. The loader count and the alert count
    // stay the same, and the projects imported earlier are still there.
    auto pane = makePane(services);
    pane->viewWillAppear();
    EXPECT_FALSE(pane->isImporting());
    EXPECT_EQ(loads.load(), 2);
    EXPECT_EQ(storedChildren(projects()), (Names{"Alpha", "Zeta"}));
    EXPECT_EQ(alerts.messages().size(), 1u);
}

TEST_F(IndexWindowTest, EachNewProjectSendsOneUsageReportAndTaskRecordsNone) {
    std::mutex lock;
    std::vector<std::string> sent;
    // Records every usage report the app would send. The lock guards the list because reports may
    // come from another thread.
    AnalyticsAPI::setSender([&](const std::string& address) {
        std::lock_guard<std::mutex> guard(lock);
        sent.push_back(address);
    });
    TestSupport::ScopedSetting statistics("statistics.base.address", "http://127.0.0.1:9");
    auto pane = makePane();
    project(projects(), "One");
    project(projects(), "Two");
    stack().saveContext();
    // Two projects saved at once give two reports. Each carries the count after the save, so both
    // show two projects.
    ASSERT_TRUE(pollUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return sent.size() == 2;
    }));
    // Saving a task group must send nothing. The wait below gives any report time to arrive before
    // the list is checked.
    TaskGroup* task = TaskGroup::create(context());
    task->setName(std::string("Build"));
    stack().saveContext();
    pollUntil([] { return false; }, std::chrono::milliseconds(200));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(sent, (std::vector<std::string>(2, "http://127.0.0.1:9/v2/project/add?pcount=2")));
}

TEST_F(IndexWindowTest, WelcomePanelSetsTheWindowSize) {
    // Another key in the stored dictionary survives the toggles.
    TarveloLib::JSONObject stored;
    // An unrelated key stored beforehand, to show that the window settings are merged into the
    // stored dictionary rather than replacing it.
    stored.set("other", TarveloLib::JSONValue("kept"));
    UserDefaults::setValue("index.window.settings", TarveloLib::JSONValue(stored));

    IndexListViewController::Services services;
    services.oldProjectsFolder = folder_.file("none");
    services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // Built as the application builds it: the list and the welcome panel inside one content view,
    // which is the window's central widget.
    auto* index = new IndexListViewController(nullptr, &stack(), services);
    auto* welcome = new WelcomeViewController(nullptr, &stack());
    PersistentWindowController window;
    auto* content = new IndexViewController(index, welcome, &window);
    window.setCentralWidget(content);
    GroupItem* web = group(SectionItem::projectsSection(context()), "Web");
    web->setModelIcon(std::string("folder"));
    project(web, "Tarvelo Web", folder_.path())->setModelIcon(std::string("vapor-project-icon-colour"));
    project(SectionItem::projectsSection(context()), "Moved Away", folder_.file("gone"))
        ->setModelIcon(std::string("tarvelo-project-icon-colour"));
    deployment(SectionItem::deploymentsSection(context()), "Production")
        ->setModelIcon(std::string("amazon-project-icon-colour"));
    // Two names that differ only at their end stay apart in the sidebar.
    for (const char* name : {"New Amazon Web Services: EC2", "New Amazon Web Services: CloudFormation"})
        deployment(SectionItem::deploymentsSection(context()), name)
            ->setModelIcon(std::string("amazon-project-icon-colour"));
    stack().saveContext();
    window.show();
    ASSERT_TRUE(pollUntil([&] { return window.isVisible(); }));
    index->expandItem(web);

    EXPECT_FALSE(content->welcomeHidden());
    // With the panel shown, the window opens at 1105 by 652, and that is also its least size.
    EXPECT_EQ(window.size(), QSize(1105, 652));
    EXPECT_FALSE(index->expandToggleButton()->isChecked());
    pollUntil([] { return false; }, std::chrono::milliseconds(200));  // let the layouts settle
    ShellUiTest::screenshot(&window, QStringLiteral("index-window"));
    // It opens at the panel's size and may be made larger: the list takes
    // the width (long names whole), the panel keeps its own.
    EXPECT_EQ(window.minimumSize(), QSize(1105, 652));
    EXPECT_GT(window.maximumSize().width(), 1105);
    EXPECT_GT(window.maximumSize().height(), 652);
    const int listWidth = content->indexContainerView()->width();
    window.resize(1260, 760);
    ASSERT_TRUE(pollUntil([&] { return window.size() == QSize(1260, 760); }));
    pollUntil([] { return false; }, std::chrono::milliseconds(100));
    // Going from 1105 to 1260 adds 155 in width. All of it goes to the list, while the panel keeps
    // 880.
    EXPECT_EQ(content->indexContainerView()->width(), listWidth + 155);
    EXPECT_EQ(content->welcomeContainerView()->width(), 880);
    ShellUiTest::screenshot(&window, QStringLiteral("index-window-larger"));

    index->expandToggleButton()->click();
    EXPECT_TRUE(content->welcomeHidden());
    EXPECT_TRUE(content->welcomeContainerView()->isHidden());
    EXPECT_NE(window.minimumSize(), window.maximumSize());
    // Hiding the panel shrinks the window to the list's width. The least and largest sizes now
    // differ, so the user can resize it, as the narrow 300 shows.
    EXPECT_EQ(window.width(), 225);
    window.resize(300, 500);
    pollUntil([&] { return window.width() == 300; }, std::chrono::milliseconds(500));
    EXPECT_EQ(window.width(), 300) << window.minimumWidth() << " " << window.minimumSizeHint().width();
    ShellUiTest::screenshot(&window, QStringLiteral("index-window-narrow"));

    // Showing the panel again restores 1105 by 652. Hiding it once more brings back the width of
    // 300 the user set, while the height stays at the 652 the panel gave.
    content->newDocument();
    EXPECT_FALSE(content->welcomeHidden());
    EXPECT_EQ(window.size(), QSize(1105, 652));
    content->toggleWelcomeView();
    EXPECT_EQ(window.width(), 300);
    EXPECT_EQ(window.height(), 652);

    // The unrelated key set at the start is still in the stored dictionary after all the toggles.
    TarveloLib::JSONObject after = UserDefaults::dictionaryForKey("index.window.settings");
    ASSERT_NE(after.find("other"), nullptr);
    EXPECT_EQ(*after.find("other")->asString(), "kept");
}

// The size the user gave the index window is kept for the next start, for
// the panel's state it was given in, within the screen and the window's
// least size.
TEST_F(IndexWindowTest, TheWindowSizeIsKeptAcrossStarts) {
    // One start: the index window as the application makes it.
    auto start = [&](std::unique_ptr<PersistentWindowController>& window) {
        IndexListViewController::Services services;
        services.oldProjectsFolder = folder_.file("none");
        services.loadPackageName = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
        window = std::make_unique<PersistentWindowController>();
        auto* content = new IndexViewController(new IndexListViewController(nullptr, &stack(), services),
                                                new WelcomeViewController(nullptr, &stack()), window.get());
        window->setCentralWidget(content);
        window->resize(1105, 652);
        window->show();
        EXPECT_TRUE(pollUntil([&] { return window->isVisible(); }));
        return content;
    };
    // Stores the panel's state as the only key, which also drops any size stored earlier under
    // this key.
    auto storeSettings = [](bool hidden) {
        TarveloLib::JSONObject settings;
        settings.set("welcomeHidden", TarveloLib::JSONValue(hidden));
        UserDefaults::setValue("index.window.settings", TarveloLib::JSONValue(settings));
    };
    struct Row {
        const char* name;
        bool hidden;      // the panel's state at both starts
        QSize resizedTo;  // by the user in the first start
        QSize expected;   // at the second start
    };
    const std::vector<Row> rows = {
        {"panel shown, made larger", false, QSize(1200, 700), QSize(1200, 700)},
        {"panel hidden, narrow", true, QSize(320, 500), QSize(320, 500)},
        {"larger than the screen's free area", false, QSize(1600, 1000), QSize(1272, 760)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        storeSettings(row.hidden);
        std::unique_ptr<PersistentWindowController> first;
        start(first);
        first->resize(row.resizedTo);
        ASSERT_TRUE(pollUntil([&] { return first->size() == row.resizedTo; }));
        // Destroying the window ends the first start, and the size it had must be stored by then.
        first.reset();  // the end of the run

        std::unique_ptr<PersistentWindowController> second;
        IndexViewController* content = start(second);
        EXPECT_EQ(content->welcomeHidden(), row.hidden);
        EXPECT_EQ(second->size(), row.expected);
        if (row.hidden)
            ShellUiTest::screenshot(second.get(), QStringLiteral("index-window-kept-narrow"));
        else if (row.expected == QSize(1200, 700))
            ShellUiTest::screenshot(second.get(), QStringLiteral("index-window-kept-larger"));
    }

    // A size kept with the panel hidden does not apply once it is shown: the
    // window opens at the panel's size.
    TarveloLib::JSONObject keptHidden;
    keptHidden.set("width", TarveloLib::JSONValue(static_cast<int64_t>(400)));
    keptHidden.set("height", TarveloLib::JSONValue(static_cast<int64_t>(500)));
    keptHidden.set("welcomeHidden", TarveloLib::JSONValue(true));
    UserDefaults::setValue(IndexViewController::windowSizeKey, TarveloLib::JSONValue(keptHidden));
    storeSettings(false);
    std::unique_ptr<PersistentWindowController> window;
    start(window);
    EXPECT_EQ(window->size(), QSize(1105, 652));
    window.reset();
    // A damaged entry is ignored.
    UserDefaults::setValue(IndexViewController::windowSizeKey, TarveloLib::JSONValue("damaged"));
    start(window);
    EXPECT_EQ(window->size(), QSize(1105, 652));
}

} // namespace
