/*
 * Turns the data source's runs and their lines into a two-level Qt item model and turns the data
 * source's change notices into batched row insertions and removals. The data source talks only to
 * the nested Bridge, which forwards reloads to syncGroups and item reloads to groupChanged.
 * groupChanged queues the run and either publishes at once or arms a single-shot timer;
 * publishPendingRows then turns each queued run's new line count into insertions and removals
 * bounded by its window. A run's index carries a null internal pointer and a line's index carries
 * its run's pointer, which is how parent, rowCount and itemFor tell the two levels apart.
 */
#include "tasks/ui/TaskOutlineModel.h"

#include "tasks/TaskGroupHistory.h"

#include "TarveloLib/DisplayText.h"

#include <QDateTime>

#include <algorithm>

namespace Tarvelo {

// What the data source sees of the outline.
class TaskOutlineModel::Bridge : public TaskOutline {
public:
    // The bridge is held in a shared pointer and handed out by outline(), so it can outlive the
    // model; the destructor calls forget() and every override checks model_ before use.
    explicit Bridge(TaskOutlineModel* model) : model_(model) {}
    void forget() { model_ = nullptr; }

    void reloadData() override {
        if (model_)
            model_->syncGroups();
    }
    void expandItem(ManagedObject* item) override {
        // Only a run can be expanded; the call does nothing when the model is gone, the item is
        // not a run or no outline is set.
        auto* group = objectAs<TaskGroup>(item);
        if (model_ && group && model_->outline_)
            model_->outline_->expand(model_->indexOfGroup(group));
    }
    // The second argument is ignored; a changed run is only queued, so many reloads in a short
    // time become one batch.
    void reloadItem(ManagedObject* item, bool) override {
        if (auto* group = objectAs<TaskGroup>(item); model_ && group)
            model_->groupChanged(group);
    }
    // Answers the run's top-level row, or nothing when the run is not shown or there is no
    // outline, so the data source can tell whether a spinner has a cell.
    std::optional<int> progressCellRow(ManagedObject* item) override {
        auto* group = objectAs<TaskGroup>(item);
        if (!model_ || !group || !model_->outline_)
            return std::nullopt;
        const int row = model_->rowOfGroup(group);
        if (row < 0)
            return std::nullopt;
        return row;
    }
    // Each spinner is tied to the outline set at creation; after forget it gets a null outline and
    // notifies no view.
    std::shared_ptr<TaskProgressIndicator> makeProgressIndicator() override {
        return std::make_shared<OutlineSpinner>(model_ ? model_->outline_.data() : nullptr);
    }
    // The static_cast requires every indicator passed here to come from makeProgressIndicator.
    void adjustProgressIndicator(TaskProgressIndicator& indicator, int column, int row) override {
        if (model_)
            ProgressTextFieldCell::adjustWithProgressIndicator(static_cast<OutlineSpinner&>(indicator),
                                                               model_->outline_.data(), column, row);
    }

private:
    TaskOutlineModel* model_;
};

TaskOutlineModel::TaskOutlineModel(TaskFeedbackDataSource& source, QObject* parent)
    : QAbstractItemModel(parent), source_(source), bridge_(std::make_shared<Bridge>(this)) {
    // A snapshot of the source's runs; later changes reach shown_ only through syncGroups.
    shown_ = source_.tasks();
    // Creates every shown run's line entry now, so rowCount and index find one for each run.
    for (TaskGroup* group : shown_)
        linesOf(group);
    publishTimer_.setSingleShot(true);
    connect(&publishTimer_, &QTimer::timeout, this, &TaskOutlineModel::publishPendingRows);
    // The interval counts from construction, so a change within 100 ms of it waits for the rest.
    sincePublish_.start();
}

TaskOutlineModel::~TaskOutlineModel() { bridge_->forget(); }

std::shared_ptr<TaskOutline> TaskOutlineModel::outline() const { return bridge_; }

void TaskOutlineModel::setOutline(TasksOutlineView* outline) { outline_ = outline; }

// try_emplace leaves an existing entry alone, so asking again never resets its counts. A new entry
// counts every line the run has now as published and shows the newest up to linesPerFetch: 12000
// lines give published 12000, shown 5000, window 5000.
TaskOutlineModel::Lines& TaskOutlineModel::linesOf(const TaskGroup* group) {
    auto [found, added] = shownLines_.try_emplace(group);
    if (added) {
        found->second.published = group->itemCount();
        found->second.shown = static_cast<int>(std::min<std::size_t>(found->second.published, linesPerFetch));
    }
    return found->second;
}

int TaskOutlineModel::rowOfGroup(const TaskGroup* group) const {
    for (size_t row = 0; row < shown_.size(); ++row) {
        if (shown_[row] == group)
            return static_cast<int>(row);
    }
    return -1;
}

QModelIndex TaskOutlineModel::indexOfGroup(TaskGroup* group) const {
    const int row = rowOfGroup(group);
    // A null internal pointer marks a run's index.
    return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

QModelIndex TaskOutlineModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= 3)
        return {};
    if (!parent.isValid()) {
        if (row >= static_cast<int>(shown_.size()))
            return {};
        return createIndex(row, column, nullptr);
    }
    // A line has no children, and the parent must be a shown run.
    if (parent.internalPointer() != nullptr || parent.row() >= static_cast<int>(shown_.size()))
        return {};
    TaskGroup* group = shown_[parent.row()];
    auto found = shownLines_.find(group);
    if (found == shownLines_.end() || row >= found->second.shown)
        return {};
    // The line's index carries its run, which parent() uses to find the run's row.
    return createIndex(row, column, group);
}

