/*
 * Implements the store's entities. Attribute setters record a change only when a live object's
 * value really differs. Relationship methods keep both ends in step: a model item's group_ and its
 * group's modelItems_, a project's deployments_ and each deployment's projects_, and a task's
 * taskGroup_ and its group's oldestFirst_. Each change calls willChange on every object it alters,
 * and changes of membership or order also set orderChanged_, orderChangedFrom_ or
 * deploymentsChanged_. Helpers read and write comma-separated port lists and the deployment's JSON
 * data.
 */
#include "store/Entities.h"

#include "store/ManagedObjectContext.h"
#include "store/SQLiteStore.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <algorithm>
#include <cstdio>
#include <unordered_set>

namespace Tarvelo {

namespace {

// Removes the first occurrence only; an absent element leaves the list as it is.
template <class P> void eraseOne(std::vector<P*>& list, const P* element) {
    auto found = std::find(list.begin(), list.end(), element);
    if (found != list.end())
        list.erase(found);
}

template <class P> bool containsPointer(const std::vector<P*>& list, const P* element) {
    return std::find(list.begin(), list.end(), element) != list.end();
}

// Live means in a context and not deleted; null counts as not live.
bool isLiveObject(const ManagedObject* object) {
    return object != nullptr && object->managedObjectContext() != nullptr && !object->isDeleted();
}

} // namespace

// The setter returns on a dead object or an equal value, so willChange runs only for a real change
// and before the field is altered.
#define TARVELO_SETTER(Class, Setter, field, Type)  \
    void Class::Setter(Type value) {                \
        if (!isLive() || field == value)            \
            return;                                 \
        willChange();                               \
        field = std::move(value);                   \
    }

// For an attribute a fault leaves out: read before it is compared.
#define TARVELO_DEFERRED_SETTER(Class, Setter, field, Type) \
    void Class::Setter(Type value) {                        \
        fulfillFault();                                     \
        if (!isLive() || field == value)                    \
            return;                                         \
        willChange();                                       \
        field = std::move(value);                           \
    }

// ModelItem

ModelItem* ModelItem::create(ManagedObjectContext& context) { return context.insertNewObject<ModelItem>(); }

// The icon is one a fault leaves out, so its setter loads the object before comparing.
TARVELO_DEFERRED_SETTER(ModelItem, setModelIcon, modelIcon_, OptionalText)

void ModelItem::fireFault() const {
    // Every object is made non-const by its context.
    auto* self = const_cast<ModelItem*>(this);
    ManagedObjectContext* context = managedObjectContext();
    if (context == nullptr) {
        // Out of its context (its store may be gone): nothing left to read.
        self->fault_ = false;
        return;
    }
    // The store reads in the attributes the fault left out of this object.
    context->store().fulfillFault(*self);
}

void ModelItem::setGroup(GroupItem* group) {
    // Nothing happens for a dead item, the same group or a dead target group; the group's own
    // methods then update both ends.
    if (!isLive() || group == group_ || (group != nullptr && !isLiveObject(group)))
        return;
    if (group != nullptr)
        group->addModelItem(this);
    else
        group_->removeModelItem(this);
}

// GroupItem

GroupItem* GroupItem::create(ManagedObjectContext& context) { return context.insertNewObject<GroupItem>(); }

TARVELO_SETTER(GroupItem, setGroupName, groupName_, OptionalText)

std::ptrdiff_t GroupItem::indexOfModelItem(const ModelItem* item) const noexcept {
    auto found = std::find(modelItems_.begin(), modelItems_.end(), item);
    return found == modelItems_.end() ? -1 : found - modelItems_.begin();
}

// Changes only the list side; the item's group_ is left for the caller.
void GroupItem::detach(ModelItem* item) {
    eraseOne(modelItems_, item);
    orderChanged_ = true;
    willChange();
}

void GroupItem::attach(ModelItem* item, std::size_t index) {
    // An index past the end appends: index 9 in a three-item list inserts at 3.
    index = std::min(index, modelItems_.size());
    modelItems_.insert(modelItems_.begin() + static_cast<std::ptrdiff_t>(index), item);
    orderChanged_ = true;
    willChange();
}

void GroupItem::addModelItem(ModelItem* item) {
    // An item already in this group stays where it is, so adding never reorders.
    if (item != nullptr && item->group_ != this)
        insertModelItem(item, modelItems_.size());
}

void GroupItem::addModelItems(const std::vector<ModelItem*>& items) {
    for (ModelItem* item : items)
        addModelItem(item);
}

void GroupItem::insertModelItem(ModelItem* item, std::size_t index) {
    // item == this keeps a group from holding itself.
    if (!isLive() || !isLiveObject(item) || item == this)
        return;
    if (item->group_ == this) {
        auto current = static_cast<std::size_t>(indexOfModelItem(item));
        // When an item moves within its group, the list is one shorter after the erase, so the
        // index is clamped to the last place. For [a,b,c] with a moved to 5, the index clamps to
        // 2, erasing a gives [b,c], and attaching at 2 gives [b,c,a].
        index = std::min(index, modelItems_.size() - 1);
        if (current == index)
            return;
        modelItems_.erase(modelItems_.begin() + static_cast<std::ptrdiff_t>(current));
        attach(item, index);
        return;
    }
    // An item from another group is first taken out of that group's list, then its group_ is
    // pointed here.
    if (item->group_ != nullptr)
        item->group_->detach(item);
    item->willChange();
    item->group_ = this;
    attach(item, index);
}

void GroupItem::removeModelItem(ModelItem* item) {
    // Only an item of this group is removed; any other is ignored.
    if (!isLive() || item == nullptr || item->group_ != this)
        return;
    detach(item);
    item->willChange();
    item->group_ = nullptr;
}

void GroupItem::removeModelItems(const std::vector<ModelItem*>& items) {
    for (ModelItem* item : items)
        removeModelItem(item);
}

void GroupItem::setModelItems(const std::vector<ModelItem*>& items) {
    if (!isLive())
        return;
    std::vector<ModelItem*> wanted;
    std::unordered_set<ModelItem*> seen;
    // The wanted list drops dead items, the group itself and repeats, keeping first places:
    // [a,b,a] gives [a,b].
    for (ModelItem* item : items) {
        if (isLiveObject(item) && item != this && seen.insert(item).second)
            wanted.push_back(item);
    }
    // The same members in the same order change nothing and call no willChange.
    if (wanted == modelItems_)
        return;
    for (ModelItem* old : std::vector<ModelItem*>(modelItems_)) {
        // Items left out of the new list lose their group.
        if (!seen.count(old)) {
            old->willChange();
            old->group_ = nullptr;
        }
    }
    for (ModelItem* item : wanted) {
        // Items new to the group are first taken out of any other group.
        if (item->group_ != this) {
            if (item->group_ != nullptr)
                item->group_->detach(item);
            item->willChange();
            item->group_ = this;
        }
    }
    modelItems_ = std::move(wanted);
    orderChanged_ = true;
    willChange();
}

RootItem* RootItem::create(ManagedObjectContext& context) { return context.insertNewObject<RootItem>(); }

// SectionItem

SectionItem* SectionItem::create(ManagedObjectContext& context) { return context.insertNewObject<SectionItem>(); }

// Answers the first section whose group name matches; a failed fetch answers null, just like no
// match.
SectionItem* SectionItem::sectionNamed(ManagedObjectContext& context, const std::string& name) {
    try {
        auto found = context.fetch<SectionItem>([&name](const SectionItem& section) { return section.groupName() == name; });
        return found.empty() ? nullptr : found.front();
    } catch (...) {
        return nullptr;
    }
}

SectionItem* SectionItem::projectsSection(ManagedObjectContext& context) { return sectionNamed(context, "Projects"); }

SectionItem* SectionItem::deploymentsSection(ManagedObjectContext& context) {
    return sectionNamed(context, "Deployments");
}

LeafItem* LeafItem::create(ManagedObjectContext& context) { return context.insertNewObject<LeafItem>(); }

// ProjectItem

ProjectItem* ProjectItem::create(ManagedObjectContext& context) { return context.insertNewObject<ProjectItem>(); }

ProjectItem* ProjectItem::makeForPackage(ManagedObjectContext& context, const std::string& folderPath,
                                         const std::string& packageName) {
    // The new project is in the context but in no group.
    ProjectItem* project = create(context);
    project->setProjectLocation(folderPath);
    project->setProjectName(packageName);
    project->setIntegrateXcode(false);
    project->setModelIcon(std::string("tarvelo-project-icon-colour"));
    return project;
}

TARVELO_SETTER(ProjectItem, setProjectName, projectName_, OptionalText)
TARVELO_DEFERRED_SETTER(ProjectItem, setProjectLocation, projectLocation_, OptionalText)
TARVELO_DEFERRED_SETTER(ProjectItem, setToolChain, toolChain_, OptionalText)
TARVELO_DEFERRED_SETTER(ProjectItem, setDevPorts, devPorts_, OptionalText)
TARVELO_DEFERRED_SETTER(ProjectItem, setDeployPorts, deployPorts_, OptionalText)
TARVELO_DEFERRED_SETTER(ProjectItem, setIntegrateXcode, integrateXcode_, bool)

std::vector<std::uint16_t> parsePortList(std::string_view text) {
    std::vector<std::uint16_t> ports;
    // Each comma-separated piece is read on its own, and bad pieces are skipped without being
    // reported: "80,+443,abc,70000,,8080" gives [80, 443, 8080].
    while (!text.empty()) {
        auto comma = text.find(',');
        std::string_view piece = text.substr(0, comma);
        // With no comma left, the rest is the last piece and text becomes empty, which ends the
        // loop; a trailing comma adds nothing.
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        if (!piece.empty() && piece.front() == '+')
            piece.remove_prefix(1);
        // Pieces over 16 characters are skipped before their digits are read.
        if (piece.empty() || piece.size() > 16)
            continue;
        std::uint32_t value = 0;
        bool digitsOnly = true;
        for (char c : piece) {
            if (c < '0' || c > '9') {
                digitsOnly = false;
                break;
            }
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            // Reading stops once the number passes 65535, so the 32-bit value cannot overflow:
            // "700000" stops at its fifth digit, 70000.
            if (value > 65535)
                break;
        }
        // Only digits are accepted, after at most one leading plus: "080" is 80, while " 80" or
        // "8a" is dropped.
        if (digitsOnly && value <= 65535)
            ports.push_back(static_cast<std::uint16_t>(value));
    }
    return ports;
}

std::string portListText(const std::vector<std::uint16_t>& ports) {
    // [80, 443] gives "80,443"; an empty list gives "", which parsePortList reads back as an empty
    // list.
    std::string text;
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0)
            text += ',';
        text += std::to_string(ports[i]);
    }
    return text;
}

