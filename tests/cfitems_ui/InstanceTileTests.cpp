// The instance and swiftlet tiles and their panes, offscreen, through a fake
// host.
#include "TileTestSupport.h"

#include "cloudformation/ui/InstanceTiles.h"

#include "support/TestSupport.h"
#include "widgets/Extensions.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

using namespace Tarvelo;
using namespace CloudFormationTileTest;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

void type(QLineEdit* field, const QString& text) {
    // Typed text may hold characters the test key map lacks: put it in,
    // then press Return as the user would.
    field->setText(text);
    // setText alone does not count as the user finishing an edit; the Return key press is what the
    // field reacts to.
    QTest::keyClick(field, Qt::Key_Return);
}

struct InstanceTileTest : ::testing::Test {
    // Tiles and panes are made by their names.
    static void SetUpTestSuite() { CloudFormationTiles::registerStandardTiles(); }

    FakeTileHost host;
    TestSupport::ScopedSetting console{"aws.console.address", "https://console.example"};

    // Replaces the chosen section's list with one instance built from the data and makes the tile
    // class that tileClass names for it. The tile is shown at 420 by 240 and bound to index 0 of
    // that section in the host.
    std::unique_ptr<CloudFormationResourceInstanceItem> tile(const std::string& data, int section = 0) {
        auto& list = section == 0 ? host.instanceList : host.swiftletList;
        list.clear();
        list.emplace_back(object(data));
        const std::string identifier = CloudFormationInstance::tileClass(list[0]);
        std::unique_ptr<CloudFormationResourceInstanceItem> made(
            dynamic_cast<CloudFormationResourceInstanceItem*>(CloudFormationTiles::makeTile(identifier)));
        EXPECT_NE(made, nullptr);
        made->resize(420, 240);
        made->show();
        made->set({section, 0}, &host);
        // Cleared after binding, so a test's dirty checks see only what happens after the tile is
        // set up.
        host.dirty = false;
        return made;
    }

    // Asks the tile to open the pop-up for the button with this tag. The answer is nullptr when no
    // popover appears or when its pane is not of type Pane, since qobject_cast fails rather than
    // casting.
    template <typename Pane>
    Pane* open(CloudFormationResourceCollectionViewItem& tile, int tag) {
        tile.configPopup(tile.button(tag));
        if (tile.popover() == nullptr)
            return nullptr;
        return qobject_cast<Pane*>(paneOf(tile.popover()->controller()));
    }

    // The JSON map of the single instance that the panes edit in place.
    const JSONObject& map(int section = 0) const {
        return (section == 0 ? host.instanceList : host.swiftletList).at(0).jsonMap;
    }
};

