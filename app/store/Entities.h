// The entity classes of the store.
//
//   ModelItem            modelIcon; group (to-one GroupItem, inverse of modelItems)
//     GroupItem          groupName; modelItems (ordered, inverse of group)
//       RootItem, SectionItem
//     LeafItem
//       ProjectItem      projectName, projectLocation, toolChain, devPorts,
//                        deployPorts, integrateXcode; deployments (ordered,
//                        inverse of DeploymentItem::projects)
//       DeploymentItem   deploymentName, deploymentType, deploymentData;
//                        projects (unordered)
//   TaskGroup            name, logName, result, startTimeStamp, endTimeStamp;
//                        items (ordered, newest first, inverse of taskGroup)
//   TaskItem             data, timeStamp; taskGroup
//
// Setting one side of a relationship updates the other. Every attribute may be
// absent (std::nullopt) except integrateXcode. Objects are made with
// T::create(context), which inserts them without saving.
//
// A model item read from the file starts as a fault: its name (groupName,
// projectName, deploymentName), group, items and relationships are there,
// while modelIcon and the other attributes of projects and deployments are
// read from the file the first time one of them is read or set (or the
// object is deleted). A fault that cannot be read throws StoreError (a
// TarveloLib::TarveloError).
//
// Deleting (ManagedObjectContext::deleteObject) follows these rules: a group's
// items go with it, as do a task group's lines; every other relationship of a
// deleted object is cleared on its partners.
//
// Thread safety: main thread only, like the context.
#pragma once

#include "store/ManagedObject.h"
#include "store/StoryboardProvider.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace TarveloLib {
class JSONObject;
}

namespace Tarvelo {

class GroupItem;
class ProjectItem;
class DeploymentItem;
class TaskGroup;
class TaskItem;
class SwiftPackage;

using OptionalText = std::optional<std::string>;

class ModelItem : public ManagedObject {
public:
    static constexpr EntityKind entityKind = EntityKind::ModelItem;
    static ModelItem* create(ManagedObjectContext& context);

    const OptionalText& modelIcon() const {
        fulfillFault();
        return modelIcon_;
    }
    void setModelIcon(OptionalText value);

    GroupItem* group() const noexcept { return group_; }
    // Moves the item to the end of the group's modelItems (none: out of any group).
    void setGroup(GroupItem* group);

    // Whether attributes of the object are still to be read from the file.
    bool isFault() const noexcept { return fault_; }

protected:
    ModelItem() = default;

    // Reads the attributes a fault left out, once.
    void fulfillFault() const {
        if (fault_)
            fireFault();
    }

private:
    friend class GroupItem;
    friend class ManagedObjectContext;
    friend class SQLiteStore;

    void fireFault() const;

    OptionalText modelIcon_;
    GroupItem* group_ = nullptr;
    std::int64_t storedPosition_ = -1; // position in the group as written to the file
    bool fault_ = false;
};

class GroupItem : public ModelItem {
public:
    static constexpr EntityKind entityKind = EntityKind::GroupItem;
    static GroupItem* create(ManagedObjectContext& context);

    const OptionalText& groupName() const noexcept { return groupName_; }
    void setGroupName(OptionalText value);

    // The items in display order.
    const std::vector<ModelItem*>& modelItems() const noexcept { return modelItems_; }
    // Index of the item in modelItems, or -1.
    std::ptrdiff_t indexOfModelItem(const ModelItem* item) const noexcept;

    // Appends; an item already in this group stays where it is. An item in
    // another group leaves that group.
    void addModelItem(ModelItem* item);
    void addModelItems(const std::vector<ModelItem*>& items);
    // Inserts at the index (clamped to the end); an item already in this
    // group moves there.
    void insertModelItem(ModelItem* item, std::size_t index);
    void removeModelItem(ModelItem* item);
    void removeModelItems(const std::vector<ModelItem*>& items);
    // Replaces the whole list (duplicates keep their first place).
    void setModelItems(const std::vector<ModelItem*>& items);

protected:
    GroupItem() = default;

private:
    friend class ModelItem;
    friend class ManagedObjectContext;
    friend class SQLiteStore;

    void detach(ModelItem* item); // removes without touching item->group_
    void attach(ModelItem* item, std::size_t index);

    OptionalText groupName_;
    std::vector<ModelItem*> modelItems_;
    bool orderChanged_ = false;
};

class RootItem : public GroupItem {
public:
    static constexpr EntityKind entityKind = EntityKind::RootItem;
    static RootItem* create(ManagedObjectContext& context);

protected:
    RootItem() = default;
    friend class ManagedObjectContext;
};

class SectionItem : public GroupItem {
public:
    static constexpr EntityKind entityKind = EntityKind::SectionItem;
    static SectionItem* create(ManagedObjectContext& context);

