/*
 * Keeps the outline of projects, deployments and groups under a root with a "Projects" and a
 * "Deployments" section, stored as managed objects. IndexTree edits that outline by grouping,
 * ungrouping, renaming, moving, deleting, adopting packages and duplicating or creating
 * deployments. Every edit checks that the objects are still live and stay inside one section, and
 * ends by calling the save callback, except duplicate. The free functions serve the outline view
 * and its dialogs: case-folding filter words, which items survive a filter, and deletion
 * questions. Deployment settings are JSON text; copies drop secret keys and stack identity.
 */
#include "shell/IndexTree.h"

#include "package/PackageBuilds.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <set>

namespace Tarvelo {

namespace {

// One UTF-8 sequence at `index`: its scalar and length (U+FFFD, 1 for a
// broken sequence).
char32_t decodeAt(std::string_view text, std::size_t index, std::size_t& length) {
    // Decodes one UTF-8 sequence. For example, bytes C3 A9 give a lead 0xC3 (two bytes) masked to
    // 0x03, then (0x03<<6)|0x29 = U+E9 with length 2. A stray continuation byte (0x80–0xBF), a
    // truncated tail or a bad follow byte gives U+FFFD with length 1.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char first = byte(index);
    if (first < 0x80) {
        length = 1;
        return first;
    }
    std::size_t count = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 0;
    if (count == 0 || index + count > text.size()) {
        length = 1;
        return 0xFFFD;
    }
    char32_t value = first & (0x7F >> count);
    for (std::size_t i = 1; i < count; ++i) {
        if ((byte(index + i) & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        value = (value << 6) | (byte(index + i) & 0x3F);
    }
    length = count;
    return value;
}

// Encodes by range into 1 to 4 bytes; for example, U+E9 becomes C3 A9.
void appendUTF8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Lowers only the listed scripts and leaves everything else as is. For example, U+C9 (É) becomes
// U+E9, and U+D7 (the multiplication sign) is excluded. In Latin Extended-A the capital is the
// even code of a pair, except in the two odd-first runs, so U+141 becomes U+142. Cyrillic
// U+400–U+40F map 80 higher, to U+450–U+45F.
char32_t lowerScalar(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))  // Latin-1 capitals
        return c + 32;
    if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: pairs
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
            return (c % 2 == 1) ? c + 1 : c;
        if (c == 0x178)
            return 0xFF;
        return (c % 2 == 0 && c != 0x138 && c != 0x149) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)  // Greek capitals
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)  // Cyrillic capitals
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

// An object counts as live only while it is not deleted and still belongs to a context. Every edit
// below skips or rejects anything else.
bool isLive(const ManagedObject* object) {
    return object != nullptr && !object->isDeleted() && object->managedObjectContext() != nullptr;
}

bool isSectionOrRoot(const ModelItem* item) {
    return objectAs<SectionItem>(item) != nullptr || objectAs<RootItem>(item) != nullptr;
}

// A case-insensitive substring test, so keys such as "dbPassword" or "clientSecret" are treated as
// secrets.
bool keyNamesSecret(const std::string& key) {
    const std::string lower = lowercased(key);
    return lower.find("password") != std::string::npos || lower.find("secret") != std::string::npos;
}

// Drops secret keys at every depth, inside nested objects and arrays too. Other values are
// returned as they are.
TarveloLib::JSONValue withoutSecrets(const TarveloLib::JSONValue& value) {
    if (const TarveloLib::JSONObject* object = value.asObject()) {
        TarveloLib::JSONObject result;
        for (const auto& [key, entry] : *object) {
            if (!keyNamesSecret(key))
                result.set(key, withoutSecrets(entry));
        }
        return TarveloLib::JSONValue(std::move(result));
    }
    if (const TarveloLib::JSONArray* array = value.asArray()) {
        TarveloLib::JSONArray result;
        result.reserve(array->size());
        for (const TarveloLib::JSONValue& entry : *array)
            result.push_back(withoutSecrets(entry));
        return TarveloLib::JSONValue(std::move(result));
    }
    return value;
}

// Recurses through groups and collects each project or deployment once. Any other kind of item
// adds nothing.
void collectLeaves(ModelItem* item, std::vector<ModelItem*>& leaves) {
    if (auto* group = objectAs<GroupItem>(item)) {
        for (ModelItem* child : group->modelItems())
            collectLeaves(child, leaves);
    } else if (objectAs<ProjectItem>(item) || objectAs<DeploymentItem>(item)) {
        if (std::find(leaves.begin(), leaves.end(), item) == leaves.end())
            leaves.push_back(item);
    }
}

} // namespace

