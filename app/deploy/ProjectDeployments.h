// A project's deployments as the project editor edits them: the entries of
// the add-deployment menu and the creation of a new configuration.
//
// Main thread only (store objects).
#pragma once

#include "store/DeploymentType.h"

#include <optional>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace Tarvelo {

class CoreDataStack;
class DeploymentItem;
class ProjectItem;

struct AddDeploymentMenuEntry {
    enum class Kind { existing, separator, create };
    Kind kind = Kind::separator;
    std::string title;
    std::string icon;                            // existing: the configuration's icon name, "" when unset
    DeploymentItem* deployment = nullptr;        // existing
    std::optional<DeploymentType> type;          // create
    int tag = -1;                                // create: the position among the offered types
};

// The stored configurations with a name that the project's stored list does
// not hold (unsaved edits of the editor are not consulted), in fetch order;
// a separator when there was one; then "Create <title> Configuration…" for
// each offered type.
std::vector<AddDeploymentMenuEntry> addDeploymentMenuEntries(CoreDataStack& stack, const ProjectItem* project);

// A new configuration of the type, named "New " + the type's title, with
// the settings "{}" and the type's icon, put first in the "Deployments"
// section and saved at once. Null without that section. A save that fails
// goes to `saveFailed` (thrown without one); the configuration stays and
// goes with the next save.
DeploymentItem* createProjectDeployment(CoreDataStack& stack, DeploymentType type,
                                        const std::function<void(const std::exception&)>& saveFailed = {});

} // namespace Tarvelo
