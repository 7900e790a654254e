// The welcome panel: where new projects and deployments begin. Three tile
// collections, each with a search field: the project templates of the
// catalogue it is handed, by section (narrowed by the words of its field),
// the deployment types, and the deployment servers (one tile, "Ubuntu
// Server").
//
// A double click on a template tile opens the new project dialog
// ("templateProjectDetails") with that template; one on a deployment tile
// makes a deployment "New <title>" at the top of "Deployments" and opens its
// editor; so does one on the "Ubuntu Server" tile, for an Ubuntu
// deployment.
//
// Main thread only.
#pragma once

#include "shell/ui/StoreIncludes.h"

#include "shell/IndexTree.h"
#include "shell/TemplateCatalogue.h"
#include "store/CoreDataStack.h"

#include <QLineEdit>
#include <QWidget>

#include <memory>
#include <optional>

namespace Tarvelo {

class TileCollectionView;

class WelcomeViewController : public QWidget {
    Q_OBJECT
public:
    // Without a catalogue the panel offers no templates.
    explicit WelcomeViewController(QWidget* parent = nullptr, CoreDataStack* stack = nullptr,
                                   std::shared_ptr<const TemplateCatalogue> templates = nullptr);

    TileCollectionView* createProjectCollectionView() const { return projectTiles_; }
    TileCollectionView* createDeploymentCollectionView() const { return deploymentTiles_; }
    TileCollectionView* deployServerCollectionView() const { return serverTiles_; }
    QLineEdit* createProjectFilterField() const { return projectField_; }
    QLineEdit* createDeploymentFilterField() const { return deploymentField_; }
    QLineEdit* deployServerFilterField() const { return serverField_; }

    const FilterWords& createProjectFilter() const { return projectFilter_; }
    const FilterWords& createDeploymentFilter() const { return deploymentFilter_; }
    const FilterWords& deployServerFilter() const { return serverFilter_; }

    const TemplateCatalogue* templateCatalogue() const { return catalogue_.get(); }
    // The template of the last double-clicked tile until the dialog takes it.
    const std::optional<TemplateTile>& projectTemplate() const { return projectTemplate_; }

    // Fills the three collections afresh.
    void reloadData();

    // Gives the keyboard to the project templates (the selected template's
    // tile, else the first), or to their filter field when none is listed:
    // where a new project begins.
    void focusTemplates();

    // Opens the new project dialog for the template: the window registered
    // as "templateProjectDetails" gets the template's JSON text as its
    // property "templateJSON" and is shown. Answers it (null when none is
    // registered).
    QWidget* chooseTemplate(const TemplateTile& entry);

    // A new deployment of the type at the top of "Deployments", saved and
    // opened in the index.
    DeploymentItem* createDeployment(DeploymentType type);

    static constexpr const char* templateSegueName = "templateProjectDetails";

private:
    void fillProjects();
    void fillDeployments();
    void fillServers();

    CoreDataStack* stack_;
    std::shared_ptr<const TemplateCatalogue> catalogue_;
    std::optional<TemplateTile> projectTemplate_;
    FilterWords projectFilter_, deploymentFilter_, serverFilter_;
    TileCollectionView* projectTiles_;
    TileCollectionView* deploymentTiles_;
    TileCollectionView* serverTiles_;
    QLineEdit* projectField_;
    QLineEdit* deploymentField_;
    QLineEdit* serverField_;
};

} // namespace Tarvelo
