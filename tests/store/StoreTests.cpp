// The object store: entities, relationships, saving, reopening, identifiers,
// notifications and failures.
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "platform/Settings.h"
#include "store/ManagedObjectContext.h"
#include "store/SQLiteStore.h"
#include "store/StoreError.h"

#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Tarvelo;

namespace {

// A store file in a fresh folder, opened (and reopened) through its own stack.
class StoreTest : public ::testing::Test {
protected:
    // The recording handler is installed before the first stack is opened, so any unresolved error
    // raised by a stack in this test lands in unresolved_ instead of reaching the handler that was
    // in place before, which is kept for TearDown.
    void SetUp() override {
        previousHandler_ = CoreDataStack::setUnresolvedErrorHandler(
            [this](const std::string& message) { unresolved_.push_back(message); });
        open();
    }
    // The stack is destroyed while the recording handler is still installed, so anything reported
    // during its teardown is still captured; only then is the earlier handler put back.
    void TearDown() override {
        stack_.reset();
        CoreDataStack::setUnresolvedErrorHandler(previousHandler_);
    }

    // The old stack is destroyed before the new one is built, so two stacks of this fixture never
    // exist on the same file at once. Any reference taken from context() before a call to open()
    // or reopen() refers to the destroyed stack, which is why each test block fetches its objects
    // again.
    void open() {
        stack_.reset();
        stack_ = std::make_unique<CoreDataStack>(path());
    }
    // Drops the in-memory objects and reads the file again.
    void reopen() { open(); }

    // The file sits in a subfolder of the temporary folder; other tests put raw SQLite files,
    // FIFOs and folders at or beside this path.
    std::string path() const { return folder_.file("store/Model.sqlite"); }
    ManagedObjectContext& context() { return stack_->context(); }

    // Records a non-fatal failure when the count is not exactly one but still returns the first
    // object, or nullptr when there is none, so callers that go on to dereference it check with
    // ASSERT_NE first.
    template <class T> T* onlyOne() {
        auto all = context().fetch<T>();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all.front();
    }
    // A linear scan over the fetch, returning the first object whose displayName matches; with
    // duplicate names the first in fetch order wins. A miss adds a non-fatal failure and returns
    // nullptr.
    template <class T> T* named(const std::string& name) {
        for (T* object : context().fetch<T>()) {
            if (displayName(object) == name)
                return object;
        }
        ADD_FAILURE() << "no object named " << name;
        return nullptr;
    }
    // The kind checks run in this order, and GroupItem also matches RootItem and SectionItem, so
    // those report their groupName. An absent name, and any kind not listed here, gives "", so an
    // unnamed object cannot be told apart from one named "".
    static std::string displayName(const ManagedObject* object) {
        if (auto* p = objectAs<ProjectItem>(object))
            return p->projectName().value_or("");
        if (auto* d = objectAs<DeploymentItem>(object))
            return d->deploymentName().value_or("");
        if (auto* g = objectAs<GroupItem>(object))
            return g->groupName().value_or("");
        if (auto* t = objectAs<TaskGroup>(object))
            return t->name().value_or("");
        if (auto* i = objectAs<TaskItem>(object))
            return i->data().value_or("");
        return "";
    }
    // Keeps the order of its input, so the tests can compare ordered relationships directly
    // against a list of names.
    template <class T> static std::vector<std::string> names(const std::vector<T*>& objects) {
        std::vector<std::string> result;
        for (auto* object : objects)
            result.push_back(displayName(object));
        return result;
    }

