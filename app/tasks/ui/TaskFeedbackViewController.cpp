#include "tasks/ui/TaskFeedbackViewController.h"

#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/Workspace.h"
#include "tasks/BackgroundTask.h"
#include "widgets/DesktopOpen.h"
#include "widgets/Extensions.h"

#include "TarveloLib/File.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <set>

namespace Tarvelo {

namespace {

// Hands task events to the history while its window lives; the task
// machinery keeps its parties for good, the window does not. The hooks of
// the reporting thread go to the history's logger, which never holds the
// history itself.
class HistoryListener : public BackgroundTaskDelegate {
public:
    explicit HistoryListener(const std::shared_ptr<TaskFeedbackDataSource>& source)
        : source_(source), logger_(source->reportingThreadLogger()) {}
    void taskStarted(const std::string& name) override {
        if (auto source = source_.lock())
            source->taskStarted(name);
    }
    void taskFinished(const std::string& name, const TaskResult& result) override {
        if (auto source = source_.lock())
            source->taskFinished(name, result);
    }
    void taskOutput(const std::string& name, const std::string& output) override {
        if (auto source = source_.lock())
            source->taskOutput(name, output);
    }
    void taskOutputReported(const std::string& name, const std::string& output) override {
        logger_->taskOutputReported(name, output);
    }
    void taskEndReported(const std::string& name, const TaskResult& result) override {
        logger_->taskEndReported(name, result);
    }

private:
    std::weak_ptr<TaskFeedbackDataSource> source_;
    std::shared_ptr<BackgroundTaskDelegate> logger_;
};

} // namespace

TaskFeedbackViewController::TaskFeedbackViewController(QWidget* parent, CoreDataStack* stack)
    : QWidget(parent),
      dataSource_(stack ? std::make_shared<TaskFeedbackDataSource>(*stack) : std::make_shared<TaskFeedbackDataSource>()) {
    outlineView_ = new TasksOutlineView(this);
    outlineView_->setObjectName(QStringLiteral("tasksOutline"));
    // A history the store cannot save is said on this window (brought
    // forward), once the current event is over; the runs stay and go with
    // a later save.
    dataSource_->setSaveFailureHandler([this](const std::string& sentence) {
        QTimer::singleShot(0, this, [this, sentence] {
            QWidget* shown = window();
            shown->show();
            shown->raise();
            Alert::runSheetFor(shown, QString::fromStdString(sentence),
                               tr("The task history is kept here and goes with the next save."),
                               {QStringLiteral("OK")}, nullptr);
        });
    });

    auto* clearButton = new QPushButton(tr("Clear Finished"), this);
    auto* copyLinesButton = new QPushButton(tr("Copy Lines"), this);
    auto* copyLogButton = new QPushButton(tr("Copy Log"), this);
    auto* openLogButton = new QPushButton(tr("Open Log"), this);
    clearButton->setObjectName(QStringLiteral("clearFinishedTasks"));
    copyLinesButton->setObjectName(QStringLiteral("copySelectedLines"));
    copyLogButton->setObjectName(QStringLiteral("copySelectedTask"));
    openLogButton->setObjectName(QStringLiteral("openTaskLog"));
    for (QPushButton* button : {clearButton, copyLinesButton, copyLogButton, openLogButton})
        button->setAutoDefault(false);
    connect(clearButton, &QPushButton::clicked, this, &TaskFeedbackViewController::clearFinishedTasks);

    // What acts on the selection waits for one (a beep says nothing here).
    // Each such command is one action, offered by the window's menu and by
    // its button, which takes the action's state.
    auto selectionCommand = [this](const QString& title, QPushButton* button, void (TaskFeedbackViewController::*slot)()) {
        auto* action = new QAction(title, this);
        connect(action, &QAction::triggered, this, slot);
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, [action, button] {
            button->setEnabled(action->isEnabled());
            button->setToolTip(action->isEnabled() ? QString() : action->toolTip());
        });
        return action;
    };
    copyLinesAction_ = selectionCommand(tr("Copy Lines"), copyLinesButton, &TaskFeedbackViewController::copySelectedLines);
    copyLogAction_ = selectionCommand(tr("Copy Task Log"), copyLogButton, &TaskFeedbackViewController::copySelectedTask);
    openLogAction_ = selectionCommand(tr("Open Log"), openLogButton, &TaskFeedbackViewController::openTaskLog);
    updateSelectionButtons();