QModelIndex TaskOutlineModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalPointer() == nullptr)
        return {};
    // The row is looked up each time because rows move when runs are added or removed.
    const int row = rowOfGroup(static_cast<TaskGroup*>(child.internalPointer()));
    return row < 0 ? QModelIndex() : createIndex(row, 0, nullptr);
}

int TaskOutlineModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return static_cast<int>(shown_.size());
    if (parent.internalPointer() != nullptr || parent.column() != 0 ||
        parent.row() >= static_cast<int>(shown_.size()))
        return 0;
    auto found = shownLines_.find(shown_[parent.row()]);
    return found == shownLines_.end() ? 0 : found->second.shown;
}

int TaskOutlineModel::columnCount(const QModelIndex&) const { return 3; }

bool TaskOutlineModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return !shown_.empty();
    // Every run can be opened, also one without lines.
    return parent.internalPointer() == nullptr && parent.column() == 0;
}

ManagedObject* TaskOutlineModel::itemFor(const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    if (index.internalPointer() == nullptr)
        return index.row() < static_cast<int>(shown_.size()) ? shown_[index.row()] : nullptr;
    auto* group = static_cast<TaskGroup*>(index.internalPointer());
    auto found = shownLines_.find(group);
    if (found == shownLines_.end() || index.row() >= found->second.shown)
        return nullptr;
    // Row r of n published lines is the (n-1-r)-th oldest.
    const auto& lines = group->itemsOldestFirst();
    // With 10 published lines row 0 is position 9, the newest, and row 9 is position 0. Using
    // published rather than the store's count keeps rows already shown in place while new lines
    // wait for the next batch.
    const size_t position = found->second.published - 1 - static_cast<size_t>(index.row());
    return position < lines.size() ? lines[position] : nullptr;
}

QString TaskOutlineModel::timeText(const Date& time) {
    // Shown in local time to the second; milliseconds are dropped by the format.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QVariant TaskOutlineModel::data(const QModelIndex& index, int role) const {
    // Every other role, such as tooltips or decorations, gets an invalid value.
    if (role != Qt::DisplayRole && role != ProgressTextFieldCell::spinnerRole)
        return {};
    ManagedObject* item = itemFor(index);
    if (item == nullptr)
        return {};
    // The data source places or removes the spinner when column 0 of a run
    // is asked for.
    const OutlineValue value = source_.objectValue(index.column(), item);
    if (role == ProgressTextFieldCell::spinnerRole) {
        auto* group = objectAs<TaskGroup>(item);
        if (index.column() != 0 || group == nullptr)
            return {};
        // The progress map is keyed by the run's object URI; a spinner is reported only while it
        // animates, so a stopped one leaves the cell to plain text.
        auto found = source_.progressMap().find(group->objectID().uriRepresentation());
        if (found == source_.progressMap().end() || !found->second || !found->second->isAnimating())
            return {};
        return QVariant::fromValue(reinterpret_cast<quintptr>(found->second.get()));
    }
    if (const auto* text = std::get_if<std::string>(&value)) {
        // A line of megabytes would keep the view busy laying it out; the
        // log file keeps the whole text.
        if (text->size() > TarveloLib::kDisplayValueLimit)
            return QString::fromStdString(TarveloLib::elidedValuesForDisplay(*text));
        return QString::fromStdString(*text);
    }
    if (const auto* time = std::get_if<Date>(&value))
        return timeText(*time);
    // Any other kind of value shows as an empty cell.
    return {};
}