    // Declared first, so it is built before and destroyed after every other member. Work queued
    // for the main queue runs only when a test drains it, which the announcement and sliced-save
    // tests count on.
    TestSupport::ScopedManualMainQueue mainQueue_;
    // Declared before stack_, so the folder outlives the stack when members are destroyed.
    TestSupport::TemporaryFolder folder_{"store-test"};
    // Replaced by open(); null only between a test's stack_.reset() and its next open().
    std::unique_ptr<CoreDataStack> stack_;
    // One entry per message passed to the unresolved-error handler; some tests clear it between
    // cases so that each case is counted on its own.
    std::vector<std::string> unresolved_;
    CoreDataStack::UnresolvedErrorHandler previousHandler_;
};

// The object is inserted into the context at creation, so it is part of the next save even without
// any relationship.
ProjectItem* makeProject(ManagedObjectContext& context, const std::string& name) {
    ProjectItem* project = ProjectItem::create(context);
    project->setProjectName(name);
    return project;
}

DeploymentItem* makeDeployment(ManagedObjectContext& context, const std::string& name) {
    DeploymentItem* deployment = DeploymentItem::create(context);
    deployment->setDeploymentName(name);
    return deployment;
}

GroupItem* makeGroup(ManagedObjectContext& context, const std::string& name) {
    GroupItem* group = GroupItem::create(context);
    group->setGroupName(name);
    return group;
}

// insertItemAtFront puts each new line first, so a group reads newest first: lines made as first,
// second, third come back as third, second, first.
TaskItem* makeLine(ManagedObjectContext& context, TaskGroup* group, const std::string& text) {
    TaskItem* item = TaskItem::create(context);
    item->setData(text);
    group->insertItemAtFront(item);
    return item;
}

// prefix followed by the number.
std::string label(const char* prefix, int number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

// Two states compare equal only when existence, size and modification time all match down to the
// nanosecond. Two missing files compare equal because their fields keep their defaults.
struct FileState {
    bool exists = false;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileState& o) const {
        return exists == o.exists && size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

FileState fileState(const std::string& path) {
    struct stat info {};
    FileState state;
    // When stat fails, the state stays at "missing", with size 0 and a zero time.
    if (::stat(path.c_str(), &info) == 0) {
        state.exists = true;
        state.size = info.st_size;
        state.mtime = info.st_mtim;
    }
    return state;
}

// Keeps the permission, setuid, setgid and sticky bits; a failed stat gives 0, which never equals
// 0600.
unsigned fileMode(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

} // namespace

// One row per entity: the kind, the entity name and the class checks that the object should pass.
TEST_F(StoreTest, ClassesFollowTheEntityTree) {
    struct Row {
        const char* name;
        ManagedObject* object;
        EntityKind kind;
        bool isModelItem, isGroup, isLeaf;
    };
    auto& c = context();
    std::vector<Row> rows = {
        {"ModelItem", ModelItem::create(c), EntityKind::ModelItem, true, false, false},
        {"GroupItem", GroupItem::create(c), EntityKind::GroupItem, true, true, false},
        {"RootItem", RootItem::create(c), EntityKind::RootItem, true, true, false},
        {"SectionItem", SectionItem::create(c), EntityKind::SectionItem, true, true, false},
        {"LeafItem", LeafItem::create(c), EntityKind::LeafItem, true, false, true},
        {"ProjectItem", ProjectItem::create(c), EntityKind::ProjectItem, true, false, true},
        {"DeploymentItem", DeploymentItem::create(c), EntityKind::DeploymentItem, true, false, true},
        {"TaskGroup", TaskGroup::create(c), EntityKind::TaskGroup, false, false, false},
        {"TaskItem", TaskItem::create(c), EntityKind::TaskItem, false, false, false},
    };
    // SCOPED_TRACE tags any failure with the row's entity name. Every object was just created, so
    // each must still be flagged as inserted and belong to this context.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.object->entity(), row.kind);
        EXPECT_STREQ(row.object->entityName(), row.name);
        EXPECT_EQ(objectAs<ModelItem>(row.object) != nullptr, row.isModelItem);
        EXPECT_EQ(objectAs<GroupItem>(row.object) != nullptr, row.isGroup);
        EXPECT_EQ(objectAs<LeafItem>(row.object) != nullptr, row.isLeaf);
        EXPECT_TRUE(row.object->isInserted());
        EXPECT_EQ(row.object->managedObjectContext(), &c);
    }
    // A fetch of a base entity includes its sub-entities.
    EXPECT_EQ(c.fetch<ModelItem>().size(), 7u);
    // Counted from the rows: every entity except TaskGroup and TaskItem is a ModelItem (7),
    // GroupItem covers GroupItem, RootItem and SectionItem (3), and LeafItem covers LeafItem,
    // ProjectItem and DeploymentItem (3).
    EXPECT_EQ(c.fetch<GroupItem>().size(), 3u);
    EXPECT_EQ(c.fetch<LeafItem>().size(), 3u);
    EXPECT_EQ(c.fetch<TaskItem>().size(), 1u);
}

TEST_F(StoreTest, RelationshipsAreKeptAsInverses) {
    auto& c = context();
    GroupItem* a = makeGroup(c, "A");
    GroupItem* b = makeGroup(c, "B");
    ProjectItem* p = makeProject(c, "p");
    DeploymentItem* d1 = makeDeployment(c, "d1");
    DeploymentItem* d2 = makeDeployment(c, "d2");

    // Adding from the group's side sets the project's group, the inverse.
    a->addModelItem(p);
    EXPECT_EQ(p->group(), a);
    p->setGroup(b); // moves, leaving A
    EXPECT_TRUE(a->modelItems().empty());
    EXPECT_EQ(b->modelItems(), std::vector<ModelItem*>{p});
    b->removeModelItem(p);
    EXPECT_EQ(p->group(), nullptr);

    // d1 appears twice but is kept once, at its first position, so the list is d1, d2.
    p->addDeployments({d1, d2, d1});
    EXPECT_EQ(p->deployments(), (std::vector<DeploymentItem*>{d1, d2}));
    EXPECT_EQ(d1->projects(), std::vector<ProjectItem*>{p});
    d2->removeProject(p);
    EXPECT_EQ(p->deployments(), std::vector<DeploymentItem*>{d1});
    EXPECT_TRUE(d2->projects().empty());
    // After being removed, d2 comes back at the end of the list rather than at its old position.
    d2->addProject(p); // goes to the end of the project's list
    EXPECT_EQ(p->deployments(), (std::vector<DeploymentItem*>{d1, d2}));

    TaskGroup* g = TaskGroup::create(c);
    TaskGroup* h = TaskGroup::create(c);
    TaskItem* line = makeLine(c, g, "x");
    EXPECT_EQ(line->taskGroup(), g);
    // Inserting the line into h takes it out of g, so a line belongs to at most one group.
    h->insertItemAtFront(line);
    EXPECT_EQ(g->itemCount(), 0u);
    EXPECT_EQ(line->taskGroup(), h);
    // Clearing the group from the line's side removes it from h's items as well.
    line->setTaskGroup(nullptr);
    EXPECT_EQ(h->itemCount(), 0u);
}

TEST_F(StoreTest, OrderedRelationshipsSurviveSaveAndReopen) {
    {
        auto& c = context();
        RootItem* root = RootItem::create(c);
        GroupItem* a = makeGroup(c, "A");
        GroupItem* b = makeGroup(c, "B");
        root->addModelItems({a, b});
        ProjectItem* p1 = makeProject(c, "p1");
        ProjectItem* p2 = makeProject(c, "p2");
        ProjectItem* p3 = makeProject(c, "p3");
        a->addModelItems({p1, p2});
        // Insertion at index 0 goes before the two items already added, giving p3, p1, p2.
        a->insertModelItem(p3, 0);
        DeploymentItem* d1 = makeDeployment(c, "d1");
        DeploymentItem* d2 = makeDeployment(c, "d2");
        DeploymentItem* d3 = makeDeployment(c, "d3");
        // setModelItems sets the order exactly as given, not sorted by name or creation.
        b->setModelItems({d3, d1, d2});
        p1->setDeployments({d3, d1});
        TaskGroup* run = TaskGroup::create(c);
        run->setName(std::string("run"));
        // Each line goes in at the front, so the saved order is third, second, first.
        for (const char* text : {"first", "second", "third"})
            makeLine(c, run, text);
        c.save();
    }
    reopen();
    {
        auto& c = context();
        auto* root = onlyOne<RootItem>();
        ASSERT_NE(root, nullptr);
        // Everything below is read from the file, so it checks the positions that were stored, not
        // the in-memory lists.
        EXPECT_EQ(names(root->modelItems()), (std::vector<std::string>{"A", "B"}));
        auto* a = named<GroupItem>("A");
        auto* b = named<GroupItem>("B");
        EXPECT_EQ(names(a->modelItems()), (std::vector<std::string>{"p3", "p1", "p2"}));
        EXPECT_EQ(names(b->modelItems()), (std::vector<std::string>{"d3", "d1", "d2"}));
        EXPECT_EQ(a->group(), root);
        auto* p1 = named<ProjectItem>("p1");
        EXPECT_EQ(names(p1->deployments()), (std::vector<std::string>{"d3", "d1"}));
        EXPECT_EQ(names(named<DeploymentItem>("d1")->projects()), std::vector<std::string>{"p1"});
        auto* run = onlyOne<TaskGroup>();
        EXPECT_EQ(names(run->items()), (std::vector<std::string>{"third", "second", "first"}));

        // Reorder, move between groups, remove from the middle, add lines.
        a->insertModelItem(named<ProjectItem>("p2"), 0);
        // p1 moves from A into B at index 1: A goes from p2, p3, p1 to p2, p3, and B from d3, d1,
        // d2 to d3, p1, d1, d2. Removing d1 then leaves d3, p1, d2.
        b->insertModelItem(p1, 1);
        b->removeModelItem(named<DeploymentItem>("d1"));
        p1->setDeployments({named<DeploymentItem>("d2"), named<DeploymentItem>("d3")});
        // Index 1 of third, second, first is second; with the new line at the front, the run reads
        // fourth, third, first.
        run->removeItem(run->itemAt(1));
        makeLine(c, run, "fourth");
        c.save();
    }
    reopen();
    {
        EXPECT_EQ(names(named<GroupItem>("A")->modelItems()), (std::vector<std::string>{"p2", "p3"}));
        EXPECT_EQ(names(named<GroupItem>("B")->modelItems()), (std::vector<std::string>{"d3", "p1", "d2"}));
        EXPECT_EQ(named<DeploymentItem>("d1")->group(), nullptr);
        EXPECT_EQ(names(named<ProjectItem>("p1")->deployments()), (std::vector<std::string>{"d2", "d3"}));
        EXPECT_EQ(names(onlyOne<TaskGroup>()->items()), (std::vector<std::string>{"fourth", "third", "first"}));
        // Three lines stay in the group, plus the removed one: taking a line out of its group does
        // not delete it.
        EXPECT_EQ(context().fetch<TaskItem>().size(), 4u); // the removed line stays, without a group
    }
}

TEST_F(StoreTest, AttributesRoundTripIncludingAbsentOnes) {
    // start is compared for exact equality after the reopen, and start + 1 ns is stored as a
    // separate value, so dates have to survive the save at full clock precision.
    Date start = std::chrono::system_clock::now();
    {
        auto& c = context();
        ProjectItem* p = makeProject(c, "full");
        p->setProjectLocation(std::string("/src/full"));
        p->setToolChain(std::string("4.2.1"));
        p->setDevPorts(std::string("8080"));
        // Sets a value that is present but empty; the check after the reopen tells it apart from
        // an absent value.
        p->setDeployPorts(std::string(""));
        p->setIntegrateXcode(true);
        p->setModelIcon(std::string("icon"));
        // Creates a project with no attributes set, to check that absent values stay absent.
        ProjectItem::create(c); // everything absent
        DeploymentItem* d = makeDeployment(c, "d");
        d->setDeploymentType(std::string("ec2"));
        d->setDeploymentData(std::string("{\"a\":1}"));
        TaskGroup* g = TaskGroup::create(c);
        g->setName(std::string("t"));
        g->setStartTimeStamp(start);
        // The escaped bytes, the quotes and the trailing newline must come back byte for byte, as
        // the read after the reopen checks.
        TaskItem* line = makeLine(c, g, "l\xC3\xA9ne \"quoted\"\n");
        line->setTimeStamp(start + std::chrono::nanoseconds(1));
        c.save();
    }
    reopen();
    auto* p = named<ProjectItem>("full");
    EXPECT_EQ(p->projectLocation(), "/src/full");
    EXPECT_EQ(p->toolChain(), "4.2.1");
    EXPECT_EQ(p->devPorts(), "8080");
    EXPECT_EQ(p->deployPorts(), ""); // empty text is not absent
    EXPECT_TRUE(p->integrateXcode());
    EXPECT_EQ(p->modelIcon(), "icon");
    auto projects = context().fetch<ProjectItem>();
    ASSERT_EQ(projects.size(), 2u);
    // The test does not assume the order of the fetch; the bare project is whichever one is not
    // "full".
    ProjectItem* bare = projects[0] == p ? projects[1] : projects[0];
    EXPECT_FALSE(bare->projectName() || bare->projectLocation() || bare->toolChain() || bare->devPorts() ||
                 bare->deployPorts() || bare->modelIcon());
    // The flag that was never set reads as false.
    EXPECT_FALSE(bare->integrateXcode());
    auto* d = named<DeploymentItem>("d");
    EXPECT_EQ(d->deploymentType(), "ec2");
    EXPECT_EQ(d->deploymentData(), "{\"a\":1}");
    auto* g = onlyOne<TaskGroup>();
    EXPECT_EQ(g->startTimeStamp(), start);
    EXPECT_FALSE(g->endTimeStamp());
    EXPECT_FALSE(g->result());
    EXPECT_FALSE(g->logName());
    ASSERT_EQ(g->itemCount(), 1u);
    EXPECT_EQ(g->itemAt(0)->data(), "l\xC3\xA9ne \"quoted\"\n");
    EXPECT_EQ(g->itemAt(0)->timeStamp(), start + std::chrono::nanoseconds(1));
}

TEST_F(StoreTest, SaveWithoutChangesDoesNotTouchTheFile) {
    auto& c = context();
    makeProject(c, "p");
    // The first save creates the database, the write-ahead log and the shared-memory file, so
    // their state can be recorded as the baseline.
    stack_->saveContext();
    const std::vector<std::string> files = {path(), path() + "-wal", path() + "-shm"};
    std::vector<FileState> before;
    for (const auto& file : files)
        before.push_back(fileState(file));
    ASSERT_TRUE(before[0].exists);

    // Three kinds of empty save follow: through the stack, directly on the context, and after
    // setting a value to what it already holds. None of them may change any of the three files.
    EXPECT_FALSE(c.hasChanges());
    stack_->saveContext();
    c.save();
    // A value set to what it already is is no change either.
    named<ProjectItem>("p")->setProjectName(std::string("p"));
    EXPECT_FALSE(c.hasChanges());
    stack_->saveContext();

    // Size and modification time are both compared, so a rewrite with the same length still shows
    // up.
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_TRUE(fileState(files[i]) == before[i]);
    }
}

TEST_F(StoreTest, FilesAreOwnerOnly) {
    // With the mask cleared, the modes checked below come from the store's own choice and not from
    // the process mask narrowing them.
    mode_t old = ::umask(0);
    makeProject(context(), "p");
    stack_->saveContext();
    ::umask(old);
    // Read and write for the owner only, on the database and both of its companion files.
    EXPECT_EQ(fileMode(path()), 0600u);
    EXPECT_EQ(fileMode(path() + "-wal"), 0600u);
    EXPECT_EQ(fileMode(path() + "-shm"), 0600u);

    // A file left readable by others is narrowed when the store opens it.
    stack_.reset();
    ::chmod(path().c_str(), 0644);
    // The stack opens its file lazily, so calling context() is what makes it open the file and
    // narrow the mode.
    open();
    context();
    EXPECT_EQ(fileMode(path()), 0600u);
}

TEST_F(StoreTest, IdentifiersRoundTripThroughTheirURIForm) {
    std::string projectURI, lineURI;
    {
        auto& c = context();
        ProjectItem* p = makeProject(c, "p");
        TaskGroup* g = TaskGroup::create(c);
        TaskItem* line = makeLine(c, g, "x");
        // Identifiers are final from insertion on: the URI does not change with the save.
        projectURI = p->objectID().uriRepresentation();
        lineURI = line->objectID().uriRepresentation();
        // The form checked here is the scheme, the model name, the entity name and then the key.
        EXPECT_EQ(projectURI.rfind("x-store://Model/ProjectItem/", 0), 0u);
        c.save();
        // The URI is still the same after the save.
        EXPECT_EQ(p->objectID().uriRepresentation(), projectURI);
        auto id = c.managedObjectIDForURIRepresentation(projectURI);
        ASSERT_TRUE(id);
        // Looking the object up through its parsed URI gives back the same live object, not a
        // copy.
        EXPECT_EQ(c.existingObject(*id), p);
    }
    reopen();
    auto& c = context();
    auto projectID = c.managedObjectIDForURIRepresentation(projectURI);
    ASSERT_TRUE(projectID);
    // After the reopen, the URI saved before finds the object that was read back from the file.
    EXPECT_EQ(c.existingObject(*projectID), named<ProjectItem>("p"));
    auto lineID = c.managedObjectIDForURIRepresentation(lineURI);
    ASSERT_TRUE(lineID);
    EXPECT_EQ(objectAs<TaskItem>(c.existingObject(*lineID))->data(), "x");

    // A new object never gets the number of an older one.
    ProjectItem* fresh = makeProject(c, "fresh");
    // The new key is compared with the line's key as well as the project's, so it must also exceed
    // keys held by objects of other entities.
    EXPECT_GT(fresh->objectID().key(), projectID->key());
    EXPECT_GT(fresh->objectID().key(), lineID->key());

    struct Case {
        const char* name;
        std::string text;
    };
    // Each string must fail to parse: the wrong scheme, an unknown entity, a missing key, zero, a
    // sign, trailing text and a key too large to hold.
    std::vector<Case> bad = {
        {"empty", ""},
        {"other scheme", "x-coredata://Model/ProjectItem/1"},
        {"unknown entity", "x-store://Model/Widget/1"},
        {"no number", "x-store://Model/ProjectItem/"},
        {"zero", "x-store://Model/ProjectItem/0"},
        {"sign", "x-store://Model/ProjectItem/+1"},
        {"trailing text", "x-store://Model/ProjectItem/1x"},
        {"too large", "x-store://Model/ProjectItem/99999999999999999999"},
    };
    for (const auto& row : bad) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(c.managedObjectIDForURIRepresentation(row.text));
    }
    // A well-formed identifier of another entity finds nothing.
    ManagedObjectID wrongEntity(EntityKind::DeploymentItem, projectID->key());
    EXPECT_EQ(c.existingObject(wrongEntity), nullptr);
}

