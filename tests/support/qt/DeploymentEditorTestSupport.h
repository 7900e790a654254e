// Helpers of the tests that open deployment editor windows on the shared
// store: the index sections the editor files deployments under, and closing
// every editor window a test left open.
//
// Header only: the programs that include it link the store and the widgets
// already (the deployment editor's libraries), so the Qt test support layer
// does not depend on them.
#pragma once

#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "widgets/ProjectEditorWindowController.h"

#include <QApplication>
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

// Closes every open editor window without asking about unsaved changes.
inline void closeEditorWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<ProjectEditorWindowController*>(widget))
            frame->closeConfirmed();
}

} // namespace Tarvelo::TestSupport
