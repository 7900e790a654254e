/*
 * Builds the index window's content and keeps its layout and size in step with the user defaults.
 * The constructor places the index and the welcome panel, with a separator line before it, in two
 * side-by-side containers; the rest waits for the first showEvent. That first show sets the toggle
 * from the stored setting, fits the window to it, restores the kept size and starts watching the
 * top-level window. From then on, each resize restarts a 400 ms single-shot timer whose timeout
 * stores the size; hiding the window or destroying the controller stores a pending size at once.
 */
#include "shell/ui/IndexViewController.h"

#include "platform/UserDefaults.h"
#include "shell/ui/IndexListViewController.h"
#include "shell/ui/WelcomeViewController.h"

#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>

namespace Tarvelo {

TarveloLib::JSONObject SettingsSaver::settings() const {
    return UserDefaults::dictionaryForKey(settingsKeyPath());
}

void SettingsSaver::setSettings(const TarveloLib::JSONObject& settings) const {
    UserDefaults::setValue(settingsKeyPath(), TarveloLib::JSONValue(settings));
}

IndexViewController::IndexViewController(IndexListViewController* index, QWidget* welcome, QWidget* parent)
    : QWidget(parent), index_(index) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    indexContainer_ = new QWidget(this);
    indexContainer_->setObjectName(QStringLiteral("indexContainerView"));
    auto* indexLayout = new QHBoxLayout(indexContainer_);
    indexLayout->setContentsMargins(0, 0, 0, 0);
    // The index moves into its container, which owns it from here on.
    index->setParent(indexContainer_);
    indexLayout->addWidget(index);
    welcomeContainer_ = new QWidget(this);
    welcomeContainer_->setObjectName(QStringLiteral("welcomeContainerView"));
    auto* welcomeLayout = new QHBoxLayout(welcomeContainer_);
    welcomeLayout->setContentsMargins(0, 0, 0, 0);
    welcomeLayout->setSpacing(0);
    auto* line = new QFrame(welcomeContainer_);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    welcomeLayout->addWidget(line);
    // Without a welcome pane, the container holds only the separator line.
    if (welcome) {
        welcome->setParent(welcomeContainer_);
        welcomeLayout->addWidget(welcome, 1);
    }
    // At first the index keeps its own width and the welcome side takes the spare room;
    // updateWelcomeToggle later sets these stretch factors again.
    layout->addWidget(indexContainer_, 0);
    layout->addWidget(welcomeContainer_, 1);
    connect(index, &IndexListViewController::toggleWelcomeRequested, this, [this] { toggleWelcomeView(); });
    // Single-shot and restarted on every resize, so the many resizes of a drag end in a single
    // store 400 ms after the last one.
    sizeKeeper_.setSingleShot(true);
    sizeKeeper_.setInterval(400);
    connect(&sizeKeeper_, &QTimer::timeout, this, [this] { keepWindowSize(); });
}

IndexViewController::~IndexViewController() {
    // A resize made less than 400 ms before destruction is stored now instead of being lost with
    // the timer.
    if (sizeKeeper_.isActive())
        keepWindowSize();
}

bool IndexViewController::welcomeHidden() const {
    TarveloLib::JSONObject stored = settings();
    const TarveloLib::JSONValue* value = stored.find("welcomeHidden");
    // Only a stored true counts: a missing key or a value of another type reads as false, so the
    // panel shows.
    return value && value->asBool() && *value->asBool();
}

void IndexViewController::setWelcomeHidden(bool hidden) {
    // The whole dictionary is read, changed in one key and stored back, so the other keys in it
    // survive.
    TarveloLib::JSONObject stored = settings();
    stored.set("welcomeHidden", TarveloLib::JSONValue(hidden));
    setSettings(stored);
}

void IndexViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs once, at the first show, when the widget sits in its final top-level window.
    if (!configured_) {
        configured_ = true;
        configureChildControllers();
        // Runs after configureChildControllers, so the kept size is held to the minimum size that
        // the panel's state has just set.
        restoreKeptWindowSize();
        // When the controller is itself the window, nothing is watched and no size is kept.
        if (QWidget* window = this->window(); window != this) {
            watchedWindow_ = window;
            window->installEventFilter(this);
        }
    }
}

bool IndexViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == watchedWindow_) {
        // Resizes made while the window is not visible start no store.
        if (event->type() == QEvent::Resize && watchedWindow_->isVisible())
            sizeKeeper_.start();
        else if (event->type() == QEvent::Hide && sizeKeeper_.isActive())
            keepWindowSize();
    }
    return QWidget::eventFilter(watched, event);
}