    auto* copyAction = new QAction(tr("Copy"), this);
    copyAction->setShortcut(QKeySequence::Copy);
    copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copyAction, &QAction::triggered, this, &TaskFeedbackViewController::copy);
    auto* selectAllAction = new QAction(tr("Select All"), this);
    selectAllAction->setShortcut(QKeySequence::SelectAll);
    selectAllAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(selectAllAction, &QAction::triggered, this, &TaskFeedbackViewController::selectAll);
    addAction(copyAction);
    addAction(selectAllAction);

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(clearButton);
    buttons->addStretch(1);
    buttons->addWidget(copyLinesButton);
    buttons->addWidget(copyLogButton);
    buttons->addWidget(openLogButton);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(outlineView_, 1);
    layout->addLayout(buttons);
}

TaskFeedbackViewController::~TaskFeedbackViewController() {
    // The outline goes first, so nothing asks the data source any more.
    dataSource_->setOutlineView(nullptr);
    if (outlineView_)
        outlineView_->setModel(nullptr);
    delete model_;
    model_ = nullptr;
}

void TaskFeedbackViewController::viewDidLoad() {
    if (loaded_)
        return;
    loaded_ = true;
    if (outlineView_) {
        model_ = new TaskOutlineModel(*dataSource_);
        model_->setOutline(outlineView_);
        dataSource_->setOutlineView(model_->outline());
        outlineView_->setModel(model_);
        outlineView_->setMenuDelegate(model_);
        QHeaderView* header = outlineView_->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Interactive);
        header->setSectionResizeMode(1, QHeaderView::Stretch);
        header->setSectionResizeMode(2, QHeaderView::Interactive);
        outlineView_->setColumnWidth(0, 90);
        outlineView_->setColumnWidth(2, 150);
        connect(outlineView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &TaskFeedbackViewController::updateSelectionButtons);
        connect(model_, &QAbstractItemModel::modelReset, this, &TaskFeedbackViewController::updateSelectionButtons);
        connect(model_, &QAbstractItemModel::rowsRemoved, this, &TaskFeedbackViewController::updateSelectionButtons);
    }
    listener_ = std::make_shared<HistoryListener>(dataSource_);
    BackgroundTask::addDelegate(listener_);
    dataSource_->endTasksLeftAtQuit();
}

void TaskFeedbackViewController::clearActiveTasks() { dataSource_->clearActiveTasks(); }

void TaskFeedbackViewController::clearFinishedTasks() { dataSource_->clearFinishedTasks(); }

void TaskFeedbackViewController::selectAll() {
    if (outlineView_)
        outlineView_->selectAll();
}

void TaskFeedbackViewController::copy() { copySelectedLines(); }

void TaskFeedbackViewController::updateSelectionButtons() {
    const QItemSelectionModel* selection = outlineView_ ? outlineView_->selectionModel() : nullptr;
    const bool any = selection != nullptr && selection->hasSelection();
    for (QAction* action : {copyLinesAction_, copyLogAction_, openLogAction_}) {
        action->setEnabled(any);
        action->setToolTip(any ? QString() : tr("Select a task or some of its lines in the list first."));
    }
}