// ASCII is lowered directly. Other sequences go through lowerScalar and are re-encoded. A broken
// byte is copied as is, so invalid input survives unchanged rather than turning into U+FFFD. A
// real encoded U+FFFD has length 3 and is re-encoded normally.
std::string lowercased(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        unsigned char first = static_cast<unsigned char>(text[i]);
        if (first < 0x80) {
            out.push_back(first >= 'A' && first <= 'Z' ? static_cast<char>(first + 32) : static_cast<char>(first));
            ++i;
            continue;
        }
        std::size_t length = 1;
        char32_t c = decodeAt(text, i, length);
        if (c == 0xFFFD && length == 1) {
            out.push_back(text[i]);
        } else {
            appendUTF8(out, lowerScalar(c));
        }
        i += length;
    }
    return out;
}

// Splits on single spaces and drops empty pieces. For example, "Web  API" gives "web" and "api",
// and an empty or all-space text gives no words.
FilterWords makeFilter(std::string_view text) {
    FilterWords words;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            words.push_back(lowercased(text.substr(start, end - start)));
        start = end + 1;
    }
    return words;
}

// Matches substrings of the lowercased text, so "api" matches "MyAPIServer".
bool matchesAnyWord(std::string_view text, const FilterWords& words) {
    const std::string lower = lowercased(text);
    for (const std::string& word : words) {
        if (lower.find(word) != std::string::npos)
            return true;
    }
    return false;
}

std::string nameForFilter(const ModelItem* item) {
    if (const auto* project = objectAs<ProjectItem>(item))
        return project->projectName().value_or("");
    if (const auto* deployment = objectAs<DeploymentItem>(item))
        return deployment->deploymentName().value_or("");
    return "";
}

std::string outlineName(const ModelItem* item) {
    if (const auto* group = objectAs<GroupItem>(item))
        return group->groupName().value_or("");
    return nameForFilter(item);
}

// Returns the children to show, or none when neither the group nor anything inside it matches. A
// child group stays if anything in it matches. When no child matches but the group's own name
// does, all of its children are shown.
std::optional<std::vector<ModelItem*>> filteredModelItems(const GroupItem& group, const FilterWords& words) {
    if (words.empty())
        return group.modelItems();
    std::vector<ModelItem*> kept;
    for (ModelItem* child : group.modelItems()) {
        if (const auto* childGroup = objectAs<GroupItem>(child)) {
            if (filteredModelItems(*childGroup, words))
                kept.push_back(child);
        } else if (objectAs<ProjectItem>(child) || objectAs<DeploymentItem>(child)) {
            if (matchesAnyWord(nameForFilter(child), words))
                kept.push_back(child);
        }
    }
    if (!kept.empty())
        return kept;
    if (matchesAnyWord(group.groupName().value_or(""), words))
        return group.modelItems();
    return std::nullopt;
}

const SectionItem* sectionOf(const ModelItem* item) {
    for (const ModelItem* current = item; current != nullptr; current = current->group()) {
        if (const auto* section = objectAs<SectionItem>(current))
            return section;
    }
    return nullptr;
}

bool isSelfOrAncestor(const ModelItem* ancestor, const ModelItem* item) {
    for (const ModelItem* current = item; current != nullptr; current = current->group()) {
        if (current == ancestor)
            return true;
    }
    return false;
}

// Counts ancestors: the root is at 0, the sections at 1, and items directly in a section at 2.
int outlineLevel(const ModelItem* item) {
    int level = 0;
    for (const ModelItem* current = item ? item->group() : nullptr; current != nullptr; current = current->group())
        ++level;
    return level;
}

std::string buildImageNameForProject(const ProjectItem& project) {
    const std::string name = project.projectName().value_or("");
    if (name.empty())
        return "";
    // The name the package's Linux builds tag their image with (the stored
    // name is the package's).
    return "tarveloassistant/" + normalizedImageName(name);
}

