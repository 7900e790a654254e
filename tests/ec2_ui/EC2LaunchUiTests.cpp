// The launch sheet over the EC2 pane, with the recording aws stand-in: the
// filled controls, Launch enabled only for a complete choice, the launch's
// argument vectors, task and usage report, an alert failure, and the
// "OptInRequired" retries with a fake clock and timer.
#include "EC2UiTestSupport.h"

#include "aws/AWSListings.h"
#include "ec2/EC2Launch.h"
#include "shell/ShellSettings.h"
#include "store/SupportDirectory.h"
#include "tasks/BackgroundTask.h"

#include "TarveloThread/ThreadQueue.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTableWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>
#include <cstdio>

namespace {

using namespace Tarvelo;
using namespace Tarvelo::EC2UiTesting;
using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

// Hears the launch task's lines and ends.
class LaunchTask : public BackgroundTaskDelegate {
public:
    // Only the launch task's start, output and end are counted; other tasks are ignored.
    void taskStarted(const std::string& name) override {
        if (name == EC2Launch::taskName)
            ++started;
    }
    void taskOutput(const std::string& name, const std::string& output) override {
        if (name == EC2Launch::taskName)
            text += output;
    }
    void taskFinished(const std::string& name, const TaskResult& result) override {
        if (name == EC2Launch::taskName)
            ends.push_back(result.isFailure());
    }
    int started = 0;
    std::string text;
    // One entry for each end of the task, in order, true when that end was a failure.
    std::vector<bool> ends;  // failed?
};

// What of the sheet is not shown whole at its current size: a label cut in
// width or height, a word-wrapped text taller than its label, a pop-up's or
// a table cell's text wider than its room, anything outside the sheet; and
// the names that a wrapped label breaks across two lines.
std::vector<std::string> launchSheetClippedParts(QWidget* sheet, const std::vector<QString>& names) {
    // One description per problem; an empty result means everything the sheet shows fits.
    std::vector<std::string> clipped;
    auto describe = [](QWidget* widget, const QString& what) {
        return (widget->metaObject()->className() + QStringLiteral(" ") + what).toStdString();
    };
    for (QWidget* widget : sheet->findChildren<QWidget*>()) {
        // Hidden children and separate windows, such as another sheet or a pop-up list, are not
        // part of this sheet's layout.
        if (!widget->isVisibleTo(sheet) || widget->isWindow())
            continue;
        // The child's rectangle in sheet coordinates must lie entirely inside the sheet.
        const QRect inSheet(widget->mapTo(sheet, QPoint(0, 0)), widget->size());
        if (!sheet->rect().contains(inSheet))
            clipped.push_back(describe(widget, QStringLiteral("outside the sheet")));
        if (auto* label = qobject_cast<QLabel*>(widget)) {
            // Empty labels have nothing to cut and are skipped entirely.
            if (label->text().isEmpty())
                continue;
            // A wrapping label fits when its height covers the height it needs at its current
            // width; any other label needs its whole size hint.
            const bool fits = label->wordWrap()
                                  ? label->height() >= label->heightForWidth(label->width())
                                  : label->width() >= label->sizeHint().width() &&
                                        label->height() >= label->sizeHint().height();
            if (!fits)
                clipped.push_back(describe(label, label->text()));
            if (!label->wordWrap())
                continue;
            // The label's wrapping is rebuilt in a document with the same font, no margin and the
            // label's content width, to find where each line ends.
            QTextDocument document;
            document.setDocumentMargin(0);
            document.setDefaultFont(label->font());
            QTextOption wrapping;
            wrapping.setWrapMode(QTextOption::WordWrap);
            document.setDefaultTextOption(wrapping);
            document.setPlainText(label->text());
            document.setTextWidth(label->contentsRect().width());
            document.size();  // lays the text out
            for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
                for (int line = 0; line < block.layout()->lineCount(); ++line) {
                    const QTextLine textLine = block.layout()->lineAt(line);
                    // start and end bound the characters of one laid-out line within the label's
                    // text.
                    const int start = block.position() + textLine.textStart();
                    const int end = start + textLine.textLength();
                    // Each occurrence of a name that starts inside the line and runs past its end
                    // is broken, e.g. a name at 40 with length 16 and a line ending at 50 (40 <
                    // 50, 56 > 50).
                    for (const QString& name : names)
                        for (qsizetype at = label->text().indexOf(name); at >= 0;
                             at = label->text().indexOf(name, at + 1))
                            if (at < end && at + name.size() > end && at >= start)
                                clipped.push_back(describe(label, QStringLiteral("breaks ") + name));
                }
        } else if (auto* popup = qobject_cast<QComboBox*>(widget)) {
            QStyleOptionComboBox option;
            option.initFrom(popup);
            // room is the width the style gives the combo box's text field; every item, not only
            // the current one, must fit it.
            const int room =
                popup->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, popup).width();
            for (int item = 0; item < popup->count(); ++item)
                if (popup->fontMetrics().horizontalAdvance(popup->itemText(item)) > room)
                    clipped.push_back(describe(popup, popup->itemText(item)));
        } else if (auto* table = qobject_cast<QTableWidget*>(widget)) {
            // The focus frame's horizontal margin plus one, on both sides: a metric of 2 gives 6
            // pixels added to the text's width.
            const int margin = 2 * (table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 1);
            for (int row = 0; row < table->rowCount(); ++row)
                for (int column = 0; column < table->columnCount(); ++column)
                    if (QTableWidgetItem* item = table->item(row, column); item && !item->text().isEmpty() &&
                        table->fontMetrics().horizontalAdvance(item->text()) + margin >
                            table->visualItemRect(item).width())
                        clipped.push_back(describe(table, item->text()));
        }
    }
    return clipped;
}

