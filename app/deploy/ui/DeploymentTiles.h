// The tile lists that link projects and deployments: the projects that use
// a deployment (in the deployment editor) and the deployments of a project
// (in the project editor). Tiles show the item's name, its image and, for a
// deployment of a known type, the type's description of its settings; a
// double click opens the item's editor through the index outline. Neither
// list accepts drops.
//
// Main thread only.
#pragma once

#include <QPointer>

#include <string>
#include <vector>

namespace Tarvelo {

class DeploymentItem;
class ProjectItem;
class TileCollectionView;

// The type's description of the deployment's settings; none for an
// unknown type.
std::optional<std::string> deploymentTileDescription(const DeploymentItem& deployment);

class DeploymentProjectsDataSource {
public:
    // A project's tile: its icon and name in one row.
    static constexpr int kProjectTileImageSize = 32;
    static constexpr int kProjectTileHeight = 48;

    DeploymentItem* deployment() const { return deployment_; }
    // Rebuilds the projects from the deployment's relation; unsetting keeps
    // the previous projects.
    void setDeployment(DeploymentItem* deployment);
    const std::vector<ProjectItem*>& projects() const { return projects_; }

    // Replaces the view's tiles with one per project.
    void reload(TileCollectionView* view) const;

private:
    DeploymentItem* deployment_ = nullptr;
    std::vector<ProjectItem*> projects_;
};

class ProjectDeploymentsDataSource {
public:
    // The list shown and edited (the project editor's working list).
    explicit ProjectDeploymentsDataSource(std::vector<DeploymentItem*>& deployments) : deployments_(deployments) {}

    ProjectItem* project() const { return project_; }
    // Rebuilds the list from the project's stored deployments, in order;
    // unsetting keeps the list.
    void setProject(ProjectItem* project);
    std::vector<DeploymentItem*>& deployments() const { return deployments_; }

    void reload(TileCollectionView* view) const;
    // The positions of the selected tiles in the list.
    static std::vector<size_t> selectedPositions(const TileCollectionView* view);

private:
    ProjectItem* project_ = nullptr;
    std::vector<DeploymentItem*>& deployments_;
};

} // namespace Tarvelo