// Text that does not parse, or whose top level is not an object, is returned unchanged.
std::string settingsWithoutSecrets(const std::string& deploymentData) {
    try {
        TarveloLib::JSONValue value = TarveloLib::parseJSON(deploymentData);
        if (!value.asObject())
            return deploymentData;
        return TarveloLib::jsonText(withoutSecrets(value));
    } catch (const std::exception&) {
        return deploymentData;
    }
}

std::string settingsWithOwnStackName(const std::string& deploymentData, const std::set<std::string>& takenStackNames) {
    try {
        TarveloLib::JSONValue value = TarveloLib::parseJSON(deploymentData);
        TarveloLib::JSONObject* settings = value.asObject();
        if (settings == nullptr)
            return deploymentData;
        // The id of the stack the original created and the owner id its
        // stacks carry are the original's: the copy makes an owner id and a
        // stack of its own.
        const bool hadStackId = settings->erase("stack-id");
        // Each erase reports whether the key existed. Those results decide below whether the text
        // has to be rewritten at all.
        const bool hadOwnerId = settings->erase("stack-owner");
        // What the original's runs recorded of server folders is the
        // original's too.
        const bool hadFolders = settings->erase("server-folders");
        const TarveloLib::JSONValue* stackName = settings->find("stack-name");
        if (stackName == nullptr || !stackName->isString() || stackName->asString()->empty())
            return hadStackId || hadOwnerId || hadFolders ? TarveloLib::jsonText(value) : deploymentData;
        // Stack names hold at most 128 letters, digits and "-".
        constexpr std::size_t longest = 128;
        // Tries "-copy", then "-copy2", "-copy3" and so on until a name is not taken. The base is
        // cut so the result fits in 128. For example, a 126-letter name keeps 123 letters plus
        // "-copy". The loop ends because the taken set is finite.
        for (int number = 1;; ++number) {
            const std::string suffix = number == 1 ? "-copy" : "-copy" + std::to_string(number);
            const std::string name = stackName->asString()->substr(0, longest - suffix.size()) + suffix;
            if (takenStackNames.count(name) == 0) {
                settings->set("stack-name", TarveloLib::JSONValue(name));
                return TarveloLib::jsonText(value);
            }
        }
    } catch (const std::exception&) {
        return deploymentData;
    }
}

IndexTree::IndexTree(ManagedObjectContext& context, SaveFunction save) : context_(context), save_(std::move(save)) {}

void IndexTree::save() const {
    if (save_)
        save_();
}

// Uses the first live root it finds. Otherwise it builds a root with "Projects" and then
// "Deployments" and saves once.
RootItem* IndexTree::loadOrCreateRoot() {
    std::vector<RootItem*> roots = fetchAllItems<RootItem>(context_);
    for (RootItem* root : roots) {
        if (isLive(root)) {
            root_ = root;
            return root_;
        }
    }
    RootItem* root = RootItem::create(context_);
    SectionItem* projects = SectionItem::create(context_);
    projects->setGroupName(std::string("Projects"));
    SectionItem* deployments = SectionItem::create(context_);
    deployments->setGroupName(std::string("Deployments"));
    root->addModelItem(projects);
    root->addModelItem(deployments);
    root_ = root;
    save();
    return root_;
}

// The new group goes into the shallowest group that holds any of the items; on a tie the first one
// found wins.
GroupItem* IndexTree::groupItems(const std::vector<ModelItem*>& items) {
    GroupItem* parent = nullptr;
    int parentLevel = 0;
    for (ModelItem* item : items) {
        if (!isLive(item) || isSectionOrRoot(item) || item->group() == nullptr)
            continue;
        int level = outlineLevel(item->group());
        if (parent == nullptr || level < parentLevel) {
            parent = item->group();
            parentLevel = level;
        }
    }
    if (parent == nullptr)
        return nullptr;
    const SectionItem* section = sectionOf(parent);
    std::vector<ModelItem*> members;
    for (ModelItem* item : items) {
        if (!isLive(item) || isSectionOrRoot(item) || item->group() == nullptr)
            continue;
        // Items from another section, and the parent or any of its ancestors, are left out, so the
        // new group can never contain its own parent.
        if (sectionOf(item) != section || isSelfOrAncestor(item, parent))
            continue;
        if (std::find(members.begin(), members.end(), item) == members.end())
            members.push_back(item);
    }
    // An item inside another member stays where it is, inside that member.
    std::vector<ModelItem*> outermost;
    for (ModelItem* item : members) {
        bool nested = false;
        for (ModelItem* other : members) {
            if (other != item && isSelfOrAncestor(other, item->group()))
                nested = true;
        }
        if (!nested)
            outermost.push_back(item);
    }
    if (outermost.empty())
        return nullptr;
    GroupItem* group = GroupItem::create(context_);
    for (ModelItem* item : outermost)
        group->addModelItem(item);
    group->setGroupName(std::string(newGroupName));
    group->setModelIcon(std::string(folderIcon));
    // Inserted at the top of the parent and named newGroupName with the folder icon.
    parent->insertModelItem(group, 0);
    save();
    return group;
}