TEST_F(StoreTest, DeletionFollowsTheDeleteRules) {
    std::string lineURI;
    {
        auto& c = context();
        RootItem* root = RootItem::create(c);
        // The tree is root, then G, then p and inner, with deep below inner; kept and d hang off
        // the root, and d is linked to both p and kept.
        GroupItem* group = makeGroup(c, "G");
        GroupItem* inner = makeGroup(c, "inner");
        root->addModelItem(group);
        ProjectItem* p = makeProject(c, "p");
        ProjectItem* kept = makeProject(c, "kept");
        DeploymentItem* d = makeDeployment(c, "d");
        group->addModelItems({p, inner});
        inner->addModelItem(makeProject(c, "deep"));
        root->addModelItems({kept, d});
        p->addDeployments({d});
        kept->addDeployments({d});
        TaskGroup* run = TaskGroup::create(c);
        for (int i = 0; i < 5; ++i)
            makeLine(c, run, label("line", i));
        // Index 0 holds the newest line, line4; its URI is used after the deletion to show that
        // the line is gone.
        lineURI = run->itemAt(0)->objectID().uriRepresentation();
        c.save();
    }
    reopen();
    {
        auto& c = context();
        auto* group = named<GroupItem>("G");
        auto* d = named<DeploymentItem>("d");
        auto* kept = named<ProjectItem>("kept");
        // Holds a reference so the deleted group can still be read after the save has detached it
        // from the context.
        std::shared_ptr<ManagedObject> held = group->retained();
        c.deleteObject(group); // takes p, inner and deep with it
        EXPECT_TRUE(group->isDeleted());
        // The group's deletion took p with it and removed p from d's projects, leaving only kept.
        EXPECT_EQ(d->projects(), std::vector<ProjectItem*>{kept});
        // G has also left the root's list, so only kept and d remain there.
        EXPECT_EQ(names(onlyOne<RootItem>()->modelItems()), (std::vector<std::string>{"kept", "d"}));
        // Deleting the run deletes its lines too, which is why the line's URI below still parses
        // but finds no object.
        c.deleteObject(onlyOne<TaskGroup>());
        c.deleteObject(d);
        // Deleting d also clears it from kept's deployments.
        EXPECT_TRUE(kept->deployments().empty());
        auto lineID = c.managedObjectIDForURIRepresentation(lineURI);
        EXPECT_EQ(c.existingObject(*lineID), nullptr);
        c.save();
        // A retained deleted object is still there to look at, without a context.
        EXPECT_EQ(group->managedObjectContext(), nullptr);
        EXPECT_EQ(objectAs<GroupItem>(held.get())->groupName(), "G");
    }
    reopen();
    auto& c = context();
    EXPECT_EQ(names(c.fetch<ProjectItem>()), std::vector<std::string>{"kept"});
    EXPECT_TRUE(c.fetch<DeploymentItem>().empty());
    // G and inner are gone, leaving the root as the only GroupItem, since RootItem counts as a
    // GroupItem.
    EXPECT_EQ(c.fetch<GroupItem>().size(), 1u); // the root
    EXPECT_TRUE(c.fetch<TaskGroup>().empty());
    EXPECT_TRUE(c.fetch<TaskItem>().empty());
    EXPECT_TRUE(named<ProjectItem>("kept")->deployments().empty());
}