namespace {

// The selected rows of the outline, each once, top row first. A line of a
// collapsed run counts too: it is still selected.
std::vector<QModelIndex> selectedOutlineRows(const QTreeView& outline) {
    std::vector<QModelIndex> rows;
    const QItemSelectionModel* selection = outline.selectionModel();
    if (selection == nullptr)
        return rows;
    auto keyOf = [](const QModelIndex& index) {
        const QModelIndex parent = index.parent();
        return parent.isValid() ? std::make_pair(parent.row(), index.row() + 1) : std::make_pair(index.row(), 0);
    };
    std::set<std::pair<int, int>> seen;
    for (const QModelIndex& index : selection->selectedIndexes())
        if (seen.insert(keyOf(index)).second)
            rows.push_back(index.sibling(index.row(), 0));
    std::sort(rows.begin(), rows.end(), [&](const QModelIndex& a, const QModelIndex& b) { return keyOf(a) < keyOf(b); });
    return rows;
}

} // namespace

void TaskFeedbackViewController::copySelectedLines() {
    if (!outlineView_ || !model_)
        return;
    const std::vector<QModelIndex> rows = selectedOutlineRows(*outlineView_);
    if (rows.empty()) {
        QApplication::beep();
        return;
    }
    // From the bottom row up: a line gives its text, a run its name, each
    // followed by LF, so lines come out in the order they were produced and
    // a run's name after its own lines. (Copy Log copies a whole log.)
    std::string text;
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        ManagedObject* item = model_->itemFor(*row);
        if (auto* line = objectAs<TaskItem>(item)) {
            text += line->data().value_or("");
            text += '\n';
        } else if (auto* group = objectAs<TaskGroup>(item)) {
            text += group->name().value_or("");
            text += '\n';
        }
    }
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

std::vector<TaskGroup*> TaskFeedbackViewController::selectedTaskGroups() const {
    std::vector<TaskGroup*> groups;
    if (!outlineView_ || !model_)
        return groups;
    for (const QModelIndex& row : selectedOutlineRows(*outlineView_)) {
        const QModelIndex parent = row.parent();
        auto* group = objectAs<TaskGroup>(model_->itemFor(parent.isValid() ? parent : row));
        if (group != nullptr && std::find(groups.begin(), groups.end(), group) == groups.end())
            groups.push_back(group);
    }
    return groups;
}

void TaskFeedbackViewController::copySelectedTask() {
    const std::vector<TaskGroup*> groups = selectedTaskGroups();
    if (groups.empty() || !groups.front()->logName()) {
        QApplication::beep();
        return;
    }
    // A log can be large: it is read off the GUI thread, and the clipboard
    // takes it when it is in (unless the window went meanwhile).
    ++logCopiesUnderWay_;
    QPointer<TaskFeedbackViewController> self(this);
    GlobalQueue::async([self, path = *groups.front()->logName()] {
        std::optional<std::string> text;
        try {
            TarveloLib::File log(path);
            log.open(TarveloLib::File::OpenMode::read);
            text = log.readAllText();
        } catch (...) {
            text.reset();
        }
        MainQueue::post([self, text = std::move(text)] {
            if (!self)
                return;
            --self->logCopiesUnderWay_;
            if (!text) {
                QApplication::beep();
                return;
            }
            QClipboard* clipboard = QApplication::clipboard();
            clipboard->clear();
            clipboard->setText(QString::fromStdString(*text));
        });
    });
}

void TaskFeedbackViewController::openTaskLog() {
    const std::vector<TaskGroup*> groups = selectedTaskGroups();
    if (groups.empty()) {
        QApplication::beep();
        return;
    }
    // Each log opens in the desktop's program for it; a failure (the opener
    // missing, named with the package and the setting) is told once, not
    // once per log.
    auto told = std::make_shared<std::atomic<bool>>(false);
    const Workspace::Completion alert = DesktopOpen::alertOnFailure(tr("The log could not be opened"));
    for (TaskGroup* group : groups) {
        if (!group->logName())
            continue;
        Workspace::open(*group->logName(), [told, alert](std::exception_ptr error) {
            if (error && !told->exchange(true))
                alert(error);
        });
    }
}

} // namespace Tarvelo