// The children take the group's former place in their order. For example, [A, G(x, y), B] becomes
// [A, x, y, B]. The group is removed first so that its index becomes the insertion slot.
bool IndexTree::ungroup(GroupItem* group) {
    if (!isLive(group) || isSectionOrRoot(group))
        return false;
    GroupItem* parent = group->group();
    if (parent == nullptr)
        return false;
    std::ptrdiff_t index = parent->indexOfModelItem(group);
    if (index < 0)
        return false;
    std::vector<ModelItem*> children = group->modelItems();
    parent->removeModelItem(group);
    std::size_t at = static_cast<std::size_t>(index);
    for (ModelItem* child : children)
        parent->insertModelItem(child, at++);
    context_.deleteObject(group);
    save();
    return true;
}

// Rejects an empty name and an unchanged name, so no save happens unless the name differs.
bool IndexTree::rename(GroupItem* group, const std::string& text) {
    if (!isLive(group) || isSectionOrRoot(group) || text.empty())
        return false;
    if (group->groupName() == text)
        return false;
    group->setGroupName(text);
    save();
    return true;
}

DeleteOutcome IndexTree::deleteItems(const std::vector<ModelItem*>& items) {
    DeleteOutcome outcome;
    std::vector<ModelItem*> targets;
    for (ModelItem* item : items) {
        if (!isLive(item) || isSectionOrRoot(item))
            continue;
        if (std::find(targets.begin(), targets.end(), item) == targets.end())
            targets.push_back(item);
    }
    if (targets.empty())
        return outcome;
    // Leaves are collected before anything is deleted, while the groups still list their contents.
    for (ModelItem* item : targets)
        collectLeaves(item, outcome.removedLeaves);

    std::set<std::string> candidateImages;
    for (ModelItem* leaf : outcome.removedLeaves) {
        if (auto* project = objectAs<ProjectItem>(leaf)) {
            std::string image = buildImageNameForProject(*project);
            if (!image.empty())
                candidateImages.insert(image);
        }
    }
    // Keep the deleted objects alive for the callers until they are done.
    for (ModelItem* item : targets) {
        if (isLive(item))  // an item inside an earlier deleted group is already gone
            context_.deleteObject(item);
    }
    // Runs after the deletions so that the removed projects are no longer live. An image name
    // still used by a remaining project is kept, so only images no live project needs are
    // reported.
    if (!candidateImages.empty()) {
        for (ProjectItem* project : fetchAllItems<ProjectItem>(context_)) {
            if (isLive(project))
                candidateImages.erase(buildImageNameForProject(*project));
        }
    }
    outcome.imagesToRemove.assign(candidateImages.begin(), candidateImages.end());
    outcome.changed = true;
    save();
    return outcome;
}

// Drops go only into a live non-root group. Every item must come from that group's section and
// must not be the target or one of its ancestors.
bool IndexTree::canDrop(const std::vector<ModelItem*>& items, const GroupItem* target) {
    if (!isLive(target) || objectAs<RootItem>(target) != nullptr || items.empty())
        return false;
    const SectionItem* section = sectionOf(target);
    if (section == nullptr)
        return false;
    for (ModelItem* item : items) {
        if (!isLive(item) || isSectionOrRoot(item) || item->group() == nullptr)
            return false;
        if (isSelfOrAncestor(item, target))
            return false;
        if (sectionOf(item) != section)
            return false;
    }
    return true;
}