// A missing value reads as no ports.
std::vector<std::uint16_t> ProjectItem::developmentPorts() const { return parsePortList(devPorts().value_or("")); }
void ProjectItem::setDevelopmentPorts(const std::vector<std::uint16_t>& ports) { setDevPorts(portListText(ports)); }
std::vector<std::uint16_t> ProjectItem::deploymentPorts() const { return parsePortList(deployPorts().value_or("")); }
void ProjectItem::setDeploymentPorts(const std::vector<std::uint16_t>& ports) { setDeployPorts(portListText(ports)); }

void ProjectItem::addDeployments(const std::vector<DeploymentItem*>& deployments) {
    if (!isLive())
        return;
    bool changed = false;
    for (DeploymentItem* deployment : deployments) {
        // Dead deployments and ones already linked are skipped, so linking twice links once.
        if (!isLiveObject(deployment) || containsPointer(deployments_, deployment))
            continue;
        deployments_.push_back(deployment);
        // The deployment's side is updated directly here; DeploymentItem's own link methods go
        // through these ProjectItem methods.
        deployment->projects_.push_back(this);
        deployment->willChange();
        changed = true;
    }
    if (changed) {
        willChange();
        // The project is marked only when at least one link changed.
        deploymentsChanged_ = true;
    }
}