TEST_F(InstanceTileTest, TileShowsTheItem) {
    struct Case {
        const char* name;
        const char* data;
        QString address;
        QString project;
        QString access;
        QString scaling;
        QString idLink;
    };
    const QString console = "https://console.example/ec2/home?region=us-west-2";
    // Addresses show only once an InstanceId exists. Ports 80 and 443 link without a port number,
    // while 8443 and 8080 keep theirs. The suffix follows the SSH option's "type". With
    // auto-scaling enabled, the DNS name replaces the address and the id links to the load
    // balancer list.
    const Case cases[] = {
        {"not deployed: no address even with one stored",
         R"({"InstanceName":"web","ProjectId":"/p/web","PublicIpAddress":"1.2.3.4","InstancePorts":[80,8080]})", "",
         "", "80, 8080 - disabled", "single instance",
         linkText(console + "#Instances:search=No ID", "No ID")},
        {"deployed, every kind of port",
         R"({"InstanceName":"web","ProjectId":"/p/site","InstanceId":"i-1","PublicIpAddress":"1.2.3.4",
             "InstancePorts":[80,443,8443,8080],"SSHOption":{"type":"enabled","ip":"9.9.9.9"}})",
         "1.2.3.4", "(site)",
         linkText("http://1.2.3.4", "80") + ", " + linkText("https://1.2.3.4", "443") + ", " +
             linkText("https://1.2.3.4:8443", "8443") + ", " + linkText("http://1.2.3.4:8080", "8080") +
             " - enabled",
         "single instance", linkText(console + "#Instances:search=i-1", "i-1")},
        {"no ports", R"({"InstanceName":"web","InstanceId":"i-1","SSHOption":{"type":"enabled","ip":"9.9.9.9"}})",
         "", "", "no public ports - enabled", "single instance", linkText(console + "#Instances:search=i-1", "i-1")},
        {"auto-scaling",
         R"({"InstanceName":"web","InstanceId":"lb-1","DNSName":"lb.example","PublicIpAddress":"1.2.3.4",
             "AutoScaling":{"Enabled":true,"MinSize":2,"MaxSize":6}})",
         "lb.example", "", "no public ports - disabled", "auto-scaling 2/6",
         linkText(console + "#LoadBalancers:search=lb-1", "lb-1")},
        {"auto-scaling switched off", R"({"InstanceName":"web","AutoScaling":{"Enabled":false,"MinSize":2}})", "", "",
         "no public ports - disabled", "single instance", linkText(console + "#Instances:search=No ID", "No ID")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = tile(c.data);
        EXPECT_EQ(made->targetNameLabel->text(), "web");
        EXPECT_EQ(made->addressingLabel->text(), c.address);
        EXPECT_EQ(made->projectNameLabel->text(), c.project);
        EXPECT_EQ(made->accessLabel->text(), c.access);
        EXPECT_EQ(made->scalingLabel->text(), c.scaling);
        EXPECT_EQ(made->instanceIDLabel->text(), c.idLink);
    }
    auto reused = tile(R"({"InstanceName":"web"})");
    reused->statusIndicator()->setStatus(ProgressingStatusIndicator::Status::up);
    // prepareForReuse sets the status indicator back to down.
    reused->prepareForReuse();
    EXPECT_EQ(reused->statusIndicator()->status(), ProgressingStatusIndicator::Status::down);
}

TEST_F(InstanceTileTest, AddressingAndTypePanes) {
    host.eips = {AWS::EC2ElasticIP(object(R"({"PublicIp":"52.0.0.1"})")),
                 AWS::EC2ElasticIP(object(R"({"PublicIp":"52.0.0.2"})"))};
    // The stored "EIPWant" is one of the listed addresses, so "existing" is checked with that
    // address selected.
    auto made = tile(R"({"InstanceName":"web","EIPWant":"52.0.0.2","InstanceType":"t2.nano"})");
    auto* addressing = open<ConfigViewInstanceAddressing>(*made, 1);
    ASSERT_NE(addressing, nullptr);
    EXPECT_TRUE(addressing->existingCheckbox->isChecked());
    EXPECT_EQ(addressing->existingIPPopup->currentText(), "52.0.0.2");
    EXPECT_TRUE(addressing->existingIPPopup->isEnabled());
    // Opening the pane and showing the stored choice marks nothing unsaved.
    EXPECT_FALSE(host.dirty);

    QTest::mouseClick(addressing->noneCheckbox, Qt::LeftButton);
    EXPECT_EQ(*map().find("EIPWant"), JSONValue("none"));
    EXPECT_FALSE(addressing->existingIPPopup->isEnabled());
    EXPECT_TRUE(host.dirty);
    // The three checkboxes act as one choice: choosing "managed" unticks "none".
    QTest::mouseClick(addressing->managedCheckbox, Qt::LeftButton);
    EXPECT_EQ(*map().find("EIPWant"), JSONValue("managed"));
    EXPECT_FALSE(addressing->noneCheckbox->isChecked());
    // Existing with no address chosen reads as managed.
    addressing->existingIPPopup->setCurrentIndex(-1);
    QTest::mouseClick(addressing->existingCheckbox, Qt::LeftButton);
    EXPECT_EQ(*map().find("EIPWant"), JSONValue("managed"));
    // The handler is called by hand after the index changes, and then writes the first listed
    // address.
    addressing->existingIPPopup->setCurrentIndex(0);
    addressing->ipPopupChanged();
    EXPECT_EQ(*map().find("EIPWant"), JSONValue("52.0.0.1"));

    auto* type = open<ConfigViewInstanceType>(*made, 2);
    ASSERT_NE(type, nullptr);
    // The pop-up lists every catalogue type.
    EXPECT_EQ(type->instanceTypePopup->count(), int(AWS::instanceTypes().size()));
    EXPECT_EQ(type->instanceTypePopup->currentText(), "t2.nano");
    // With no entry selected, the handler writes "t2.micro" and the tile's type label follows.
    type->instanceTypePopup->setCurrentIndex(-1);
    type->instanceTypePopupChanged();
    EXPECT_EQ(*map().find("InstanceType"), JSONValue("t2.micro"));
    EXPECT_EQ(made->typeLabel->text(), "t2.micro");
    EXPECT_EQ(type->problem(), "");
}

