// The model of the tasks outline over a TaskFeedbackDataSource.
//
// Runs are the top-level rows, newest first; a run's lines are its children,
// newest first. The run's lines stay in the order they were added (oldest
// first) in the store; row r of a run is its (n-1-r)-th oldest line of the n
// lines published so far, so new lines only ever add rows in front and
// nothing is moved.
//
// Long runs: new lines reach the view in batches, at most once per interval
// (at least 100 ms, longer when laying the outline out takes long). A run
// shows its newest lines first, up to a window of rows that grows by
// linesPerFetch whenever the user scrolls to the last row shown,
// so a build that prints a million lines never makes the view lay out a
// million rows while it streams; every line stays reachable.
//
// Main thread only.
#pragma once

#include "tasks/TaskFeedbackDataSource.h"
#include "tasks/ui/TasksOutlineView.h"

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Tarvelo {

class TaskOutlineModel : public QAbstractItemModel, public MenuOutlineViewDelegate {
    Q_OBJECT
public:
    TaskOutlineModel(TaskFeedbackDataSource& source, QObject* parent = nullptr);
    ~TaskOutlineModel() override;

    // The outline that shows the model (spinners, expansion, layout).
    void setOutline(TasksOutlineView* outline);
    // What the data source talks to.
    std::shared_ptr<TaskOutline> outline() const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Whether a run has lines beyond its window, and showing the next ones.
    // (Not Qt's fetchMore: the tree view asks for that on every layout, which
    // would undo the window while a run streams.)
    Q_INVOKABLE bool hasMoreLines(const QModelIndex& parent) const;
    Q_INVOKABLE void showMoreLines(const QModelIndex& parent);

    // How many more lines of a run one fetch shows.
    static constexpr int linesPerFetch = 5000;

    // The run or line of a row (null for an invalid index).
    ManagedObject* itemFor(const QModelIndex& index) const;
    // The row of a run (column 0), or an invalid index.
    QModelIndex indexOfGroup(TaskGroup* group) const;

    // The history offers no context menu.
    QMenu* menuForItem(QTreeView* outline, const QModelIndex& item) override;

    // Shows the lines that arrived since the last batch now.
    void publishPendingRows();
    // Whether lines wait to be shown.
    bool hasPendingRows() const { return !dirty_.empty(); }

    // The text a time is shown with.
    static QString timeText(const Date& time);

private:
    class Bridge;
    friend class Bridge;

    void syncGroups();
    void groupChanged(TaskGroup* group);
    int rowOfGroup(const TaskGroup* group) const;

    TaskFeedbackDataSource& source_;
    std::shared_ptr<Bridge> bridge_;
    QPointer<TasksOutlineView> outline_;
    std::vector<TaskGroup*> shown_;                        // top-level rows, newest first
    struct Lines {
        std::size_t published = 0;  // lines of the run the view has been told of
        int shown = 0;              // rows shown: the newest `shown` of them
        int window = linesPerFetch; // the most rows shown
    };
    Lines& linesOf(const TaskGroup* group);
    std::unordered_map<const TaskGroup*, Lines> shownLines_;
    std::vector<TaskGroup*> dirty_;
    std::unordered_set<TaskGroup*> dirtySet_;
    QTimer publishTimer_;
    QElapsedTimer sincePublish_;
    qint64 interval_ = 100;
};

} // namespace Tarvelo