void ProjectItem::removeDeployments(const std::vector<DeploymentItem*>& deployments) {
    if (!isLive())
        return;
    bool changed = false;
    for (DeploymentItem* deployment : deployments) {
        // Null or unlinked deployments are ignored; a linked one is unlinked even when it is dead.
        if (deployment == nullptr || !containsPointer(deployments_, deployment))
            continue;
        eraseOne(deployments_, deployment);
        eraseOne(deployment->projects_, this);
        deployment->willChange();
        changed = true;
    }
    if (changed) {
        willChange();
        deploymentsChanged_ = true;
    }
}

void ProjectItem::setDeployments(const std::vector<DeploymentItem*>& deployments) {
    if (!isLive())
        return;
    std::vector<DeploymentItem*> wanted;
    for (DeploymentItem* deployment : deployments) {
        // Repeats and dead deployments are dropped, keeping the first place of each.
        if (isLiveObject(deployment) && !containsPointer(wanted, deployment))
            wanted.push_back(deployment);
    }
    if (wanted == deployments_)
        return;
    // Deployments dropped from the list lose this project on their side; new ones gain it in the
    // next loop.
    for (DeploymentItem* old : deployments_) {
        if (!containsPointer(wanted, old)) {
            eraseOne(old->projects_, this);
            old->willChange();
        }
    }
    for (DeploymentItem* deployment : wanted) {
        if (!containsPointer(deployments_, deployment)) {
            deployment->projects_.push_back(this);
            deployment->willChange();
        }
    }
    deployments_ = std::move(wanted);
    willChange();
    deploymentsChanged_ = true;
}

