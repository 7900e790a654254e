#include "deploy/ui/DeploymentTiles.h"

#include "shell/ui/IndexListViewController.h"
#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "widgets/DoubleClickingView.h"
#include "widgets/QtText.h"

#include <memory>

namespace Tarvelo {

namespace {

DeploymentTemplateCollectionItem* tile(const std::string& name, const OptionalText& icon) {
    auto* item = new DeploymentTemplateCollectionItem(nullptr, QStringLiteral("ProjectDeploymentCollectionItem"));
    item->textField()->setText(qText(name));
    if (icon)
        item->setImageNamed(qText(*icon));
    return item;
}

} // namespace

std::optional<std::string> deploymentTileDescription(const DeploymentItem& deployment) {
    if (!deployment.deploymentType())
        return std::nullopt;
    const std::optional<DeploymentType> type = DeploymentType::fromRawValue(*deployment.deploymentType());
    if (!type)
        return std::nullopt;
    return type->configuration()->deploymentDescription(deployment);
}

void DeploymentProjectsDataSource::setDeployment(DeploymentItem* deployment) {
    deployment_ = deployment;
    if (deployment == nullptr)
        return;
    projects_.clear();
    for (ProjectItem* project : deployment->projects())
        if (project != nullptr && !project->isDeleted())
            projects_.push_back(project);
}

void DeploymentProjectsDataSource::reload(TileCollectionView* view) const {
    view->clear();
    const int section = view->addSection();
    for (ProjectItem* project : projects_) {
        DeploymentTemplateCollectionItem* item = tile(project->projectName().value_or(""), project->modelIcon());
        item->descriptionText()->setText(QString());
        item->descriptionText()->hide();
        // A project's tile is its icon and name in one row: the pane above
        // keeps the room of a small screen.
        item->setCompact(kProjectTileImageSize);
        if (project->modelIcon())
            item->setImageNamed(qText(*project->modelIcon()));
        item->fitToTexts(190, kProjectTileHeight);
        std::weak_ptr<ManagedObject> weak = project->retained();
        item->clickingView()->setCallback([weak] {
            auto object = weak.lock();
            auto* index = IndexListViewController::shared();
            if (object && !object->isDeleted() && index)
                index->openWithProjectItem(static_cast<ProjectItem*>(object.get()));
        });
        view->addItem(section, item);
    }
}

void ProjectDeploymentsDataSource::setProject(ProjectItem* project) {
    project_ = project;
    if (project == nullptr)
        return;
    deployments_.clear();
    for (DeploymentItem* deployment : project->deployments())
        if (deployment != nullptr)
            deployments_.push_back(deployment);
}

void ProjectDeploymentsDataSource::reload(TileCollectionView* view) const {
    view->clear();
    const int section = view->addSection();
    for (DeploymentItem* deployment : deployments_) {
        DeploymentTemplateCollectionItem* item = tile(deployment->deploymentName().value_or(""), deployment->modelIcon());
        if (std::optional<std::string> description = deploymentTileDescription(*deployment))
            item->descriptionText()->setText(qText(*description));
        item->fitToTexts(190, 190);
        std::weak_ptr<ManagedObject> weak = deployment->retained();
        item->clickingView()->setCallback([weak] {
            auto object = weak.lock();
            auto* index = IndexListViewController::shared();
            if (object && !object->isDeleted() && index)
                index->openWithDeploymentItem(static_cast<DeploymentItem*>(object.get()));
        });
        view->addItem(section, item);
    }
}

std::vector<size_t> ProjectDeploymentsDataSource::selectedPositions(const TileCollectionView* view) {
    std::vector<size_t> positions;
    BaseBoxCollectionViewItem* selected = view->selectedItem();
    if (selected == nullptr || view->numberOfSections() == 0)
        return positions;
    for (int i = 0; i < view->numberOfItems(0); ++i)
        if (view->item(0, i) == selected)
            positions.push_back(static_cast<size_t>(i));
    return positions;
}

} // namespace Tarvelo