    // The first section whose groupName equals the name, or none.
    static SectionItem* sectionNamed(ManagedObjectContext& context, const std::string& name);
    // The section named "Projects", or none.
    static SectionItem* projectsSection(ManagedObjectContext& context);
    // The section named "Deployments", or none.
    static SectionItem* deploymentsSection(ManagedObjectContext& context);

protected:
    SectionItem() = default;
    friend class ManagedObjectContext;
};

class LeafItem : public ModelItem {
public:
    static constexpr EntityKind entityKind = EntityKind::LeafItem;
    static LeafItem* create(ManagedObjectContext& context);

protected:
    LeafItem() = default;
    friend class ManagedObjectContext;
};

class ProjectItem : public LeafItem {
public:
    static constexpr EntityKind entityKind = EntityKind::ProjectItem;
    static ProjectItem* create(ManagedObjectContext& context);

    // A new project for a loaded package: its folder and name, integrateXcode
    // false and the icon "tarvelo-project-icon-colour"; in no group, not
    // saved. Defined with the package model (it needs SwiftPackage); it calls
    // makeForPackage.
    static ProjectItem* fromPackage(ManagedObjectContext& context, const SwiftPackage& package);
    static ProjectItem* makeForPackage(ManagedObjectContext& context, const std::string& folderPath,
                                       const std::string& packageName);

    // Every project of the context, in fetch order.
    static std::vector<ProjectItem*> items(ManagedObjectContext& context);

    const OptionalText& projectName() const noexcept { return projectName_; }
    void setProjectName(OptionalText value);
    const OptionalText& projectLocation() const {
        fulfillFault();
        return projectLocation_;
    }
    void setProjectLocation(OptionalText value);
    const OptionalText& toolChain() const {
        fulfillFault();
        return toolChain_;
    }
    void setToolChain(OptionalText value);
    const OptionalText& devPorts() const {
        fulfillFault();
        return devPorts_;
    }
    void setDevPorts(OptionalText value);
    const OptionalText& deployPorts() const {
        fulfillFault();
        return deployPorts_;
    }
    void setDeployPorts(OptionalText value);
    bool integrateXcode() const {
        fulfillFault();
        return integrateXcode_;
    }
    void setIntegrateXcode(bool value);

    // devPorts / deployPorts as port lists: read with the tolerant parse of
    // parsePortList, written as the decimal ports joined by ",".
    std::vector<std::uint16_t> developmentPorts() const;
    void setDevelopmentPorts(const std::vector<std::uint16_t>& ports);
    std::vector<std::uint16_t> deploymentPorts() const;
    void setDeploymentPorts(const std::vector<std::uint16_t>& ports);

    // The deployments in the order the deploy action follows.
    const std::vector<DeploymentItem*>& deployments() const noexcept { return deployments_; }
    // Appends those not yet present, in order.
    void addDeployments(const std::vector<DeploymentItem*>& deployments);
    void removeDeployments(const std::vector<DeploymentItem*>& deployments);
    void setDeployments(const std::vector<DeploymentItem*>& deployments);

protected:
    ProjectItem() = default;

private:
    friend class DeploymentItem;
    friend class ManagedObjectContext;
    friend class SQLiteStore;

    OptionalText projectName_, projectLocation_, toolChain_, devPorts_, deployPorts_;
    bool integrateXcode_ = false;
    std::vector<DeploymentItem*> deployments_;
    bool deploymentsChanged_ = false;
};

// Reads a stored port list: pieces between commas, empty pieces dropped;
// a piece of digits with an optional leading "+" whose value is at most
// 65535 is a port, anything else is dropped. Order and duplicates are kept.
std::vector<std::uint16_t> parsePortList(std::string_view text);
std::string portListText(const std::vector<std::uint16_t>& ports);

class DeploymentItem : public LeafItem, public StoryboardProvider {
public:
    static constexpr EntityKind entityKind = EntityKind::DeploymentItem;
    static DeploymentItem* create(ManagedObjectContext& context);

    // Every deployment of the context, in fetch order.
    static std::vector<DeploymentItem*> items(ManagedObjectContext& context);

