// The tree of the index outline over the object store: the root with its two
// sections, the search filter, and every change the outline makes to the
// tree (new group, dissolving a group, renaming, deleting, moving, adopting
// package folders, duplicating a deployment, new deployments).
//
//   IndexTree tree(stack.context(), [&] { stack.saveContext(); });
//   RootItem* root = tree.loadOrCreateRoot();
//   auto visible = filteredModelItems(*section, makeFilter("api server"));
//
// Every operation works on the model alone (never on what an outline shows):
// a row hidden by the search is handled like any other. Operations that
// change the tree save once, through the save function, at their end, except
// duplicate(), which leaves the copy for the next save.
//
// Thread safety: main thread only, like the store.
#pragma once

#include "store/DeploymentType.h"
#include "store/Entities.h"
#include "store/ManagedObjectContext.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo {

// Search words: the text split at single spaces, empty pieces dropped, each
// piece lower-cased. Other white space is no separator.
using FilterWords = std::vector<std::string>;
FilterWords makeFilter(std::string_view text);

// Lower-cased UTF-8 text (ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic letters; other characters stay as they are).
std::string lowercased(std::string_view text);

// Whether the text, lower-cased, contains at least one of the words.
bool matchesAnyWord(std::string_view text, const FilterWords& words);

// The name the filter looks at: a project's name, a deployment's name, ""
// for every other item (groups do not match by themselves).
std::string nameForFilter(const ModelItem* item);
// The name a row shows: a group's name, a project's or deployment's name; ""
// when unset.
std::string outlineName(const ModelItem* item);

// The children of the group the outline shows for the words, or none:
//  - no words: the group's items unchanged;
//  - otherwise the child groups with a filtered list of their own and the
//    children whose name matches, in stored order, when there is any;
//  - when nothing was kept: the whole list when the group's own name
//    matches, else none.
std::optional<std::vector<ModelItem*>> filteredModelItems(const GroupItem& group, const FilterWords& words);

// The section that holds the item (the item itself for a section); null for
// the root and for items in no section.
const SectionItem* sectionOf(const ModelItem* item);
// Whether `ancestor` is the item or one of the groups above it.
bool isSelfOrAncestor(const ModelItem* ancestor, const ModelItem* item);
// Depth below the root: 0 for an item without a parent, 1 for a section, ...
int outlineLevel(const ModelItem* item);

// The name of a project's Linux build image, from its stored name (its
// package's): "tarveloassistant/" + the name normalized as the package's
// builds name their image (normalizedImageName). Empty when the project has
// no name.
std::string buildImageNameForProject(const ProjectItem& project);

// A project adopted from a folder: plain values read off the main thread.
struct AdoptedPackage {
    std::string folderPath;
    std::string name;
};

// The settings text of a duplicated deployment: the same JSON with every
// entry whose key names a secret ("password", "secret", any letter case, at
// any depth) left out. Text that is no JSON object is kept unchanged.
std::string settingsWithoutSecrets(const std::string& deploymentData);

// The settings with "stack-name" (when they hold one) replaced by the name
// followed by "-copy", "-copy2", ..., the first that no name in
// `takenStackNames` is (cut to stack names' 128 characters), and without
// "stack-id" (the id of the stack the original created), "stack-owner"
// (the owner id its stacks and server folders carry: the copy makes its
// own) and "server-folders" (what the original's runs recorded of server
// folders); text that is no JSON object as it stands.
std::string settingsWithOwnStackName(const std::string& deploymentData, const std::set<std::string>& takenStackNames);

// What a delete did.
struct DeleteOutcome {
    // The projects and deployments deleted, the contents of deleted groups
    // included (their editors close).
    std::vector<ModelItem*> removedLeaves;
    // Build images of deleted projects that no remaining project uses.
    std::vector<std::string> imagesToRemove;
    // Whether anything was deleted (and saved).
    bool changed = false;
};

class IndexTree {
public:
    using SaveFunction = std::function<void()>;

    // Works on the context; `save` writes it (CoreDataStack::saveContext).
    IndexTree(ManagedObjectContext& context, SaveFunction save);

    ManagedObjectContext& context() const { return context_; }

    // The root: the first RootItem of the store, else a new root with the
    // sections "Projects" and "Deployments" (in that order), saved at once.
    RootItem* loadOrCreateRoot();
    RootItem* root() const { return root_; }

    // Puts the items into a new group "New Group" (icon "folder") at index 0
    // of the parent of lowest level among them (the first such in the list),
    // keeping the list's order. Sections, the root and items that would end
    // up in another section than that parent are skipped. Answers the group,
    // null when nothing was grouped. Saves.
    GroupItem* groupItems(const std::vector<ModelItem*>& items);

    // Splices the group's children into its parent in its place and deletes
    // the group (an empty group is deleted too). Sections and the root are
    // never dissolved. Answers whether the tree changed. Saves.
    bool ungroup(GroupItem* group);

    // Renames a group (not a section or the root) when the text is not empty.
    // Answers whether it changed. Saves.
    bool rename(GroupItem* group, const std::string& text);

    // Deletes the items (a group with everything inside it). Sections and the
    // root are never deleted. Saves once at the end.
    DeleteOutcome deleteItems(const std::vector<ModelItem*>& items);

    // Whether the items may be dropped into the target group: the target is
    // a live group, and no item is a section or the root, the target itself
    // or one of its ancestors, or in another section than the target.
    static bool canDrop(const std::vector<ModelItem*>& items, const GroupItem* target);

    // Moves the items into the target at the model index (clamped). An item
    // already in the target above the index moves the index up by one; the
    // index does not advance between items, so several items dropped at
    // once land in front of each other. Refused (false, nothing changed)
    // when canDrop says no. Saves.
    bool moveItems(const std::vector<ModelItem*>& items, GroupItem* target, std::size_t index);

    // New projects for the packages at index, index + 1, ... of the target.
    // Refused (empty) when the target is no live group of the "Projects"
    // section. Saves.
    std::vector<ProjectItem*> adoptPackages(GroupItem* target, std::size_t index,
                                            const std::vector<AdoptedPackage>& packages);

    // A copy of the deployment right after it in its group: the same icon,
    // settings (without secrets, see settingsWithoutSecrets, and with a stack
    // name no stored deployment has, see settingsWithOwnStackName) and type, the
    // name followed by " copy", no projects. Not saved. Null when the item
    // has no context.
    DeploymentItem* duplicate(DeploymentItem* deployment);

    // A new deployment of the type at the top of "Deployments": named "New "
    // + the type's title, settings "{}", the type's item icon. Saved. Null
    // without a "Deployments" section.
    DeploymentItem* createDeployment(DeploymentType type);

    // The tile title and description of a deployment type, and the icon of
    // its new items.
    static std::string deploymentTitle(DeploymentType type);
    static std::string deploymentDescription(DeploymentType type);
    static std::string deploymentItemIcon(DeploymentType type);

    // Name and icon of a new group.
    static constexpr const char* newGroupName = "New Group";
    static constexpr const char* folderIcon = "folder";

private:
    void save() const;

    ManagedObjectContext& context_;
    SaveFunction save_;
    RootItem* root_ = nullptr;
};

// The question asked before items of the outline are deleted, naming what
// goes: "Delete the project "Hello"?", "Delete the group "Clients" and the 2
// projects inside it?", "Delete 3 items, including 2 projects inside
// "Clients"?". Groups are counted with everything nested in them.
std::string deletionQuestion(const std::vector<ModelItem*>& items);
// The explanation that goes with it.
std::string deletionExplanation();

} // namespace Tarvelo
