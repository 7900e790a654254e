// Model items read from the file are faults: their place, name and
// relationships are there at once, the rest of their row is read when
// first used. These cases are about what that second read sees and
// what a save of a fault writes.
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "store/ManagedObjectContext.h"

#include "platform/NotificationCenter.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONValue.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Tarvelo;

namespace {

class FaultTest : public ::testing::Test {
protected:
    // Every test starts from a freshly filled store whose items are faults.
    void SetUp() override { fill(); }

    // A fresh store file (named by storeName_) with a group, a project and
    // a deployment linked to it, reopened so that both are faults.
    void fill() {
        // Opening first gives a stack on the current storeName_, so a new name means an empty new
        // file.
        reopen();
        auto& c = context();
        RootItem* root = RootItem::create(c);
        GroupItem* group = GroupItem::create(c);
        group->setGroupName(std::string("G"));
        group->setModelIcon(std::string("folder"));
        root->addModelItem(group);
        ProjectItem* project = ProjectItem::create(c);
        project->setProjectName(std::string("p"));
        project->setProjectLocation(std::string("/src/p"));
        project->setToolChain(std::string("5.9"));
        project->setDevPorts(std::string("8080"));
        project->setDeployPorts(std::string(""));
        project->setIntegrateXcode(true);
        project->setModelIcon(std::string("project-icon"));
        DeploymentItem* deployment = DeploymentItem::create(c);
        deployment->setDeploymentName(std::string("d"));
        deployment->setDeploymentType(std::string("ec2"));
        deployment->setDeploymentData(std::string("{\"password\":\"x\"}"));
        deployment->setModelIcon(std::string("deployment-icon"));
        // The project and the deployment share one group, and the deployment is also linked to the
        // project, so both relationship paths can be checked.
        group->addModelItems({project, deployment});
        project->addDeployments({deployment});
        c.save();
        // Reopening drops the objects that were just created; what is fetched afterwards comes
        // from the file as faults.
        reopen();
    }

    void reopen() {
        // The old stack is destroyed before the new one opens, so two stacks are never open on the
        // file at once.
        stack_.reset();
        stack_ = std::make_unique<CoreDataStack>(path());
    }
    // Each storeName_ gets its own subfolder, so cases that rename the store never share a file.
    std::string path() const { return folder_.file(storeName_ + "/Model.sqlite"); }
    ManagedObjectContext& context() { return stack_->context(); }
    ProjectItem* project() { return onlyOne<ProjectItem>(); }
    DeploymentItem* deployment() { return onlyOne<DeploymentItem>(); }
    // Fetches every object of type T, expects exactly one and returns null when there are none, so
    // callers must check for null before using the result.
    template <class T> T* onlyOne() {
        auto all = context().fetch<T>();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? nullptr : all.front();
    }

    // Runs SQL on a connection of its own, as another program would.
    void runElsewhere(const char* sql) {
        // A separate sqlite connection writes to the file behind the stack's back. ASSERT_EQ in
        // this void function only returns from the helper, and it leaves db unopened.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().c_str(), &db), SQLITE_OK);
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        // sqlite3_free does nothing when given null, so this is correct whether or not an error
        // message was set.
        sqlite3_free(error);
        sqlite3_close(db);
    }

