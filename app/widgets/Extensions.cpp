/*
 * Shows alerts built on QMessageBox and file panels built on QFileDialog, plus small widget
 * helpers. Alerts and panels first ask a responder kept in a function-local static: when one is
 * set its answer replaces the window. Panels start in a folder worked out from the request, else
 * the folder of the last absolute path chosen in this run, else home. The helpers build HTML
 * links, pick the selection colour, test keys, refill combo boxes on the main queue, stack views
 * at the top, and draw a selection frame over a collection tile.
 */
#include "widgets/Extensions.h"

#include "platform/MainQueue.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "TarveloLib/TextUtilities.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QSpacerItem>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace Tarvelo {

namespace {

// Made on first use; an empty function means no responder, and setResponder replaces it.
Alert::Responder& alertResponder() {
    static Alert::Responder responder;
    return responder;
}

Panels::Responder& panelResponder() {
    static Panels::Responder responder;
    return responder;
}

// The active modal dialog comes first, so a new box stacks above it. With no active window the
// parent is null.
QWidget* modalParent() {
    if (QWidget* active = QApplication::activeModalWidget())
        return active;
    return QApplication::activeWindow();
}

std::optional<int> scriptedAnswer(const AlertRequest& request) {
    if (alertResponder())
        return alertResponder()(request);
    return std::nullopt;
}

// The answer is read before the box is deleted; a box closed without a listed button answers -1
// through answerOf.
int runModal(const AlertRequest& request) {
    if (auto answer = scriptedAnswer(request))
        return *answer;
    QMessageBox* box = Alert::makeBox(request, modalParent());
    box->exec();
    int answer = Alert::answerOf(box);
    delete box;
    return answer;
}

AlertRequest question(const QString& message, const QString& text, QStringList buttons,
                      Consequence consequence = Consequence::harmless) {
    AlertRequest request;
    // Only a destructive question makes Cancel or No the default button in makeBox.
    request.destructive = consequence == Consequence::destructive;
    request.message = message;
    request.informativeText = text;
    request.buttons = std::move(buttons);
    return request;
}

// The folder the last panel of this run was used in ("" none yet).
std::string& lastPanelFolder() {
    static std::string folder;
    return folder;
}

bool isFolder(const std::string& path) {
    // An empty path is never a folder, and the file system is not asked.
    return !path.empty() && TarveloLib::File(path).isDirectory();
}

// A panel's start folder (see PanelRequest): the named one ("~" expanded and
// a link followed, as the File type does) when it is a folder, else the
// last one used, else the home folder.
std::string startFolder(const std::optional<std::string>& directory) {
    // Example: a named folder that no longer exists falls back to the last folder used in this
    // run, then to the home folder.
    if (directory) {
        const std::string named = TarveloLib::File(*directory).resolvedPath();
        if (isFolder(named))
            return named;
    }
    if (isFolder(lastPanelFolder()))
        return lastPanelFolder();
    return TarveloLib::detail::expandingTilde("~");
}

// Declared here so runPanel, above its definition, can call it.
std::optional<std::string> showPanel(const PanelRequest& request);

// Shows the panel (or asks the responder) and keeps the folder used.
std::optional<std::string> runPanel(PanelRequest request) {
    // The start folder is worked out before the responder sees the request, so a scripted panel
    // gets the same directory as the dialog would.
    request.directory = startFolder(request.directory);
    std::optional<std::string> chosen = panelResponder() ? panelResponder()(request) : showPanel(request);
    // Only a path that starts with a separator is kept, cut by pathDeletingLastComponent, for the
    // next panel.
    if (chosen && TarveloLib::pathStartsWithSeparator(*chosen))
        lastPanelFolder() = TarveloLib::pathDeletingLastComponent(*chosen);
    return chosen;
}

std::optional<std::string> showPanel(const PanelRequest& request) {

    // The dialog lives on the stack and is destroyed on every return.
    QFileDialog dialog(modalParent());
    switch (request.kind) {
    case PanelRequest::Kind::openDirectory:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case PanelRequest::Kind::openFile:
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        break;
    case PanelRequest::Kind::save:
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        break;
    }
    // ReadOnly also stops the dialog from creating folders, which is why it follows
    // canCreateDirectories.
    dialog.setOption(QFileDialog::ReadOnly, !request.canCreateDirectories);
    if (request.showHidden)
        dialog.setFilter(dialog.filter() | QDir::Hidden);
    if (request.directory)
        dialog.setDirectoryUrl(QUrl::fromLocalFile(QString::fromStdString(*request.directory)));
    if (!request.proposedName.empty())
        dialog.selectFile(QString::fromStdString(request.proposedName));
    if (!request.fileTypes.empty()) {
        QStringList patterns;
        for (const std::string& type : request.fileTypes)
            patterns << QStringLiteral("*.") + QString::fromStdString(type);
        // Example: types {"json", "yaml"} give the filter "Files (*.json *.yaml)".
        dialog.setNameFilter(QObject::tr("Files (%1)").arg(patterns.join(QLatin1Char(' '))));
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    const QList<QUrl> urls = dialog.selectedUrls();
    // Only the first selected entry is used, and only when it is a local file.
    if (urls.isEmpty() || !urls.first().isLocalFile())
        return std::nullopt;
    return urls.first().toLocalFile().toStdString();
}

} // namespace

// Alerts

QString Alert::shownText(const QString& text) {
    // Values of megabytes (a path read from a damaged settings file) would
    // keep the window busy laying them out for minutes.
    if (text.size() <= static_cast<qsizetype>(TarveloLib::kDisplayValueLimit))
        return text;
    // Text above the limit is converted to a std::string and back so that elidedValuesForDisplay
    // can shorten it.
    return QString::fromStdString(TarveloLib::elidedValuesForDisplay(text.toStdString()));
}

QMessageBox* Alert::makeBox(const AlertRequest& request, QWidget* parent) {
    auto* box = new QMessageBox(parent);
    // Information only when no informative text was given and no buttons are listed, as in
    // runModalWithMessage; every other alert gets the warning icon.
    box->setIcon(request.informativeText.isNull() && request.buttons.isEmpty() ? QMessageBox::Information
                                                                                : QMessageBox::Warning);
    // Messages carry outside text (file contents, tool answers): never read
    // as markup.
    box->setTextFormat(Qt::PlainText);
    box->setText(shownText(request.message));
    if (!request.informativeText.isEmpty())
        box->setInformativeText(shownText(request.informativeText));
    // Qt sizes a message box to its text alone: a short question with a
    // longer explanation comes out narrow, its lines broken every few words
    // and the window's title cut. Every alert is at least this wide.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
        grid->addItem(new QSpacerItem(kAlertMinimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    // An alert with no buttons listed gets a single OK.
    QStringList titles = request.buttons.isEmpty() ? QStringList{QObject::tr("OK")} : request.buttons;
    // Action roles keep the buttons in the order given on every platform
    // layout; Return and Escape are then set explicitly.
    QPushButton* cancel = nullptr;
    for (const QString& title : titles) {
        // The first button titled Cancel or No becomes the cancel button; later ones with those
        // titles do not.
        QPushButton* button = box->addButton(title, QMessageBox::ActionRole);
        // "No" of a Yes/No question stands where "Cancel" would.
        if ((title == QLatin1String("Cancel") || title == QLatin1String("No")) && !cancel)
            cancel = button;
    }
    QList<QAbstractButton*> buttons = box->buttons();
    // Example: buttons ["Delete", "Cancel"] on a destructive question make Return press Cancel.
    // Otherwise Return presses the first button.
    box->setDefaultButton(request.destructive && cancel ? cancel : qobject_cast<QPushButton*>(buttons.first()));
    if (cancel)
        box->setEscapeButton(cancel);
    else if (buttons.size() == 1)
        box->setEscapeButton(buttons.first());
    return box;
}

int Alert::answerOf(QMessageBox* box) {
    QAbstractButton* clicked = box->clickedButton();
    // buttons() lists them in the order they were added, so the second title answers
    // kFirstButtonAnswer + 1, and no clicked button answers -1.
    int index = box->buttons().indexOf(clicked);
    return index < 0 ? -1 : kFirstButtonAnswer + index;
}

void Alert::setResponder(Responder responder) {
    alertResponder() = std::move(responder);
}

void Alert::runModalWithMessage(const QString& message) {
    AlertRequest request;
    request.message = message;
    runModal(request);
}

bool Alert::runModalOPTIONSWithQuestion(const QString& question, const QString& text, bool ok, bool cancel,
                                        Consequence consequence) {
    QStringList buttons;
    if (ok)
        buttons << QObject::tr("OK");
    if (cancel)
        buttons << QObject::tr("Cancel");
    if (buttons.isEmpty())
        buttons << QObject::tr("OK");  // the alert's own default button
    // True only when the first listed button is the answer.
    return runModal(Tarvelo::question(question, text, buttons, consequence)) == kFirstButtonAnswer;
}

bool Alert::runModalOKWithQuestion(const QString& question, const QString& text) {
    return runModalOPTIONSWithQuestion(question, text, true, false);
}

bool Alert::runModalOKCancelWithQuestion(const QString& question, const QString& text, Consequence consequence) {
    return runModalOPTIONSWithQuestion(question, text, true, true, consequence);
}

int Alert::runModalWithQuestion(const QString& question, const QString& text, const QStringList& buttons,
                                Consequence consequence) {
    return runModal(Tarvelo::question(question, text, buttons, consequence));
}

QMessageBox* Alert::runSheetFor(QWidget* window, const QString& question, const QString& text,
                                const QStringList& buttons, std::function<void(int)> callback,
                                Consequence consequence) {
    AlertRequest request = Tarvelo::question(question, text, buttons, consequence);
    request.sheet = true;
    request.window = window;
    // A scripted answer is delivered on the next turn of the event loop, as a real sheet's would
    // be. It is dropped if the window is deleted by then, and no box is returned.
    if (auto answer = scriptedAnswer(request)) {
        QPointer<QWidget> guard(window);
        QTimer::singleShot(0, qApp, [guard, answer = *answer, callback = std::move(callback)] {
            if (guard && callback)
                callback(answer);
        });
        return nullptr;
    }
    QMessageBox* box = makeBox(request, window);
    box->setWindowModality(Qt::WindowModal);
    // finished fires on every way the box closes. The answer is read before the box is scheduled
    // for deletion.
    QObject::connect(box, &QMessageBox::finished, box, [box, callback = std::move(callback)](int) {
        int answer = answerOf(box);
        box->deleteLater();
        if (callback)
            callback(answer);
    });
    // open() returns at once; the caller gets the box and may close it before the user answers.
    box->open();
    return box;
}

// Panels

void Panels::setResponder(Responder responder) {
    panelResponder() = std::move(responder);
}

std::optional<std::string> OpenPanel::chooseOneDirectory(bool canCreate) {
    PanelRequest request;
    request.kind = PanelRequest::Kind::openDirectory;
    request.canCreateDirectories = canCreate;
    return runPanel(request);
}

std::optional<std::string> OpenPanel::chooseOneFile(bool showHidden) {
    PanelRequest request;
    request.kind = PanelRequest::Kind::openFile;
    request.showHidden = showHidden;
    return runPanel(request);
}

std::optional<TarveloLib::File> OpenPanel::chooseOneFile(const std::optional<std::string>& directory, bool showHidden,
                                                         const std::optional<std::vector<std::string>>& fileTypes) {
    PanelRequest request;
    request.kind = PanelRequest::Kind::openFile;
    request.showHidden = showHidden;
    request.directory = directory;
    if (fileTypes)
        request.fileTypes = *fileTypes;
    auto path = runPanel(request);
    if (!path)
        return std::nullopt;
    return TarveloLib::File(*path);
}

std::optional<TarveloLib::File> SavePanel::chooseSaveFile(const std::optional<std::string>& directory, bool showHidden,
                                                          const std::string& proposedName) {
    PanelRequest request;
    request.kind = PanelRequest::Kind::save;
    // Save panels always allow new folders, unlike open panels, where the caller decides.
    request.canCreateDirectories = true;
    request.showHidden = showHidden;
    request.directory = directory;
    request.proposedName = proposedName;
    auto path = runPanel(request);
    if (!path)
        return std::nullopt;
    return TarveloLib::File(*path);
}

// Links, colours, positions

QList<QKeySequence> withShortcut(QKeySequence::StandardKey key, const QKeySequence& first) {
    // The given sequence stays first, and the platform's standard bindings follow without
    // duplicates.
    QList<QKeySequence> shortcuts{first};
    for (const QKeySequence& sequence : QKeySequence::keyBindings(key))
        if (!shortcuts.contains(sequence))
            shortcuts << sequence;
    return shortcuts;
}

QString linkText(const QString& address, const QString& text) {
    QUrl url(address, QUrl::StrictMode);
    // Example: "docs" has no scheme, so only the escaped text is shown, without a link.
    if (address.isEmpty() || !url.isValid() || url.scheme().isEmpty())
        return text.toHtmlEscaped();
    return QStringLiteral("<a href=\"%1\">%2</a>")
        .arg(QString::fromUtf8(url.toEncoded()).toHtmlEscaped(), text.toHtmlEscaped());
}

void setURL(QLabel* label, const QString& address, const QString& text) {
    label->setTextFormat(Qt::RichText);
    label->setText(linkText(address, text));
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Clicks on the link open it outside the application; no linkActivated handler is needed.
    label->setOpenExternalLinks(true);
}

QColor selectionColor() {
    QColor colour = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    // A style without a valid highlight colour falls back to light grey.
    return colour.isValid() ? colour : QColor(Qt::lightGray);
}

bool isPlainKey(const QKeyEvent* event) {
    // The keypad modifier is ignored, so keypad arrows and Enter count as plain; Shift or Ctrl
    // with them do not.
    return (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

QPointF menuPositionForFrame(const QWidget* view, const QRectF& frame) {
    // The frame's bottom-left corner on the screen, one pixel to the right.
    return view->mapToGlobal(QPointF(frame.left(), frame.top() + frame.height())) + QPointF(1.0, 0.0);
}

void updateComboBox(QComboBox* box, std::vector<std::string> titles, std::optional<std::string> defaultTitle) {
    QPointer<QComboBox> guard(box);
    // The refill is posted to the main queue; the guard skips it if the box is deleted first.
    MainQueue::post([guard, titles = std::move(titles), defaultTitle = std::move(defaultTitle)] {
        if (!guard)
            return;
        guard->clear();
        for (const std::string& title : titles)
            guard->addItem(QString::fromStdString(title));
        if (defaultTitle)
            guard->setCurrentIndex(guard->findText(QString::fromStdString(*defaultTitle),
                                                   Qt::MatchExactly | Qt::MatchCaseSensitive));
    });
}

// Views

FlippedView::FlippedView(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The stretch keeps added views packed at the top.
    layout->addStretch(1);
}

void FlippedView::addView(QWidget* view) {
    auto* stack = static_cast<QVBoxLayout*>(layout());
    // Inserting before the stretch keeps it last.
    stack->insertWidget(stack->count() - 1, view);
}

BaseBoxCollectionViewItem::BaseBoxCollectionViewItem(QWidget* parent)
    : QWidget(parent), selectedBox_(new QFrame(this)), view_(this) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    selectedBox_->setObjectName(QStringLiteral("selectedBox"));
    // The frame lies over the view but lets clicks through to it.
    selectedBox_->setAttribute(Qt::WA_TransparentForMouseEvents);
    selectedBox_->hide();
}

void BaseBoxCollectionViewItem::setView(QWidget* view) {
    // A previous view other than the item itself is deleted later, not at once, in case it is
    // still handling an event.
    if (view_ != this && view_ != view)
        view_->deleteLater();
    view_ = view;
    layout()->addWidget(view);
    // The frame is raised again so it stays above the view just added.
    selectedBox_->raise();
}

void BaseBoxCollectionViewItem::setSelected(bool selected) {
    bool changed = selected != selected_;
    selected_ = selected;
    // Rebuilt on every call, so the frame follows the current palette's selection colour even when
    // the state does not change.
    selectedBox_->setStyleSheet(QStringLiteral("QFrame#selectedBox { border: 2px solid %1; border-radius: 6px; }")
                                    .arg(selectionColor().name()));
    selectedBox_->setGeometry(rect());
    selectedBox_->setVisible(selected);
    selectedBox_->raise();
    // selectionChanged is emitted only when the state actually changes.
    if (changed)
        emit selectionChanged(selected);
}

void BaseBoxCollectionViewItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The frame always covers the whole item.
    selectedBox_->setGeometry(rect());
}

} // namespace Tarvelo
