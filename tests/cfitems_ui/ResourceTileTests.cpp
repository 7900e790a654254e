// The Redis and RDS tiles and their panes, offscreen, through a fake host:
// what each tile shows, and what each pane change writes into the item, the
// dirty mark and the tile.
#include "TileTestSupport.h"

#include "cloudformation/ui/ElastiCacheTiles.h"
#include "cloudformation/ui/RDSTiles.h"

#include "platform/SecretStore.h"
#include "support/TestSupport.h"

#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

using namespace Tarvelo;
using namespace CloudFormationTileTest;
using TarveloLib::JSONObject;

namespace {

// Fixture shared by every test: a fake host holding the resource list, the dirty mark and the
// user's address, plus settings that point secrets at a file and give console links a fixed base.
// Members are built in declaration order, so folder exists before the secrets path is taken from
// it.
struct ResourceTileTest : ::testing::Test {
    // Tiles and panes are made by their names.
    static void SetUpTestSuite() { CloudFormationTiles::registerStandardTiles(); }

    // Tiles read their item from resourceList by index and report edits by setting dirty; the
    // looped tests reset both between cases.
    FakeTileHost host;
    TestSupport::TemporaryFolder folder;
    // Selects the file backend for the secret store; with the next setting, passwords written by
    // the access pane go to support/secrets.json inside folder.
    TestSupport::ScopedSetting backend{"secrets.backend", "file"};
    TestSupport::ScopedSetting secrets{"secrets.file.path", folder.file("support/secrets.json")};
    TestSupport::ScopedSetting console{"aws.console.address", "https://console.example"};

    // Parses the JSON text and appends the item, so the order of add calls fixes each item's index
    // for tile() and data().
    void add(const std::string& data) { host.resourceList.push_back(makeCloudFormationResourceItem(object(data))); }

    // Makes a tile through the factory by identifier, sizes and shows it, then binds it to the
    // host item at index; the dynamic_cast yields null when the factory makes another class, which
    // the EXPECT reports.
    template <typename Tile>
    std::unique_ptr<Tile> tile(const std::string& identifier, int index) {
        std::unique_ptr<Tile> made(dynamic_cast<Tile*>(CloudFormationTiles::makeTile(identifier)));
        EXPECT_NE(made, nullptr);
        made->resize(360, 200);
        made->show();
        // The label checks in the tests read right after this call, so binding to the host is
        // where the tile fills its labels from the item.
        made->set({2, index}, &host);
        return made;
    }

    // Presses the tile's button with the given tag and returns the pane inside the popover that
    // opens, or null when no popover opened or its pane is another class. Tags used below: 1 name,
    // 2 type or class, 3 Redis options or RDS access, 4 RDS options.
    template <typename Pane>
    Pane* open(CloudFormationResourceCollectionViewItem& tile, int tag) {
        tile.configPopup(tile.button(tag));
        if (tile.popover() == nullptr)
            return nullptr;
        return qobject_cast<Pane*>(paneOf(tile.popover()->controller()));
    }