    TestSupport::ScopedManualMainQueue mainQueue_;
    TestSupport::TemporaryFolder folder_{"fault-test"};
    std::unique_ptr<CoreDataStack> stack_;
    std::string storeName_ = "store";
};

TEST_F(FaultTest, AReadOfAnyLeftOutAttributeReadsTheWholeRow) {
    struct Case {
        const char* name;
        std::function<void(ProjectItem*, DeploymentItem*)> firstRead;
    };
    const std::vector<Case> cases = {
        {"project location", [](ProjectItem* p, DeploymentItem*) { (void)p->projectLocation(); }},
        {"project icon", [](ProjectItem* p, DeploymentItem*) { (void)p->modelIcon(); }},
        {"integrateXcode", [](ProjectItem* p, DeploymentItem*) { (void)p->integrateXcode(); }},
        {"development ports", [](ProjectItem* p, DeploymentItem*) { (void)p->developmentPorts(); }},
        {"deployment settings", [](ProjectItem*, DeploymentItem* d) { (void)d->deploymentInfo(); }},
        {"deployment type", [](ProjectItem*, DeploymentItem* d) { (void)d->deploymentType(); }},
    };
    // Each first read runs on freshly reopened faults, so one case's reads cannot unfault the next
    // case's objects.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        reopen();
        ProjectItem* p = project();
        DeploymentItem* d = deployment();
        ASSERT_TRUE(p->isFault());
        ASSERT_TRUE(d->isFault());
        // What the outline shows is there without a read.
        EXPECT_EQ(p->projectName(), "p");
        EXPECT_EQ(d->deploymentName(), "d");
        EXPECT_EQ(p->group()->groupName(), "G");
        EXPECT_EQ(p->deployments(), std::vector<DeploymentItem*>{d});
        EXPECT_TRUE(p->isFault());
        // A group's icon is not loaded with its name. Reading it fires the group's fault alone,
        // and the project stays a fault.
        EXPECT_TRUE(p->group()->isFault()); // a group's icon waits too
        EXPECT_EQ(p->group()->modelIcon(), "folder");
        EXPECT_FALSE(p->group()->isFault());
        EXPECT_TRUE(p->isFault());

        row.firstRead(p, d);
        // Exactly one of the two items has been read: each first read touches either the project
        // or the deployment, never both.
        EXPECT_NE(p->isFault(), d->isFault()); // only the one read
        EXPECT_EQ(p->projectLocation(), "/src/p");
        EXPECT_EQ(p->toolChain(), "5.9");
        EXPECT_EQ(p->devPorts(), "8080");
        // The stored empty string comes back as an empty value, not as an absent one.
        EXPECT_EQ(p->deployPorts(), ""); // empty, not absent
        EXPECT_TRUE(p->integrateXcode());
        EXPECT_EQ(p->modelIcon(), "project-icon");
        EXPECT_EQ(d->deploymentType(), "ec2");
        EXPECT_EQ(d->deploymentData(), "{\"password\":\"x\"}");
        EXPECT_EQ(d->modelIcon(), "deployment-icon");
        EXPECT_FALSE(p->isFault() || d->isFault());
        // Firing faults only loads data; it must not mark anything as changed.
        EXPECT_FALSE(context().hasChanges()); // reading changes nothing
    }
}

