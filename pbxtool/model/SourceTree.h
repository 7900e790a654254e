#pragma once
// Where the path of a project reference is rooted.

#include <optional>
#include <string>
#include <string_view>

namespace pbxtool {

// The build folders a path can be relative to.
enum class SourceTreeFolder { SourceRoot, BuildProductsDir, DeveloperDir, SDKRoot };

// "SOURCE_ROOT", "BUILT_PRODUCTS_DIR", "DEVELOPER_DIR", "SDKROOT"; exact match.
std::optional<SourceTreeFolder> sourceTreeFolderFromText(std::string_view text);
const char* sourceTreeFolderText(SourceTreeFolder folder);

// What a reference's path is relative to.
struct SourceTree {
    enum class Kind { relativeTo, absolute, group };
    Kind kind = Kind::group;
    SourceTreeFolder folder = SourceTreeFolder::SourceRoot;  // for relativeTo only

    static SourceTree relativeTo(SourceTreeFolder f) { return {Kind::relativeTo, f}; }
    static SourceTree absolute() { return {Kind::absolute, SourceTreeFolder::SourceRoot}; }
    static SourceTree group() { return {Kind::group, SourceTreeFolder::SourceRoot}; }

    // "<absolute>", "<group>" or one of the folder texts; anything else gives none.
    static std::optional<SourceTree> fromText(std::string_view text);

    bool operator==(const SourceTree& o) const {
        return kind == o.kind && (kind != Kind::relativeTo || folder == o.folder);
    }
};

// The resolved location of a file reference.
struct Path {
    enum class Kind { absolute, relativeTo };
    Kind kind = Kind::absolute;
    SourceTreeFolder folder = SourceTreeFolder::SourceRoot;  // for relativeTo only
    std::string path;

    static Path absolute(std::string p) { return {Kind::absolute, SourceTreeFolder::SourceRoot, std::move(p)}; }
    static Path relativeTo(SourceTreeFolder f, std::string p) { return {Kind::relativeTo, f, std::move(p)}; }

    bool operator==(const Path& o) const {
        return kind == o.kind && path == o.path && (kind != Kind::relativeTo || folder == o.folder);
    }
};

}  // namespace pbxtool
