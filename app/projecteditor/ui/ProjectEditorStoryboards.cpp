/*
 * Registers the project editor's window factories by name, and hands the shipped dependency files
 * to the catalogue as a fixed snapshot. The "ProjectEditor" factory builds the window, puts the
 * editor in it and takes the editor's menu and toolbar. The catalogue's warm-up is then queued on
 * the global queue, after the snapshot source is set.
 */
#include "projecteditor/ui/ProjectEditorStoryboards.h"

#include "platform/GlobalQueue.h"
#include "projecteditor/DependencyCatalogue.h"
#include "projecteditor/ui/ProjectEditorViewController.h"
#include "projecteditor/ui/ProjectTemplateController.h"
#include "widgets/ProjectEditorWindowController.h"
#include "widgets/Storyboard.h"

#include <QDir>
#include <QFile>

namespace Tarvelo {

// Lists the JSON files in the ":/dependencies" Qt resource folder, sorted by name. A file that
// cannot be opened is skipped without a word, and the others are read whole as text.
std::vector<std::pair<std::string, std::string>> shippedDependencyFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    QDir folder(QStringLiteral(":/dependencies"));
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            files.emplace_back(name.toStdString(), file.readAll().toStdString());
    }
    return files;
}

void registerProjectEditorStoryboards() {
    // The editor is parented to the window, and the window gets the editor's own menu and toolbar.
    Storyboard::registerFactory("ProjectEditor", [](QWidget* parent) {
        auto* window = new ProjectEditorWindowController(parent);
        auto* editor = new ProjectEditorViewController(window);
        window->setContentViewController(editor);
        window->setMenu(editor->editorMenu());
        window->addToolBar(editor->toolBar());
        return window;
    });
    Storyboard::registerFactory("templateProjectDetails",
                                [](QWidget* parent) { return new ProjectTemplateController(parent); });
    // Files are read on the main thread; the warm-up writes them from its own.
    auto files = std::make_shared<std::vector<std::pair<std::string, std::string>>>(shippedDependencyFiles());
    DependencyCatalogue::setShippedSource([files] { return *files; });
    // The warm-up is queued only after the shipped source is set, so it can read the shipped
    // files.
    GlobalQueue::async([] { DependencyCatalogue::initiallizeInitialDeps(); });
}

} // namespace Tarvelo
