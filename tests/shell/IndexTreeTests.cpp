// The index tree: root and sections, the search filter, groups, renames,
// deletes, moves, adopted folders, duplicates and new deployments.
#include "ShellTestSupport.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONValue.h"

#include <set>
#include <string>
#include <vector>

using namespace Tarvelo;
using Tarvelo::ShellTesting::StoreFixture;

namespace {

using Names = std::vector<std::string>;

// Checks the index tree through mostly table-driven tests: how filter text splits into words, how
// filteredModelItems keeps matches and whole groups, and how IndexTree groups, ungroups, renames,
// deletes, moves, adopts, duplicates and creates items. Most tests build items under the fixture's
// projects_ and deployments_ sections and call stack_->saveContext() to start clean. They then
// compare outline names and the fixture's saves_ counter before and after one operation. Calls to
// open() reload the store, so what they check afterwards is what was saved. The DuplicateSettings
// tests cover the string-to-string helpers that strip secrets and give a copy its own stack name.
TEST(IndexFilterWords, SplitAtSingleSpacesAndLowerCase) {
    struct Row {
        const char* name;
        const char* text;
        Names words;
    };
    // Only single spaces separate words: a double blank yields no empty word, a tab stays inside
    // its word, and capitals outside ASCII are lowered as well as ASCII ones.
    const Row rows[] = {
        {"two words, two blanks", "Api  server", {"api", "server"}},
        {"blanks only", "   ", {}},
        {"empty", "", {}},
        {"tab is no separator", "a\tB", {"a\tb"}},
        {"leading and trailing blanks", " Web ", {"web"}},
        {"non-ASCII capitals", "\xC3\x84PFEL \xD0\x9C\xD0\x98\xD0\xA0", {"\xC3\xA4pfel", "\xD0\xBC\xD0\xB8\xD1\x80"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty or all-blank text yields an empty vector, which the filter tests below treat as
        // showing everything.
        EXPECT_EQ(makeFilter(row.text), row.words);
    }
}

class IndexTreeTest : public StoreFixture {};

TEST_F(IndexTreeTest, FirstStartMakesRootAndSectionsOnceAndSavesAtOnce) {
    ASSERT_NE(root_, nullptr);
    EXPECT_EQ(names(root_), (Names{"Projects", "Deployments"}));
    // The fixture's first open made the root and both sections and saved once, so nothing is left
    // pending.
    EXPECT_EQ(saves_, 1);
    EXPECT_FALSE(context().hasChanges());

    // Reopening must find the stored root rather than build another: saves_ staying at 1 and the
    // counts of one root and two sections show nothing was added.
    open();  // the second start
    EXPECT_EQ(saves_, 1);
    EXPECT_EQ(context().fetch<RootItem>().size(), 1u);
    EXPECT_EQ(context().fetch<SectionItem>().size(), 2u);
    EXPECT_EQ(names(root_), (Names{"Projects", "Deployments"}));
}

TEST_F(IndexTreeTest, FilterKeepsMatchesAndGroupsByTheirName) {
    project(projects_, "MyAPI");
    project(projects_, "Other");
    GroupItem* servers = group(projects_, "Servers");
    project(servers, "Alpha");
    project(servers, "Beta");
    GroupItem* web = group(projects_, "Web Things");
    project(web, "Web Shop");
    project(web, "Admin");
    deployment(deployments_, "Production");

    struct Row {
        const char* name;
        const char* text;
        GroupItem* group;
        std::optional<Names> shown;
    };
    // Words are alternatives matched as case-insensitive substrings, so "api  server" keeps MyAPI
    // and the group Servers. A group matching by name shows all its children only when none of
    // them match; "web" keeps just "Web Shop" although "Web Things" matches too. nullopt means the
    // section has nothing to show, which differs from an empty list.
    const Row rows[] = {
        {"any word matches as a substring", "api  server", projects_, Names{"MyAPI", "Servers"}},
        {"a matching group without matching children shows all", "servers", servers, Names{"Alpha", "Beta"}},
        {"matching children only, also when the group name matches", "web", web, Names{"Web Shop"}},
        {"blanks only show everything", "   ", projects_, Names{"MyAPI", "Other", "Servers", "Web Things"}},
        {"a section without matches shows nothing", "api", deployments_, std::nullopt},
        {"deployments match by name", "PROD", deployments_, Names{"Production"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<std::vector<ModelItem*>> shown = filteredModelItems(*row.group, makeFilter(row.text));
        // Presence is compared first so that a nullopt is never dereferenced below.
        ASSERT_EQ(shown.has_value(), row.shown.has_value());
        if (shown) {
            Names got;
            for (ModelItem* item : *shown)
                got.push_back(outlineName(item));
            EXPECT_EQ(got, *row.shown);
        }
    }
}

TEST_F(IndexTreeTest, GroupingTakesTheLowestParentKeepsOrderAndSaves) {
    ProjectItem* loose = project(projects_, "Loose");
    GroupItem* sub = group(projects_, "Sub");
    ProjectItem* inner = project(sub, "Inner");
    // Saving here clears pending changes, so the count from `before` measures only groupItems' own
    // save.
    stack_->saveContext();
    int before = saves_;

    // inner sits in Sub and loose directly in projects_; the new group goes into projects_, the
    // lowest parent holding both, lands first there, and holds Inner then Loose.
    GroupItem* made = tree().groupItems({inner, loose});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->group(), projects_);
    EXPECT_EQ(projects_->modelItems().front(), made);
    EXPECT_EQ(names(made), (Names{"Inner", "Loose"}));
    EXPECT_EQ(made->modelIcon(), std::optional<std::string>("folder"));
    EXPECT_EQ(outlineName(made), "New Group");
    // One save and no pending changes: grouping saves at once instead of leaving that to the
    // caller.
    EXPECT_EQ(saves_, before + 1);
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(IndexTreeTest, GroupingNeverMixesSectionsOrGroupsSections) {
    ProjectItem* app = project(projects_, "App");
    DeploymentItem* web = deployment(deployments_, "Web");
    // The deployment is dropped from a mixed selection and stays in its section, while the project
    // is grouped.
    GroupItem* made = tree().groupItems({app, web});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(names(made), (Names{"App"}));
    EXPECT_EQ(web->group(), deployments_);
    // Sections cannot be grouped at all: the call returns nullptr and the root keeps exactly its
    // two sections.
    EXPECT_EQ(tree().groupItems({projects_, deployments_}), nullptr);
    EXPECT_EQ(names(root_), (Names{"Projects", "Deployments"}));
}

TEST_F(IndexTreeTest, UngroupSplicesChildrenInPlaceAndDeletesTheGroup) {
    project(projects_, "First");
    GroupItem* middle = group(projects_, "Middle");
    project(middle, "A");
    project(middle, "B");
    project(projects_, "Last");
    GroupItem* empty = group(projects_, "Empty");
    stack_->saveContext();

    // A and B take Middle's old place at index 1; the empty group just disappears; a section is
    // refused with false.
    EXPECT_TRUE(tree().ungroup(middle));
    EXPECT_EQ(names(projects_), (Names{"First", "A", "B", "Last", "Empty"}));
    EXPECT_TRUE(tree().ungroup(empty));
    EXPECT_EQ(names(projects_), (Names{"First", "A", "B", "Last"}));
    EXPECT_FALSE(tree().ungroup(projects_));

    open();
    EXPECT_EQ(names(projects_), (Names{"First", "A", "B", "Last"}));
    EXPECT_EQ(context().fetch<GroupItem>().size(), 3u);  // root and two sections
}

TEST_F(IndexTreeTest, RenameNeedsTextAndNeverRenamesSections) {
    GroupItem* named = group(projects_, "Old");
    stack_->saveContext();
    struct Row {
        const char* name;
        GroupItem* group;
        const char* text;
        bool changed;
        const char* expected;
    };
    // Rows run in order, so the empty-text row sees the name "Renamed" left by the first row and
    // keeps it.
    const Row rows[] = {
        {"new text", named, "Renamed", true, "Renamed"},
        {"empty text keeps the name", named, "", false, "Renamed"},
        {"a section keeps its name", projects_, "Stuff", false, "Projects"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tree().rename(row.group, row.text), row.changed);
        EXPECT_EQ(outlineName(row.group), row.expected);
    }
    open();
    EXPECT_EQ(names(projects_), (Names{"Renamed"}));
}

TEST_F(IndexTreeTest, DeleteWorksFromTheModelCascadesAndSavesOnce) {
    ProjectItem* shown = project(projects_, "Shown");
    ProjectItem* hidden = project(projects_, "Hidden");
    GroupItem* box = group(projects_, "Box");
    project(box, "Inside");
    GroupItem* nested = group(box, "Nested");
    deployment(deployments_, "Keep");
    project(nested, "Deep");
    stack_->saveContext();
    int before = saves_;

    // The search shows only "Shown"; the delete still takes the hidden item.
    ASSERT_EQ(filteredModelItems(*projects_, makeFilter("shown"))->size(), 1u);
    // The selection includes the projects_ section itself, which is skipped while the rest goes.
    // Deleting box also takes Inside and the nested group with Deep.
    DeleteOutcome outcome = tree().deleteItems({shown, hidden, box, projects_});
    EXPECT_TRUE(outcome.changed);
    EXPECT_EQ(saves_, before + 1);
    Names removed;
    for (ModelItem* item : outcome.removedLeaves)
        removed.push_back(outlineName(item));
    // removedLeaves lists only projects and deployments, never groups: the selected ones first,
    // then box's contents, deepest last.
    EXPECT_EQ(removed, (Names{"Shown", "Hidden", "Inside", "Deep"}));

    open();
    EXPECT_TRUE(projects_->modelItems().empty());
    EXPECT_EQ(context().fetch<ProjectItem>().size(), 0u);
    // Only the root and the two sections remain as groups after reopening; box and its nested
    // group were deleted too.
    EXPECT_EQ(context().fetch<GroupItem>().size(), 3u);
    EXPECT_EQ(names(deployments_), (Names{"Keep"}));
}

// The question before a delete names what goes, groups with everything
// nested in them.
TEST_F(IndexTreeTest, DeletionQuestionNamesWhatGoes) {
    ProjectItem* hello = project(projects_, "Hello");
    GroupItem* clients = group(projects_, "Clients");
    project(clients, "A");
    GroupItem* nested = group(clients, "Old");
    project(nested, "B");
    GroupItem* empty = group(projects_, "Empty");
    DeploymentItem* web = deployment(deployments_, "Web");
    GroupItem* servers = group(deployments_, "Servers");
    deployment(servers, "One");
    stack_->saveContext();
    struct Row {
        const char* name;
        std::vector<ModelItem*> items;
        std::string question;
    };
    // A group's count covers everything below it: Clients holds A and the group Old, which holds
    // B, giving 2 projects and 1 group. Several items give a total count plus the nested count of
    // each group, joined by "; ".
    const Row rows[] = {
        {"a project", {hello}, "Delete the project \"Hello\"?"},
        {"a deployment", {web}, "Delete the deployment configuration \"Web\" with its settings?"},
        {"a group", {clients}, "Delete the group \"Clients\" and the 2 projects and 1 group inside it?"},
        {"an empty group", {empty}, "Delete the group \"Empty\"?"},
        {"several", {hello, clients, web}, "Delete 3 items, including 2 projects and 1 group inside \"Clients\"?"},
        {"two groups", {clients, servers},
         "Delete 2 items, including 2 projects and 1 group inside \"Clients\"; 1 deployment configuration inside "
         "\"Servers\"?"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(deletionQuestion(row.items), row.question);
    }
}

TEST_F(IndexTreeTest, DeleteRemovesOnlyImagesNoOtherProjectUses) {
    ProjectItem* first = project(projects_, "My App", "/a");
    project(projects_, "my app", "/b");  // the same image name
    ProjectItem* single = project(projects_, "Single", "/c");
    // Names as the package's builds tag their images: "App!" builds
    // tarveloassistant/app too, so deleting "app" leaves that image alone.
    ProjectItem* plain = project(projects_, "app", "/d");
    project(projects_, "App!", "/e");
    ProjectItem* punctuated = project(projects_, "Web Shop (old)", "/f");
    // Names without an ASCII letter or digit each have an image of their own.
    ProjectItem* cyrillic = project(projects_, "Проект Боба", "/g");
    project(projects_, "Проект Алисы", "/h");
    ProjectItem* unnamed = ProjectItem::create(context());
    projects_->addModelItem(unnamed);
    stack_->saveContext();

    // Images go only for deleted projects whose image name no remaining project shares: "My App"
    // still shares with "my app" and "app" with "App!", so neither appears. Lowercasing and
    // underscores for blanks and punctuation turn "Web Shop (old)" into web_shop__old.
    DeleteOutcome outcome = tree().deleteItems({first, single, plain, punctuated, cyrillic, unnamed});
    EXPECT_EQ(outcome.imagesToRemove, (Names{"tarveloassistant/package-e62ef9fdf6e8f6e1", "tarveloassistant/single",
                                             "tarveloassistant/web_shop__old"}));
    EXPECT_EQ(names(projects_), (Names{"my app", "App!", "Проект Алисы"}));
}

TEST_F(IndexTreeTest, MovesFollowTheIndexRulesAndRefuseCyclesAndOtherSections) {
    std::vector<ProjectItem*> p;
    for (const char* name : {"P0", "P1", "P2", "P3", "P4", "P5", "P6"})
        p.push_back(project(projects_, name));
    stack_->saveContext();

    // The drop index counts positions before P1 is taken out: index 5 means before P5, so P1 ends
    // between P4 and P5.
    EXPECT_TRUE(tree().moveItems({p[1]}, projects_, 5));
    EXPECT_EQ(names(projects_), (Names{"P0", "P2", "P3", "P4", "P1", "P5", "P6"}));

    // Two dragged items at index 0 come out as P6, P5, the reverse of the order given.
    EXPECT_TRUE(tree().moveItems({p[5], p[6]}, projects_, 0));
    EXPECT_EQ(names(projects_), (Names{"P6", "P5", "P0", "P2", "P3", "P4", "P1"}));

    GroupItem* outer = group(projects_, "Outer");
    GroupItem* inner = group(outer, "Inner");
    DeploymentItem* web = deployment(deployments_, "Web");
    struct Row {
        const char* name;
        std::vector<ModelItem*> dragged;
        GroupItem* target;
    };
    // Each row must be refused both by canDrop and by moveItems; in the last row p[0] alone could
    // go into inner, but outer would move into its own child, so the whole move is refused.
    const Row refused[] = {
        {"a group into itself", {outer}, outer},
        {"a group into its own child", {outer}, inner},
        {"a project into the deployments", {p[0]}, deployments_},
        {"a deployment into a project group", {web}, outer},
        {"a section", {projects_}, deployments_},
        {"into the root", {p[0]}, root_},
        {"one bad item refuses all", {p[0], outer}, inner},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_FALSE(IndexTree::canDrop(row.dragged, row.target));
        EXPECT_FALSE(tree().moveItems(row.dragged, row.target, 0));
    }
    // None of the refused moves may have changed any parent.
    EXPECT_EQ(inner->group(), outer);
    EXPECT_EQ(outer->group(), projects_);
    EXPECT_EQ(web->group(), deployments_);

    // inner is already in outer; with p[0] both end at the front as Inner, P0.
    EXPECT_TRUE(tree().moveItems({p[0], inner}, outer, 0));
    EXPECT_EQ(names(outer), (Names{"Inner", "P0"}));
}

TEST_F(IndexTreeTest, AdoptedPackagesLandAtConsecutiveIndexesOfAProjectsGroup) {
    project(projects_, "A");
    project(projects_, "B");
    project(projects_, "C");
    std::vector<AdoptedPackage> packages = {{"/x/one", "One"}, {"/x/three", "Three"}};
    // Index 2 puts the packages at consecutive indexes 2 and 3 in the order given, ahead of C.
    std::vector<ProjectItem*> made = tree().adoptPackages(projects_, 2, packages);
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(names(projects_), (Names{"A", "B", "One", "Three", "C"}));
    EXPECT_EQ(made[0]->projectLocation(), std::optional<std::string>("/x/one"));
    EXPECT_EQ(made[0]->modelIcon(), std::optional<std::string>("tarvelo-project-icon-colour"));
    // Adopting saves at once: no changes are left pending.
    EXPECT_FALSE(context().hasChanges());

    // A deployments section takes no adopted packages: the result is empty and nothing is added.
    EXPECT_TRUE(tree().adoptPackages(deployments_, 0, packages).empty());
    EXPECT_TRUE(deployments_->modelItems().empty());
}

TEST_F(IndexTreeTest, DuplicatePlacesTheCopyAfterTheOriginalWithoutSecretsOrProjects) {
    GroupItem* box = group(deployments_, "Box");
    deployment(box, "First");
    DeploymentItem* web = deployment(box, "Web");
    deployment(box, "Last");
    web->setModelIcon(std::string("amazon-project-icon-colour"));
    // Secrets sit both at the top level and inside the nested profile object, and the original is
    // linked to a project; the copy must keep neither.
    web->setDeploymentData(std::string(
        R"({"region":"eu-west-1","password":"hunter2","profile":{"AccessKeySecret":"s3cr3t","AccessKeyId":"id"}})"));
    ProjectItem* app = project(projects_, "App");
    web->addProject(app);
    stack_->saveContext();
    int before = saves_;

    // The copy lands right after the original in the same group and takes the original's name plus
    // " copy".
    DeploymentItem* copy = tree().duplicate(web);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(names(box), (Names{"First", "Web", "Web copy", "Last"}));
    EXPECT_EQ(copy->deploymentType(), web->deploymentType());
    EXPECT_EQ(copy->modelIcon(), web->modelIcon());
    EXPECT_TRUE(copy->projects().empty());
    TarveloLib::JSONObject info = copy->deploymentInfo();
    EXPECT_NE(info.find("region"), nullptr);
    EXPECT_EQ(info.find("password"), nullptr);
    const TarveloLib::JSONValue* profile = info.find("profile");
    ASSERT_NE(profile, nullptr);
    ASSERT_NE(profile->asObject(), nullptr);
    EXPECT_EQ(profile->asObject()->find("AccessKeySecret"), nullptr);
    EXPECT_NE(profile->asObject()->find("AccessKeyId"), nullptr);
    // Duplicating does not save: saves_ is unchanged and the copy stays pending until a later
    // save.
    EXPECT_EQ(saves_, before);
    EXPECT_TRUE(context().hasChanges());
}

// A copy of a CloudFormation deployment deploys a stack of its own: one that
// kept the original's stack name would update the original's stack and
// drop from it what the copy lacks.
TEST_F(IndexTreeTest, ACopyGetsAStackNameNoStoredDeploymentHas) {
    DeploymentItem* web = deployment(deployments_, "Web");
    web->setDeploymentData(std::string(R"({"region":"eu-west-1","stack-name":"Shop"})"));
    DeploymentItem* other = deployment(deployments_, "Other");
    other->setDeploymentData(std::string(R"({"stack-name":"Shop-copy"})"));
    stack_->saveContext();
    std::vector<std::string> given;
    // Other already uses "Shop-copy", so the first copy gets "Shop-copy2"; the second copy sees
    // the first copy's name as taken too, though it was never saved, and gets "Shop-copy3".
    for (int copies = 0; copies < 2; ++copies) {
        DeploymentItem* copy = tree().duplicate(web);
        ASSERT_NE(copy, nullptr);
        given.push_back(TarveloLib::typedValue(copy->deploymentInfo(), "stack-name", ""));
        EXPECT_EQ(TarveloLib::typedValue(copy->deploymentInfo(), "region", ""), "eu-west-1");
    }
    EXPECT_EQ(given, (std::vector<std::string>{"Shop-copy2", "Shop-copy3"}));
    EXPECT_EQ(TarveloLib::typedValue(web->deploymentInfo(), "stack-name", ""), "Shop");
}

// Names count up from "-copy" to "-copy2", "-copy3" past the taken set. The 128-character cut
// keeps 123 characters so that "-copy" (5) makes 128. A stack id, an owner id and recorded server
// folders are dropped even without a name. A missing or empty name or text that is not a JSON
// object comes back unchanged. Other keys keep their order.
TEST(DuplicateSettings, AStackNameOfItsOwn) {
    const std::string longName(128, 'a');
    struct Row {
        const char* name;
        std::string text;
        std::set<std::string> taken;
        std::string expected;
    } rows[] = {
        {"first copy", R"({"stack-name":"Web","a":1})", {"Web"}, R"({"stack-name":"Web-copy","a":1})"},
        {"copies taken", R"({"stack-name":"Web"})", {"Web", "Web-copy", "Web-copy2"}, R"({"stack-name":"Web-copy3"})"},
        {"cut to 128 characters", R"({"stack-name":")" + longName + R"("})", {},
         R"({"stack-name":")" + longName.substr(0, 123) + R"(-copy"})"},
        {"no stack name", R"({"region":"x"})", {}, R"({"region":"x"})"},
        {"an empty one", R"({"stack-name":""})", {}, R"({"stack-name":""})"},
        {"no JSON object", "not json", {}, "not json"},
        // The original's stack is the original's: the copy creates its own.
        {"the original's stack id", R"({"stack-name":"Web","stack-id":"arn:aws:cloudformation:us-east-1:1:stack/Web/1"})",
         {"Web"}, R"({"stack-name":"Web-copy"})"},
        {"a stack id without a name", R"({"stack-id":"arn:x","a":1})", {}, R"({"a":1})"},
        // The owner id marks the original's stacks: the copy makes its own.
        {"the original's owner id", R"({"stack-name":"Web","stack-owner":"4f1c0e3a-0000-4000-8000-000000000001"})",
         {"Web"}, R"({"stack-name":"Web-copy"})"},
        {"an owner id without a name", R"({"stack-owner":"4f1c0e3a-0000-4000-8000-000000000001","a":1})", {},
         R"({"a":1})"},
        // What the original's runs recorded of server folders is the
        // original's: the copy has deployed nowhere.
        {"the original's server folders",
         R"({"srv":{"usr":"u"},"server-folders":[{"server":"srv","folder":"/tarvelo-deployed/app","deployed":"x"}]})",
         {}, R"({"srv":{"usr":"u"}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(settingsWithOwnStackName(row.text, row.taken), row.expected);
    }
}

TEST_F(IndexTreeTest, NewDeploymentsHeadTheDeploymentsSection) {
    deployment(deployments_, "Existing");
    struct Row {
        DeploymentType type;
        const char* name;
        const char* stored;
        const char* icon;
    };
    const Row rows[] = {
        {DeploymentType::appEngine, "New Google Cloud: App Engine", "app engine", "appengine-project-icon-colour"},
        {DeploymentType::cloudFormation, "New Amazon Web Services: CloudFormation", "cloudformation",
         "amazon-project-icon-colour"},
        {DeploymentType::aliyun, "New Alibaba Cloud Services ECS", "aliyun ecs", "aliyun-project-icon-colour"},
    };
    // Rows run in order, so each new deployment must displace the previous row's from the front of
    // the section.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int before = saves_;
        DeploymentItem* made = tree().createDeployment(row.type);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(deployments_->modelItems().front(), made);
        EXPECT_EQ(made->deploymentName(), std::optional<std::string>(row.name));
        EXPECT_EQ(made->deploymentType(), std::optional<std::string>(row.stored));
        // A new deployment starts with the settings text "{}", its name, stored type string and
        // icon chosen by the type, and one save of its own.
        EXPECT_EQ(made->deploymentData(), std::optional<std::string>("{}"));
        EXPECT_EQ(made->modelIcon(), std::optional<std::string>(row.icon));
        EXPECT_EQ(saves_, before + 1);
    }
}

TEST(DuplicateSettings, SecretsLeaveAndOtherTextStays) {
    struct Row {
        const char* name;
        const char* text;
        const char* expected;
    };
    // Keys are matched without regard to case ("Password" here, "password" in the duplicate test),
    // and objects inside arrays are searched too. Text that is not JSON, or JSON that is not an
    // object, comes back unchanged.
    const Row rows[] = {
        {"nothing secret", R"({"a":1,"b":[{"c":"d"}]})", R"({"a":1,"b":[{"c":"d"}]})"},
        {"nested in arrays", R"({"list":[{"Password":"x","user":"u"}]})", R"({"list":[{"user":"u"}]})"},
        {"not JSON", "garbage", "garbage"},
        {"no object", "[1,2]", "[1,2]"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(settingsWithoutSecrets(row.text), row.expected);
    }
}

} // namespace