// The fixture answers the lookups as a working account would, lists no instances, and answers
// run-instances with two ids. Usage reports go to a test address and are collected, and the
// deployment "Prod" (us-east-1, credential "work") is opened in its pane.
class EC2LaunchTest : public EC2UiTest {
protected:
    void SetUp() override {
        EC2UiTest::SetUp();
        useStandinAWS();
        awsAnswer("ec2", "describe-instances", R"({"Reservations":[]})");
        answerWorkingLookups();
        awsAnswer("ec2", "run-instances",
                  R"({"Instances":[{"InstanceId":"i-new1"},{"InstanceId":"i-new2"}]})");
        // Reports are sent to a test address and captured by the sender below, never sent out.
        Settings::setOverride("statistics.base.address", "http://stats.test");
        AnalyticsAPI::setSender([this](const std::string& address) {
            // The sender may run off the main thread, so reports is guarded by a mutex that the
            // test also takes.
            std::lock_guard<std::mutex> lock(reportsMutex);
            reports.push_back(address);
        });
        task = std::make_shared<LaunchTask>();
        BackgroundTask::addDelegate(task);
        deployment = storedDeployment("Prod", JSONObject{{"region", JSONValue("us-east-1")},
                                                         {"credential", JSONValue("work")},
                                                         {"ssh-key-path", JSONValue("/k.pem")}});
        opened = open(deployment);
    }
    void TearDown() override {
        // Clearing the sender and the override keeps later tests from reporting into this fixture.
        AnalyticsAPI::setSender(nullptr);
        Settings::removeOverride("statistics.base.address");
        EC2UiTest::TearDown();
    }

    // The sheet's lookups as a working account answers them.
    void answerWorkingLookups() {
        // Two key pairs, two subnets, two security groups and one image by the name the sheet
        // searches for.
        awsAnswer("ec2", "describe-key-pairs", R"({"KeyPairs":[{"KeyName":"mine"},{"KeyName":"other"}]})");
        awsAnswer("ec2", "describe-subnets", R"({"Subnets":[{"SubnetId":"subnet-1"},{"SubnetId":"subnet-2"}]})");
        awsAnswer("ec2", "describe-security-groups",
                  R"({"SecurityGroups":[{"GroupName":"default","GroupId":"sg-1"},{"GroupName":"web","GroupId":"sg-2"}]})");
        awsAnswer("ec2", "describe-images", R"({"Images":[{"ImageId":"ami-302","Name":"Tarvelo Deploy Swift 3.0.2"}]})");
    }

    // Opens the sheet from the pane and waits for its controls.
    QPointer<EC2LaunchInstancesViewController> openSheet() {
        // addInstances creates the sheet; the wait ends once its lookups are done. EXPECT is used
        // because the helper returns a value, and callers assert the pointer.
        opened.pane->addInstances();
        QPointer<EC2LaunchInstancesViewController> sheet = opened.pane->launchSheet();
        EXPECT_TRUE(sheet);
        EXPECT_TRUE(pollUntil([&] { return sheet->isVisible() && sheet->progressCount() == 0; }));
        return sheet;
    }

