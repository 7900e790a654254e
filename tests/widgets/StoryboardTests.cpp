/*
 * Tests for the Storyboard registry, which maps a name to a factory that builds a widget under a
 * given parent. instantiate<T> runs the factory and returns the widget as T, or nullptr after
 * deleting it when it is some other class. Scenes are kept per name and per scene id, apart from
 * the name's initial widget. registerFactory replaces an earlier factory of the same name, while
 * registerDefault keeps the first. Unregistering a name also drops its scenes.
 */
#include "widgets/DirtyLittleViewController.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include <QLabel>
#include <QPointer>

#include <gtest/gtest.h>

#include <memory>

using namespace Tarvelo;

namespace {

class StoryboardTest : public ::testing::Test {
protected:
    // The registry is reached through static calls and outlives each test, so every name these
    // tests register is removed here. Otherwise a factory would leak into later tests.
    void TearDown() override {
        for (const char* name : {"Test.Pane", "Test.Other", "Test.Set", "Test.Default"})
            Storyboard::unregister(name);
    }
};

TEST_F(StoryboardTest, InstantiatesByNameAndReplacesOnSecondRegistration) {
    Storyboard::registerFactory("Test.Pane", [](QWidget* parent) -> QWidget* { return new QLabel("first", parent); });
    // No parent is passed, so the test owns the widget through unique_ptr.
    std::unique_ptr<QLabel> first(Storyboard::instantiate<QLabel>("Test.Pane"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text(), "first");

    Storyboard::registerFactory("Test.Pane", [](QWidget* parent) -> QWidget* { return new QLabel("second", parent); });
    std::unique_ptr<QLabel> second(Storyboard::instantiate<QLabel>("Test.Pane"));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->text(), "second");
    // Different addresses show that instantiate builds a new widget on each call and keeps no
    // cache.
    EXPECT_NE(first.get(), second.get()) << "every call makes a new widget";
}

TEST_F(StoryboardTest, PassesTheParentAndAnswersNoneForUnknownNames) {
    Storyboard::registerFactory("Test.Pane", [](QWidget* parent) -> QWidget* { return new QLabel(parent); });
    QWidget parent;
    // The child belongs to parent, which deletes it at the end of scope; that is why a raw pointer
    // is enough here.
    QWidget* child = Storyboard::instantiateInitial("Test.Pane", &parent);
    ASSERT_TRUE(child);
    EXPECT_EQ(child->parentWidget(), &parent);
    EXPECT_EQ(Storyboard::instantiateInitial("Test.Missing"), nullptr);
    EXPECT_FALSE(Storyboard::has("Test.Missing"));
}

TEST_F(StoryboardTest, WrongClassIsDeletedAndAnswersNone) {
    QPointer<QWidget> made;
    // The QPointer is cleared when the QLabel is destroyed. That lets the test see that
    // instantiate deleted the widget of the wrong class.
    Storyboard::registerFactory("Test.Pane", [&made](QWidget* parent) -> QWidget* {
        made = new QLabel(parent);
        return made;
    });
    // A QLabel is not a ProjectEditorWindowController, so the type check fails and nullptr is
    // returned.
    EXPECT_EQ(Storyboard::instantiate<ProjectEditorWindowController>("Test.Pane"), nullptr);
    EXPECT_TRUE(made.isNull()) << "the widget of the wrong class must not leak";
}

TEST_F(StoryboardTest, ScenesAreSeparateFromTheInitialWindowAndGoWithTheirName) {
    Storyboard::registerFactory("Test.Set", [](QWidget* parent) -> QWidget* { return new QLabel("initial", parent); });
    Storyboard::registerScene("Test.Set", "password.tips",
                              [](QWidget* parent) -> QWidget* { return new QLabel("tips", parent); });
    // A second name, to show that unregistering Test.Set leaves other names in place.
    Storyboard::registerFactory("Test.Other", [](QWidget* parent) -> QWidget* { return new QLabel(parent); });
    std::unique_ptr<QWidget> scene(Storyboard::instantiateScene("Test.Set", "password.tips"));
    ASSERT_TRUE(scene);
    // The static_cast holds because this scene's factory builds a QLabel.
    EXPECT_EQ(static_cast<QLabel*>(scene.get())->text(), "tips");
    EXPECT_EQ(Storyboard::instantiateScene("Test.Set", "missing"), nullptr);

    // One call removes both the initial factory and every scene of that name.
    Storyboard::unregister("Test.Set");
    EXPECT_FALSE(Storyboard::has("Test.Set"));
    EXPECT_FALSE(Storyboard::hasScene("Test.Set", "password.tips"));
    EXPECT_TRUE(Storyboard::has("Test.Other")) << "unregistering one name leaves the others";
}

TEST_F(StoryboardTest, DefaultRegistrationNeverReplaces) {
    EXPECT_TRUE(Storyboard::registerDefault("Test.Default", [](QWidget* p) -> QWidget* { return new QLabel("a", p); }));
    // The second default returns false and keeps the first factory, so the widget built below
    // still reads "a".
    EXPECT_FALSE(Storyboard::registerDefault("Test.Default", [](QWidget* p) -> QWidget* { return new QLabel("b", p); }));
    std::unique_ptr<QLabel> made(Storyboard::instantiate<QLabel>("Test.Default"));
    ASSERT_TRUE(made);
    EXPECT_EQ(made->text(), "a");
}

TEST_F(StoryboardTest, SharedEditorFramesAreRegisteredWithTheirWindowClasses) {
    registerSharedStoryboards();
    registerSharedStoryboards();  // a second call changes nothing
    std::unique_ptr<ProjectEditorWindowController> project(
        Storyboard::instantiate<ProjectEditorWindowController>("ProjectEditor"));
    ASSERT_TRUE(project);
    // A null cast shows that "ProjectEditor" builds a plain project window, not the deployment
    // class.
    EXPECT_EQ(qobject_cast<DeploymentEditorWindowController*>(project.get()), nullptr);
    EXPECT_TRUE(qobject_cast<DirtyLittleViewController*>(project->contentViewController()));

    std::unique_ptr<DeploymentEditorWindowController> deployment(
        Storyboard::instantiate<DeploymentEditorWindowController>("DeploymentEditor"));
    ASSERT_TRUE(deployment);
    EXPECT_TRUE(qobject_cast<DirtyLittleViewController*>(deployment->contentViewController()));

    // Both shared names must appear among the registered ones.
    auto names = Storyboard::registeredNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "ProjectEditor"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "DeploymentEditor"), names.end());
}

} // namespace