TEST_F(StoreTest, DeletingAnUnsavedObjectLeavesNoChange) {
    auto& c = context();
    ProjectItem* p = makeProject(c, "p");
    EXPECT_TRUE(c.hasChanges());
    // The object was never saved, so deleting it removes the insertion and leaves the context with
    // nothing to save.
    c.deleteObject(p);
    EXPECT_FALSE(c.hasChanges());
}

TEST_F(StoreTest, NotificationsReportWhatChanged) {
    struct Heard {
        std::string name;
        std::vector<std::string> inserted, updated, deleted;
    };
    std::vector<Heard> heard;
    // Every announcement must arrive on the main thread. Announcements from other contexts, such
    // as the shared stack's, are ignored here.
    auto listen = [&](const Notification& notification) {
        EXPECT_TRUE(MainQueue::isMainThread());
        auto* changes = ManagedObjectContext::changesOf(notification);
        ASSERT_NE(changes, nullptr);
        if (changes->context != &context())
            return;
        // The names are sorted so that the checks below do not depend on the order of the change
        // sets.
        auto list = [](const ManagedObjectContext::ObjectList& objects) {
            std::vector<std::string> result;
            for (const auto& object : objects)
                result.push_back(displayName(object));
            std::sort(result.begin(), result.end());
            return result;
        };
        heard.push_back({notification.name, list(changes->inserted), list(changes->updated), list(changes->deleted)});
    };
    auto& centre = NotificationCenter::defaultCenter();
    auto saved = centre.addObserver(ManagedObjectContext::didSaveNotification, listen);
    auto changed = centre.addObserver(ManagedObjectContext::objectsDidChangeNotification, listen);

    auto& c = context();
    ProjectItem* p = makeProject(c, "p");
    DeploymentItem* d = makeDeployment(c, "d");
    EXPECT_TRUE(heard.empty()); // announced once per main-queue turn
    TestSupport::drainMainQueue();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, ManagedObjectContext::objectsDidChangeNotification);
    EXPECT_EQ(heard[0].inserted, (std::vector<std::string>{"d", "p"}));
    EXPECT_TRUE(heard[0].updated.empty());

    // The did-save announcement is heard during save() itself, without draining the queue.
    c.save();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].name, ManagedObjectContext::didSaveNotification);
    EXPECT_EQ(heard[1].inserted, (std::vector<std::string>{"d", "p"}));

    // Linking changes both sides; the announcement comes before the save writes.
    heard.clear();
    // Linking updates both objects. Nothing is drained before the save, so the save first sends
    // out the pending change announcement and then its own.
    d->addProject(p);
    c.save();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].name, ManagedObjectContext::objectsDidChangeNotification);
    EXPECT_EQ(heard[0].updated, (std::vector<std::string>{"d", "p"}));
    EXPECT_EQ(heard[1].name, ManagedObjectContext::didSaveNotification);
    EXPECT_EQ(heard[1].updated, (std::vector<std::string>{"d", "p"}));

    heard.clear();
    // Deleting d clears its link to p, so p is reported as updated alongside the deletion.
    c.deleteObject(d);
    c.save();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].deleted, std::vector<std::string>{"d"});
    EXPECT_EQ(heard[0].updated, std::vector<std::string>{"p"});
    EXPECT_EQ(heard[1].deleted, std::vector<std::string>{"d"});

    // Nothing is announced for an object inserted and deleted before anyone heard of it.
    heard.clear();
    // The object is inserted and deleted before the queued announcement runs, so neither the
    // drained turn nor the save has anything to report.
    c.deleteObject(makeProject(c, "brief"));
    TestSupport::drainMainQueue();
    c.save();
    EXPECT_TRUE(heard.empty());

    centre.removeObserver(saved);
    centre.removeObserver(changed);
}

TEST_F(StoreTest, AnAnnouncementQueuedForAClosedStoreDoesNothing) {
    makeProject(context(), "p");
    // Creating the project queued an announcement for a later turn of the main queue.
    ASSERT_GT(mainQueue_.queue().pendingCount(), 0u);
    // The context is destroyed while its announcement is still queued; the test passes if the
    // drain that follows completes.
    stack_.reset();
    TestSupport::drainMainQueue();
}

TEST_F(StoreTest, AFailedSaveLeavesTheFileAsItWas) {
    {
        auto& c = context();
        RootItem* root = RootItem::create(c);
        root->addModelItems({makeProject(c, "a"), makeProject(c, "b")});
        c.save();
    }
    // Each write of the next save fails in turn: begin, the deletion, the
    // insertions, the updates, the positions, the commit.
    int failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE(label("failing write ", failing));
        // Each attempt starts from the file: the reopen drops the changes of the failed attempt
        // before.
        reopen();
        auto& c = context();
        auto* root = onlyOne<RootItem>();
        c.deleteObject(named<ProjectItem>("a"));
        ProjectItem* extra = makeProject(c, "c");
        root->insertModelItem(extra, 0);
        named<ProjectItem>("b")->setToolChain(std::string("4.1"));
        TaskGroup* run = TaskGroup::create(c);
        makeLine(c, run, "1");
        makeLine(c, run, "2");

        // The step counter is set just before the save; setting it to 0 below switches the failure
        // off again.
        c.store().failWriteStep(failing);
        bool failed = false;
        try {
            c.save();
        } catch (const TarveloLib::TarveloError& error) {
            failed = true;
            // The failure reaches whoever called save(), as a file error.
            EXPECT_EQ(error.kind(), TarveloLib::TarveloError::Kind::fileError);
        }
        c.store().failWriteStep(0);
        if (!failed)
            break; // every write of the save has been made to fail once; this one saved
        // After a failure, every change is still pending in the context.
        EXPECT_TRUE(c.hasChanges());

        // The file still holds the state before the save.
        stack_.reset();
        {
            // A separate stack reads the file to show that the failed save left none of its
            // changes behind.
            CoreDataStack check(path());
            auto& k = check.context();
            EXPECT_EQ(names(k.fetch<ProjectItem>()), (std::vector<std::string>{"a", "b"}));
            // The second project fetched is b, as the name check above confirms, and it still has
            // no tool chain.
            EXPECT_FALSE(k.fetch<ProjectItem>()[1]->toolChain());
            EXPECT_EQ(names(k.fetch<RootItem>()[0]->modelItems()), (std::vector<std::string>{"a", "b"}));
            EXPECT_TRUE(k.fetch<TaskGroup>().empty());
            EXPECT_TRUE(k.fetch<TaskItem>().empty());
        }
        // Stops the loop if no save ever goes through.
        ASSERT_LT(failing, 40);
    }
    // More than eight writes had to be failed one by one before a save went through.
    EXPECT_GT(failing, 8); // begin, deletion, insertions, updates, positions, commit
    // The changes stay pending after a failure, so a later save writes them.
    reopen();
    {
        auto& c = context();
        makeProject(c, "z");
        // The retry below succeeds without the step counter being reset, and writes z along with
        // anything left pending.
        c.store().failWriteStep(2);
        EXPECT_THROW(c.save(), TarveloLib::TarveloError);
        c.save();
    }
    reopen();
    // b and c come from the loop's final, successful save; z comes from the retry.
    EXPECT_EQ(names(context().fetch<ProjectItem>()), (std::vector<std::string>{"b", "c", "z"}));
    EXPECT_EQ(names(onlyOne<RootItem>()->modelItems()), (std::vector<std::string>{"c", "b"}));
    EXPECT_EQ(names(onlyOne<TaskGroup>()->items()), (std::vector<std::string>{"2", "1"}));
}