    std::shared_ptr<LaunchTask> task;
    std::mutex reportsMutex;
    std::vector<std::string> reports;
    DeploymentItem* deployment = nullptr;
    Opened opened;
};

TEST_F(EC2LaunchTest, LaunchesTaggedInstancesAndHandsThemToThePane) {
    QPointer<EC2LaunchInstancesViewController> sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isModal());
    EXPECT_EQ(sheet->regionLabel()->text(), QStringLiteral("us-east-1"));
    EXPECT_EQ(sheet->credentialLabel()->text(), QStringLiteral("work"));
    EXPECT_EQ(sheet->keyPairPopup()->count(), 2);
    EXPECT_EQ(sheet->subnetPopup()->count(), 2);
    EXPECT_GT(sheet->instanceTypePopup()->count(), 0);
    ASSERT_EQ(sheet->imagesTableView()->rowCount(), 1);
    EXPECT_FALSE(sheet->imageProblemText()->isVisible());
    EXPECT_EQ(sheet->imagesTableView()->item(0, 0)->text(),
              QStringLiteral("Tarvelo Deploy Swift 3.0.2 (ami-302)"));
    // Index 3 of the describe-images call is the filter, naming the image the sheet searches for.
    EXPECT_EQ(awsCalls("ec2", "describe-images").back()[3], "Name=name,Values=Tarvelo Deploy Swift 3.0.2");

    // Launch waits for a count of 1 or more.
    for (const char* text : {"0", "two", ""}) {
        sheet->instanceCountText()->setText(QString::fromUtf8(text));
        EXPECT_FALSE(sheet->launchButton()->isEnabled()) << text;
    }
    sheet->instanceCountText()->setText(QStringLiteral("2"));
    EXPECT_TRUE(sheet->launchButton()->isEnabled());
    // Index 1 of each list picks "other", "subnet-2" and the group "web" (sg-2), which the
    // run-instances arguments below must carry.
    sheet->keyPairPopup()->setCurrentIndex(1);
    sheet->subnetPopup()->setCurrentIndex(1);
    sheet->instanceTypePopup()->setCurrentIndex(sheet->instanceTypePopup()->findText(QStringLiteral("t2.micro")));
    sheet->securityGroupsTableView()->item(1, 0)->setCheckState(Qt::Checked);
    screenshot(sheet, QStringLiteral("ec2-launch-sheet"));

    QTest::mouseClick(sheet->launchButton(), Qt::LeftButton);
    ASSERT_TRUE(pollUntil([&] { return !sheet; }));
    ASSERT_TRUE(pollUntil([&] { return opened.pane->progressCount() == 0 && !task->ends.empty(); }));
    // One task, ended successfully.
    EXPECT_EQ(task->ends, std::vector<bool>{false});
    EXPECT_NE(task->text.find("Success"), std::string::npos);

    const auto launches = awsCalls("ec2", "run-instances");
    ASSERT_EQ(launches.size(), 1u);
    // The exact arguments: the picked key, group, image, subnet and type, a count of 2, the
    // isTarvelo tag on each instance, then the profile and region.
    EXPECT_EQ(launches[0], (std::vector<std::string>{
                               "ec2", "run-instances", "--key-name", "other", "--security-group-ids", "sg-2",
                               "--image-id", "ami-302", "--subnet-id", "subnet-2", "--instance-type", "t2.micro",
                               "--count", "2", "--enable-api-termination", "--tag-specifications",
                               R"([{"ResourceType":"instance","Tags":[{"Key":"isTarvelo","Value":"1"}]}])",
                               "--profile", "work", "--region", "us-east-1"}));
    const auto tags = awsCalls("ec2", "create-tags");
    ASSERT_EQ(tags.size(), 1u);
    // Arguments 2 to 5 of the tag call: both ids from the run-instances answer are tagged
    // together.
    EXPECT_EQ(std::vector<std::string>(tags[0].begin() + 2, tags[0].begin() + 6),
              (std::vector<std::string>{"--resources", "i-new1", "i-new2", "--tags"}));
    // The pane waited for the new instances, then listed again.
    const auto waits = awsCalls("ec2", "wait");
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0][2], "instance-running");
    ASSERT_TRUE(pollUntil([&] {
        std::lock_guard<std::mutex> lock(reportsMutex);
        return !reports.empty();
    }));
    const size_t projects = ProjectItem::items(context()).size();
    // icount is the number launched (2) and pcount the number of projects in the store, e.g.
    // pcount=0 with none.
    EXPECT_EQ(reports[0], "http://stats.test/v2/instance/add?icount=2&pcount=" + std::to_string(projects));
    EXPECT_TRUE(alerts.messages().empty());
}

