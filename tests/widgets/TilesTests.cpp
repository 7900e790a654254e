#include "WidgetsTestSupport.h"

#include "widgets/DoubleClickingView.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

using namespace Tarvelo;
using WidgetsTest::pollUntil;

namespace {

// Sends one click as the window system does, at a given time: a press (and,
// for the second click of a series, the double-click event Qt adds with the
// same time stamp), then a release.
void click(QWidget* view, ulong time, bool withDoubleClickEvent = false) {
    QPointF at(20, 20);
    QPointF global = view->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    press.setTimestamp(time);
    QApplication::sendEvent(view, &press);
    if (withDoubleClickEvent) {
        QMouseEvent twice(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        twice.setTimestamp(time);
        QApplication::sendEvent(view, &twice);
    }
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    release.setTimestamp(time + 20);
    QApplication::sendEvent(view, &release);
}

TEST(DoubleClickingView, CallbackRunsOnEveryClickAfterTheFirst) {
    DoubleClickingView view;
    view.resize(100, 100);
    view.show();
    int calls = 0;
    view.setCallback([&] { ++calls; });

    click(&view, 10000);
    EXPECT_EQ(calls, 0) << "a single click runs nothing";
    EXPECT_EQ(view.lastClickCount(), 1);

    click(&view, 20000);  // long after: a new single click
    EXPECT_EQ(calls, 0);

    click(&view, 20150, true);
    EXPECT_EQ(calls, 1) << "a double click runs the callback once";
    EXPECT_EQ(view.lastClickCount(), 2);

    click(&view, 20300);
    EXPECT_EQ(calls, 2) << "the third click of a triple click runs it again";
    EXPECT_EQ(view.lastClickCount(), 3);

    click(&view, 40000);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(view.lastClickCount(), 1);

    // As the test library sends it: the double-click event on its own.
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(50, 50), 2000);
    EXPECT_EQ(calls, 3);
}

TEST(DoubleClickingView, EmptyCallbackIgnoresDoubleClicks) {
    DoubleClickingView view;
    view.resize(50, 50);
    view.show();
    EXPECT_FALSE(view.callback());
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10), 2000);
    EXPECT_EQ(view.lastClickCount(), 2);
}

TEST(DoubleClickingView, CallbackHoldingItsOwnerWeaklyDoesNothingOnceTheOwnerIsGone) {
    DoubleClickingView view;
    view.resize(50, 50);
    view.show();
    auto owner = std::make_unique<QObject>();
    int ran = 0;
    QPointer<QObject> weak(owner.get());
    view.setCallback([weak, &ran] {
        if (weak)
            ++ran;
    });
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10), 2000);
    owner.reset();
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(10, 10), 2000);
    EXPECT_EQ(ran, 1);
}

TEST(Tiles, ClassesIdentifiersAndParts) {
    ProjectTemplateCollectionItem project;
    DeploymentTemplateCollectionItem deployment;
    DeploymentTemplateCollectionItem linked(nullptr, "ProjectDeploymentCollectionItem");
    ServerTemplateCollectionItem server;
    EXPECT_EQ(project.identifier(), "ProjectTemplateCollectionItem");
    EXPECT_EQ(deployment.identifier(), "DeploymentTemplateCollectionItem");
    EXPECT_EQ(linked.identifier(), "ProjectDeploymentCollectionItem");
    EXPECT_EQ(server.identifier(), "ServerTemplateCollectionItem");
    for (TemplateCollectionItem* tile : {static_cast<TemplateCollectionItem*>(&project),
                                         static_cast<TemplateCollectionItem*>(&deployment),
                                         static_cast<TemplateCollectionItem*>(&server)}) {
        SCOPED_TRACE(tile->identifier().toStdString());
        EXPECT_TRUE(qobject_cast<DoubleClickingView*>(tile->view())) << "the root view reports double clicks";
        EXPECT_EQ(tile->titleText(), tile->textField());
        EXPECT_NE(tile->imageView(), nullptr);
    }
    deployment.setImageNamed("AWS");
    EXPECT_FALSE(deployment.imageView()->pixmap().isNull());
    deployment.setImageNamed("no-such-image");
    EXPECT_TRUE(deployment.imageView()->pixmap().isNull());
}

TEST(Tiles, PressSelectsOneTileAndDoubleClickRunsItsCallback) {
    TileCollectionView collection;
    collection.resize(500, 400);
    int section = collection.addSection("Server-side");
    std::vector<int> opened;
    for (int i = 0; i < 3; ++i) {
        auto* tile = new ProjectTemplateCollectionItem;
        tile->textField()->setText(QStringLiteral("Template %1").arg(i));
        tile->clickingView()->setCallback([&opened, i] { opened.push_back(i); });
        collection.addItem(section, tile);
    }
    collection.show();
    ASSERT_TRUE(pollUntil([&] { return collection.item(section, 2)->isVisible(); }));
    EXPECT_EQ(collection.numberOfSections(), 1);
    EXPECT_EQ(collection.numberOfItems(section), 3);

    auto* second = collection.item(section, 1);
    QTest::mouseClick(second->view(), Qt::LeftButton, {}, QPoint(30, 30), 2000);
    EXPECT_EQ(collection.selectedItem(), second);
    EXPECT_TRUE(second->isSelected());
    EXPECT_TRUE(opened.empty());

    auto* third = collection.item(section, 2);
    QTest::mouseDClick(third->view(), Qt::LeftButton, {}, QPoint(30, 30), 2000);
    EXPECT_EQ(collection.selectedItem(), third);
    EXPECT_FALSE(second->isSelected());
    EXPECT_EQ(opened, std::vector<int>({2}));

    EXPECT_EQ(third->y(), second->y()) << "tiles flow in rows";
}

} // namespace
