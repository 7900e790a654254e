// The project entity made for a loaded package (declared with the store's
// entities, defined here because it needs the package model).
#include "package/SwiftPackage.h"
#include "store/Entities.h"

namespace Tarvelo {

ProjectItem* ProjectItem::fromPackage(ManagedObjectContext& context, const SwiftPackage& package) {
    return makeForPackage(context, package.folderPath(), package.name());
}

} // namespace Tarvelo