TEST_F(FaultTest, ASaveOfAFaultKeepsWhatWasNeverRead) {
    struct Case {
        const char* name;
        std::function<void(ManagedObjectContext&, ProjectItem*, DeploymentItem*)> change;
    };
    const std::vector<Case> cases = {
        {"renamed",
         [](ManagedObjectContext&, ProjectItem* p, DeploymentItem* d) {
             p->setProjectName(std::string("p2"));
             d->setDeploymentName(std::string("d2"));
         }},
        {"moved to another group",
         [](ManagedObjectContext& c, ProjectItem* p, DeploymentItem* d) {
             GroupItem* other = GroupItem::create(c);
             // The project's group's group is the root, so the new group becomes the root's second
             // item.
             p->group()->group()->addModelItem(other);
             other->addModelItems({d, p});
         }},
        {"its group renamed",
         [](ManagedObjectContext&, ProjectItem* p, DeploymentItem*) { p->group()->setGroupName(std::string("G2")); }},
        {"relinked",
         [](ManagedObjectContext&, ProjectItem* p, DeploymentItem* d) { p->removeDeployments({d}); }},
        {"one left-out attribute set",
         [](ManagedObjectContext&, ProjectItem* p, DeploymentItem* d) {
             // Setting the value it already has must not count as a change, so this saves only the
             // new dev ports.
             p->setToolChain(std::string("5.9"));      // the same value: no change
             p->setDevPorts(std::string("9090"));
             d->setDeploymentType(std::string("ec2")); // likewise
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh store file for each case, since each save below changes what later cases would
        // see.
        storeName_ = row.name;
        fill();
        {
            ProjectItem* p = project();
            DeploymentItem* d = deployment();
            // The change is made while p and d may still be faults, so the save writes objects
            // whose other attributes were never read.
            row.change(context(), p, d);
            context().save();
        }
        reopen();
        ProjectItem* p = project();
        DeploymentItem* d = deployment();
        EXPECT_EQ(p->projectLocation(), "/src/p");
        EXPECT_EQ(p->toolChain(), "5.9");
        // Only this case changed the dev ports; every other attribute must still be what fill
        // wrote.
        EXPECT_EQ(p->devPorts(), std::string(row.name) == "one left-out attribute set" ? "9090" : "8080");
        EXPECT_EQ(p->deployPorts(), "");
        EXPECT_TRUE(p->integrateXcode());
        EXPECT_EQ(p->modelIcon(), "project-icon");
        EXPECT_EQ(d->deploymentType(), "ec2");
        EXPECT_EQ(d->deploymentData(), "{\"password\":\"x\"}");
        EXPECT_EQ(d->modelIcon(), "deployment-icon");
        // The root's first item is expected to be the group made by fill, even after a second
        // group has been added.
        GroupItem* first = static_cast<GroupItem*>(onlyOne<RootItem>()->modelItems().front());
        EXPECT_EQ(first->groupName(), std::string(row.name) == "its group renamed" ? "G2" : "G");
        EXPECT_EQ(first->modelIcon(), "folder");
    }
}

TEST_F(FaultTest, AFaultReadsTheRowAsTheFileHoldsItWhenFirstUsed) {
    ProjectItem* p = project();
    DeploymentItem* d = deployment();
    ASSERT_TRUE(p->isFault());
    // The other connection moves the project and deletes the deployment's row while both items are
    // still unread faults.
    runElsewhere("UPDATE model_item SET project_location = '/moved/p', dev_ports = NULL WHERE entity = 'ProjectItem';"
                 "DELETE FROM model_item WHERE entity = 'DeploymentItem'");
    EXPECT_EQ(p->projectLocation(), "/moved/p");
    // A NULL column reads as an absent value, not as an empty string.
    EXPECT_FALSE(p->devPorts());
    EXPECT_EQ(p->toolChain(), "5.9");
    // A row that is gone leaves what was never read absent.
    EXPECT_FALSE(d->deploymentData());
    EXPECT_FALSE(d->modelIcon());
    EXPECT_EQ(d->deploymentName(), "d");
    EXPECT_FALSE(d->isFault());
}

TEST_F(FaultTest, ADeletedFaultStillShowsItsSettingsToTheSavesObservers) {
    std::optional<std::string> seen;
    ObserverToken token = NotificationCenter::defaultCenter().addObserver(
        ManagedObjectContext::didSaveNotification, [&seen](const Notification& notification) {
            // Each save's notification carries its changes, and the deleted objects among them are
            // searched for the deployment.
            const ManagedObjectContext::Changes* changes = ManagedObjectContext::changesOf(notification);
            for (ManagedObject* object : changes->deleted) {
                if (auto* deployment = objectAs<DeploymentItem>(object))
                    seen = deployment->deploymentData();
            }
        });
    DeploymentItem* d = deployment();
    ASSERT_TRUE(d->isFault());
    // The deployment is deleted without any attribute having been read; the observer still expects
    // to see its data at save time.
    context().deleteObject(d);
    context().save();
    // The observer captures seen by reference, so it is removed before seen goes out of scope.
    NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(seen, "{\"password\":\"x\"}");
}

} // namespace
