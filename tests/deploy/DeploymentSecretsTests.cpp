// The secrets of deployments go with their last stored owner: after the
// store's save that deleted or changed the deployment, never for unsaved
// changes, never while another stored deployment names them; a removal the
// SecretStore refused stays pending and is retried at the next start. A
// secret filed for unsaved settings goes when they are thrown away.
// Against the SecretStore's file back end and a real SQLite store.
#include "deploy/DeploymentSecrets.h"
#include "platform/FileProblems.h"
#include "platform/MainQueue.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "support/SecretServiceFixture.h"
#include "support/TestSupport.h"

#include "TarveloLib/JSONValue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace Tarvelo;
using DeploymentSecrets::Reference;
using DeploymentSecrets::References;

constexpr const char* kKind = "test-secret";

// Test settings name their secrets in a list "secrets".
References namedSecrets(const TarveloLib::JSONObject& info) {
    References references;
    if (const TarveloLib::JSONValue* list = info.find("secrets"); list && list->asArray())
        for (const TarveloLib::JSONValue& each : *list->asArray())
            if (const auto* id = each.asString())
                references.insert({kKind, std::string(id->view())});
    return references;
}

class DeploymentSecretsTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeploymentSecrets::registerFinder(DeploymentType::ubuntu, namedSecrets);
        for (const char* id : {"a", "b", "c", "x"})
            secrets->store(kKind, id, std::string("secret-") + id);
    }

    DeploymentItem* deployment(const std::string& settings) {
        auto* item = DeploymentItem::create(stack.context());
        item->setDeploymentName(std::string("D"));
        item->setDeploymentType(DeploymentType(DeploymentType::ubuntu).rawValue());
        item->setDeploymentData(settings);
        return item;
    }
    bool has(const char* id) const { return secrets->lookup(kKind, id).has_value(); }
    void settle(DeploymentSecrets::Sweeper& sweeper) {
        ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return sweeper.removalsUnderWay() == 0; }));
    }
    // A run of the application that starts with the list, files the secret
    // "x" for unsaved settings, throws them away (its removal runs), and ends.
    void fileAndRemoveOnce() {
        DeploymentSecrets::Sweeper sweeper(stack.context(), pendingFile, secrets);
        sweeper.start();
        settle(sweeper);
        sweeper.filing({kKind, "x"});
        sweeper.settle({{kKind, "x"}});
        settle(sweeper);
    }

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TemporaryFolder folder{"deployment-secrets"};
    CoreDataStack stack{folder.file("Model.sqlite")};
    std::shared_ptr<SecretStore> secrets =
        std::make_shared<SecretStore>(SecretStore::Mode::file, folder.file("secrets.json"));
    std::string pendingFile = folder.file("support/pending.json");
};