// A stored instance type the catalogue lacks stays shown (it is what the
// stack is made with), with a note, until the user chooses another.
TEST_F(InstanceTileTest, TypePaneKeepsAStoredTypeTheCatalogueLacks) {
    auto made = tile(R"({"InstanceName":"web","InstanceType":"z9.mega"})");
    auto* type = open<ConfigViewInstanceType>(*made, 2);
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->instanceTypePopup->currentText(), "z9.mega");
    EXPECT_EQ(type->problem(), "The instance type \"z9.mega\" stored for this instance is not in the catalogue: it "
                               "stays chosen until you choose another.");
    // Showing the stored type and its note writes nothing.
    EXPECT_FALSE(host.dirty);
    type->instanceTypePopup->setCurrentIndex(type->instanceTypePopup->findText("t2.micro"));
    type->instanceTypePopupChanged();
    EXPECT_EQ(*map().find("InstanceType"), JSONValue("t2.micro"));
    EXPECT_EQ(type->problem(), "");
}

TEST_F(InstanceTileTest, AccessPaneAsksBeforeOpeningSSHToEveryone) {
    struct Case {
        const char* name;
        std::optional<std::string> myIP;
        std::optional<int> answer;  // the alert's answer; none: no alert expected
        std::function<void(ConfigViewInstanceAccess*)> change;
        const char* expected;  // "SSHOption" after; nullptr: unchanged
    };
    // "me" writes the host's address as "ip". A typed list is split at commas and trimmed into
    // "ips". A "*" raises an alert: declining writes an empty list and leaves a problem text,
    // while confirming keeps ["*"].
    const Case cases[] = {
        {"me", "9.9.9.9", std::nullopt,
         [](ConfigViewInstanceAccess* p) { QTest::mouseClick(p->enableSSHMeCheckbox, Qt::LeftButton); },
         R"({"type":"enabled","ip":"9.9.9.9"})"},
        {"list with spaces", "9.9.9.9", std::nullopt,
         [](ConfigViewInstanceAccess* p) {
             QTest::mouseClick(p->enableSSHUsCheckbox, Qt::LeftButton);
             type(p->ipListText, " 1.2.3.4 ,  5.6.7.8");
         },
         R"({"type":"enabled","ips":["1.2.3.4","5.6.7.8"]})"},
        {"every address, declined", "9.9.9.9", kFirstButtonAnswer + 1,
         [](ConfigViewInstanceAccess* p) {
             QTest::mouseClick(p->enableSSHUsCheckbox, Qt::LeftButton);
             type(p->ipListText, "1.2.3.4, *");
         },
         R"({"type":"enabled","ips":[]})"},
        {"every address, confirmed", "9.9.9.9", kFirstButtonAnswer,
         [](ConfigViewInstanceAccess* p) {
             QTest::mouseClick(p->enableSSHUsCheckbox, Qt::LeftButton);
             type(p->ipListText, "*");
         },
         R"({"type":"enabled","ips":["*"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.myIP = c.myIP;
        // The recorder answers every alert with the given value. Cases that expect no alert still
        // get the first button, and only the number of requests is checked.
        TestSupport::AlertRecorder alerts(c.answer.value_or(kFirstButtonAnswer));
        auto made = tile(R"({"InstanceName":"web","InstancePorts":[80,443]})");
        auto* pane = open<ConfigViewInstanceAccess>(*made, 3);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->publicPortsLabel->text(), "80, 443");
        EXPECT_EQ(pane->yourIPLabel->text(), "9.9.9.9");
        // With no stored SSH option, the pane starts on "disabled".
        EXPECT_TRUE(pane->disableSSHCheckbox->isChecked());
        c.change(pane);
        EXPECT_EQ(*map().find("SSHOption"), TarveloLib::parseJSON(c.expected));
        // An alert was raised exactly in the cases that give an answer.
        EXPECT_EQ(!alerts.requests().empty(), c.answer.has_value());
        if (c.answer == kFirstButtonAnswer + 1) {
            EXPECT_NE(pane->problem(), "");
        }
    }

    // Without a known address "me" cannot be chosen, and a stored list
    // comes back joined without spaces.
    host.myIP.reset();
    auto made = tile(R"({"InstanceName":"web","SSHOption":{"type":"enabled","ips":["1.2.3.4","5.6.7.8"]}})");
    auto* pane = open<ConfigViewInstanceAccess>(*made, 3);
    ASSERT_NE(pane, nullptr);
    EXPECT_FALSE(pane->enableSSHMeCheckbox->isEnabled());
    EXPECT_EQ(pane->yourIPLabel->text(), "");
    EXPECT_EQ(pane->ipListText->text(), "1.2.3.4,5.6.7.8");
    EXPECT_TRUE(pane->ipListText->isEnabled());
}

