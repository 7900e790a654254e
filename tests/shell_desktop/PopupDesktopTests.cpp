// Every pop-up of the application on a real X server with a window manager,
// driven by real input (xdotool, through the XTEST extension): a pop-up holds
// the pointer and the keyboard of the whole desktop while it is open, so one
// that does not close freezes every window. Each closes on Escape and on a
// click outside it, and the window gets the keyboard back after.
#include "DesktopSession.h"
#include "ShellUiTestSupport.h"

#include "cloudformation/ui/CloudFormationResourceCollectionViewItem.h"
#include "deploy/ui/DeploymentEditorUbuntuViewController.h"
#include "widgets/HelpPopover.h"
#include "widgets/Storyboard.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <functional>

using namespace Tarvelo;
using ShellUiTest::pollUntil;

namespace {

// Real input through the X server, as a user's keyboard and mouse give it.
bool xdotool(const QStringList& words) {
    return QProcess::execute(QStringLiteral("xdotool"), words) == 0;
}

// A window with a field that has the keyboard and a button to open a
// pop-up from; a second window stands for "another window".
class PopupDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::desktopUnavailableReason().empty())
            GTEST_SKIP() << TestSupport::desktopUnavailableReason();
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed (scripts/deps.sh installs it): no real input to send";
        registerGoogleAndUbuntuPanes();
        window_ = new QWidget();
        window_->setWindowTitle(QStringLiteral("Pop-up test"));
        auto* layout = new QVBoxLayout(window_);
        field_ = new QLineEdit(window_);
        layout->addWidget(field_);
        anchor_ = new QPushButton(QStringLiteral("Open"), window_);
        layout->addWidget(anchor_);
        window_->resize(640, 480);
        window_->move(40, 40);
        other_ = new QWidget();
        other_->setWindowTitle(QStringLiteral("Other window"));
        other_->resize(300, 200);
        other_->move(800, 500);
        other_->show();
        window_->show();
        ASSERT_TRUE(pollUntil([&] { return window_->isVisible() && other_->isVisible(); }, std::chrono::seconds(10)));
        activateField();
    }
    void TearDown() override {
        delete window_;
        delete other_;
        Storyboard::unregister("DeploymentEditorUbuntu");
        Storyboard::unregister("DeploymentEditorAppEngine");
    }
    void activateField() {
        window_->activateWindow();
        window_->raise();
        field_->setFocus();
        ASSERT_TRUE(pollUntil([&] { return QApplication::activeWindow() == window_ && field_->hasFocus(); },
                              std::chrono::seconds(10)))
            << "the test window never became active";
    }
    // Moves the real pointer to the widget's centre and clicks there.
    static bool clickAt(QWidget* widget) {
        const QPoint centre = widget->mapToGlobal(widget->rect().center());
        return xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                        QStringLiteral("click"), QStringLiteral("1")});
    }
    // Real typing reaches the field again: no grab is left.
    void expectTypingReachesTheWindow(const char* after) {
        SCOPED_TRACE(after);
        activateField();
        field_->clear();
        ASSERT_TRUE(xdotool({QStringLiteral("type"), QStringLiteral("ok")}));
        EXPECT_TRUE(pollUntil([&] { return field_->text() == QStringLiteral("ok"); }, std::chrono::seconds(10)))
            << "typed text never reached the window; it has \"" << field_->text().toStdString() << "\"";
    }

    QWidget* window_ = nullptr;
    QWidget* other_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* anchor_ = nullptr;
};

struct PopupCase {
    const char* name;
    // Opens the pop-up from the anchor; answers it.
    std::function<QWidget*(QPushButton* anchor, QWidget* window)> open;
};

const std::vector<PopupCase>& popupCases() {
    static const std::vector<PopupCase> cases = {
        {"Ubuntu password help", [](QPushButton*, QWidget* window) -> QWidget* {
             auto* pane = new DeploymentEditorUbuntuViewController(window);
             window->layout()->addWidget(pane);
             pane->show();
             pane->btnHelp()->click();
             return pane->passwordTips();
         }},
        {"help popover of a label", [](QPushButton* anchor, QWidget*) -> QWidget* {
             auto* label = new QLabel(QStringLiteral("<b>Rich</b> help with <a href=\"#x\">a link</a>"));
             label->setTextFormat(Qt::RichText);
             label->setTextInteractionFlags(Qt::TextBrowserInteraction);
             return HelpPopover::show(anchor, label);
         }},
        {"CloudFormation settings pop-over", [](QPushButton* anchor, QWidget*) -> QWidget* {
             ConfigPopupController* controller = makeConfigPopupController("NoSuchPane");
             auto* field = new QLineEdit(controller);
             controller->layout()->addWidget(field);
             QWidget* popover = ConfigPopover::show(anchor, controller);
             field->setFocus();
             return popover;
         }},
    };
    return cases;
}

TEST_F(PopupDesktopTest, EveryPopupClosesOnEscapeAndOnAClickOutside) {
    struct Way {
        const char* name;
        std::function<bool()> act;
    };
    const std::vector<Way> ways = {
        {"Escape", [] { return xdotool({QStringLiteral("key"), QStringLiteral("Escape")}); }},
        {"a click in the window", [this] { return clickAt(field_); }},
        {"a click on another window", [this] { return clickAt(other_); }},
    };
    for (const PopupCase& popupCase : popupCases()) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(popupCase.name) + ", " + way.name);
            activateField();
            QPointer<QWidget> popup = popupCase.open(anchor_, window_);
            ASSERT_FALSE(popup.isNull());
            ASSERT_TRUE(pollUntil([&] { return popup && popup->isVisible() && QApplication::activePopupWidget() == popup; },
                                  std::chrono::seconds(10)));
            if (std::string(way.name) == "Escape")
                ShellUiTest::screenshot(popup, QStringLiteral("popup-") + QString::fromUtf8(popupCase.name).replace(' ', '-'));
            ASSERT_TRUE(way.act());
            EXPECT_TRUE(pollUntil([&] { return popup.isNull() || !popup->isVisible(); }, std::chrono::seconds(10)))
                << "the pop-up stays open";
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
            if (popup)
                popup->close();
            expectTypingReachesTheWindow(way.name);
        }
    }
}

} // namespace