    // Looked up on each call rather than kept, because edits may replace the host's entry at that
    // index.
    const JSONObject& data(int index) const { return host.resourceList.at(index)->data(); }
};

// Types a text into a field and presses Return, as the user would.
void typeInto(QLineEdit* field, const QString& text) {
    // Typed text may hold characters the test key map lacks: put it in,
    // then press Return as the user would.
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
}

// Each known identifier must yield its tile class, and an identifier the factory does not know,
// such as "redis", must yield null.
TEST_F(ResourceTileTest, TileFactoryMakesTheTileOfEachIdentifier) {
    struct Case {
        const char* identifier;
        std::function<bool(QWidget*)> isExpected;
    };
    const Case cases[] = {
        {"elastiCacheRedis", [](QWidget* w) { return qobject_cast<CloudFormationElasticacheRedisResourceItem*>(w); }},
        {"rdsPostgres", [](QWidget* w) { return qobject_cast<CloudFormationRDSPostgresResourceItem*>(w); }},
        {"rdsMySQL", [](QWidget* w) { return qobject_cast<CloudFormationRDSMySQLResourceItem*>(w); }},
        {"redis", [](QWidget* w) { return w == nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        // The made tile is owned here, so it is deleted at the end of its iteration.
        std::unique_ptr<QWidget> made(CloudFormationTiles::makeTile(c.identifier));
        EXPECT_TRUE(c.isExpected(made.get()));
    }
}

TEST_F(ResourceTileTest, RedisTileShowsTheItem) {
    // This item stores no nodeType and no id, so the tile falls back to the default type
    // cache.t3.micro, the "No ID" text and an empty options label.
    add(R"({"type":"elastiCacheRedis","name":"sessions"})");
    add(R"({"type":"elastiCacheRedis","name":"jobs","id":"c-1","nodeType":"cache.m1.small"})");
    auto first = tile<CloudFormationElasticacheRedisResourceItem>("elastiCacheRedis", 0);
    EXPECT_EQ(first->resourceNameLabel->text(), "sessions");
    EXPECT_EQ(first->resourceTypeLabel->text(), "cache.t3.micro");
    EXPECT_EQ(first->resourceIDLabel->text(), "No ID");
    EXPECT_EQ(first->resourceOptionsLabel->text(), "");
    auto second = tile<CloudFormationElasticacheRedisResourceItem>("elastiCacheRedis", 1);
    EXPECT_EQ(second->resourceTypeLabel->text(), "cache.m1.small");
    // With an id the ID label becomes a link built from the console address, the region and the
    // id, here c-1.
    EXPECT_EQ(second->resourceIDLabel->text(),
              linkText("https://console.example/elasticache/home?region=us-west-2#redis-nodes:id=c-1", "c-1"));
    // Showing tiles only reads the items, so the editor must not be marked unsaved.
    EXPECT_FALSE(host.dirty);
}

// A typed name keeps only ASCII letters and digits, as "My Redis-1" becoming "MyRedis1" shows; an
// empty result, or a name another resource has without regard to case ("Orders" against "orders"),
// is refused, leaving item, dirty mark and label alone while the pane shows a problem.
TEST_F(ResourceTileTest, RedisNamePaneFiltersAndRefusesNames) {
    struct Case {
        const char* name;
        QString typed;
        const char* stored;  // nullptr: refused, nothing written
    };
    const Case cases[] = {
        {"letters kept", "My Redis-1", "MyRedis1"},
        {"accents dropped", QString::fromUtf8("caf\xC3\xA9 2"), "caf2"},
        {"nothing left", "__ --", nullptr},
        {"another resource's name", "Orders", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh list and a clean dirty mark, since a name accepted in one
        // case would otherwise carry into the next.
        host.resourceList.clear();
        host.dirty = false;
        add(R"({"type":"elastiCacheRedis","name":"sessions"})");
        add(R"({"type":"rdsMySQL","name":"orders"})");
        auto redis = tile<CloudFormationElasticacheRedisResourceItem>("elastiCacheRedis", 0);
        // Tag 1 is the name button.
        auto* pane = open<ConfigViewElastiCacheName>(*redis, 1);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->nodeNameText->text(), "sessions");
        EXPECT_FALSE(host.dirty) << "filling the pane wrote something";
        typeInto(pane->nodeNameText, c.typed);
        if (c.stored) {
            EXPECT_EQ(host.resourceList[0]->name(), c.stored);
            EXPECT_TRUE(host.dirty);
            EXPECT_EQ(redis->resourceNameLabel->text(), c.stored);
            EXPECT_EQ(pane->problem(), "");
        } else {
            EXPECT_EQ(host.resourceList[0]->name(), "sessions");
            EXPECT_FALSE(host.dirty);
            EXPECT_NE(pane->problem(), "");
        }
    }
}

TEST_F(ResourceTileTest, RedisTypePaneOffersCurrentTypes) {
    add(R"({"type":"elastiCacheRedis","name":"s","nodeType":"cache.t1.micro"})");
    auto redis = tile<CloudFormationElasticacheRedisResourceItem>("elastiCacheRedis", 0);
    auto* pane = open<ConfigViewElastiCacheType>(*redis, 2);
    ASSERT_NE(pane, nullptr);
    // A stored type no longer offered stays shown (it is what the stack is
    // made with), with a note, until the user chooses another.
    EXPECT_EQ(pane->nodeTypePopup->count(), int(CloudFormationElastiCacheRedisItem::cacheSizes().size()) + 1);
    EXPECT_EQ(pane->nodeTypePopup->currentText(), "cache.t1.micro");
    EXPECT_EQ(pane->problem(), "The node type \"cache.t1.micro\" stored for this cache is not in the catalogue: it "
                               "stays chosen until you choose another.");
    EXPECT_FALSE(host.dirty);
    // Opening the pane and showing the note must leave the stored type in the data untouched.
    EXPECT_EQ(*data(0).find("nodeType"), TarveloLib::JSONValue("cache.t1.micro"));
    pane->nodeTypePopup->setCurrentIndex(pane->nodeTypePopup->findText("cache.m3.xlarge"));
    // The handler is called directly after the selection, so the write does not depend on which
    // popup signal the pane listens to.
    pane->nodeTypeChanged();
    EXPECT_EQ(pane->problem(), "");
    EXPECT_EQ(*data(0).find("nodeType"), TarveloLib::JSONValue("cache.m3.xlarge"));
    EXPECT_EQ(redis->resourceTypeLabel->text(), "cache.m3.xlarge");
    EXPECT_TRUE(host.dirty);

    // Tag 3 opens the options pane; the calls that follow check that a null sender and a button
    // tagged 9 both leave that options pane in the popover rather than opening another.
    EXPECT_NE(open<ConfigViewElastiCacheOptions>(*redis, 3), nullptr);
    redis->configPopup(nullptr);
    auto* other = new QPushButton();
    setTag(other, 9);
    redis->configPopup(other);
    EXPECT_NE(qobject_cast<ConfigViewElastiCacheOptions*>(paneOf(redis->popover()->controller())), nullptr)
        << "another tag opened a pane";
    // other has no parent, so the test deletes it itself.
    delete other;
}

// The access label reads "user / state" and is empty without a user; the state is enabled only
// when some address is admitted, so an enabled option whose ips list is empty reads disabled.
TEST_F(ResourceTileTest, RDSTileShowsNameClassAccessAndImage) {
    struct Case {
        const char* name;
        const char* data;
        const char* access;
        const char* id;
    };
    const Case cases[] = {
        {"no user", R"({"type":"rdsPostgres","name":"a"})", "", "No ID"},
        {"disabled", R"({"type":"rdsPostgres","name":"a","username":"u"})", "u / disabled", "No ID"},
        {"one address", R"({"type":"rdsMySQL","name":"a","username":"u","id":"db-1",
            "PublicAccessOption":{"type":"enabled","ip":"1.2.3.4"}})", "u / enabled", "db-1"},
        {"empty list admits nobody", R"({"type":"rdsMySQL","name":"a","username":"u",
            "PublicAccessOption":{"type":"enabled","ips":[]}})", "u / disabled", "No ID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.resourceList.clear();
        add(c.data);
        // The item reports its own tile identifier, so the same loop covers both the Postgres and
        // the MySQL tile.
        const std::string identifier = host.resourceList[0]->tileClass();
        auto rds = tile<CloudFormationRDSResourceItem>(identifier, 0);
        EXPECT_EQ(rds->resourceNameLabel->text(), "a");
        // No case stores an instanceClass, so db.t2.small is the default class shown.
        EXPECT_EQ(rds->resourceTypeLabel->text(), "db.t2.small");
        EXPECT_EQ(rds->resourceAccessLabel->text(), c.access);
        if (std::string(c.id) == "No ID")
            EXPECT_EQ(rds->resourceIDLabel->text(), "No ID");
        else
            EXPECT_EQ(rds->resourceIDLabel->text(),
                      linkText("https://console.example/rds/home?region=us-west-2#dbinstance:id=db-1", c.id));
        // Every RDS tile shows a non-empty image whichever engine it has.
        EXPECT_FALSE(rds->resourceImageView->pixmap().isNull());
    }
}

TEST_F(ResourceTileTest, RDSNameAndClassPanes) {
    add(R"({"type":"rdsPostgres","name":"orders"})");
    add(R"({"type":"elastiCacheRedis","name":"cache"})");
    auto rds = tile<CloudFormationRDSResourceItem>("rdsPostgres", 0);
    auto* name = open<ConfigViewRDSName>(*rds, 1);
    ASSERT_NE(name, nullptr);
    // "Order Book #2" loses its spaces and the hash, and the field itself is rewritten with the
    // filtered "OrderBook2".
    typeInto(name->nodeNameText, "Order Book #2");
    EXPECT_EQ(host.resourceList[0]->name(), "OrderBook2");
    EXPECT_EQ(name->nodeNameText->text(), "OrderBook2");
    // "CACHE" clashes with the Redis item "cache" regardless of case, so the name stays and a
    // problem is shown.
    typeInto(name->nodeNameText, "CACHE");
    EXPECT_EQ(host.resourceList[0]->name(), "OrderBook2");
    EXPECT_NE(name->problem(), "");

    auto* classes = open<ConfigViewRDSType>(*rds, 2);
    ASSERT_NE(classes, nullptr);
    EXPECT_EQ(classes->nodeTypePopup->currentText(), "db.t2.small");
    // db.cr1.8xl is not offered; the item added below stores it to reach the kept-class path.
    EXPECT_EQ(classes->nodeTypePopup->findText("db.cr1.8xl"), -1);
    classes->nodeTypePopup->setCurrentIndex(classes->nodeTypePopup->findText("db.t3.micro"));
    classes->nodeTypeChanged();
    EXPECT_EQ(rds->resourceTypeLabel->text(), "db.t3.micro");
    EXPECT_EQ(classes->problem(), "");
    // On RDS tiles the options pane is tag 4, because tag 3 is the access pane.
    EXPECT_NE(open<ConfigViewRDSOptions>(*rds, 4), nullptr);

    // A stored class no longer offered stays shown, with a note.
    add(R"({"type":"rdsMySQL","name":"legacy","instanceClass":"db.cr1.8xl"})");
    auto legacy = tile<CloudFormationRDSResourceItem>("rdsMySQL", 2);
    // The class change above marked the editor unsaved, so the mark is cleared to check that
    // opening the pane on an unoffered class writes nothing.
    host.dirty = false;
    auto* kept = open<ConfigViewRDSType>(*legacy, 2);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->nodeTypePopup->currentText(), "db.cr1.8xl");
    EXPECT_EQ(kept->problem(), "The instance class \"db.cr1.8xl\" stored for this database is not in the catalogue: "
                               "it stays chosen until you choose another.");
    EXPECT_FALSE(host.dirty);
}