// With no image in the catalogue and none found, the sheet says in its own
// window which toolchains of the deployment's projects lack an image and
// where images come from; Launch stays disabled.
TEST_F(EC2LaunchTest, NoMachineImageIsSaidInTheSheetForTheProjectsToolchains) {
    // No image is found in the region, so the message depends on the toolchains of the projects
    // the deployment serves.
    awsAnswer("ec2", "describe-images", R"({"Images":[]})");
    const std::string where =
        " under \"amiMapping\" in \"aws-data.json\" in the folder " + std::string(SupportDirectory::root) + ".";
    const std::string swift30 = " Swift 3.0 projects run on an image named \"Tarvelo Deploy Swift 3.0.2\", and the "
                                "region has none: copy that image into the region or choose another region.";
    const struct {
        const char* name;
        // No stored toolchain (nullopt) stands for the default, 4.2.1.
        std::vector<std::optional<std::string>> toolchains;  // one project each
        std::string message;
    } rows[] = {
        {"no project", {},
         "No machine image is configured for any Swift toolchain in the region us-east-1. Add the image id for "
         "your projects' toolchain" + where},
        {"one project", {"4.1"},
         "No machine image is configured for Swift 4.1 in the region us-east-1. Add its image id" + where},
        {"no stored toolchain: the default", {std::nullopt},
         "No machine image is configured for Swift 4.2.1 in the region us-east-1. Add its image id" + where},
        {"two texts of one toolchain", {"4.0.3", "4.0"},
         "No machine image is configured for Swift 4.0.3 in the region us-east-1. Add its image id" + where},
        {"different toolchains, newest first", {"3.1", "4.2.1", "4.1", "4.1"},
         "No machine image is configured for Swift 4.2.1, 4.1 or 3.1, the toolchains of this deployment's "
         "projects, in the region us-east-1. Add their image ids" + where},
        {"Swift 3.0", {"3.0"},
         "No machine image is configured for Swift 3.0 in the region us-east-1." + swift30},
        {"Swift 3.0 and catalogued toolchains", {"3.0", "4.1", "4.2"},
         "No machine image is configured for Swift 4.2.1, 4.1 or 3.0, the toolchains of this deployment's "
         "projects, in the region us-east-1. Add the image ids for Swift 4.2.1 and 4.1" + where + swift30},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<ProjectItem*> projects;
        // Each project is added to the projects section and served by this deployment, then saved,
        // so the sheet sees it.
        for (const std::optional<std::string>& toolchain : row.toolchains) {
            auto* project = ProjectItem::create(context());
            project->setProjectName("Served " + std::to_string(projects.size()));
            project->setToolChain(toolchain);
            SectionItem::projectsSection(context())->addModelItem(project);
            project->addDeployments({deployment});
            projects.push_back(project);
        }
        CoreDataStack::shared().saveContext();

        QPointer<EC2LaunchInstancesViewController> sheet = openSheet();
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->imagesTableView()->rowCount(), 0);
        EXPECT_FALSE(sheet->launchButton()->isEnabled());
        ASSERT_TRUE(sheet->imageProblemText()->isVisible());
        EXPECT_EQ(sheet->imageProblemText()->text().toStdString(), row.message);
        // The layout gets time to settle before anything is measured.
        settle(std::chrono::milliseconds(100));
        const std::vector<std::string> clipped = launchSheetClippedParts(
            sheet, {QStringLiteral("\"aws-data.json\""), QStringLiteral("\"amiMapping\""),
                    QStringLiteral("\"Tarvelo Deploy Swift 3.0.2\"")});
        EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
        if (row.toolchains.size() == 3)
            screenshot(sheet, QStringLiteral("ec2-launch-sheet-no-image-toolchains"));
        // Rejecting closes the sheet; the wait ends once it is gone.
        sheet->reject();
        ASSERT_TRUE(pollUntil([&] { return !sheet; }));
        // The row's projects are deleted so the next row starts with none.
        for (ProjectItem* project : projects)
            context().deleteObject(project);
        CoreDataStack::shared().saveContext();
    }
}

