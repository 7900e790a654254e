// Helpers of the tests that open deployment editor windows on the shared
// store: the index sections the editor files deployments under, opening a
// deployment's editor window as the index outline does, and closing every
// editor window a test left open.
//
// Header only: the programs that include it link the deployment editor
// (and with it the store and the widgets) and tarvelo_qt_test_support
// already, so the Qt test support layer does not depend on them.
#pragma once

#include "deploy/ui/DeploymentEditorViewController.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/qt/QtTestSupport.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"
#include "widgets/WindowPlacement.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSize>
#include <QWidget>

#include <string>

namespace Tarvelo::TestSupport {

// Makes the "Deployments" and "Projects" sections of the shared store (and
// saves) when it has no deployments section yet.
inline void ensureDeploymentSections() {
    ManagedObjectContext& context = CoreDataStack::shared().context();
    if (SectionItem::deploymentsSection(context) != nullptr)
        return;
    SectionItem::create(context)->setGroupName(std::string("Deployments"));
    SectionItem::create(context)->setGroupName(std::string("Projects"));
    CoreDataStack::shared().saveContext();
}

// A deployment's editor window and the editor view controller inside it.
struct OpenedDeploymentEditor {
    ProjectEditorWindowController* window = nullptr;
    DeploymentEditorViewController* editor = nullptr;
};

// Opens the deployment's editor window as the index outline does (deleted
// when closed), at `size` unless that is empty (then at its opening size,
// fitted to the screen), shows it and waits until it
// is visible. The test's own waits (a pane's first listing) follow.
inline OpenedDeploymentEditor openDeploymentEditor(DeploymentItem* deployment, QSize size = QSize()) {
    OpenedDeploymentEditor opened;
    opened.window = Storyboard::instantiate<ProjectEditorWindowController>("DeploymentEditor");
    EXPECT_NE(opened.window, nullptr) << "the DeploymentEditor storyboard is registered";
    if (opened.window == nullptr)
        return opened;
    opened.window->setAttribute(Qt::WA_DeleteOnClose);
    opened.editor = qobject_cast<DeploymentEditorViewController*>(opened.window->contentViewController());
    EXPECT_NE(opened.editor, nullptr) << "the window holds the deployment editor";
    if (opened.editor == nullptr)
        return opened;
    opened.editor->setEditedItem(deployment);
    if (!size.isEmpty())
        opened.window->resize(size);
    else
        fitWindowToScreen(opened.window);
    opened.window->show();
    pollUntil([&] { return opened.window->isVisible(); });
    return opened;
}

// Closes every open editor window without asking about unsaved changes.
inline void closeEditorWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<ProjectEditorWindowController*>(widget))
            frame->closeConfirmed();
}

// No editor window is left among the top-level widgets (a closed one goes
// once the event loop has deleted it).
inline bool editorWindowsGone() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<ProjectEditorWindowController*>(widget))
            return false;
    return true;
}

} // namespace Tarvelo::TestSupport