QVariant TaskOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return tr("Status");
    case 1:
        return tr("Task");
    case 2:
        return tr("Time");
    default:
        return {};
    }
}

Qt::ItemFlags TaskOutlineModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Lines say they never have children, so the view draws no expander for them.
    if (index.internalPointer() != nullptr)
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

bool TaskOutlineModel::hasMoreLines(const QModelIndex& parent) const {
    if (!parent.isValid() || parent.internalPointer() != nullptr || parent.row() >= static_cast<int>(shown_.size()))
        return false;
    auto found = shownLines_.find(shown_[parent.row()]);
    return found != shownLines_.end() && static_cast<std::size_t>(found->second.shown) < found->second.published;
}

void TaskOutlineModel::showMoreLines(const QModelIndex& parent) {
    if (!hasMoreLines(parent))
        return;
    Lines& lines = linesOf(shown_[parent.row()]);
    // With 12000 published and 5000 shown, more is 5000: rows 5000 to 9999, the next older lines,
    // are appended at the end and the window grows to 10000.
    const int more = static_cast<int>(
        std::min<std::size_t>(linesPerFetch, lines.published - static_cast<std::size_t>(lines.shown)));
    beginInsertRows(parent.sibling(parent.row(), 0), lines.shown, lines.shown + more - 1);
    lines.shown += more;
    // Later batches keep this larger window instead of trimming back to the first fetch.
    lines.window = std::max(lines.window, lines.shown);
    endInsertRows();
}

QMenu* TaskOutlineModel::menuForItem(QTreeView*, const QModelIndex& item) {
    (void)TaskFeedbackDataSource::hasMenuForItem(itemFor(item));
    return nullptr;
}

// The runs at the top level changed: new runs in front, purged runs gone, or
// anything else (then everything is shown afresh).
void TaskOutlineModel::syncGroups() {
    const std::vector<TaskGroup*> now = source_.tasks();
    // Counts runs only when the list grew; a shorter list gives 0 and fails the test below.
    const size_t added = now.size() >= shown_.size() ? now.size() - shown_.size() : 0;
    // The old rows form the tail of the new list only when runs came in front alone: shown [B,A],
    // now [C,B,A] gives added 1 and row 0 inserted.
    if (now.size() >= shown_.size() && std::equal(shown_.begin(), shown_.end(), now.begin() + added)) {
        // An unchanged list sends no signal.
        if (added == 0)
            return;
        beginInsertRows(QModelIndex(), 0, static_cast<int>(added) - 1);
        shown_ = now;
        for (size_t i = 0; i < added; ++i)
            linesOf(now[i]);
        endInsertRows();
        return;
    }
    // Removal only: `now` keeps the order of the rows that stay.
    std::vector<bool> keep(shown_.size(), false);
    size_t next = 0;
    for (size_t row = 0; row < shown_.size() && next < now.size(); ++row) {
        if (shown_[row] == now[next]) {
            keep[row] = true;
            ++next;
        }
    }
    if (next == now.size()) {
        // Removes blocks of unkept rows from the bottom up so rows still to be removed keep their
        // numbers; the example above removes row 3, then row 1.
        for (int row = static_cast<int>(shown_.size()) - 1; row >= 0;) {
            if (keep[row]) {
                --row;
                continue;
            }
            int first = row;
            while (first > 0 && !keep[first - 1])
                --first;
            beginRemoveRows(QModelIndex(), first, row);
            for (int r = first; r <= row; ++r) {
                shownLines_.erase(shown_[r]);
                dirtySet_.erase(shown_[r]);
            }
            shown_.erase(shown_.begin() + first, shown_.begin() + row + 1);
            endRemoveRows();
            row = first - 1;
        }
        // Drops queued runs whose rows were removed, since their dirtySet_ entries went above.
        dirty_.erase(std::remove_if(dirty_.begin(), dirty_.end(),
                                    [this](TaskGroup* g) { return dirtySet_.count(g) == 0; }),
                     dirty_.end());
        return;
    }
    // Any other change resets the model; every run's counts are taken afresh and the queue is
    // emptied, since the reset shows all current lines.
    beginResetModel();
    shown_ = now;
    shownLines_.clear();
    for (TaskGroup* group : shown_)
        linesOf(group);
    dirty_.clear();
    dirtySet_.clear();
    endResetModel();
}