// The sheet looks up key pairs, subnets, security groups and the region's
// own images; when lookups fail it says so in its own window, each cause
// once with the lookups that met it, in the aws tool's words rather than the
// error's internal form.
TEST_F(EC2LaunchTest, FailedLookupsAreSaidInTheSheetOncePerCause) {
    // The error text as aws prints it, with newlines around it; the sheet shows it as one sentence
    // ending in a period.
    const std::string authFailure =
        "\nAn error occurred (AuthFailure) when calling the DescribeImages operation: AWS was not able to validate "
        "the provided access credentials\n";
    const std::string authSentence =
        "An error occurred (AuthFailure) when calling the DescribeImages operation: AWS was not able to validate the "
        "provided access credentials.";
    const struct {
        const char* name;
        // Each pair is the ec2 command that fails and the error text it prints.
        std::vector<std::pair<std::string, std::string>> failing;  // aws words, error text
        std::string expected;
    } rows[] = {
        {"only the images",
         {{"describe-images", authFailure}},
         "The region's images named \"Tarvelo Deploy Swift 3.0.2\" could not be looked up: " + authSentence},
        {"everything, one cause",
         {{"describe-images", authFailure},
          {"describe-key-pairs", authFailure},
          {"describe-subnets", authFailure},
          {"describe-security-groups", authFailure}},
         "The key pairs, the subnets, the security groups and the region's images named \"Tarvelo Deploy Swift "
         "3.0.2\" could not be looked up: " + authSentence},
        {"two causes",
         {{"describe-key-pairs", authFailure},
          {"describe-subnets", "An error occurred (RequestLimitExceeded) when calling DescribeSubnets\n"}},
         "The key pairs could not be looked up: " + authSentence +
             "\nThe subnets could not be looked up: An error occurred (RequestLimitExceeded) when calling "
             "DescribeSubnets."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& [words, error] : row.failing)
            awsAnswer("ec2", words, "", error, 254);
        QPointer<EC2LaunchInstancesViewController> sheet = openSheet();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(sheet->lookupProblemText()->isVisible());
        const std::string shown = sheet->lookupProblemText()->text().toStdString();
        EXPECT_EQ(shown, row.expected);
        EXPECT_EQ(shown.find("systemError("), std::string::npos);
        EXPECT_FALSE(sheet->launchButton()->isEnabled());
        EXPECT_TRUE(alerts.messages().empty());
        // With every lookup failing there is no image either, and no project, so the no-image
        // message for no toolchain is shown as well.
        if (row.failing.size() == 4) {
            // Without any image the sheet also says where images come from.
            EXPECT_EQ(sheet->imageProblemText()->text().toStdString(), EC2Launch::noImagesMessage("us-east-1", {}));
            settle(std::chrono::milliseconds(100));
            const std::vector<std::string> clipped =
                launchSheetClippedParts(sheet, {QStringLiteral("\"aws-data.json\"")});
            EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped);
            screenshot(sheet, QStringLiteral("ec2-launch-sheet-lookups-failed"));
        }
        sheet->reject();
        ASSERT_TRUE(pollUntil([&] { return !sheet; }));
        // Working answers are restored so that the next row fails only its own lookups.
        answerWorkingLookups();
    }

    // Lookups that work again say nothing.
    QPointer<EC2LaunchInstancesViewController> sheet = openSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->imagesTableView()->rowCount(), 1);
    EXPECT_FALSE(sheet->lookupProblemText()->isVisible());
    EXPECT_FALSE(sheet->imageProblemText()->isVisible());
    sheet->reject();
    ASSERT_TRUE(pollUntil([&] { return !sheet; }));
}