// A stored "my address" is the one the stack allows until the user
// chooses: the pane shows it, notes a current address that differs, and
// takes the current one only when "me" is chosen again.
TEST_F(InstanceTileTest, AccessPaneShowsTheStoredAddressInForce) {
    struct Case {
        const char* name;
        std::optional<std::string> myIP;
        const char* stored;  // "SSHOption" before
        bool chooseMe;       // the user chooses "SSH from my address" again
        const char* shown;   // yourIPLabel
        const char* note;    // myAddressProblemLabel; "" hidden
        const char* expected;  // "SSHOption" after
    };
    // The stored address stays in force and is shown. When the current address differs, a note
    // names both. Only the case that clicks "me" again writes the current address and marks the
    // window unsaved.
    const Case cases[] = {
        {"stored address differs from mine", "9.9.9.9", R"({"type":"enabled","ip":"1.1.1.1"})", false, "1.1.1.1",
         "1.1.1.1 is the address allowed now. Your address is now 9.9.9.9: choose \u201cSSH from my address\u201d "
         "again to allow it instead.",
         R"({"type":"enabled","ip":"1.1.1.1"})"},
        {"choosing me again takes mine", "9.9.9.9", R"({"type":"enabled","ip":"1.1.1.1"})", true, "9.9.9.9", "",
         R"({"type":"enabled","ip":"9.9.9.9"})"},
        {"my address not known: the stored one shown", std::nullopt, R"({"type":"enabled","ip":"1.1.1.1"})", false,
         "1.1.1.1", "", R"({"type":"enabled","ip":"1.1.1.1"})"},
        {"control: stored address is mine", "9.9.9.9", R"({"type":"enabled","ip":"9.9.9.9"})", false, "9.9.9.9", "",
         R"({"type":"enabled","ip":"9.9.9.9"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.myIP = c.myIP;
        auto made = tile(std::string(R"({"InstanceName":"web","SSHOption":)") + c.stored + "}");
        auto* pane = open<ConfigViewInstanceAccess>(*made, 3);
        ASSERT_NE(pane, nullptr);
        if (c.chooseMe)
            QTest::mouseClick(pane->enableSSHMeCheckbox, Qt::LeftButton);
        // "me" is checked in every case because each stored option has a single "ip".
        EXPECT_TRUE(pane->enableSSHMeCheckbox->isChecked());
        EXPECT_EQ(pane->yourIPLabel->text(), c.shown);
        EXPECT_EQ(pane->myAddressProblemLabel->text(), c.note);
        EXPECT_EQ(pane->myAddressProblemLabel->isHidden(), std::string(c.note).empty());
        // What the pane reads is what it shows; the window turns unsaved
        // only by the user's choice.
        EXPECT_EQ(JSONValue(pane->access().dictionary()), TarveloLib::parseJSON(c.expected));
        EXPECT_EQ(*map().find("SSHOption"), TarveloLib::parseJSON(c.expected));
        EXPECT_EQ(host.dirty, c.chooseMe);
        // Only the case with a visible note saves a screenshot of the popover.
        if (std::string(c.note).size() > 0) {
            EXPECT_TRUE(made->popover()->grab().save(screenshotPath("cloudformation-instance-access-stored-address")));
        }
    }
}

TEST_F(InstanceTileTest, ScalingPaneSizesAndCertificate) {
    // Two certificates share the name "shop.example". The pop-up tells them apart by item data
    // holding the name and the ARN, while findText finds the first of them.
    host.certificates = {{"example.org", "arn:cert:1"}, {"shop.example", "arn:cert:2"}, {"shop.example", "arn:cert:3"}};
    struct Case {
        const char* name;
        const char* data;
        std::function<void(ConfigViewInstanceScaling*)> change;
        const char* autoScaling;   // expected "AutoScaling"; nullptr: absent
        const char* certificates;  // expected "Certificates"; nullptr: absent
        bool changes = true;       // false: the item stays as it was, and so does the unsaved mark
    };
    // A minimum of 0 is written as 1, and ticking from nothing gives a maximum of 10. A maximum of
    // 5 under a minimum of 8 is written as 18. Size edits while unticked write nothing. Unticking
    // keeps the sizes with "Enabled" false. A stored certificate the list lacks, or several stored
    // certificates, are written back unchanged.
    const Case cases[] = {
        {"minimum 0 becomes 1", R"({"InstanceName":"w"})",
         [](ConfigViewInstanceScaling* p) {
             QTest::mouseClick(p->enableScalingButton, Qt::LeftButton);
             type(p->minSizeText, "0");
         },
         R"({"Enabled":true,"MinSize":1,"MaxSize":10})", nullptr},
        {"maximum below minimum", R"({"InstanceName":"w","AutoScaling":{"Enabled":true,"MinSize":2,"MaxSize":6}})",
         [](ConfigViewInstanceScaling* p) {
             type(p->minSizeText, "8");
             type(p->maxSizeText, "5");
         },
         R"({"Enabled":true,"MinSize":8,"MaxSize":18})", nullptr},
        {"unticked without settings writes none", R"({"InstanceName":"w"})",
         [](ConfigViewInstanceScaling* p) {
             p->minSizeText->setText("3");
             p->controlChanged();
         },
         nullptr, nullptr, false},
        {"unticked with settings", R"({"InstanceName":"w","AutoScaling":{"Enabled":true,"MinSize":2,"MaxSize":6}})",
         [](ConfigViewInstanceScaling* p) { QTest::mouseClick(p->enableScalingButton, Qt::LeftButton); },
         R"({"Enabled":false,"MinSize":2,"MaxSize":6})", nullptr},
        {"certificate chosen", R"({"InstanceName":"w"})",
         [](ConfigViewInstanceScaling* p) {
             p->tlsCertPopup->setCurrentIndex(p->tlsCertPopup->findText("shop.example"));
             p->controlChanged();
         },
         nullptr, R"([{"Name":"shop.example","Arn":"arn:cert:2"}])"},
        {"certificate no longer offered stays",
         R"({"InstanceName":"w","Certificates":[{"Name":"old.example","Arn":"arn:old"}]})",
         [](ConfigViewInstanceScaling* p) { p->controlChanged(); }, nullptr,
         R"([{"Name":"old.example","Arn":"arn:old"}])", false},
        {"two certificates of one name: the one chosen is written", R"({"InstanceName":"w"})",
         [](ConfigViewInstanceScaling* p) {
             p->tlsCertPopup->setCurrentIndex(p->tlsCertPopup->findData(QStringList{"shop.example", "arn:cert:3"}));
             p->controlChanged();
         },
         nullptr, R"([{"Name":"shop.example","Arn":"arn:cert:3"}])"},
        {"more than one stored certificate stay on another edit",
         R"({"InstanceName":"w","AutoScaling":{"Enabled":true,"MinSize":2,"MaxSize":6},
             "Certificates":[{"Name":"example.org","Arn":"arn:cert:1"},{"Name":"extra.example","Arn":"arn:x"}]})",
         [](ConfigViewInstanceScaling* p) { type(p->minSizeText, "3"); },
         R"({"Enabled":true,"MinSize":3,"MaxSize":6})",
         R"([{"Name":"example.org","Arn":"arn:cert:1"},{"Name":"extra.example","Arn":"arn:x"}])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto made = tile(c.data);
        auto* pane = open<ConfigViewInstanceScaling>(*made, 4);
        ASSERT_NE(pane, nullptr);
        // The size fields are enabled only while scaling is ticked.
        EXPECT_EQ(pane->minSizeText->isEnabled(), pane->enableScalingButton->isChecked());
        c.change(pane);
        const JSONValue* scaling = map().find("AutoScaling");
        // A null expectation means the key must be absent, not merely empty.
        if (c.autoScaling) {
            ASSERT_NE(scaling, nullptr);
            EXPECT_EQ(*scaling, TarveloLib::parseJSON(c.autoScaling));
        } else {
            EXPECT_EQ(scaling, nullptr);
        }
        const JSONValue* certificates = map().find("Certificates");
        if (c.certificates) {
            ASSERT_NE(certificates, nullptr);
            EXPECT_EQ(*certificates, TarveloLib::parseJSON(c.certificates));
        } else {
            EXPECT_EQ(certificates, nullptr);
        }
        EXPECT_EQ(host.dirty, c.changes);
    }

    // A deployed load balancer whose stored "AutoScaling" has no sizes: the fields show 1 and 10,
    // the stored certificate is selected, and opening the pane marks nothing unsaved.
    auto deployed = tile(R"({"InstanceName":"w","InstanceId":"lb-1","DNSName":"lb.example",
        "AutoScaling":{"Enabled":true},"Certificates":[{"Name":"example.org","Arn":"arn:cert:1"}]})");
    auto* pane = open<ConfigViewInstanceScaling>(*deployed, 4);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->dnsStatusLabel->text(), "The load balancer for this instance is deployed with a DNS name of:");
    EXPECT_EQ(pane->dnsNameLabel->text(),
              linkText("https://console.example/ec2/home?region=us-west-2#LoadBalancers:search=lb-1", "lb.example"));
    EXPECT_EQ(pane->tlsCertPopup->currentText(), "example.org");
    EXPECT_EQ(pane->minSizeText->text(), "1");
    EXPECT_EQ(pane->maxSizeText->text(), "10");
    EXPECT_FALSE(host.dirty);
}