    const OptionalText& deploymentName() const noexcept { return deploymentName_; }
    void setDeploymentName(OptionalText value);
    // The raw text of a DeploymentType.
    const OptionalText& deploymentType() const {
        fulfillFault();
        return deploymentType_;
    }
    void setDeploymentType(OptionalText value);
    // The settings as JSON text; see deploymentInfo.
    const OptionalText& deploymentData() const {
        fulfillFault();
        return deploymentData_;
    }
    void setDeploymentData(OptionalText value);

    // The settings: deploymentData parsed afresh; absent, unreadable or
    // non-object text reads as the empty object.
    TarveloLib::JSONObject deploymentInfo() const;
    // Stores the settings as compact JSON text. When they cannot be written
    // (a non-finite number) "not set" is printed, deploymentData keeps its
    // old text and the writer's error is thrown to the caller.
    void setDeploymentInfo(const TarveloLib::JSONObject& info);

    // "DeploymentEditor".
    std::string storyboardName() const override;

    // The projects that use the deployment (no particular order).
    const std::vector<ProjectItem*>& projects() const noexcept { return projects_; }
    // Appends the deployment to the project's deployments.
    void addProject(ProjectItem* project);
    void removeProject(ProjectItem* project);
    void setProjects(const std::vector<ProjectItem*>& projects);

protected:
    DeploymentItem() = default;

private:
    friend class ProjectItem;
    friend class ManagedObjectContext;
    friend class SQLiteStore;

    OptionalText deploymentName_, deploymentType_, deploymentData_;
    std::vector<ProjectItem*> projects_;
};

class TaskGroup : public ManagedObject {
public:
    static constexpr EntityKind entityKind = EntityKind::TaskGroup;
    static TaskGroup* create(ManagedObjectContext& context);

    const OptionalText& name() const noexcept { return name_; }
    void setName(OptionalText value);
    const OptionalText& logName() const noexcept { return logName_; }
    void setLogName(OptionalText value);
    const OptionalText& result() const noexcept { return result_; }
    void setResult(OptionalText value);
    const std::optional<Date>& startTimeStamp() const noexcept { return startTimeStamp_; }
    void setStartTimeStamp(std::optional<Date> value);
    const std::optional<Date>& endTimeStamp() const noexcept { return endTimeStamp_; }
    void setEndTimeStamp(std::optional<Date> value);

    // The lines, newest first: itemAt(0) is the latest line added in front.
    std::size_t itemCount() const noexcept { return oldestFirst_.size(); }
    TaskItem* itemAt(std::size_t index) const noexcept {
        return oldestFirst_[oldestFirst_.size() - 1 - index];
    }
    std::vector<TaskItem*> items() const;
    // The lines oldest first (the reverse of items), without a copy.
    const std::deque<TaskItem*>& itemsOldestFirst() const noexcept { return oldestFirst_; }

    // Puts the item at index 0 (in constant time). An item of another group
    // leaves that group; one already here moves to the front.
    void insertItemAtFront(TaskItem* item);
    void removeItem(TaskItem* item);
    // Replaces the whole list (given newest first).
    void setItems(const std::vector<TaskItem*>& items);

protected:
    TaskGroup() = default;

private:
    friend class TaskItem;
    friend class ManagedObjectContext;
    friend class SQLiteStore;

    void detach(TaskItem* item);
    void noteOrderChangedFrom(std::size_t index);

    OptionalText name_, logName_, result_;
    std::optional<Date> startTimeStamp_, endTimeStamp_;
    // A deque: a run's lines grow in small blocks, never by copying the
    // whole list (a long build adds a million).
    std::deque<TaskItem*> oldestFirst_;
    std::size_t orderChangedFrom_ = SIZE_MAX; // first oldest-first index whose position may differ from the file
};

class TaskItem : public ManagedObject {
public:
    static constexpr EntityKind entityKind = EntityKind::TaskItem;
    static TaskItem* create(ManagedObjectContext& context);

    const OptionalText& data() const noexcept { return data_; }
    void setData(OptionalText value);
    const std::optional<Date>& timeStamp() const noexcept { return timeStamp_; }
    void setTimeStamp(std::optional<Date> value);

    TaskGroup* taskGroup() const noexcept { return taskGroup_; }
    // Moves the item to the end of the group's items (the oldest place).
    void setTaskGroup(TaskGroup* group);

protected:
    TaskItem() = default;

private:
    friend class TaskGroup;
    friend class ManagedObjectContext;
    friend class SQLiteStore;

    OptionalText data_;
    std::optional<Date> timeStamp_;
    TaskGroup* taskGroup_ = nullptr;
    std::int64_t storedPosition_ = -1;
};

} // namespace Tarvelo