bool IndexTree::moveItems(const std::vector<ModelItem*>& items, GroupItem* target, std::size_t index) {
    if (!canDrop(items, target))
        return false;
    std::size_t at = std::min(index, target->modelItems().size());
    for (ModelItem* item : items) {
        GroupItem* source = item->group();
        if (source == nullptr)
            continue;
        std::ptrdiff_t from = source->indexOfModelItem(item);
        // A drop index counts positions before the move. For example, moving A in [A, B, C] to
        // index 2 lowers it to 1, so after A is removed the result is [B, A, C].
        if (source == target && from >= 0 && static_cast<std::size_t>(from) < at)
            --at;
        source->removeModelItem(item);
        target->insertModelItem(item, at);
    }
    save();
    return true;
}

std::vector<ProjectItem*> IndexTree::adoptPackages(GroupItem* target, std::size_t index,
                                                   const std::vector<AdoptedPackage>& packages) {
    std::vector<ProjectItem*> made;
    if (!isLive(target) || objectAs<RootItem>(target) != nullptr)
        return made;
    const SectionItem* section = sectionOf(target);
    // Packages are adopted only into the "Projects" section or groups inside it. They are inserted
    // one after another from the clamped index.
    if (section == nullptr || section->groupName() != std::string("Projects"))
        return made;
    if (packages.empty())
        return made;
    std::size_t at = std::min(index, target->modelItems().size());
    for (const AdoptedPackage& package : packages) {
        ProjectItem* project = ProjectItem::makeForPackage(context_, package.folderPath, package.name);
        target->insertModelItem(project, at++);
        made.push_back(project);
    }
    save();
    return made;
}

DeploymentItem* IndexTree::duplicate(DeploymentItem* deployment) {
    if (!isLive(deployment))
        return nullptr;
    ManagedObjectContext* context = deployment->managedObjectContext();
    DeploymentItem* copy = DeploymentItem::create(*context);
    copy->setModelIcon(deployment->modelIcon());
    if (deployment->deploymentData()) {
        // A copy that named the original's stack would update that stack
        // when deployed, removing from it whatever the copy lacks.
        std::set<std::string> stackNames;
        for (DeploymentItem* stored : DeploymentItem::items(*context)) {
            const TarveloLib::JSONObject info = stored->deploymentInfo();
            // Collects the stack names of every stored deployment except the new copy, so the
            // copy's name avoids all of them.
            if (const TarveloLib::JSONValue* name = info.find("stack-name"); stored != copy && name && name->isString())
                stackNames.insert(*name->asString());
        }
        // Secrets are removed first; then the stack ids, owner id and server folders go, and the
        // name is made unique.
        copy->setDeploymentData(
            settingsWithOwnStackName(settingsWithoutSecrets(*deployment->deploymentData()), stackNames));
    }
    copy->setDeploymentName(deployment->deploymentName().value_or("") + " copy");
    copy->setDeploymentType(deployment->deploymentType());
    if (GroupItem* group = deployment->group()) {
        std::ptrdiff_t index = group->indexOfModelItem(deployment);
        // The copy lands directly after the original in the same group.
        group->insertModelItem(copy, static_cast<std::size_t>(index + 1));
    }
    return copy;
}

DeploymentItem* IndexTree::createDeployment(DeploymentType type) {
    SectionItem* section = SectionItem::deploymentsSection(context_);
    if (section == nullptr)
        return nullptr;
    // Starts with empty settings ("{}") at the top of the Deployments section. If that section is
    // missing, nothing is created.
    DeploymentItem* item = DeploymentItem::create(context_);
    item->setDeploymentType(std::string(type.rawValue()));
    item->setDeploymentName("New " + deploymentTitle(type));
    item->setDeploymentData(std::string("{}"));
    item->setModelIcon(deploymentItemIcon(type));
    section->insertModelItem(item, 0);
    save();
    return item;
}

std::string IndexTree::deploymentTitle(DeploymentType type) {
    switch (type.value()) {
    case DeploymentType::cloudFormation:
        return "Amazon Web Services: CloudFormation";
    case DeploymentType::ec2:
        return "Amazon Web Services: EC2";
    case DeploymentType::appEngine:
        return "Google Cloud: App Engine";
    case DeploymentType::ubuntu:
        return "BETA - Generic Ubuntu 16.04 Instance";
    case DeploymentType::aliyun:
        return "Alibaba Cloud Services ECS";
    }
    // Reached only for a value the switch does not list, which gives an empty title.
    return "";
}