std::vector<ProjectItem*> ProjectItem::items(ManagedObjectContext& context) {
    return fetchAllItems<ProjectItem>(context);
}

// DeploymentItem

DeploymentItem* DeploymentItem::create(ManagedObjectContext& context) {
    return context.insertNewObject<DeploymentItem>();
}

std::vector<DeploymentItem*> DeploymentItem::items(ManagedObjectContext& context) {
    return fetchAllItems<DeploymentItem>(context);
}

TARVELO_SETTER(DeploymentItem, setDeploymentName, deploymentName_, OptionalText)
TARVELO_DEFERRED_SETTER(DeploymentItem, setDeploymentType, deploymentType_, OptionalText)
TARVELO_DEFERRED_SETTER(DeploymentItem, setDeploymentData, deploymentData_, OptionalText)

TarveloLib::JSONObject DeploymentItem::deploymentInfo() const {
    const OptionalText& data = deploymentData();
    // No data, text that does not parse, or JSON that is not an object all give an empty object.
    if (!data)
        return {};
    try {
        TarveloLib::JSONValue value = TarveloLib::parseJSON(*data);
        if (TarveloLib::JSONObject* object = value.asObject())
            return std::move(*object);
    } catch (...) {
    }
    return {};
}

void DeploymentItem::setDeploymentInfo(const TarveloLib::JSONObject& info) {
    std::string text;
    try {
        text = TarveloLib::jsonText(info);
    } catch (...) {
        std::fputs("not set\n", stdout);
        std::fflush(stdout);
        // The error from jsonText is passed on, and the stored data stays unchanged.
        throw;
    }
    setDeploymentData(std::move(text));
}

std::string DeploymentItem::storyboardName() const { return "DeploymentEditor"; }

void DeploymentItem::addProject(ProjectItem* project) {
    // The link goes through the project, so both sides change together.
    if (isLive() && project != nullptr)
        project->addDeployments({this});
}

void DeploymentItem::removeProject(ProjectItem* project) {
    if (isLive() && project != nullptr)
        project->removeDeployments({this});
}

void DeploymentItem::setProjects(const std::vector<ProjectItem*>& projects) {
    if (!isLive())
        return;
    // The loop walks a copy because removeDeployments erases this project from projects_ while it
    // runs.
    for (ProjectItem* old : std::vector<ProjectItem*>(projects_)) {
        if (!containsPointer(projects, old))
            old->removeDeployments({this});
    }
    for (ProjectItem* project : projects) {
        // addDeployments skips projects already linked, so only new ones change.
        if (project != nullptr)
            project->addDeployments({this});
    }
}

// TaskGroup

TaskGroup* TaskGroup::create(ManagedObjectContext& context) { return context.insertNewObject<TaskGroup>(); }

TARVELO_SETTER(TaskGroup, setName, name_, OptionalText)
TARVELO_SETTER(TaskGroup, setLogName, logName_, OptionalText)
TARVELO_SETTER(TaskGroup, setResult, result_, OptionalText)
TARVELO_SETTER(TaskGroup, setStartTimeStamp, startTimeStamp_, std::optional<Date>)
TARVELO_SETTER(TaskGroup, setEndTimeStamp, endTimeStamp_, std::optional<Date>)

std::vector<TaskItem*> TaskGroup::items() const { return std::vector<TaskItem*>(oldestFirst_.rbegin(), oldestFirst_.rend()); }