// At its default size the sheet shows every label, pop-up entry, image name
// and message whole; the no-image message wraps without breaking the file
// and key it names.
TEST_F(EC2LaunchTest, ShowsEverythingWholeAtItsDefaultSize) {
    // Long key pair and subnet names, to test the pop-ups' width.
    awsAnswer("ec2", "describe-key-pairs", R"({"KeyPairs":[{"KeyName":"deployment-key-production-eu"}]})");
    awsAnswer("ec2", "describe-subnets", R"({"Subnets":[{"SubnetId":"subnet-0123456789abcdef0"}]})");
    const struct {
        const char* name;
        const char* images;
    } rows[] = {
        {"images", R"({"Images":[{"ImageId":"ami-0abcdef1234567890","Name":"Tarvelo Deploy Swift 3.0.2"}]})"},
        {"no-image", R"({"Images":[]})"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        awsAnswer("ec2", "describe-images", row.images);
        QPointer<EC2LaunchInstancesViewController> sheet = openSheet();
        ASSERT_TRUE(sheet);
        // The problem text is shown exactly when there is no image.
        EXPECT_EQ(sheet->imageProblemText()->isVisibleTo(sheet), sheet->availableImages().empty());
        settle(std::chrono::milliseconds(100));
        const std::vector<std::string> clipped = launchSheetClippedParts(
            sheet, {QStringLiteral("\"aws-data.json\""), QStringLiteral("\"amiMapping\"")});
        EXPECT_TRUE(clipped.empty()) << ::testing::PrintToString(clipped) << " at " << sheet->width() << "x"
                                     << sheet->height();
        screenshot(sheet, QStringLiteral("ec2-launch-sheet-default-") + QString::fromUtf8(row.name));
        sheet->reject();
        ASSERT_TRUE(pollUntil([&] { return !sheet; }));
    }
}

TEST_F(EC2LaunchTest, AFailureEndsTheTaskAlertsAndClosesTheSheet) {
    // run-instances fails with exit code 255.
    awsAnswer("ec2", "run-instances", "", "An error occurred (InstanceLimitExceeded) when calling RunInstances\n", 255);
    QPointer<EC2LaunchInstancesViewController> sheet = openSheet();
    ASSERT_TRUE(sheet);
    bool called = false;
    sheet->setDismissCallback([&] { called = true; });
    // The launch is started directly, with the sheet's default choices.
    sheet->startLaunch();
    ASSERT_TRUE(pollUntil([&] { return !sheet; }));
    EXPECT_TRUE(called);
    EXPECT_EQ(task->ends, std::vector<bool>{true});
    EXPECT_NE(task->text.find("Failure: An error occurred (InstanceLimitExceeded)"), std::string::npos) << task->text;
    const auto messages = alerts.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "An error occurred (InstanceLimitExceeded) when calling RunInstances");
    // A failed launch tags nothing.
    EXPECT_TRUE(awsCalls("ec2", "create-tags").empty());
}