// --- Saves in slices between turns of the main queue ---

// A finished run of many lines and changes of every kind, saved in the
// in slices with the smallest budget, so each turn writes one slice.
class SlicedSaveTest : public StoreTest {
protected:
    // The number of lines in the run that change() creates.
    static constexpr int lineCount = 1000;

    // The file holds a root with projects a and b and one finished run.
    void SetUp() override {
        // The base SetUp runs first so that the handler and the stack exist; the reopen at the end
        // means each test starts from objects read back from the file.
        StoreTest::SetUp();
        auto& c = context();
        RootItem* root = RootItem::create(c);
        root->addModelItems({makeProject(c, "a"), makeProject(c, "b")});
        TaskGroup* before = TaskGroup::create(c);
        before->setName(std::string("before"));
        makeLine(c, before, "kept");
        c.save();
        reopen();
    }

    // Changes for the next save: a deletion, an insertion, a change, a
    // reordering and a new run of many lines.
    TaskGroup* change() {
        auto& c = context();
        // A zero budget makes each turn write the smallest slice the save allows.
        c.setSaveSliceBudget(std::chrono::microseconds(0));
        c.deleteObject(named<ProjectItem>("a"));
        onlyOne<RootItem>()->insertModelItem(makeProject(c, "c"), 0);
        named<ProjectItem>("b")->setToolChain(std::string("4.1"));
        TaskGroup* run = TaskGroup::create(c);
        run->setName(std::string("run"));
        for (int i = 0; i < lineCount; ++i)
            makeLine(c, run, label("line ", i));
        run->setResult(std::string("Success"));
        return run;
    }

    // Runs one queued closure (one turn of the main queue).
    void runOneTurn() {
        int asked = 0;
        // The predicate answers false on its first call and true on every later one (asked goes 0,
        // then 1), so the drain stops after one closure, within a one-second limit.
        mainQueue_.queue().drainUntil([&] { return asked++ == 1; }, std::chrono::seconds(1));
    }

    // Runs queued turns one at a time until the save is over; returns the
    // number of turns.
    size_t turnsUntilSaved() {
        size_t turns = 0;
        // Stops when the save is over, when nothing is queued (so a save that queues no further
        // turn cannot loop forever), or after 100000 turns.
        while (context().isSaving() && mainQueue_.queue().pendingCount() > 0 && turns < 100000) {
            runOneTurn();
            ++turns;
        }
        return turns;
    }

    // What the file holds, read by a stack of its own.
    struct Contents {
        std::vector<std::string> projects, rootItems, runs, lines;
        std::optional<std::string> toolChainOfB;
        bool intact = false;
    };
    // The file is read through its own stack, separate from the fixture's, so it can be called
    // while the fixture's stack is still in the middle of a save.
    Contents fileContents() {
        Contents contents;
        CoreDataStack check(path());
        auto& k = check.context();
        for (ProjectItem* project : k.fetch<ProjectItem>()) {
            contents.projects.push_back(displayName(project));
            if (displayName(project) == "b")
                contents.toolChainOfB = project->toolChain();
        }
        // Only one root exists, so this takes its list.
        for (RootItem* root : k.fetch<RootItem>())
            contents.rootItems = names(root->modelItems());
        for (TaskGroup* group : k.fetch<TaskGroup>()) {
            contents.runs.push_back(displayName(group));
            if (displayName(group) == "run")
                contents.lines = names(group->items());
        }
        // A raw SQLite connection runs the integrity check; intact is true only when the first row
        // reads "ok".
        sqlite3* db = nullptr;
        if (sqlite3_open(path().c_str(), &db) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr);
            contents.intact = sqlite3_step(statement) == SQLITE_ROW &&
                              std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))) == "ok";
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return contents;
    }

    void expectStateBefore(const Contents& contents) {
        EXPECT_TRUE(contents.intact);
        EXPECT_EQ(contents.projects, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(contents.rootItems, (std::vector<std::string>{"a", "b"}));
        EXPECT_FALSE(contents.toolChainOfB);
        EXPECT_EQ(contents.runs, (std::vector<std::string>{"before"}));
    }
    void expectStateAfter(const Contents& contents, size_t lines = lineCount) {
        EXPECT_TRUE(contents.intact);
        EXPECT_EQ(contents.projects, (std::vector<std::string>{"b", "c"}));
        EXPECT_EQ(contents.rootItems, (std::vector<std::string>{"c", "b"}));
        EXPECT_EQ(contents.toolChainOfB, std::string("4.1"));
        EXPECT_EQ(contents.runs, (std::vector<std::string>{"before", "run"}));
        ASSERT_EQ(contents.lines.size(), lines);
        for (size_t i = 0; i < lines; ++i)
            ASSERT_EQ(contents.lines[i], label("line ", static_cast<int>(lines - 1 - i))) << i;
    }
};

TEST_F(SlicedSaveTest, WritesOneTransactionOverManyTurns) {
    change();
    std::vector<std::exception_ptr> outcomes;
    size_t saves = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(
        ManagedObjectContext::didSaveNotification, [&](const Notification& notification) {
            const auto* changes = ManagedObjectContext::changesOf(notification);
            ASSERT_NE(changes, nullptr);
            // The insertions are c, the run and its 1000 lines, so 1002 in all; the only deletion
            // is a.
            EXPECT_EQ(changes->inserted.size(), static_cast<size_t>(lineCount) + 2); // c, the run, its lines
            EXPECT_EQ(changes->deleted.size(), 1u);
            ++saves;
        });
    // The completion callback receives a null exception pointer on success, and is called once.
    context().saveInSlices([&](std::exception_ptr error) { outcomes.push_back(error); });
    EXPECT_TRUE(context().isSaving());
    EXPECT_TRUE(context().hasChanges());
    // The file is read between slices, while the save is still running.
    expectStateBefore(fileContents()); // nothing is committed before the last slice
    const size_t turns = turnsUntilSaved();
    NotificationCenter::defaultCenter().removeObserver(observer);
    // With a zero budget the save needs many turns; more than five is the lower bound checked
    // here.
    EXPECT_GT(turns, 5u);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], nullptr);
    EXPECT_EQ(saves, 1u);
    EXPECT_FALSE(context().isSaving());
    EXPECT_FALSE(context().hasChanges());
    expectStateAfter(fileContents());
}