// A stored certificate or Elastic IP address that the region's list lacks
// (the listing failed, is not in yet, or was read without it) stays the
// choice: an edit of something else in the pane writes it back unchanged,
// and the user can still choose another or none.
struct ListingCase {
    const char* name;
    // The listing state the host reports for the region, with its error text when it failed.
    TileListing listing;
    const char* shown;  // the title of the chosen entry
    const char* note;   // the note under the pop-up; "" hidden
};

TEST_F(InstanceTileTest, ScalingPaneKeepsAStoredCertificateTheListLacks) {
    const char* const stored = R"([{"Name":"old.example","Arn":"arn:old"}])";
    const ListingCase cases[] = {
        {"listing failed", {TileListing::State::failed, "Access denied."}, "old.example",
         "The certificates of us-west-2 could not be listed: Access denied."},
        {"listing not yet in", {TileListing::State::pending, ""}, "old.example", ""},
        {"listing lacks it", {TileListing::State::listed, ""}, "old.example (not listed)",
         "The certificate \"old.example\" is not among the certificates of us-west-2: it stays chosen until you "
         "choose another."},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.certificatesState = c.listing;
        // A listed certificate of the same name is another certificate.
        host.certificates = c.listing.state == TileListing::State::pending
                                ? std::vector<CertificateChoice>{}
                                : std::vector<CertificateChoice>{{"example.org", "arn:cert:1"}, {"old.example", "arn:new"}};
        auto made = tile(std::string(R"({"InstanceName":"w","AutoScaling":{"Enabled":true,"MinSize":2,"MaxSize":6},
            "Certificates":)") + stored + "}");
        auto* pane = open<ConfigViewInstanceScaling>(*made, 4);
        ASSERT_NE(pane, nullptr);
        // A failed or pending listing shows the plain name, and only a failed listing gives a
        // note. A listing that lacks the entry adds " (not listed)" and a note.
        EXPECT_EQ(pane->tlsCertPopup->currentText(), c.shown);
        EXPECT_EQ(pane->certificateNote->text(), c.note);
        EXPECT_EQ(pane->certificateNote->isHidden(), std::string(c.note).empty());

        // Editing the minimum writes "AutoScaling" and writes the stored "Certificates" back
        // exactly as they were.
        type(pane->minSizeText, "3");
        EXPECT_EQ(*map().find("AutoScaling"), TarveloLib::parseJSON(R"({"Enabled":true,"MinSize":3,"MaxSize":6})"));
        ASSERT_NE(map().find("Certificates"), nullptr);
        EXPECT_EQ(*map().find("Certificates"), TarveloLib::parseJSON(stored));

        // A pending listing offers nothing else to choose, so only "none" is tried there.
        if (c.listing.state != TileListing::State::pending) {
            pane->tlsCertPopup->setCurrentIndex(pane->tlsCertPopup->findText("example.org"));
            pane->controlChanged();
            EXPECT_EQ(*map().find("Certificates"), TarveloLib::parseJSON(R"([{"Name":"example.org","Arn":"arn:cert:1"}])"));
        }
        pane->tlsCertPopup->setCurrentIndex(pane->tlsCertPopup->findText("none"));
        pane->controlChanged();
        // Choosing "none" removes the "Certificates" key rather than writing an empty list.
        EXPECT_EQ(map().find("Certificates"), nullptr);
    }
}