// Keeps the lowest index whose order has changed: changes at 5 and then at 2 leave 2.
void TaskGroup::noteOrderChangedFrom(std::size_t index) { orderChangedFrom_ = std::min(orderChangedFrom_, index); }

void TaskGroup::detach(TaskItem* item) {
    // Recent lines are the likely ones: search from the newest end.
    auto found = std::find(oldestFirst_.rbegin(), oldestFirst_.rend(), item);
    if (found == oldestFirst_.rend())
        return;
    // A reverse iterator's distance from rend, minus one, is its forward index: in [a,b,c] finding
    // c gives 3 - 1 = 2.
    auto index = static_cast<std::size_t>(oldestFirst_.rend() - found - 1);
    oldestFirst_.erase(oldestFirst_.begin() + static_cast<std::ptrdiff_t>(index));
    noteOrderChangedFrom(index);
    willChange();
}

void TaskGroup::insertItemAtFront(TaskItem* item) {
    if (!isLive() || !isLiveObject(item))
        return;
    if (item->taskGroup_ == this) {
        // An item already newest needs nothing; any other item of this group is taken out and
        // added again at the newest end.
        if (!oldestFirst_.empty() && oldestFirst_.back() == item)
            return;
        detach(item);
    } else {
        if (item->taskGroup_ != nullptr)
            item->taskGroup_->detach(item);
        item->willChange();
        item->taskGroup_ = this;
    }
    // The back of oldestFirst_ is the newest item, the first one items() returns.
    oldestFirst_.push_back(item);
    noteOrderChangedFrom(oldestFirst_.size() - 1);
    willChange();
}

void TaskGroup::removeItem(TaskItem* item) {
    // Only an item of this group is removed.
    if (!isLive() || item == nullptr || item->taskGroup_ != this)
        return;
    detach(item);
    item->willChange();
    item->taskGroup_ = nullptr;
}

void TaskGroup::setItems(const std::vector<TaskItem*>& items) {
    if (!isLive())
        return;
    std::vector<TaskItem*> wanted;
    std::unordered_set<TaskItem*> seen;
    wanted.reserve(items.size());
    for (TaskItem* item : items) {
        if (isLiveObject(item) && seen.insert(item).second)
            wanted.push_back(item);
    }
    // The argument comes newest first and the storage is oldest first: [t3, t2, t1] is stored as
    // [t1, t2, t3].
    std::reverse(wanted.begin(), wanted.end());
    // The same members in the same order change nothing and call no willChange.
    if (std::equal(wanted.begin(), wanted.end(), oldestFirst_.begin(), oldestFirst_.end()))
        return;
    for (TaskItem* old : oldestFirst_) {
        if (!seen.count(old)) {
            old->willChange();
            old->taskGroup_ = nullptr;
        }
    }
    for (TaskItem* item : wanted) {
        if (item->taskGroup_ != this) {
            if (item->taskGroup_ != nullptr)
                item->taskGroup_->detach(item);
            item->willChange();
            item->taskGroup_ = this;
        }
    }
    oldestFirst_.assign(wanted.begin(), wanted.end());
    // A whole new list counts as reordered from index 0.
    noteOrderChangedFrom(0);
    willChange();
}

// TaskItem

TaskItem* TaskItem::create(ManagedObjectContext& context) { return context.insertNewObject<TaskItem>(); }

TARVELO_SETTER(TaskItem, setData, data_, OptionalText)
TARVELO_SETTER(TaskItem, setTimeStamp, timeStamp_, std::optional<Date>)

void TaskItem::setTaskGroup(TaskGroup* group) {
    // The same checks as ModelItem::setGroup: a dead item, the same group or a dead target does
    // nothing.
    if (!isLive() || group == taskGroup_ || (group != nullptr && !isLiveObject(group)))
        return;
    if (taskGroup_ != nullptr)
        taskGroup_->detach(this);
    willChange();
    taskGroup_ = group;
    if (group != nullptr) {
        // The end of the newest-first list is the front of the stored order.
        group->oldestFirst_.push_front(this);
        // Putting the item first shifts every index, so the order counts as changed from 0.
        group->noteOrderChangedFrom(0);
        group->willChange();
    }
}

} // namespace Tarvelo
