// The list of swiftlet templates: one section that shows nothing (swiftlets
// reach a deployment through the editor's add menu). A tile asked for anyway
// is the WebSockets server template; drags never start and drops, offered
// as copies, are refused.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <string>
#include <vector>

namespace Tarvelo {

class SwiftletsDataSource {
public:
    static constexpr const char* itemIdentifier = "ServerTemplateCollectionItem";
    static constexpr const char* templateTitle = "Tarvelo: WebSockets Server";
    static constexpr const char* templateImage = "tarvelo_document";

    std::vector<TarveloLib::JSONObject> swiftletTemplates;

    int numberOfSections() const { return 1; }
    int numberOfItems(int section) const {
        (void)section;
        return 0;
    }
    bool canDragItems() const { return false; }
    // A drop is offered as a copy but never accepted.
    bool validatesDropAsCopy() const { return true; }
    bool acceptDrop() const { return false; }
};

} // namespace Tarvelo
