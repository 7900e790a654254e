/*
 * Implements the shared part of every deployment pane. The pane keeps its deployment alive and
 * finds its editor by walking up its ancestors. storeSettingsNow writes settings straight to the
 * store: it compares the values first, so an unchanged setting causes no save, and it shows an
 * alert only once for each distinct failure. registerDeploymentPane wraps a pane factory so the
 * storyboard can make panes by name.
 */
#include "deploy/ui/DeploymentEditorChildController.h"

#include "deploy/DeploymentSnapshot.h"
#include "deploy/ui/DeploymentEditorViewController.h"
#include "store/Entities.h"
#include "widgets/Extensions.h"
#include "widgets/Storyboard.h"

namespace Tarvelo {

DeploymentEditorChildController::DeploymentEditorChildController(QWidget* parent) : QWidget(parent) {}

DeploymentEditorChildController::~DeploymentEditorChildController() = default;

DeploymentItem* DeploymentEditorChildController::deploymentItem() const {
    return static_cast<DeploymentItem*>(deployment_.get());
}

void DeploymentEditorChildController::setDeploymentItem(DeploymentItem* deployment) {
    // retained() keeps the item alive for as long as the pane holds it, and null clears it;
    // updateFromItem runs on every call, even for null or for the same item again.
    deployment_ = deployment ? deployment->retained() : nullptr;
    updateFromItem();
}

DeploymentEditorViewController* DeploymentEditorChildController::editorViewController() const {
    // The editor is found by walking all ancestors, so a pane nested inside intermediate widgets
    // still finds it; before embedding there is none.
    for (QWidget* parent = parentWidget(); parent != nullptr; parent = parent->parentWidget())
        if (auto* editor = qobject_cast<DeploymentEditorViewController*>(parent))
            return editor;
    return nullptr;
}

bool DeploymentEditorChildController::storeSettingsNow(const TarveloLib::JSONObject& values, const std::string& what) {
    DeploymentItem* item = deploymentItem();
    if (item == nullptr || item->isDeleted())
        return false;
    const TarveloLib::JSONObject before = item->deploymentInfo();
    bool changed = false;
    // For example, values {"a": 1} against a stored a of 1 leave changed false, so the function
    // answers true without saving.
    for (const auto& [key, value] : values) {
        const TarveloLib::JSONValue* stored = before.find(key.view());
        changed = changed || stored == nullptr || *stored != value;
    }
    if (!changed)
        return true;
    // The previous flag is restored afterwards, so a call made while another store runs gives back
    // the outer state instead of clearing it.
    const bool wasStoring = storingSettings_;
    storingSettings_ = true;
    const std::string problem = changeDeploymentInfo(*item, [&](TarveloLib::JSONObject& info) {
        for (const auto& [key, value] : values)
            info.set(key.view(), value);
    });
    storingSettings_ = wasStoring;
    if (problem.empty()) {
        storeProblem_.clear();
        return true;
    }
    // The deployment keeps what the file holds, so that no later save of
    // anything else writes it unasked; the pane's copy keeps the change for
    // the next try or the editor's save.
    if (problem != storeProblem_) {
        storeProblem_ = problem;
        Alert::runModalWithMessage(QString::fromStdString(what + " could not be saved. " + problem));
    }
    return false;
}

void registerDeploymentPane(const std::string& storyboardName,
                            std::function<DeploymentEditorChildController*(QWidget* parent)> factory) {
    // The wrapper turns the pane factory into the QWidget factory the storyboard expects.
    Storyboard::registerFactory(storyboardName, [factory](QWidget* parent) -> QWidget* { return factory(parent); });
}

} // namespace Tarvelo
