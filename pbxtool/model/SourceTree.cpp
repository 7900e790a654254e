/*
 * Converts between the source-tree texts of a project file and the SourceTree and SourceTreeFolder
 * values, matching texts exactly, with case and spacing counted; an unmatched text gives none
 * rather than a default.
 */
#include "model/SourceTree.h"

namespace pbxtool {

std::optional<SourceTreeFolder> sourceTreeFolderFromText(std::string_view text) {
    if (text == "SOURCE_ROOT") return SourceTreeFolder::SourceRoot;
    if (text == "BUILT_PRODUCTS_DIR") return SourceTreeFolder::BuildProductsDir;
    if (text == "DEVELOPER_DIR") return SourceTreeFolder::DeveloperDir;
    if (text == "SDKROOT") return SourceTreeFolder::SDKRoot;
    return std::nullopt;
}

const char* sourceTreeFolderText(SourceTreeFolder folder) {
    switch (folder) {
        case SourceTreeFolder::SourceRoot: return "SOURCE_ROOT";
        case SourceTreeFolder::BuildProductsDir: return "BUILT_PRODUCTS_DIR";
        case SourceTreeFolder::DeveloperDir: return "DEVELOPER_DIR";
        case SourceTreeFolder::SDKRoot: return "SDKROOT";
    }
    // Reached only for a value outside the four enumerators; callers then get empty text.
    return "";
}

std::optional<SourceTree> SourceTree::fromText(std::string_view text) {
    if (text == "<absolute>") return SourceTree::absolute();
    if (text == "<group>") return SourceTree::group();
    // A folder text such as "SDKROOT" becomes relativeTo(SDKRoot).
    if (auto folder = sourceTreeFolderFromText(text)) return SourceTree::relativeTo(*folder);
    return std::nullopt;
}

}  // namespace pbxtool