TEST_F(InstanceTileTest, AddressingPaneKeepsAStoredAddressTheListLacks) {
    const ListingCase cases[] = {
        {"listing failed", {TileListing::State::failed, "Access denied."}, "52.0.0.9",
         "The Elastic IP addresses of us-west-2 could not be listed: Access denied."},
        {"listing not yet in", {TileListing::State::pending, ""}, "52.0.0.9", ""},
        {"listing lacks it", {TileListing::State::listed, ""}, "52.0.0.9 (not listed)",
         "The Elastic IP address 52.0.0.9 is not among the addresses of us-west-2: it stays chosen until you choose "
         "another."},
    };
    for (const ListingCase& c : cases) {
        SCOPED_TRACE(c.name);
        host.eipsState = c.listing;
        // A pending listing leaves the host with no addresses at all.
        host.eips.clear();
        if (c.listing.state != TileListing::State::pending)
            host.eips = {AWS::EC2ElasticIP(object(R"({"PublicIp":"52.0.0.1"})"))};
        auto made = tile(R"({"InstanceName":"web","EIPWant":"52.0.0.9"})");
        auto* pane = open<ConfigViewInstanceAddressing>(*made, 1);
        ASSERT_NE(pane, nullptr);
        EXPECT_TRUE(pane->existingCheckbox->isChecked());
        EXPECT_EQ(pane->existingIPPopup->currentText(), c.shown);
        EXPECT_EQ(pane->addressNote->text(), c.note);
        EXPECT_EQ(pane->addressNote->isHidden(), std::string(c.note).empty());

        // Clicking the choice already made writes it back as it is.
        QTest::mouseClick(pane->existingCheckbox, Qt::LeftButton);
        EXPECT_EQ(*map().find("EIPWant"), JSONValue("52.0.0.9"));
        // Writing the same value back is not a change, so the window stays saved.
        EXPECT_FALSE(host.dirty);

        if (c.listing.state != TileListing::State::pending) {
            pane->existingIPPopup->setCurrentIndex(pane->existingIPPopup->findText("52.0.0.1"));
            pane->ipPopupChanged();
            EXPECT_EQ(*map().find("EIPWant"), JSONValue("52.0.0.1"));
        }
        QTest::mouseClick(pane->noneCheckbox, Qt::LeftButton);
        EXPECT_EQ(*map().find("EIPWant"), JSONValue("none"));
        // Moving to "none" is a real change and marks the window unsaved.
        EXPECT_TRUE(host.dirty);
    }
}