TEST_F(ResourceTileTest, RDSAccessPaneWritesTheItem) {
    struct Case {
        const char* name;
        std::optional<std::string> myIP;
        const char* stored;                        // "PublicAccessOption" before
        std::function<void(ConfigViewRDSAccess*)> change;
        const char* expected;                      // "PublicAccessOption" after
        const char* summary;
    };
    const Case cases[] = {
        {"list typed with spaces", "9.9.9.9", R"({"type":"disabled"})",
         [](ConfigViewRDSAccess* p) {
             QTest::mouseClick(p->enableAccessUsCheckbox, Qt::LeftButton);
             typeInto(p->ipListText, "1.2.3.4, 10.0.0.0/8 ");
         },
         R"({"type":"enabled","ips":["1.2.3.4","10.0.0.0/8"]})", "u / enabled"},
        {"empty list", "9.9.9.9", R"({"type":"disabled"})",
         [](ConfigViewRDSAccess* p) { QTest::mouseClick(p->enableAccessUsCheckbox, Qt::LeftButton); },
         R"({"type":"enabled","ips":[]})", "u / disabled"},
        {"stored address replaced by the current one", "9.9.9.9", R"({"type":"enabled","ip":"1.1.1.1"})",
         [](ConfigViewRDSAccess* p) { typeInto(p->usernameText, "u"); }, R"({"type":"enabled","ip":"9.9.9.9"})",
         "u / enabled"},
        {"address unknown keeps the stored one", std::nullopt, R"({"type":"enabled","ip":"1.1.1.1"})",
         [](ConfigViewRDSAccess* p) { typeInto(p->usernameText, "u"); }, R"({"type":"enabled","ip":"1.1.1.1"})",
         "u / enabled"},
        {"disable", "9.9.9.9", R"({"type":"enabled","ips":["1.2.3.4"]})",
         [](ConfigViewRDSAccess* p) { QTest::mouseClick(p->disableAccessCheckbox, Qt::LeftButton); },
         R"({"type":"disabled"})", "u / disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.resourceList.clear();
        host.dirty = false;
        host.myIP = c.myIP;
        add(std::string(R"({"type":"rdsPostgres","name":"db","username":"u","PublicAccessOption":)") + c.stored + "}");
        auto rds = tile<CloudFormationRDSResourceItem>("rdsPostgres", 0);
        auto* pane = open<ConfigViewRDSAccess>(*rds, 3);
        ASSERT_NE(pane, nullptr);
        // The "my address" choice can be taken only when the host knows an address.
        EXPECT_EQ(pane->enableAccessMeCheckbox->isEnabled(), c.myIP.has_value());
        // The address list is editable exactly when the "us" choice is checked, both before and
        // after the change.
        EXPECT_EQ(pane->ipListText->isEnabled(), pane->enableAccessUsCheckbox->isChecked());
        EXPECT_FALSE(host.dirty) << "filling the pane wrote something";
        c.change(pane);
        // Only a change marks the editor unsaved (a value taken again does not).
        EXPECT_EQ(host.dirty, !(TarveloLib::parseJSON(c.stored) == TarveloLib::parseJSON(c.expected)));
        EXPECT_EQ(*data(0).find("PublicAccessOption"), TarveloLib::parseJSON(c.expected));
        EXPECT_EQ(rds->resourceAccessLabel->text(), c.summary);
        EXPECT_EQ(pane->ipListText->isEnabled(), pane->enableAccessUsCheckbox->isChecked());
        // The address shown is the one "my address" admits when it is in
        // force, else the current one.
        const TarveloLib::JSONValue after = TarveloLib::parseJSON(c.expected);
        const TarveloLib::JSONValue* inForce = after.find("ip");
        EXPECT_EQ(pane->yourIPLabel->text().toStdString(),
                  inForce && inForce->isString() ? std::string(*inForce->asString()) : c.myIP.value_or("unknown"));
    }
}

// A stored "my address" is the one the database admits until the user
// changes something: the pane shows it and notes a current address that
// differs; choosing "me" again, or any other change, takes the current one.
TEST_F(ResourceTileTest, RDSAccessPaneShowsTheStoredAddressInForce) {
    using JSONValue = TarveloLib::JSONValue;
    struct Case {
        const char* name;
        std::optional<std::string> myIP;
        const char* stored;  // "PublicAccessOption" before
        std::function<void(ConfigViewRDSAccess*)> change;  // none: only opened
        const char* shown;     // yourIPLabel after
        const char* note;      // myAddressProblemLabel after; "" hidden
        const char* expected;  // "PublicAccessOption" after
    };
    const char* const differs = R"({"type":"enabled","ip":"1.1.1.1"})";
    const Case cases[] = {
        {"stored address differs from mine", "9.9.9.9", differs, nullptr, "1.1.1.1",
         "1.1.1.1 is the address allowed now. Your address is now 9.9.9.9: choose \u201cAllow my address\u201d "
         "again, or change anything else here, to allow it instead.",
         differs},
        {"choosing me again takes mine", "9.9.9.9", differs,
         [](ConfigViewRDSAccess* p) { QTest::mouseClick(p->enableAccessMeCheckbox, Qt::LeftButton); }, "9.9.9.9", "",
         R"({"type":"enabled","ip":"9.9.9.9"})"},
        {"another change takes mine", "9.9.9.9", differs, [](ConfigViewRDSAccess* p) { typeInto(p->portText, "5433"); },
         "9.9.9.9", "", R"({"type":"enabled","ip":"9.9.9.9"})"},
        {"my address not known: the stored one shown and kept", std::nullopt, differs,
         [](ConfigViewRDSAccess* p) { typeInto(p->portText, "5433"); }, "1.1.1.1", "", differs},
        {"control: stored address is mine", "9.9.9.9", R"({"type":"enabled","ip":"9.9.9.9"})", nullptr, "9.9.9.9",
         "", R"({"type":"enabled","ip":"9.9.9.9"})"},
        {"control: nothing stored for me", "9.9.9.9", R"({"type":"disabled"})", nullptr, "9.9.9.9", "",
         R"({"type":"disabled"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.resourceList.clear();
        host.dirty = false;
        host.myIP = c.myIP;
        add(std::string(R"({"type":"rdsPostgres","name":"db","username":"u","PublicAccessOption":)") + c.stored + "}");
        auto rds = tile<CloudFormationRDSResourceItem>("rdsPostgres", 0);
        auto* pane = open<ConfigViewRDSAccess>(*rds, 3);
        ASSERT_NE(pane, nullptr);
        // A case without a change only opens the pane, which must write nothing.
        if (c.change)
            c.change(pane);
        EXPECT_EQ(pane->yourIPLabel->text(), c.shown);
        EXPECT_EQ(pane->myAddressProblemLabel->text(), c.note);
        // The note label is hidden exactly when no note is expected.
        EXPECT_EQ(pane->myAddressProblemLabel->isHidden(), std::string(c.note).empty());
        // What the pane reads is what it shows; the window turns unsaved
        // only by the user's change.
        EXPECT_EQ(JSONValue(pane->accessOption().dictionary()), TarveloLib::parseJSON(c.expected));
        EXPECT_EQ(*data(0).find("PublicAccessOption"), TarveloLib::parseJSON(c.expected));
        // Opening alone never dirties, and each change here does, even in the unknown-address case
        // where the access option stays the same, because the port changed.
        EXPECT_EQ(host.dirty, c.change != nullptr);
    }
}

// The item starts with its password held in the data; the pane must show it masked, move it into
// the secret store and leave only a reference in the data.
TEST_F(ResourceTileTest, RDSAccessPaneKeepsThePasswordInTheSecretStore) {
    add(R"({"type":"rdsMySQL","name":"db","username":"u","password":"legacy-pw"})");
    auto rds = tile<CloudFormationRDSResourceItem>("rdsMySQL", 0);
    auto* pane = open<ConfigViewRDSAccess>(*rds, 3);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->passwordText->echoMode(), QLineEdit::Password);
    EXPECT_EQ(pane->passwordText->text(), "legacy-pw");
    // 3306 is shown for a MySQL item that stores no port.
    EXPECT_EQ(pane->portText->text(), "3306");

    // The port and the user name are written at once; a port that is no
    // port is refused.
    typeInto(pane->portText, "3310");
    EXPECT_EQ(rdsPort(data(0)), 3310);
    typeInto(pane->portText, "70000");
    // 70000 is above the highest port, 65535, so the stored port stays 3310 and a problem is
    // shown.
    EXPECT_EQ(rdsPort(data(0)), 3310);
    EXPECT_NE(pane->problem(), "");

    // Randomize: both fields change and both values reach the item; the
    // password through the store, the data keeping only the reference.
    QTest::mouseClick(pane->randomizeButton, Qt::LeftButton);
    const QString username = pane->usernameText->text();
    const QString password = pane->passwordText->text();
    // The randomized user name is 16 characters long.
    EXPECT_EQ(username.size(), 16);
    EXPECT_EQ(TarveloLib::typedValue<std::string>(data(0), "username", ""), username.toStdString());
    // The store write finishes later, so the test polls until the data gains passwordEntry; the
    // plain password key is gone by then.
    ASSERT_TRUE(pollUntil([&] { return data(0).find("passwordEntry") != nullptr; }));
    EXPECT_EQ(data(0).find("password"), nullptr);
    // Every change replaces the host's entry: look the item up anew.
    auto item = [&] { return dynamic_cast<CloudFormationResourceItemRDS*>(host.resourceList[0].get()); };
    // The item's password, read back through the store, matches the randomized field.
    EXPECT_EQ(item()->password(), password.toStdString());
    EXPECT_EQ(rds->resourceAccessLabel->text(), username + " / disabled");

    // Reopened, the pane reads the password from the store.
    auto* again = open<ConfigViewRDSAccess>(*rds, 3);
    ASSERT_NE(again, nullptr);
    // The reopened pane keeps its password field disabled until the read from the store finishes,
    // hence the poll.
    ASSERT_TRUE(pollUntil([&] { return again->passwordText->isEnabled(); }));
    EXPECT_EQ(again->passwordText->text(), password);

    // A store that fails is shown, and the item keeps its password.
    const JSONObject before = data(0);
    // Makes the store's next file write fail, so the password change below takes the error path.
    SecretStore::failNextFileWriteForTesting();
    typeInto(again->passwordText, "another-password");
    ASSERT_TRUE(pollUntil([&] { return !again->problem().isEmpty(); }));
    EXPECT_TRUE(again->problem().contains("could not be stored")) << again->problem().toStdString();
    // The failed store leaves the data exactly as before, and the item still returns the
    // randomized password.
    EXPECT_EQ(data(0), before);
    EXPECT_EQ(item()->password(), password.toStdString());
}

// Lays an RDS tile and a Redis tile side by side and saves two images: the tiles, then the RDS
// access pane once its password has loaded.
TEST_F(ResourceTileTest, Screenshot) {
    host.myIP = "9.9.9.9";
    add(R"({"type":"rdsPostgres","name":"orders","username":"admin","id":"db-1",
            "PublicAccessOption":{"type":"enabled","ips":["1.2.3.4"]}})");
    add(R"({"type":"elastiCacheRedis","name":"sessions"})");
    QWidget window;
    // The layout reparents both tiles to window, which deletes them when the test ends.
    auto* layout = new QHBoxLayout(&window);
    auto* rds = dynamic_cast<CloudFormationRDSResourceItem*>(CloudFormationTiles::makeTile("rdsPostgres"));
    auto* redis = CloudFormationTiles::makeTile("elastiCacheRedis");
    layout->addWidget(rds);
    layout->addWidget(redis);
    window.resize(760, 240);
    window.show();
    // The tiles are bound after the window is shown, in the same order tile() uses.
    rds->set({2, 0}, &host);
    redis->set({2, 1}, &host);
    ASSERT_TRUE(window.grab().save(screenshotPath("cloudformation-resource-tiles")));
    auto* pane = open<ConfigViewRDSAccess>(*rds, 3);
    ASSERT_NE(pane, nullptr);
    // Waits for the password read so the saved image shows the field enabled.
    pollUntil([&] { return pane->passwordText->isEnabled(); });
    ASSERT_TRUE(rds->popover()->grab().save(screenshotPath("cloudformation-rds-access")));
}

} // namespace