TEST_F(EC2LaunchTest, OptInRequiredShowsTheWaitSheetThenRetriesWithinTwentySeconds) {
    awsAnswer("ec2", "run-instances", "",
              "An error occurred (OptInRequired) when calling the RunInstances operation\n", 255);
    QPointer<EC2LaunchInstancesViewController> sheet = openSheet();
    ASSERT_TRUE(sheet);
    // The sheet reads the time from now; the scheduler records each delay and its work instead of
    // running it, so the test decides when each retry runs.
    double now = 1000.0;
    std::vector<std::pair<double, std::function<void()>>> scheduled;
    sheet->setClock([&] { return now; });
    sheet->setScheduler([&](double seconds, std::function<void()> work) { scheduled.emplace_back(seconds, work); });

    // The first failure shows the wait sheet at once.
    sheet->startLaunch();
    // The first OptInRequired failure shows the wait sheet at once, without scheduling a retry.
    ASSERT_TRUE(pollUntil([&] { return sheet->waitSheet() && sheet->waitSheet()->isVisible(); }));
    EXPECT_TRUE(scheduled.empty());
    EXPECT_EQ(task->ends, std::vector<bool>{true}) << "every attempt ends its task";
    QPointer<EC2WaitForResponseViewController> wait = sheet->waitSheet();
    EXPECT_EQ(wait->url(), "https://www.tarvelo.dev/en/divozuved/authorize-ec2.html");
    // Launch stays disabled until the link has been opened.
    EXPECT_FALSE(wait->launchButton()->isEnabled());
    screenshot(wait, QStringLiteral("ec2-wait-sheet"));
    // Opening the link runs xdg-open with the page and enables Launch.
    wait->linkClicked(QString::fromStdString(wait->url()));
    EXPECT_TRUE(wait->launchButton()->isEnabled());
    // The working folder is the last thing the stand-in records.
    ASSERT_TRUE(pollUntil([&] {
        const auto calls = home->standinCalls("xdg-open");
        return calls.size() == 1 && !calls[0].workingFolder.empty();
    }, std::chrono::seconds(10)));
    EXPECT_EQ(home->standinCalls("xdg-open")[0].arguments, std::vector<std::string>{wait->url()});

    // Launch from the wait sheet: the retry period starts at the press.
    wait->launchInstances();
    ASSERT_TRUE(pollUntil([&] { return !wait && scheduled.size() == 1; }));
    EXPECT_EQ(scheduled[0].first, 5.0);
    EXPECT_EQ(task->ends.size(), 2u);
    // 10 seconds after the press, still within 20, so the failing retry schedules another one.
    now = 1010.0;
    auto retry = scheduled[0].second;
    retry();
    ASSERT_TRUE(pollUntil([&] { return scheduled.size() == 2; }));
    // Three tasks so far: the first launch, the one from the wait sheet and the first retry.
    EXPECT_EQ(task->started, 3) << "each retry begins a new task";
    // A failure arriving 20 seconds after the press brings the wait sheet back.
    now = 1020.0;
    retry = scheduled[1].second;
    retry();
    ASSERT_TRUE(pollUntil([&] { return sheet->waitSheet() && sheet->waitSheet()->isVisible(); }));
    EXPECT_EQ(scheduled.size(), 2u);
    // Four ended tasks, all failures: the first launch, the press and two retries.
    EXPECT_EQ(task->ends, (std::vector<bool>{true, true, true, true}));

    // Cancel leaves the launch sheet open with Launch enabled.
    sheet->waitSheet()->cancelLaunch();
    ASSERT_TRUE(pollUntil([&] { return !sheet->waitSheet(); }));
    settle(std::chrono::milliseconds(100));
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->launchButton()->isEnabled());
    EXPECT_EQ(sheet->progressCount(), 0);
    EXPECT_TRUE(alerts.messages().empty());
    // Four attempts in all reached run-instances.
    EXPECT_EQ(awsCalls("ec2", "run-instances").size(), 4u);
}

TEST_F(EC2LaunchTest, ABeginRefusedByARunningLaunchIsSaidInTheSheet) {
    // A task with no delegate already holds the launch's name and prefix, so the sheet's own begin
    // is refused.
    ASSERT_TRUE(BackgroundTask::begin(nullptr, EC2Launch::taskName, BackgroundTask::defaultPrefix));
    QPointer<EC2LaunchInstancesViewController> sheet = openSheet();
    ASSERT_TRUE(sheet);
    sheet->startLaunch();
    ASSERT_TRUE(pollUntil([&] { return sheet->statusText()->isVisibleTo(sheet); }));
    EXPECT_EQ(sheet->statusText()->text(), QStringLiteral("An earlier launch of EC2 instances is still running."));
    EXPECT_TRUE(sheet->launchButton()->isEnabled());
    EXPECT_TRUE(awsCalls("ec2", "run-instances").empty());
    // That task is ended and awaited, so no later test finds the launch name still running.
    BackgroundTask::reportFinished(TaskResult::success(), EC2Launch::taskName, BackgroundTask::defaultPrefix);
    pollUntil([] { return !BackgroundTask::runningTasks().contains(EC2Launch::taskName); });
    sheet->dismissController();
}

