// The index window: the index outline on the left and the welcome panel on
// the right. The user can hide the welcome panel; the choice is kept in the
// user defaults ("index.window.settings" -> "welcomeHidden") and restored at
// every start. The panel shown, the window opens at 1105 x 652 and may be
// made larger; hidden, the window is as wide as the index was. The size the
// user gave the window is kept in the user defaults ("index.window.size":
// "width", "height" and the "welcomeHidden" it was given with) and the next
// start opens at it, as far as the screen and the window's least size allow.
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
#include <QTimer>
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
    // The user-defaults key of the kept window size.
    static constexpr const char* windowSizeKey = "index.window.size";

    // The two panes are made by the caller (tests hand their own).
    IndexViewController(IndexListViewController* index, QWidget* welcome, QWidget* parent = nullptr);
    ~IndexViewController() override;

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
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The window at the size the last run kept for the panel's state.
    void restoreKeptWindowSize();
    // Stores the window's size now (a pending store is done).
    void keepWindowSize();

    IndexListViewController* index_;
    QWidget* indexContainer_;
    QWidget* welcomeContainer_;
    QSize smallWindowSize_{defaultIndexWidth, windowHeight};
    bool configured_ = false;
    bool indexFillsWindow_ = false;
    // Stores the size a moment after the last resize of a drag.
    QTimer sizeKeeper_;
    QPointer<QWidget> watchedWindow_;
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
