#include "deploy/ui/DeploymentEditorChildController.h"

#include "deploy/ui/DeploymentEditorViewController.h"
#include "store/Entities.h"
#include "widgets/Storyboard.h"

namespace Tarvelo {

DeploymentEditorChildController::DeploymentEditorChildController(QWidget* parent) : QWidget(parent) {}

DeploymentEditorChildController::~DeploymentEditorChildController() = default;

DeploymentItem* DeploymentEditorChildController::deploymentItem() const {
    return static_cast<DeploymentItem*>(deployment_.get());
}

void DeploymentEditorChildController::setDeploymentItem(DeploymentItem* deployment) {
    deployment_ = deployment ? deployment->retained() : nullptr;
    updateFromItem();
}

DeploymentEditorViewController* DeploymentEditorChildController::editorViewController() const {
    for (QWidget* parent = parentWidget(); parent != nullptr; parent = parent->parentWidget())
        if (auto* editor = qobject_cast<DeploymentEditorViewController*>(parent))
            return editor;
    return nullptr;
}

void registerDeploymentPane(const std::string& storyboardName,
                            std::function<DeploymentEditorChildController*(QWidget* parent)> factory) {
    Storyboard::registerFactory(storyboardName, [factory](QWidget* parent) -> QWidget* { return factory(parent); });
}

} // namespace Tarvelo
