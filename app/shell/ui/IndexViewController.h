// The index window: the index outline on the left and the welcome panel on
// the right. The user can hide the welcome panel; the choice is kept in the
// user defaults ("index.window.settings" -> "welcomeHidden") and restored at
// every start. With the panel shown the window has the fixed size 1105 x 652;
// with it hidden the window is resizable and as wide as the index was.
//
// PersistentWindowController is the window of the index (its class marks the
// index window); NothingWindow is a plain window class.
//
// Main thread only.
#pragma once

#include "shell/ui/StoreIncludes.h"

#include "TarveloLib/JSONValue.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace Tarvelo {

class IndexListViewController;
class WelcomeViewController;

// A view controller that keeps a small settings dictionary in the user
// defaults under settingsKeyPath().
class SettingsSaver {
public:
    virtual ~SettingsSaver() = default;
    virtual const char* settingsKeyPath() const = 0;
    // The stored dictionary; empty when absent or of another type.
    TarveloLib::JSONObject settings() const;
    // Stores the whole dictionary and writes the file.
    void setSettings(const TarveloLib::JSONObject& settings) const;
};

class IndexViewController : public QWidget, public SettingsSaver {
    Q_OBJECT
public:
    static constexpr int defaultIndexWidth = 225;
    static constexpr int windowHeight = 652;
    static constexpr int welcomeWidth = 880;

    // The two panes are made by the caller (tests hand their own).
    IndexViewController(IndexListViewController* index, QWidget* welcome, QWidget* parent = nullptr);

    const char* settingsKeyPath() const override { return "index.window.settings"; }

    QWidget* indexContainerView() const { return indexContainer_; }
    QWidget* welcomeContainerView() const { return welcomeContainer_; }
    IndexListViewController* indexListViewController() const { return index_; }

    QSize smallWindowSize() const { return smallWindowSize_; }
    void setSmallWindowSize(QSize size) { smallWindowSize_ = size; }

    bool welcomeHidden() const;
    void setWelcomeHidden(bool hidden);

    // The toggle's state from the setting, then updateWelcomeToggle.
    void configureChildControllers();
    // Shows or hides the welcome panel and fits the window.
    void updateWelcomeToggle();
    void toggleWelcomeView();
    // Shows the welcome panel when hidden, then brings the window forward.
    void newDocument();

protected:
    void showEvent(QShowEvent* event) override;

private:
    IndexListViewController* index_;
    QWidget* indexContainer_;
    QWidget* welcomeContainer_;
    QSize smallWindowSize_{defaultIndexWidth, windowHeight};
    bool configured_ = false;
    bool indexFillsWindow_ = false;
};

class PersistentWindowController : public QMainWindow {
    Q_OBJECT
public:
    explicit PersistentWindowController(QWidget* parent = nullptr) : QMainWindow(parent) {}
    IndexViewController* contentViewController() const { return qobject_cast<IndexViewController*>(centralWidget()); }
};

class NothingWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit NothingWindow(QWidget* parent = nullptr) : QMainWindow(parent) {}
};

} // namespace Tarvelo