void TaskOutlineModel::groupChanged(TaskGroup* group) {
    // Runs that are not shown are ignored.
    if (rowOfGroup(group) < 0)
        return;
    // dirtySet_ keeps dirty_ free of duplicates while dirty_ keeps the order runs were queued in.
    if (dirtySet_.insert(group).second)
        dirty_.push_back(group);
    // A timer already armed will publish this run too.
    if (publishTimer_.isActive())
        return;
    // With an interval of 100 ms, 30 ms since the last publish arms the timer for 70 ms; 150 ms
    // publishes at once.
    const qint64 wait = interval_ - sincePublish_.elapsed();
    if (wait <= 0)
        publishPendingRows();
    else
        publishTimer_.start(static_cast<int>(wait));
}

void TaskOutlineModel::publishPendingRows() {
    publishTimer_.stop();
    std::vector<TaskGroup*> groups;
    // The queue is emptied before any signal, so changes reported while the view handles this
    // batch go into the next one.
    groups.swap(dirty_);
    dirtySet_.clear();
    bool inserted = false;
    for (TaskGroup* group : groups) {
        const int row = rowOfGroup(group);
        if (row < 0)
            continue;
        const QModelIndex parent = createIndex(row, 0, nullptr);
        const std::size_t count = group->itemCount();
        Lines& lines = linesOf(group);
        if (count > lines.published) {
            const std::size_t added = count - lines.published;
            // Window 5000, shown 5000 and 7000 new lines: all 5000 rows go and the newest 5000 are
            // inserted.
            if (added >= static_cast<std::size_t>(lines.window)) {
                // More new lines than the window holds: show the newest afresh.
                if (lines.shown > 0) {
                    beginRemoveRows(parent, 0, lines.shown - 1);
                    lines.shown = 0;
                    endRemoveRows();
                }
                beginInsertRows(parent, 0, lines.window - 1);
                lines.published = count;
                lines.shown = lines.window;
                endInsertRows();
            } else {
                // New lines come in front; the oldest rows leave the window.
                beginInsertRows(parent, 0, static_cast<int>(added) - 1);
                lines.published = count;
                lines.shown += static_cast<int>(added);
                endInsertRows();
                if (lines.shown > lines.window) {
                    beginRemoveRows(parent, lines.window, lines.shown - 1);
                    lines.shown = lines.window;
                    endRemoveRows();
                }
            }
            inserted = true;
        } else if (count < lines.published) {
            // A run with fewer lines than published resets the model and takes every run's counts
            // afresh.
            beginResetModel();
            shownLines_.clear();
            for (TaskGroup* g : shown_)
                linesOf(g);
            endResetModel();
            inserted = true;
        }
        // All three columns of the run's row are refreshed, also when only its status or time
        // changed.
        emit dataChanged(parent, createIndex(row, 2, nullptr));
    }
    // Layout is timed only when rows changed and the outline is visible; otherwise interval_ keeps
    // its value.
    if (inserted && outline_ && outline_->isVisible()) {
        // The next batch waits at least four times as long as laying out
        // took, so the outline never spends most of the main thread's time
        // on layouts.
        const qint64 cost = outline_->layoutNow();
        // A 40 ms layout gives 160 ms; a 10 ms layout gives the 100 ms floor.
        interval_ = std::max<qint64>(100, 4 * cost);
    }
    // The next interval counts from the end of this batch, layout included.
    sincePublish_.restart();
}

} // namespace Tarvelo