// A save large enough to write its pages out in a turn of its own before it
// commits: everything arrives, once, and the run's lines are found through
// their index.
TEST_F(SlicedSaveTest, ALargeSaveWritesItsPagesBeforeTheCommitAndKeepsEverything) {
    change();
    // Twelve thousand extra lines on top of change()'s thousand make the save large.
    constexpr int longLines = 12000;
    auto& c = context();
    TaskGroup* longRun = TaskGroup::create(c);
    longRun->setName(std::string("long"));
    for (int i = 0; i < longLines; ++i)
        makeLine(c, longRun, label("long line ", i));
    std::vector<std::exception_ptr> outcomes;
    c.saveInSlices([&](std::exception_ptr error) { outcomes.push_back(error); });
    turnsUntilSaved();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], nullptr);
    EXPECT_FALSE(c.hasChanges());
    stack_.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    // Raw SQL counts the long run's rows in the file; an equal count of distinct texts shows no
    // line was written twice.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT count(*), count(DISTINCT data) FROM task_item WHERE task_group_id = "
                                 "(SELECT id FROM task_group WHERE name = 'long')",
                                 -1, &query, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(query, 0), longLines);
    EXPECT_EQ(sqlite3_column_int(query, 1), longLines);
    sqlite3_finalize(query);
    sqlite3_close(db);
    // The fixture gets a stack again after the raw queries on the file.
    open();
    const Contents contents = fileContents();
    EXPECT_TRUE(contents.intact);
    EXPECT_EQ(contents.projects, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(contents.runs, (std::vector<std::string>{"before", "run", "long"}));
    // The "run" group still holds all of its lines alongside the long one.
    EXPECT_EQ(contents.lines.size(), static_cast<size_t>(lineCount));
}

// The failing-write seam fails each statement of the save in turn: the file
// keeps what was saved before, the changes are pending again, and the next
// save writes all of them.
TEST_F(SlicedSaveTest, AFailureAtAnyStepLeavesTheFileAsItWasAndTheChangesPending) {
    change();
    // Steps 1 to 6 and then every even step up to 26; the loop stops at the first step the save
    // never reaches.
    std::vector<std::int64_t> failing{1, 2, 3, 4, 5, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26};
    for (std::int64_t step : failing) {
        SCOPED_TRACE(label("failing write ", static_cast<int>(step)));
        context().store().failWriteStep(step);
        std::vector<std::exception_ptr> outcomes;
        // Each attempt retries the same pending changes with the next failing step.
        context().saveInSlices([&](std::exception_ptr error) { outcomes.push_back(error); });
        turnsUntilSaved();
        context().store().failWriteStep(0);
        ASSERT_EQ(outcomes.size(), 1u);
        // A null outcome means the step number was past the save's last write.
        if (outcomes[0] == nullptr)
            break; // past the last statement of the save: it was written whole
        EXPECT_THROW(std::rethrow_exception(outcomes[0]), TarveloLib::TarveloError);
        EXPECT_TRUE(context().hasChanges());
        // A failed sliced save is over: the context is no longer saving, and the file still holds
        // the state before.
        EXPECT_FALSE(context().isSaving());
        expectStateBefore(fileContents());
    }
    context().save();
    EXPECT_FALSE(context().hasChanges());
    expectStateAfter(fileContents());
}

// Between two slices the objects stay in use: lines join the run, objects
// already written change or go, another save is asked for. What changed
// after its row was written goes with the next save.
TEST_F(SlicedSaveTest, ChangesBetweenSlicesGoWithTheNextSave) {
    TaskGroup* run = change();
    auto& c = context();
    int done = 0;
    c.saveInSlices([&](std::exception_ptr error) { EXPECT_EQ(error, nullptr); ++done; });
    // Until the oldest lines are written and the newest not yet.
    while (run->itemAt(lineCount - 2)->isInserted() && c.isSaving())
        runOneTurn();
    // The newest line, at index 0, is still flagged inserted, so it has not been written yet.
    ASSERT_TRUE(c.isSaving());
    ASSERT_TRUE(run->itemAt(0)->isInserted());
    // A line written already changes; the oldest line (written) is taken out
    // and one not written yet goes; more lines arrive; b changes again.
    run->itemAt(lineCount - 2)->setData(std::string("changed"));
    TaskItem* oldest = run->itemAt(lineCount - 1);
    run->removeItem(oldest);
    c.deleteObject(oldest);
    c.deleteObject(run->itemAt(0));
    for (int i = lineCount; i < lineCount + 100; ++i)
        makeLine(c, run, label("line ", i));
    named<ProjectItem>("b")->setDevPorts(std::string("80"));
    // A second sliced save is asked for while the first is still running; both callbacks must
    // report success.
    c.saveInSlices([&](std::exception_ptr error) { EXPECT_EQ(error, nullptr); ++done; });
    turnsUntilSaved();
    EXPECT_EQ(done, 2);
    EXPECT_FALSE(c.hasChanges());

    const std::vector<std::string> expected = names(run->items());
    // 1000 lines plus 100 new ones, less the two deleted, leaves 1098.
    ASSERT_EQ(expected.size(), static_cast<size_t>(lineCount + 100 - 2));
    EXPECT_EQ(expected.back(), "changed");
    Contents contents = fileContents();
    EXPECT_TRUE(contents.intact);
    EXPECT_EQ(contents.lines, expected);
    reopen();
    EXPECT_EQ(named<ProjectItem>("b")->devPorts(), std::string("80"));
}

// save() while a sliced save runs finishes that one first, then saves
// what came after.
TEST_F(SlicedSaveTest, ASaveMeanwhileFinishesTheSlicedSaveFirst) {
    change();
    auto& c = context();
    std::vector<std::exception_ptr> outcomes;
    c.saveInSlices([&](std::exception_ptr error) { outcomes.push_back(error); });
    // One slice is written before the object d and the blocking save arrive.
    runOneTurn();
    makeProject(c, "d");
    // save() finishes the running sliced save and reports its outcome before returning, then
    // writes d.
    c.save();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0], nullptr);
    EXPECT_FALSE(c.isSaving());
    EXPECT_FALSE(c.hasChanges());
    Contents contents = fileContents();
    EXPECT_EQ(contents.projects, (std::vector<std::string>{"b", "c", "d"}));
    EXPECT_EQ(contents.lines.size(), static_cast<size_t>(lineCount));
}