std::string IndexTree::deploymentDescription(DeploymentType type) {
    switch (type.value()) {
    case DeploymentType::cloudFormation:
        return "Deploy instances on Amazon Web Services Using CloudFormation.";
    case DeploymentType::ec2:
        return "Deploy instances on Amazon Web Services Elastic Compute Cloud (EC2).";
    case DeploymentType::appEngine:
        return "Deploy Docker images on Google Cloud App Engine.";
    case DeploymentType::ubuntu:
        return "Deploy to any generic Ubuntu 16.04 instances";
    case DeploymentType::aliyun:
        return "Deploy to Alibaba Cloud Elastic Compute Service (ECS).";
    }
    return "";
}

std::string IndexTree::deploymentItemIcon(DeploymentType type) {
    switch (type.value()) {
    case DeploymentType::cloudFormation:
    case DeploymentType::ec2:
        return "amazon-project-icon-colour";
    case DeploymentType::appEngine:
        return "appengine-project-icon-colour";
    case DeploymentType::ubuntu:
        return "ubuntu-project-icon-colour";
    case DeploymentType::aliyun:
        return "aliyun-project-icon-colour";
    }
    return "";
}

namespace {

std::string counted(size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// Counts the whole subtree. Nested groups are counted themselves and also searched for their
// contents.
void countInside(ModelItem* item, size_t& projects, size_t& deployments, size_t& groups) {
    auto* group = objectAs<GroupItem>(item);
    if (group == nullptr)
        return;
    for (ModelItem* child : group->modelItems()) {
        if (objectAs<ProjectItem>(child)) {
            ++projects;
        } else if (objectAs<DeploymentItem>(child)) {
            ++deployments;
        } else if (objectAs<GroupItem>(child)) {
            ++groups;
            countInside(child, projects, deployments, groups);
        }
    }
}

// "2 projects and 1 deployment", "" for an empty group.
std::string contentsOf(ModelItem* group) {
    size_t projects = 0, deployments = 0, groups = 0;
    countInside(group, projects, deployments, groups);
    std::vector<std::string> parts;
    if (projects > 0)
        parts.push_back(counted(projects, "project", "projects"));
    if (deployments > 0)
        parts.push_back(counted(deployments, "deployment configuration", "deployment configurations"));
    if (groups > 0)
        parts.push_back(counted(groups, "group", "groups"));
    return TarveloLib::joinedAsList(parts, "and");
}

std::string quotedName(ModelItem* item) {
    std::string name;
    if (auto* project = objectAs<ProjectItem>(item))
        name = project->projectName().value_or("");
    else if (auto* deployment = objectAs<DeploymentItem>(item))
        name = deployment->deploymentName().value_or("");
    else if (auto* group = objectAs<GroupItem>(item))
        name = group->groupName().value_or("");
    return "\"" + name + "\"";
}

} // namespace

// A single item gets a question that names its kind. Several items get a count, plus what each
// non-empty group holds. For example: Delete 3 items, including 2 projects inside "Web"?
std::string deletionQuestion(const std::vector<ModelItem*>& items) {
    if (items.size() == 1) {
        ModelItem* item = items.front();
        if (objectAs<ProjectItem>(item))
            return "Delete the project " + quotedName(item) + "?";
        if (objectAs<DeploymentItem>(item))
            return "Delete the deployment configuration " + quotedName(item) + " with its settings?";
        const std::string inside = contentsOf(item);
        return "Delete the group " + quotedName(item) + (inside.empty() ? "" : " and the " + inside + " inside it") +
               "?";
    }
    // The count covers only the selected items, not their contents; the contents appear in the
    // "including" part.
    std::string text = "Delete " + counted(items.size(), "item", "items");
    std::vector<std::string> insides;
    for (ModelItem* item : items) {
        if (!objectAs<GroupItem>(item))
            continue;
        const std::string inside = contentsOf(item);
        if (!inside.empty())
            insides.push_back(inside + " inside " + quotedName(item));
    }
    for (size_t i = 0; i < insides.size(); ++i)
        text += (i == 0 ? ", including " : "; ") + insides[i];
    return text + "?";
}

std::string deletionExplanation() {
    return "Projects leave the list (their folders on disk are not touched) and their Docker images are removed; "
           "deployment configurations are deleted with their settings. This cannot be undone.";
}

} // namespace Tarvelo