TEST_F(DeploymentSecretsTest, ASecretGoesAfterTheSaveThatRemovedItsLastOwner) {
    struct Case {
        const char* name;
        std::vector<std::string> stored;  // settings of the stored deployments
        std::function<void(std::vector<DeploymentItem*>&, ManagedObjectContext&)> change;
        bool save;
        std::vector<std::string> removed, kept;
    };
    const std::vector<Case> cases = {
        {"deleted deployment", {R"({"secrets":["a"]})", R"({"secrets":["b"]})"},
         [](auto& items, auto& context) { context.deleteObject(items[0]); }, true, {"a"}, {"b"}},
        {"another deployment still names it", {R"({"secrets":["a"]})", R"({"secrets":["a","b"]})"},
         [](auto& items, auto& context) { context.deleteObject(items[0]); }, true, {}, {"a", "b"}},
        {"settings no longer name it", {R"({"secrets":["a","b"]})"},
         [](auto& items, auto&) { items[0]->setDeploymentData(std::string(R"({"secrets":["b"]})")); }, true, {"a"},
         {"b"}},
        {"replaced by another", {R"({"secrets":["a"]})"},
         [](auto& items, auto&) { items[0]->setDeploymentData(std::string(R"({"secrets":["c"]})")); }, true, {"a"},
         {"c"}},
        {"not saved", {R"({"secrets":["a"]})", R"({"secrets":["b"]})"},
         [](auto& items, auto& context) {
             context.deleteObject(items[0]);
             items[1]->setDeploymentData(std::string("{}"));
         },
         false, {}, {"a", "b"}},
        {"a secret filed for unsaved settings", {R"({"secrets":["a"]})"},
         [](auto& items, auto&) { items[0]->setDeploymentName(std::string("renamed")); }, true, {}, {"a", "x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (DeploymentItem* item : stack.context().fetch<DeploymentItem>())
            stack.context().deleteObject(item);
        stack.saveContext();
        for (const char* id : {"a", "b", "c", "x"})
            secrets->store(kKind, id, std::string("secret-") + id);
        std::vector<DeploymentItem*> items;
        for (const std::string& settings : c.stored)
            items.push_back(deployment(settings));
        stack.saveContext();

        DeploymentSecrets::Sweeper sweeper(stack.context(), pendingFile, secrets);
        sweeper.start();
        settle(sweeper);
        c.change(items, stack.context());
        if (c.save)
            stack.saveContext();
        settle(sweeper);
        for (const std::string& id : c.removed)
            EXPECT_FALSE(has(id.c_str())) << id;
        for (const std::string& id : c.kept)
            EXPECT_TRUE(has(id.c_str())) << id;
        EXPECT_TRUE(sweeper.pending().empty());
        if (!c.save)
            stack.context().hasChanges() ? stack.saveContext() : void();
        settle(sweeper);
    }
}

TEST_F(DeploymentSecretsTest, AFailedRemovalIsRetriedAtTheNextStart) {
    DeploymentItem* first = deployment(R"({"secrets":["a"]})");
    deployment(R"({"secrets":["x"]})");
    stack.saveContext();
    {
        DeploymentSecrets::Sweeper sweeper(stack.context(), pendingFile, secrets);
        sweeper.start();
        SecretStore::failNextFileWriteForTesting();
        stack.context().deleteObject(first);
        stack.saveContext();
        settle(sweeper);
        EXPECT_TRUE(has("a")) << "the store refused the removal";
        EXPECT_EQ(sweeper.pending(), (References{{kKind, "a"}}));
    }
    // A pending entry that a stored deployment names again stays its secret.
    {
        TestSupport::writeFile(pendingFile, R"([{"kind":"test-secret","id":"a"},{"kind":"test-secret","id":"x"}])");
        DeploymentSecrets::Sweeper sweeper(stack.context(), pendingFile, secrets);
        sweeper.start();
        settle(sweeper);
        EXPECT_FALSE(has("a"));
        EXPECT_TRUE(has("x"));
        EXPECT_TRUE(sweeper.pending().empty());
    }
    // The list holds names only, never a secret, and is private.
    EXPECT_EQ(TestSupport::readFile(pendingFile), "[]\n");
    struct stat mode {};
    ASSERT_EQ(::stat(pendingFile.c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0600u);
    // A damaged list retries nothing and is not fatal.
    TestSupport::writeFile(pendingFile, "[{\"kind\":");
    DeploymentSecrets::Sweeper sweeper(stack.context(), pendingFile, secrets);
    sweeper.start();
    settle(sweeper);
    EXPECT_TRUE(has("x"));
}

// A list that cannot be read names secrets that are still to be removed: it
// is kept aside (0600, its text as it was), named to the user with what to
// do, and a new list is started; the next change never writes over it.
TEST_F(DeploymentSecretsTest, ADamagedListIsKeptAsideAndNamed) {
    struct Case {
        const char* name;
        std::string text;
        std::string why;  // in the sentence
    };
    const std::vector<Case> cases = {
        {"cut short", R"([{"kind":"test-secret","id":"a"},)", "not valid JSON"},
        {"not a list", R"({"kind":"test-secret","id":"a"})", "Its text is not a list."},
        {"too large", "[" + std::string(2 << 20, ' ') + "]", "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder.file("support"));
        TestSupport::writeFile(pendingFile, c.text);
        FileProblems::reset();
        DeploymentSecrets::Sweeper sweeper(stack.context(), pendingFile, secrets);
        sweeper.start();
        settle(sweeper);
        EXPECT_TRUE(sweeper.pending().empty());
        EXPECT_TRUE(has("a")) << "nothing is removed on a guess";

        std::vector<std::string> copies;
        for (const auto& entry : std::filesystem::directory_iterator(folder.file("support")))
            if (entry.path().filename().string().rfind("pending.json.damaged-", 0) == 0)
                copies.push_back(entry.path().string());
        ASSERT_EQ(copies.size(), 1u);
        EXPECT_EQ(TestSupport::readFile(copies[0]), c.text);
        struct stat mode {};
        ASSERT_EQ(::stat(copies[0].c_str(), &mode), 0);
        EXPECT_EQ(mode.st_mode & 0777, 0600u);

        const std::vector<std::string> told = FileProblems::reported();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0].rfind("The list of secrets still to be removed, " + pendingFile +
                                    ", could not be read, so the secrets it lists were not removed. ",
                                0),
                  0u)
            << told[0];
        EXPECT_NE(told[0].find(c.why), std::string::npos) << told[0];
        EXPECT_NE(told[0].find("It was kept as " + copies[0] + ", and a new list was started."), std::string::npos)
            << told[0];

        // The next change writes a new list beside the copy.
        sweeper.filing({kKind, "x"});
        EXPECT_EQ(TestSupport::readFile(pendingFile), "[{\"kind\":\"test-secret\",\"id\":\"x\"}]\n");
        EXPECT_EQ(TestSupport::readFile(copies[0]), c.text);
        sweeper.settle({{kKind, "x"}});
        settle(sweeper);
        secrets->store(kKind, "x", "secret-x");
    }
    FileProblems::reset();
}

// A link at the list's place whose target cannot be read (not a list, a
// folder, over 1 MiB) is not kept aside like a damaged list: the link stays,
// pointing where it pointed, its target keeps its text and mode, and the
// user is told what the link points to and why it could not be read.
TEST_F(DeploymentSecretsTest, AListLinkedToWhatCannotBeReadIsNeitherMovedNorWritten) {
    TestSupport::TemporaryFolder dotfiles;
    const std::string target = dotfiles.file("pending.json");
    struct Case {
        const char* name;
        std::string text;  // "" for a folder
    };
    const std::vector<Case> cases = {
        {"not a list", "[{\"kind\":"},
        {"a folder", ""},
        {"over 1 MiB", "[\"" + std::string(1'500'000, 'v') + "\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder.file("support"));
        std::filesystem::remove_all(target);
        std::filesystem::create_directories(folder.file("support"));
        if (c.text.empty())
            ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        else
            TestSupport::writeFile(target, c.text, 0644);
        ASSERT_EQ(::symlink(target.c_str(), pendingFile.c_str()), 0);
        FileProblems::reset();
        fileAndRemoveOnce();
        secrets->store(kKind, "x", "secret-x");
        EXPECT_EQ(std::filesystem::read_symlink(pendingFile).string(), target) << "the link was moved";
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.file("support")))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"pending.json"});
        struct stat info {};
        ASSERT_EQ(::stat(target.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.text.empty() ? 0755u : 0644u) << "the target was narrowed";
        if (!c.text.empty()) {
            EXPECT_EQ(TestSupport::readFile(target), c.text) << "written through the link";
        }
        const std::string unread = "The list of secrets still to be removed, " + pendingFile +
                                   ", is a symbolic link to " + target +
                                   ", which could not be read, so the secrets it lists were not removed. ";
        bool told = false;
        for (const std::string& message : FileProblems::reported())
            told = told || (message.rfind(unread, 0) == 0 &&
                            message.find("The link and what it points to are left as they are") != std::string::npos);
        EXPECT_TRUE(told) << testing::PrintToString(FileProblems::reported());
    }
    std::filesystem::remove_all(folder.file("support"));
    FileProblems::reset();
}