// A process that ends in the middle of a sliced save (a kill, a crash)
// leaves the file as the last committed save left it, whole.
TEST_F(SlicedSaveTest, AProcessEndedDuringTheSaveLeavesTheLastSavedState) {
    for (int turnsBeforeEnd : {0, 1, 5, 12}) {
        SCOPED_TRACE(label("turns before the end: ", turnsBeforeEnd));
        // Buffers are flushed first, so that output buffered before the fork is not written a
        // second time by the child.
        std::fflush(nullptr);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            change();
            // Started with no completion callback.
            context().saveInSlices();
            for (int i = 0; i < turnsBeforeEnd; ++i)
                runOneTurn();
            ::_exit(context().isSaving() ? 0 : 3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the save ended before the process did";
        // The parent's own stack is dropped before the file is read, and reopened for the next
        // round.
        stack_.reset();
        expectStateBefore(fileContents());
        reopen();
    }
    // The file takes the save after that.
    change();
    context().save();
    expectStateAfter(fileContents());
}

// Only a store that cannot be opened goes to the unresolved-error handler
// (which ends the application); a failed save is thrown to whoever saved
// (StoreFileTest has the cases).
TEST_F(StoreTest, OnlyAStoreThatCannotBeOpenedGoesToTheUnresolvedErrorHandler) {
    makeProject(context(), "p");
    // A save that fails is thrown to the caller and never reaches the handler.
    context().store().failWriteStep(1);
    EXPECT_THROW(stack_->saveContext(), StoreError);
    EXPECT_TRUE(unresolved_.empty());

    // A store that cannot be opened: its path is a folder.
    CoreDataStack broken(folder_.path());
    // Nothing is opened at construction; the failure only shows up on first use.
    EXPECT_FALSE(broken.hasPersistentContainer());
    EXPECT_THROW(broken.context(), TarveloLib::TarveloError);
    ASSERT_EQ(unresolved_.size(), 1u);
    // The handler received exactly one message, and it starts with the fixed opening.
    EXPECT_EQ(unresolved_[0].rfind("Unresolved error ", 0), 0u);
}

// A store file that cannot be opened: the message keeps its opening and
// goes on with the error as a sentence naming the file, never an internal
// form such as "fileError(11, ...)"; nothing waits on a FIFO.
TEST_F(StoreTest, AStoreThatCannotBeOpenedIsToldAsASentence) {
    makeProject(context(), "p");
    context().save();
    stack_.reset();
    // A valid saved file, copied or cut down by the rows below.
    const std::string whole = TestSupport::readFile(path());
    struct Row {
        const char* name;
        std::function<void(const std::string& at)> make;
        // After "Unresolved error The application's data file <path> could not
        // be opened: ", with "{at}" standing for the path.
        std::string expected;
    };
    const std::string damaged = "the file is damaged or is not a database. Move it aside (the application then "
                                "starts with an empty one) or put back a copy from a backup.";
    const std::string moveAside = "Move it aside, or set \"store.path\" " + Settings::whereToSet() + " to another file.";
    const Row rows[] = {
        {"truncated", [&](const std::string& at) { TestSupport::writeFile(at, whole.substr(0, 1000)); }, damaged},
        {"random bytes",
         [&](const std::string& at) {
             // 8192 bytes built by a fixed formula, so the contents are the same on every run.
             std::string bytes(8192, '\0');
             for (size_t i = 0; i < bytes.size(); ++i)
                 bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
             TestSupport::writeFile(at, bytes);
         },
         damaged},
        {"a newer schema",
         [&](const std::string& at) {
             TestSupport::writeFile(at, whole);
             sqlite3* db = nullptr;
             ASSERT_EQ(sqlite3_open(at.c_str(), &db), SQLITE_OK);
             // Setting user_version to 99 marks the copy as written by a newer schema.
             sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "a newer version of this application wrote it. Use that version, or move the file aside to start with "
         "an empty one."},
        {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
         "it is a FIFO (named pipe), not a regular file. " + moveAside},
        {"a folder", [](const std::string& at) { ASSERT_EQ(::mkdir(at.c_str(), 0700), 0); },
         "it is a folder, not a regular file. " + moveAside},
        // SQLite itself calls these a disk I/O error.
        {"a folder at its write-ahead log",
         [&](const std::string& at) {
             TestSupport::writeFile(at, whole);
             ASSERT_EQ(::mkdir((at + "-wal").c_str(), 0700), 0);
         },
         "its write-ahead log {at}-wal is a folder, not a regular file. " + moveAside},
        {"a FIFO at its shared-memory index",
         [&](const std::string& at) {
             TestSupport::writeFile(at, whole);
             ASSERT_EQ(::mkfifo((at + "-shm").c_str(), 0600), 0);
         },
         "its shared-memory index {at}-shm is a FIFO (named pipe), not a regular file. " + moveAside},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own folder, so what one row left behind cannot affect the next.
        TestSupport::TemporaryFolder place("store-row");
        const std::string at = place.file("Model.sqlite");
        row.make(at);
        // Cleared for each row so that the count below covers this row alone.
        unresolved_.clear();
        // A FIFO is never waited on: a row that would wait fails under the
        // watchdog instead of hanging.
        EXPECT_TRUE(TestSupport::returnsDespiteFifo(at, [&] {
            CoreDataStack broken(at);
            EXPECT_THROW(broken.context(), TarveloLib::TarveloError);
        }));
        ASSERT_EQ(unresolved_.size(), 1u);
        std::string expected = row.expected;
        // Only the first "{at}" is replaced; each row's text holds at most one.
        if (const size_t mark = expected.find("{at}"); mark != std::string::npos)
            expected.replace(mark, 4, at);
        // The whole message is compared: the opening, the path, then the sentence of the row.
        EXPECT_EQ(unresolved_[0], "Unresolved error The application's data file " + at + " could not be opened: " +
                                      expected);
        EXPECT_EQ(unresolved_[0].find("Error("), std::string::npos) << "no internal form";
    }
}

TEST_F(StoreTest, AStoreOfANewerSchemaIsRefused) {
    makeProject(context(), "p");
    context().save();
    stack_.reset();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        // Only the schema number changes; the tables stay as the earlier save left them.
        sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    open();
    // Opening is lazy, so the refusal only shows up at context().
    EXPECT_THROW(context(), TarveloLib::TarveloError);
    ASSERT_EQ(unresolved_.size(), 1u);
    EXPECT_NE(unresolved_[0].find("newer"), std::string::npos);
}

TEST_F(StoreTest, AStoreOfTheFirstSchemaGainsTheRunIndexAndKeepsItsRows) {
    {
        auto& c = context();
        makeProject(c, "p");
        TaskGroup* run = TaskGroup::create(c);
        run->setName(std::string("build"));
        for (const char* text : {"one", "two", "three"})
            makeLine(c, run, text);
        c.save();
    }
    stack_.reset();
    // What the first schema left: no index on the lines' group.
    auto userVersion = [](sqlite3* db) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &query, nullptr);
        int version = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int(query, 0) : -1;
        sqlite3_finalize(query);
        return version;
    };
    // Joins the detail column (index 3) of every plan row, so the text shows whether the count
    // uses an index.
    auto countPlan = [](sqlite3* db) {
        sqlite3_stmt* query = nullptr;
        sqlite3_prepare_v2(db, "EXPLAIN QUERY PLAN SELECT count(*) FROM task_item WHERE task_group_id = 1", -1,
                           &query, nullptr);
        std::string plan;
        while (sqlite3_step(query) == SQLITE_ROW)
            plan += reinterpret_cast<const char*>(sqlite3_column_text(query, 3));
        sqlite3_finalize(query);
        return plan;
    };
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        // Dropping the index and setting the version to 1 turns the saved file into one of the
        // first schema.
        ASSERT_EQ(sqlite3_exec(db, "DROP INDEX task_item_group; PRAGMA user_version=1", nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(countPlan(db).find("INDEX"), std::string::npos) << countPlan(db);
        sqlite3_close(db);
    }
    open();
    EXPECT_EQ(names(context().fetch<ProjectItem>()), (std::vector<std::string>{"p"}));
    auto* run = onlyOne<TaskGroup>();
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(names(run->items()), (std::vector<std::string>{"three", "two", "one"}));
    // The upgrade on open produced no unresolved error.
    EXPECT_TRUE(unresolved_.empty());
    stack_.reset();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
    // After the upgrade, the file carries the store's current schema number and the count uses the
    // task_item_group index again.
    EXPECT_EQ(userVersion(db), SQLiteStore::schemaVersion);
    EXPECT_NE(countPlan(db).find("INDEX task_item_group"), std::string::npos) << countPlan(db);
    sqlite3_close(db);
}

TEST_F(StoreTest, ContainerIsMadeOnFirstUse) {
    // shared() hands back the same stack each time it is called.
    EXPECT_EQ(&CoreDataStack::shared(), &CoreDataStack::shared());
    CoreDataStack lazy(folder_.file("lazy/Model.sqlite"));
    // Until first use, this stack holds no container, and no file exists at its path.
    EXPECT_FALSE(lazy.hasPersistentContainer());
    EXPECT_EQ(fileState(folder_.file("lazy/Model.sqlite")).exists, false);
    EXPECT_EQ(lazy.persistentContainer().name(), "Model");
    EXPECT_TRUE(fileState(folder_.file("lazy/Model.sqlite")).exists);
    // The stack's context is its container's view context.
    EXPECT_EQ(&lazy.context(), &lazy.persistentContainer().viewContext());
}

TEST(PortListTest, ReadsTolerantly) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::uint16_t> ports;
    };
    // Only the numbers in the expected lists survive. A space after a comma spoils the next piece,
    // as with " 443"; "-0" and pieces with letters are dropped; values above 65535 are left out;
    // an overlong run of digits is dropped even when its value, 80, is small.
    std::vector<Case> cases = {
        {"empty", "", {}},
        {"one", "80", {80}},
        {"two", "80,443", {80, 443}},
        {"space after comma", "80, 443", {80}},
        {"above 65535 dropped", "80,65536,443", {80, 443}},
        {"limits", "0,65535", {0, 65535}},
        {"leading plus", "+8080", {8080}},
        {"plus alone", "+", {}},
        {"minus", "-1,-0,22", {22}},
        {"letters", "http,8a,22", {22}},
        {"empty pieces", ",,80,,443,", {80, 443}},
        {"duplicates kept", "22,22", {22, 22}},
        {"leading zeros", "0080", {80}},
        {"very long number", "000000000000000000080,99999999999999999999", {}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parsePortList(row.text), row.ports);
    }
}

