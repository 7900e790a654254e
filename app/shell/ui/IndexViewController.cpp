#include "shell/ui/IndexViewController.h"

#include "platform/UserDefaults.h"
#include "shell/ui/IndexListViewController.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QShowEvent>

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
    if (welcome) {
        welcome->setParent(welcomeContainer_);
        welcomeLayout->addWidget(welcome, 1);
    }
    layout->addWidget(indexContainer_, 0);
    layout->addWidget(welcomeContainer_, 1);
    connect(index, &IndexListViewController::toggleWelcomeRequested, this, [this] { toggleWelcomeView(); });
}

bool IndexViewController::welcomeHidden() const {
    TarveloLib::JSONObject stored = settings();
    const TarveloLib::JSONValue* value = stored.find("welcomeHidden");
    return value && value->asBool() && *value->asBool();
}

void IndexViewController::setWelcomeHidden(bool hidden) {
    TarveloLib::JSONObject stored = settings();
    stored.set("welcomeHidden", TarveloLib::JSONValue(hidden));
    setSettings(stored);
}

void IndexViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!configured_) {
        configured_ = true;
        configureChildControllers();
    }
}

void IndexViewController::configureChildControllers() {
    index_->expandToggleButton()->setChecked(welcomeHidden());
    updateWelcomeToggle();
}

void IndexViewController::updateWelcomeToggle() {
    const bool hidden = welcomeHidden();
    welcomeContainer_->setHidden(hidden);
    QWidget* window = this->window();
    if (window == this)
        return;
    const bool indexFilledWindow = indexFillsWindow_;
    indexFillsWindow_ = hidden;
    if (hidden) {
        indexContainer_->setMinimumWidth(0);
        indexContainer_->setMaximumWidth(QWIDGETSIZE_MAX);
        qobject_cast<QBoxLayout*>(layout())->setStretchFactor(indexContainer_, 1);
        window->setMinimumSize(160, 200);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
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
        window->setMinimumSize(welcomeWidth + defaultIndexWidth, windowHeight);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window->resize(welcomeWidth + defaultIndexWidth, windowHeight);
    }
}

void IndexViewController::toggleWelcomeView() {
    setWelcomeHidden(!welcomeHidden());
    updateWelcomeToggle();
}

void IndexViewController::newDocument() {
    if (welcomeHidden()) {
        setWelcomeHidden(false);
        index_->expandToggleButton()->setChecked(false);
        updateWelcomeToggle();
    }
    QWidget* window = this->window();
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace Tarvelo