// Something other than a file at the list's place (a dotfiles manager's
// link, a folder) is never replaced by a plain file nor written through:
// the user is told where they look that the list cannot be kept, and why.
TEST_F(DeploymentSecretsTest, AListThatIsALinkOrAFolderIsLeftAsItIsAndNamed) {
    TestSupport::TemporaryFolder dotfiles;
    const std::string target = dotfiles.file("pending.json");
    struct Case {
        const char* name;
        std::function<void()> make;
        std::string why;  // in the sentence
    };
    const std::vector<Case> cases = {
        {"a link to a file",
         [&] {
             TestSupport::writeFile(target, "[]\n", 0644);
             ASSERT_EQ(::symlink(target.c_str(), pendingFile.c_str()), 0);
         },
         "it is a symbolic link to " + target + ", which is left as it is."},
        {"a link to nothing yet", [&] { ASSERT_EQ(::symlink(target.c_str(), pendingFile.c_str()), 0); },
         "it is a symbolic link to " + target + ", which is left as it is."},
        {"a folder", [&] { std::filesystem::create_directories(pendingFile + "/inside"); },
         "it is a folder, not a file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder.file("support"));
        std::filesystem::remove(target);
        std::filesystem::create_directories(folder.file("support"));
        c.make();
        struct stat before {};
        ASSERT_EQ(::lstat(pendingFile.c_str(), &before), 0);
        FileProblems::reset();
        fileAndRemoveOnce();
        EXPECT_FALSE(has("x")) << "the removal itself still runs";
        secrets->store(kKind, "x", "secret-x");
        struct stat after {};
        ASSERT_EQ(::lstat(pendingFile.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "replaced by a plain file";
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISLNK(before.st_mode)) {
            EXPECT_EQ(std::filesystem::read_symlink(pendingFile).string(), target);
            if (std::filesystem::exists(target)) {
                EXPECT_EQ(TestSupport::readFile(target), "[]\n") << "written through the link";
            }
        }
        const std::string written = "The list of secrets still to be removed, " + pendingFile +
                                    ", could not be written: " + c.why;
        bool told = false;
        for (const std::string& message : FileProblems::reported())
            told = told || message.rfind(written, 0) == 0;
        EXPECT_TRUE(told) << testing::PrintToString(FileProblems::reported());
    }
    std::filesystem::remove_all(folder.file("support"));
    FileProblems::reset();
}

// A process that ends right after the save that dropped a secret's last
// owner committed (before it could remove the secret) leaves the removal
// listed: the next start removes it. One that ends before the commit leaves
// the owner stored, and the next start leaves the secret to it.
TEST_F(DeploymentSecretsTest, AnEndRightAfterTheCommitLeavesTheRemovalToTheNextStart) {
    struct Case {
        const char* name;
        bool commits;
        bool removedAtNextStart;
    };
    const Case cases[] = {
        {"ended in the save's own notification", true, true},
        {"ended before the save", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A store of its own: the ended run changes the file under it.
        TestSupport::TemporaryFolder run{"deployment-secrets-run"};
        const std::string pending = run.file("pending.json");
        CoreDataStack ended{run.file("Model.sqlite")};
        for (const char* id : {"a", "x"})
            secrets->store(kKind, id, std::string("secret-") + id);
        auto add = [&](const char* settings) {
            auto* item = DeploymentItem::create(ended.context());
            item->setDeploymentName(std::string("D"));
            item->setDeploymentType(DeploymentType(DeploymentType::ubuntu).rawValue());
            item->setDeploymentData(std::string(settings));
            return item;
        };
        DeploymentItem* first = add(R"({"secrets":["a"]})");
        add(R"({"secrets":["x"]})");
        ended.saveContext();

        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Heard before the sweeper's observer: the process ends there as
            // a kill would, the commit done, no removal started.
            NotificationCenter::defaultCenter().addObserver(ManagedObjectContext::didSaveNotification,
                                                            [](const Notification&) { ::_exit(0); });
            DeploymentSecrets::Sweeper sweeper(ended.context(), pending, secrets);
            sweeper.start();
            ended.context().deleteObject(first);
            if (!c.commits) {
                ended.context().processPendingChanges();
                ::_exit(0);
            }
            ended.saveContext();
            ::_exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_TRUE(has("a")) << "removed before the end";

        CoreDataStack restarted{run.file("Model.sqlite")};
        EXPECT_EQ(restarted.context().fetch<DeploymentItem>().size(), c.commits ? 1u : 2u);
        {
            DeploymentSecrets::Sweeper sweeper(restarted.context(), pending, secrets);
            sweeper.start();
            settle(sweeper);
            EXPECT_EQ(has("a"), !c.removedAtNextStart);
            EXPECT_TRUE(has("x"));
            EXPECT_TRUE(sweeper.pending().empty());
        }
        if (!c.commits) {
            // Dropped from the list: a later start leaves it too.
            DeploymentSecrets::Sweeper sweeper(restarted.context(), pending, secrets);
            sweeper.start();
            settle(sweeper);
            EXPECT_TRUE(has("a"));
        }
    }
}

// A secret an editor wrote for settings it had not saved yet (filed) goes
// when those settings are thrown away, stays with the save that stored it,
// is touched by no other save meanwhile, and goes at the next start when
// the program ended before the editor settled it. The stored deployment
// names "a"; the editor filed "x" in its place.
TEST_F(DeploymentSecretsTest, ASecretFiledForUnsavedSettingsGoesWithThem) {
    struct Case {
        const char* name;
        const char* saved;  // the settings the editor saved; nullptr: thrown away
        bool programEnded;  // instead of the editor settling
        bool removalRefused;
        std::vector<std::string> removed, kept;
    };
    const std::vector<Case> cases = {
        {"thrown away", nullptr, false, false, {"x"}, {"a"}},
        {"saved in place of the stored one", R"({"secrets":["x"]})", false, false, {"a"}, {"x"}},
        {"saved beside the stored one", R"({"secrets":["a","x"]})", false, false, {}, {"a", "x"}},
        {"dropped again before the save", R"({"secrets":["a"],"other":1})", false, false, {"x"}, {"a"}},
        {"thrown away, the removal refused once", nullptr, false, true, {"x"}, {"a"}},
        {"program ended unsaved", nullptr, true, false, {"x"}, {"a"}},
        {"program ended after the save", R"({"secrets":["x"]})", true, false, {"a"}, {"x"}},
    };
    const Reference filed{kKind, "x"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (DeploymentItem* item : stack.context().fetch<DeploymentItem>())
            stack.context().deleteObject(item);
        stack.saveContext();
        ::unlink(pendingFile.c_str());
        for (const char* id : {"a", "x"})
            secrets->store(kKind, id, std::string("secret-") + id);
        DeploymentItem* item = deployment(R"({"secrets":["a"]})");
        stack.saveContext();

        auto sweeper = std::make_unique<DeploymentSecrets::Sweeper>(stack.context(), pendingFile, secrets);
        sweeper->start();
        EXPECT_EQ(DeploymentSecrets::Sweeper::running(), sweeper.get());
        sweeper->filing(filed);
        EXPECT_NE(TestSupport::readFile(pendingFile).find(R"("id":"x")"), std::string::npos)
            << "listed before the secret is written";
        // Another save while the editor holds its unsaved settings.
        item->setDeploymentName(std::string("renamed"));
        stack.saveContext();
        settle(*sweeper);
        EXPECT_TRUE(has("x"));
        EXPECT_TRUE(has("a"));

        if (c.saved) {
            item->setDeploymentData(std::string(c.saved));
            stack.saveContext();
            settle(*sweeper);
        }
        if (c.removalRefused)
            SecretStore::failNextFileWriteForTesting();
        if (c.programEnded) {
            sweeper.reset();
        } else {
            sweeper->settle({filed});
            settle(*sweeper);
        }
        if (c.removalRefused) {
            EXPECT_TRUE(has("x")) << "the store refused the removal";
            EXPECT_EQ(sweeper->pending(), (References{filed}));
            sweeper.reset();
        }
        if (!sweeper) {  // the next start
            sweeper = std::make_unique<DeploymentSecrets::Sweeper>(stack.context(), pendingFile, secrets);
            sweeper->start();
            settle(*sweeper);
        }
        for (const std::string& id : c.removed)
            EXPECT_FALSE(has(id.c_str())) << id;
        for (const std::string& id : c.kept)
            EXPECT_TRUE(has(id.c_str())) << id;
        EXPECT_TRUE(sweeper->pending().empty());
        EXPECT_TRUE(sweeper->filed().empty());
        // Settling again, or what was never filed, removes nothing.
        sweeper->settle({filed, {kKind, "a"}});
        settle(*sweeper);
        for (const std::string& id : c.kept)
            EXPECT_TRUE(has(id.c_str())) << id;
    }
    EXPECT_EQ(DeploymentSecrets::Sweeper::running(), nullptr);
}

} // namespace

namespace {

// The same against a real Secret Service (a private bus and keyring): the
// deleted deployment's secret goes, the shared one stays.
// A removal of a kind with a remover of its own (the parameters of a
// deleted cloud stack): listed before the change that calls for it, struck
// off when its remover is done or the change was not made, kept when the
// remover must wait, and run again by the next start until it is done.
TEST_F(DeploymentSecretsTest, ARemovalOfItsOwnKindIsListedUntilItsRemoverIsDone) {
    constexpr const char* kCloudKind = "test-cloud-copy";
    std::vector<std::string> asked;
    bool doneAnswer = false;
    DeploymentSecrets::registerRemover(kCloudKind, [&](const std::string& id, std::function<void(bool)> answer) {
        asked.push_back(id);
        MainQueue::post([answer, done = doneAnswer] { answer(done); });
    });
    const Reference waits{kCloudKind, "stack-1"};
    const Reference struck{kCloudKind, "stack-2"};
    {
        DeploymentSecrets::Sweeper sweeper(stack.context(), pendingFile, secrets);
        sweeper.start();
        settle(sweeper);
        DeploymentSecrets::listRemoval(waits);
        DeploymentSecrets::listRemoval(struck);
        EXPECT_NE(TestSupport::readFile(pendingFile).find("stack-2"), std::string::npos) << "written at once";
        DeploymentSecrets::strikeRemoval(struck);  // the change was not made
        DeploymentSecrets::runRemoval(waits);
        settle(sweeper);
        EXPECT_EQ(asked, std::vector<std::string>{"stack-1"});
        EXPECT_EQ(sweeper.pending(), References{waits}) << "not done: kept for the next start";
        EXPECT_EQ(TestSupport::readFile(pendingFile).find("stack-2"), std::string::npos);
    }
    // The next start runs it again; done, it is struck off. A secret of
    // the SecretStore is not asked of the remover.
    asked.clear();
    doneAnswer = true;
    DeploymentSecrets::Sweeper next(stack.context(), pendingFile, secrets);
    next.start();
    settle(next);
    EXPECT_EQ(asked, std::vector<std::string>{"stack-1"});
    EXPECT_TRUE(next.pending().empty());
    EXPECT_EQ(TestSupport::readFile(pendingFile).find("stack-1"), std::string::npos);
    EXPECT_TRUE(has("a"));
}

TEST(DeploymentSecretsKeyring, ADeletedDeploymentsSecretLeavesTheKeyring) {
    TestSupport::SecretServiceFixture service;
    if (std::string why = service.start(); !why.empty())
        GTEST_SKIP() << "Secret Service test skipped: " << why;
    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TemporaryFolder folder{"deployment-secrets-keyring"};
    DeploymentSecrets::registerFinder(DeploymentType::ubuntu, namedSecrets);
    auto keyring = std::make_shared<SecretStore>(SecretStore::Mode::secretService, folder.file("unused.json"));
    keyring->store(kKind, "k-gone", "s1");
    keyring->store(kKind, "k-shared", "s2");
    CoreDataStack stack(folder.file("Model.sqlite"));
    auto make = [&](const std::string& settings) {
        auto* item = DeploymentItem::create(stack.context());
        item->setDeploymentType(DeploymentType(DeploymentType::ubuntu).rawValue());
        item->setDeploymentData(settings);
        return item;
    };
    DeploymentItem* gone = make(R"({"secrets":["k-gone","k-shared"]})");
    make(R"({"secrets":["k-shared"]})");
    stack.saveContext();
    DeploymentSecrets::Sweeper sweeper(stack.context(), folder.file("pending.json"), keyring);
    sweeper.start();
    stack.context().deleteObject(gone);
    stack.saveContext();
    ASSERT_TRUE(TestSupport::drainMainQueueUntil([&] { return sweeper.removalsUnderWay() == 0; }));
    EXPECT_FALSE(keyring->lookup(kKind, "k-gone"));
    EXPECT_EQ(keyring->lookup(kKind, "k-shared"), "s2");
    EXPECT_TRUE(sweeper.pending().empty());
    EXPECT_NE(::access(folder.file("unused.json").c_str(), F_OK), 0) << "only the keyring was used";
}

} // namespace