void IndexViewController::keepWindowSize() {
    sizeKeeper_.stop();
    QWidget* window = watchedWindow_;
    // A maximised or full-screen window's size is the screen's, not one the
    // user chose.
    if (window == nullptr || (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
        return;
    TarveloLib::JSONObject kept;
    kept.set("width", TarveloLib::JSONValue(static_cast<int64_t>(window->width())));
    kept.set("height", TarveloLib::JSONValue(static_cast<int64_t>(window->height())));
    // The panel's state is stored with the size because a size made with the panel shown does not
    // suit it hidden, and the other way round; restoreKeptWindowSize compares the two.
    kept.set("welcomeHidden", TarveloLib::JSONValue(welcomeHidden()));
    UserDefaults::setValue(windowSizeKey, TarveloLib::JSONValue(kept));
}

void IndexViewController::restoreKeptWindowSize() {
    QWidget* window = this->window();
    if (window == this)
        return;
    const TarveloLib::JSONObject kept = UserDefaults::dictionaryForKey(windowSizeKey);
    const TarveloLib::JSONValue* width = kept.find("width");
    const TarveloLib::JSONValue* height = kept.find("height");
    const TarveloLib::JSONValue* hidden = kept.find("welcomeHidden");
    // A missing or mistyped entry, or a size kept for the other panel state, leaves the size that
    // updateWelcomeToggle just gave.
    if (!width || !height || !hidden || !width->asInteger() || !height->asInteger() || !hidden->asBool() ||
        *hidden->asBool() != welcomeHidden())
        return;
    // No smaller than the window can be, no larger than its screen's free
    // area (a title bar and borders left for).
    QSize size(static_cast<int>(std::clamp<int64_t>(*width->asInteger(), 0, QWIDGETSIZE_MAX)),
               static_cast<int>(std::clamp<int64_t>(*height->asInteger(), 0, QWIDGETSIZE_MAX)));
    if (QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(8, 40));
    // The window's own limits apply last: with the panel shown its least size is 1105 x 652, so a
    // kept 1000 x 600 opens at 1105 x 652.
    size = size.expandedTo(window->minimumSize()).boundedTo(window->maximumSize());
    window->resize(size);
    // With the panel hidden, this becomes the index-only size that hiding the panel later returns
    // to.
    if (welcomeHidden())
        smallWindowSize_ = size;
}

void IndexViewController::configureChildControllers() {
    // Here the button only mirrors the stored setting; updateWelcomeToggle then fits the window to
    // it.
    index_->expandToggleButton()->setChecked(welcomeHidden());
    updateWelcomeToggle();
}

void IndexViewController::updateWelcomeToggle() {
    const bool hidden = welcomeHidden();
    welcomeContainer_->setHidden(hidden);
    QWidget* window = this->window();
    if (window == this)
        return;
    // Records whether the window showed the index alone before this call; indexFillsWindow_ starts
    // false, so the first call never takes the panel-shown window for the index-only size.
    const bool indexFilledWindow = indexFillsWindow_;
    indexFillsWindow_ = hidden;
    if (hidden) {
        indexContainer_->setMinimumWidth(0);
        indexContainer_->setMaximumWidth(QWIDGETSIZE_MAX);
        qobject_cast<QBoxLayout*>(layout())->setStretchFactor(indexContainer_, 1);
        window->setMinimumSize(160, 200);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // Only the width returns to the index-only size, 225 by default; the height stays as it
        // is.
        window->resize(smallWindowSize_.width(), window->height());
    } else {
        // The index width the user had while the panel was hidden (the index
        // filled the window then).
        if (indexFilledWindow)
            smallWindowSize_ = QSize(window->width(), window->height());
        // The window opens at the panel's size and may be made larger: the
        // index takes the extra width (long names show whole) and the panel
        // the extra height (its template rows show without scrolling).
        auto* box = qobject_cast<QBoxLayout*>(layout());
        box->setStretchFactor(indexContainer_, 1);
        box->setStretchFactor(welcomeContainer_, 0);
        indexContainer_->setMinimumWidth(defaultIndexWidth);
        indexContainer_->setMaximumWidth(QWIDGETSIZE_MAX);
        welcomeContainer_->setFixedWidth(welcomeWidth);
        // 880 + 225 gives the 1105-pixel least width, and the window is then resized to exactly
        // 1105 x 652, whatever its size was before.
        window->setMinimumSize(welcomeWidth + defaultIndexWidth, windowHeight);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window->resize(welcomeWidth + defaultIndexWidth, windowHeight);
    }
}

void IndexViewController::toggleWelcomeView() {
    // The setting changes first because updateWelcomeToggle reads it.
    setWelcomeHidden(!welcomeHidden());
    updateWelcomeToggle();
}

void IndexViewController::newDocument() {
    if (welcomeHidden()) {
        setWelcomeHidden(false);
        // The button is unchecked here so that it matches the setting just stored.
        index_->expandToggleButton()->setChecked(false);
        updateWelcomeToggle();
    }
    QWidget* window = this->window();
    window->show();
    window->raise();
    window->activateWindow();
    // The keyboard goes where a new project begins, so Return opens it.
    if (auto* welcome = welcomeContainer_->findChild<WelcomeViewController*>())
        welcome->focusTemplates();
}

} // namespace Tarvelo