TEST_F(StoreTest, PortPropertiesReadAndWriteTheStoredText) {
    ProjectItem* p = makeProject(context(), "p");
    // An absent text reads as an empty list.
    EXPECT_TRUE(p->developmentPorts().empty()); // absent text
    p->setDevPorts(std::string("8080, 8081"));
    // The same parsing applies here, so the piece after ", " is dropped.
    EXPECT_EQ(p->developmentPorts(), std::vector<std::uint16_t>{8080});
    p->setDeploymentPorts({80, 443});
    // The list is written with commas and no spaces, in the order given.
    EXPECT_EQ(p->deployPorts(), "80,443");
    p->setDeploymentPorts({});
    // An empty list writes an empty text, not an absent one.
    EXPECT_EQ(p->deployPorts(), "");
    p->setDevelopmentPorts({65535, 0});
    EXPECT_EQ(p->devPorts(), "65535,0");
}

TEST_F(StoreTest, SectionsAndItemLookUps) {
    auto& c = context();
    // With no sections created yet, both look-ups find nothing.
    EXPECT_EQ(SectionItem::deploymentsSection(c), nullptr);
    EXPECT_EQ(SectionItem::projectsSection(c), nullptr);

    RootItem* root = RootItem::create(c);
    SectionItem* projects = SectionItem::create(c);
    projects->setGroupName(std::string("Projects"));
    SectionItem* deployments = SectionItem::create(c);
    deployments->setGroupName(std::string("Deployments"));
    root->addModelItems({projects, deployments});
    // The plain group shares the name "Deployments" but is not a SectionItem, so the look-up does
    // not return it.
    GroupItem* plain = makeGroup(c, "Deployments"); // a plain group of that name is no section
    projects->addModelItem(plain);
    EXPECT_EQ(SectionItem::projectsSection(c), projects);
    EXPECT_EQ(SectionItem::deploymentsSection(c), deployments);
    // Section names must match exactly; lower case does not find "Projects".
    EXPECT_EQ(SectionItem::sectionNamed(c, "projects"), nullptr);

    GroupItem* nested = makeGroup(c, "nested");
    plain->addModelItem(nested);
    nested->addModelItem(makeProject(c, "deep"));
    projects->addModelItem(makeProject(c, "top"));
    // A project in no group is still counted by the look-up below.
    makeProject(c, "loose");
    deployments->addModelItem(makeDeployment(c, "d"));
    // items() finds projects at any depth and also ones in no group; the names are sorted because
    // the test does not rely on their order.
    auto all = ProjectItem::items(c);
    std::vector<std::string> found = names(all);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"deep", "loose", "top"}));
    EXPECT_EQ(names(DeploymentItem::items(c)), std::vector<std::string>{"d"});
    // Both sections are found.
    EXPECT_EQ(fetchAllItems<SectionItem>(c).size(), 2u);
}

TEST_F(StoreTest, ProjectForAPackage) {
    // Only the location, the name and the icon are set; everything else is left absent or false.
    ProjectItem* p = ProjectItem::makeForPackage(context(), "/work/Demo", "Demo");
    EXPECT_EQ(p->projectLocation(), "/work/Demo");
    EXPECT_EQ(p->projectName(), "Demo");
    EXPECT_FALSE(p->integrateXcode());
    EXPECT_EQ(p->modelIcon(), "tarvelo-project-icon-colour");
    EXPECT_FALSE(p->toolChain());
    EXPECT_FALSE(p->devPorts());
    EXPECT_FALSE(p->deployPorts());
    EXPECT_EQ(p->group(), nullptr);
    EXPECT_TRUE(p->isInserted());
}

TEST_F(StoreTest, ManyLinesSaveAndReadBackInOrder) {
    // Enough text that the WAL passes the size at which a helper thread
    // copies it back into the database file.
    const int count = 60001;
    const std::string padding(72, '.');
    {
        auto& c = context();
        TaskGroup* run = TaskGroup::create(c);
        for (int i = 0; i < count / 2; ++i)
            makeLine(c, run, padding + std::to_string(i));
        c.save();
        for (int i = count / 2; i < count; ++i)
            makeLine(c, run, padding + std::to_string(i));
        c.save();
        // Waits until the write-ahead log has been copied into the database file, so the size
        // check below sees the lines there.
        c.store().waitForCheckpoint();
        EXPECT_GT(fileState(path()).size, 4000000); // the lines reached the database file itself
    }
    reopen();
    auto* run = onlyOne<TaskGroup>();
    ASSERT_EQ(run->itemCount(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Newest first, so index i holds number count - 1 - i. The loop stops at the first
        // mismatch instead of reporting up to 60001 failures.
        if (run->itemAt(static_cast<std::size_t>(i))->data() != padding + std::to_string(count - 1 - i)) {
            ADD_FAILURE() << "line " << i << " out of order";
            break;
        }
    }
}

TEST_F(StoreTest, LinesKeepTheirGroupsOrderWhateverTheirStoredOrder) {
    {
        auto& c = context();
        TaskGroup* kept = TaskGroup::create(c);
        kept->setName(std::string("kept"));
        TaskGroup* gone1 = TaskGroup::create(c);
        gone1->setName(std::string("gone1"));
        TaskGroup* gone2 = TaskGroup::create(c);
        gone2->setName(std::string("gone2"));
        std::vector<TaskItem*> lines;
        // The three groups get their lines in turn, so the rows of kept are interleaved with those
        // of the other two groups.
        for (int i = 0; i < 100; ++i) {
            makeLine(c, gone1, label("g1-", i));
            lines.push_back(makeLine(c, kept, label("k", i)));
            makeLine(c, gone2, label("g2-", i));
        }
        c.save();
        // Newest first becomes oldest first: positions now run against the
        // order in which the lines were made.
        kept->setItems(lines);
        c.save();
    }
    reopen();
    {
        auto& c = context();
        auto* kept = named<TaskGroup>("kept");
        ASSERT_EQ(kept->itemCount(), 100u);
        EXPECT_EQ(kept->itemAt(0)->data(), "k0");
        EXPECT_EQ(kept->itemAt(99)->data(), "k99");
        // Deleting both other groups also deletes their lines, leaving only kept's 100.
        c.deleteObject(named<TaskGroup>("gone1"));
        c.deleteObject(named<TaskGroup>("gone2"));
        c.save();
    }
    reopen();
    auto& c = context();
    EXPECT_EQ(names(c.fetch<TaskGroup>()), std::vector<std::string>{"kept"});
    EXPECT_EQ(c.fetch<TaskItem>().size(), 100u);
    // With the interleaved rows gone, kept still reads k0 first.
    EXPECT_EQ(onlyOne<TaskGroup>()->itemAt(0)->data(), "k0");
}

TEST_F(StoreTest, ChangesAreAnnouncedOnlyOnTheContextsThread) {
    auto& c = context();
    int heard = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        ManagedObjectContext::objectsDidChangeNotification, [&](const Notification& notification) {
            // The observer checks that an announcement never arrives on any thread but the main
            // one.
            EXPECT_TRUE(MainQueue::isMainThread());
            if (ManagedObjectContext::changesOf(notification)->context == &c)
                ++heard;
        });
    // A scheduler that runs the announcement on another thread: it is skipped.
    c.setPendingChangesScheduler([](std::function<void()> work) { std::thread(std::move(work)).join(); });
    makeProject(c, "p");
    EXPECT_EQ(heard, 0);
    c.save(); // the save announces what is pending, on this thread
    EXPECT_EQ(heard, 1);
    NotificationCenter::defaultCenter().removeObserver(token);
}
