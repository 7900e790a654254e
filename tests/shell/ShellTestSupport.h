// A store in a fresh folder with a manual main queue, for the shell tests.
#pragma once

#include "shell/IndexTree.h"
#include "store/CoreDataStack.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Tarvelo::ShellTesting {

// Each test starts on a store file in its own temporary folder, with an IndexTree over that
// store's context and the root and the two sections already loaded or created.
class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override { open(); }
    // The tree is built on the stack's context, so it is dropped before the stack that owns that
    // context.
    void TearDown() override {
        tree_.reset();
        stack_.reset();
    }

    // Can be called again within a test to reopen the same file: the old tree and stack go first,
    // in TearDown's order, and every pointer taken before (root_, sections, items) belongs to the
    // old context.
    void open() {
        tree_.reset();
        stack_.reset();
        stack_ = std::make_unique<CoreDataStack>(folder_.file("store/Model.sqlite"));
        // Each save the tree asks for is counted in saves_ before the stack saves, so a test can
        // tell how many saves the tree requested.
        tree_ = std::make_unique<IndexTree>(stack_->context(), [this] {
            ++saves_;
            stack_->saveContext();
        });
        root_ = tree_->loadOrCreateRoot();
        projects_ = SectionItem::projectsSection(context());
        deployments_ = SectionItem::deploymentsSection(context());
    }

    ManagedObjectContext& context() { return stack_->context(); }
    IndexTree& tree() { return *tree_; }

    ProjectItem* project(GroupItem* parent, const std::string& name, const std::string& location = "") {
        ProjectItem* item = ProjectItem::create(context());
        item->setProjectName(name);
        // An empty location falls back to one under /projects/: name "Web" gives "/projects/Web".
        item->setProjectLocation(location.empty() ? "/projects/" + name : location);
        parent->addModelItem(item);
        return item;
    }
    DeploymentItem* deployment(GroupItem* parent, const std::string& name) {
        DeploymentItem* item = DeploymentItem::create(context());
        item->setDeploymentName(name);
        item->setDeploymentType(std::string("ec2"));
        item->setDeploymentData(std::string("{}"));
        parent->addModelItem(item);
        return item;
    }
    GroupItem* group(GroupItem* parent, const std::string& name) {
        GroupItem* item = GroupItem::create(context());
        item->setGroupName(name);
        parent->addModelItem(item);
        return item;
    }
    static std::vector<std::string> names(const GroupItem* group) {
        std::vector<std::string> result;
        for (ModelItem* item : group->modelItems())
            result.push_back(outlineName(item));
        return result;
    }

    // Members are destroyed in reverse order, so the manual main queue and the folder outlive the
    // stack and tree declared after them.
    TestSupport::ScopedManualMainQueue mainQueue_;
    TestSupport::TemporaryFolder folder_{"shell-test"};
    std::unique_ptr<CoreDataStack> stack_;
    std::unique_ptr<IndexTree> tree_;
    RootItem* root_ = nullptr;
    SectionItem* projects_ = nullptr;
    SectionItem* deployments_ = nullptr;
    int saves_ = 0;
};

} // namespace Tarvelo::ShellTesting