TEST_F(InstanceTileTest, SwiftletOptionsPaneEditsInputs) {
    // Section 1, so the tile is a swiftlet tile bound to the swiftlet list. The inputs include a
    // repeated "A", a "B" with only a hint, a "C" given as plain text, and a "requires" object.
    auto made = tile(R"({"InstanceName":"Chat","SwiftletData":{"inputs":[
        {"A":{"value":"one"}}, {"B":{"hint":"h"}}, {"C":"text"}, {"A":{"value":"two"}}],"requires":{}}})",
                     1);
    ASSERT_NE(qobject_cast<CloudFormationSwiftletResourceInstanceItem*>(made.get()), nullptr);
    auto* pane = open<ConfigViewSwiftletOptions>(*made, 5);
    ASSERT_NE(pane, nullptr);
    // Four inputs give three rows. Row 1 is "B", whose value cell starts empty because it has only
    // a hint.
    ASSERT_EQ(pane->tableView->rowCount(), 3);
    EXPECT_EQ(pane->tableView->item(0, 0)->text(), "A");
    EXPECT_EQ(pane->tableView->item(1, 1)->text(), "");
    EXPECT_EQ(pane->cellValue(std::nullopt, 0), std::nullopt);
    EXPECT_EQ(pane->cellValue(1, 3), std::nullopt);
    EXPECT_EQ(pane->cellValue(7, 0), "one");

    // Editing a value cell writes it at once; the later "A" row wins.
    pane->tableView->item(1, 1)->setText("bee");
    EXPECT_EQ(*map(1).find("SwiftletData"), TarveloLib::parseJSON(R"({"inputs":[
        {"A":{"value":"two"}}, {"B":{"hint":"h","value":"bee"}}, {"C":"text"}, {"A":{"value":"two"}}],
        "requires":{}})"));
    EXPECT_TRUE(host.dirty);

    // The name column reports a change but changes no value, so the editor
    // stays saved; a value that is not a text is ignored.
    host.dirty = false;
    pane->setCellValue(QString("Z"), 0, 0);
    EXPECT_FALSE(host.dirty);
    // The option list keeps its original name after the name-column report.
    EXPECT_EQ(pane->options[0].first, "A");
    host.dirty = false;
    pane->setCellValue(5, 1, 0);
    EXPECT_FALSE(host.dirty);

    // The instance panes still open from the swiftlet tile.
    EXPECT_NE(open<ConfigViewInstanceType>(*made, 2), nullptr);
    // "inputs" that is not an array opens nothing.
    auto broken = tile(R"({"InstanceName":"Chat","SwiftletData":{"inputs":{}}})", 1);
    // With "inputs" an object, the options pane refuses to open and no popover is made.
    broken->configPopup(broken->button(5));
    EXPECT_EQ(broken->popover(), nullptr);
}

TEST_F(InstanceTileTest, Screenshot) {
    host.myIP = "9.9.9.9";
    auto made = tile(R"({"InstanceName":"web","ProjectId":"/p/site","InstanceId":"i-1","PublicIpAddress":"1.2.3.4",
        "InstancePorts":[80,443],"InstanceIcon":"tarvelo-project-icon-colour","InstanceType":"t2.nano",
        "SSHOption":{"type":"enabled","ip":"9.9.9.9"}})");
    // Saves the tile itself, then the open access pane, as screenshots.
    ASSERT_TRUE(made->grab().save(screenshotPath("cloudformation-instance-tile")));
    auto* pane = open<ConfigViewInstanceAccess>(*made, 3);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(made->popover()->grab().save(screenshotPath("cloudformation-instance-access")));
}

} // namespace