// Sheets whose lookups meet an endpoint that accepts and never answers hold
// only a few workers of the global queue, however many are open: other
// work still runs at once. The lookups that waited for their turn run once
// the first ones end, and each one still ends at the call time limit.
TEST_F(EC2LaunchTest, StalledLookupsLeaveTheGlobalQueueToOtherWork) {
    const std::vector<std::string> lookups = {"describe-security-groups", "describe-key-pairs", "describe-subnets",
                                              "describe-images"};
    // While a hold file exists in a lookup command's folder, that recorded command does not
    // answer; removing the files lets the waiting calls answer.
    auto hold = [&](bool held) {
        for (const std::string& words : lookups) {
            const std::string file = home->path() + "/.standin/aws/ec2_" + words + "/hold";
            if (held)
                TestSupport::writeFile(file, "");
            else
                std::remove(file.c_str());
        }
    };
    // The number of recorded calls of all four lookup commands together.
    auto lookupCalls = [&] {
        size_t calls = 0;
        for (const std::string& words : lookups)
            calls += awsCalls("ec2", words).size();
        return calls;
    };
    using Sheets = std::vector<QPointer<EC2LaunchInstancesViewController>>;
    auto openSheets = [&](int count) {
        Sheets sheets;
        for (int made = 0; made < count; ++made) {
            // Each sheet has the pane as parent, deletes itself on close, and starts its four
            // lookups when shown.
            auto* sheet = new EC2LaunchInstancesViewController(opened.pane);
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->setRegion("us-east-1");
            AWS::EC2Credential credential;
            credential.name = "work";
            credential.accessKey = "A2";
            credential.secretKey = "S2";
            sheet->setCredential(credential);
            sheet->show();
            sheets.emplace_back(sheet);
        }
        return sheets;
    };
    // A sheet that has been deleted counts as not ended.
    auto allEnded = [](const Sheets& sheets) {
        return std::all_of(sheets.begin(), sheets.end(), [](const auto& sheet) {
            return sheet && sheet->progressCount() == 0;
        });
    };
    auto close = [](const Sheets& sheets) {
        for (const auto& sheet : sheets)
            if (sheet)
                sheet->reject();
    };
    // The most lookups that run at once across all sheets.
    const size_t cap = static_cast<size_t>(AWSListings::mostAtOnce);

    {
        SCOPED_TRACE("more lookups than the global queue has workers");
        // A 300-second limit keeps the held lookups from timing out during this part.
        TestSupport::ScopedSetting patient("aws.call.timeLimit", "300");
        hold(true);
        // Four lookups a sheet: together more than the queue's workers.
        const int count = TarveloThread::Threading::concurrentQueueWidth() / 4 + 1;
        const Sheets sheets = openSheets(count);
        EXPECT_TRUE(pollUntil([&] { return lookupCalls() >= cap; }, std::chrono::seconds(30)));
        auto ran = std::make_shared<std::atomic<bool>>(false);
        // Work queued behind the held lookups must still run within 30 seconds.
        GlobalQueue::async([ran] { *ran = true; });
        EXPECT_TRUE(pollUntil([&] { return ran->load(); }, std::chrono::seconds(30)))
            << "other work waited behind " << lookupCalls() << " unanswered lookups";
        // While held, exactly cap lookups have reached the tool; the others wait for their turn.
        EXPECT_EQ(lookupCalls(), cap);
        // Answered, the waiting lookups follow, all of them.
        hold(false);
        ASSERT_TRUE(pollUntil([&] { return allEnded(sheets); }, std::chrono::seconds(120)));
        // After release, every sheet's four lookups were made.
        EXPECT_EQ(lookupCalls(), static_cast<size_t>(4 * count));
        for (const auto& sheet : sheets) {
            // Each sheet was filled from the answers: both key pairs, and no problem shown.
            EXPECT_EQ(sheet->keyPairPopup()->count(), 2);
            EXPECT_FALSE(sheet->lookupProblemText()->isVisible());
        }
        close(sheets);
    }

    {
        SCOPED_TRACE("a sheet's lookups never answered");
        // With a 1-second limit, every held lookup ends at the limit.
        TestSupport::ScopedSetting limit("aws.call.timeLimit", "1");
        hold(true);
        const size_t before = lookupCalls();
        const Sheets sheets = openSheets(1);
        ASSERT_TRUE(pollUntil([&] { return allEnded(sheets); }, std::chrono::seconds(60)));
        hold(false);
        // The lookup that waited for its turn was asked too, and ended alike:
        // each of the four is said as ended at the limit. (A stand-in that a
        // loaded machine starts slowly may be ended before it records its
        // call, so its record is no measure here.)
        EXPECT_LE(lookupCalls(), before + lookups.size());
        ASSERT_TRUE(sheets[0]->lookupProblemText()->isVisible());
        const std::string shown = sheets[0]->lookupProblemText()->text().toStdString();
        for (const std::string& words : lookups)
            EXPECT_NE(shown.find("\"ec2 " + words + "\" gave no complete answer within 1 s"), std::string::npos)
                << shown;
        // The text names the setting that controls the limit.
        EXPECT_NE(shown.find("\"aws.call.timeLimit\""), std::string::npos) << shown;
        close(sheets);
    }
}

} // namespace
