// Tiles of the collection views and the view that reports double clicks.
//
// DoubleClickingView runs its callback on every press whose click count is
// above 1 (the second click of a double click, the third of a triple click,
// ...); presses are also handled the usual way first. With the keyboard,
// Return, Enter and Space on the focused view do what a double click does;
// a view with an empty callback lets those keys through to its parents.
// The focused view is drawn tinted in the selection colour with an outline.
//
// The tiles: TemplateCollectionItem (title, image, selection box), with
// ProjectTemplateCollectionItem, DeploymentTemplateCollectionItem (with a
// description) and ServerTemplateCollectionItem. A tile's root view is a
// DoubleClickingView; the lists that hand out tiles set its callback, holding
// their owner weakly.
//
// ConfigPopupController is the plain pane of configuration pop-ups.
//
// TileCollectionView lays tiles out in rows, in sections with an optional
// header, and keeps one tile selected (a press selects it). It is one stop
// of the Tab chain: Tab gives the keyboard to the selected tile (the first
// when none is), the arrow keys, Home and End move it to a neighbouring tile
// (across sections) and select that one, and Tab leaves the collection.
//
// Main thread only.
#pragma once

#include "widgets/Extensions.h"

#include <QLabel>
#include <QPointer>
#include <QScrollArea>

#include <functional>
#include <vector>

class QVBoxLayout;

namespace Tarvelo {

class DoubleClickingView : public QWidget {
    Q_OBJECT
public:
    explicit DoubleClickingView(QWidget* parent = nullptr);

    using Callback = std::function<void()>;
    const Callback& callback() const { return callback_; }
    void setCallback(Callback callback) { callback_ = std::move(callback); }

    // The click count of the last press (1 for a single click).
    int lastClickCount() const { return clickCount_; }

signals:
    // Every press, with its click count.
    void pressed(int clickCount);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void press(QMouseEvent* event, bool doubleClick);

    Callback callback_;
    int clickCount_ = 0;
    quint64 lastPressTime_ = 0;
    QPointF lastPressPosition_;
    bool lastPressSeen_ = false;
};

class TemplateCollectionItem : public BaseBoxCollectionViewItem {
    Q_OBJECT
public:
    explicit TemplateCollectionItem(QWidget* parent = nullptr);

    // The tile's title field (the same label as textField).
    QLabel* titleText() const { return textField_; }
    // The standard parts every tile has: its text field and image view.
    QLabel* textField() const { return textField_; }
    QLabel* imageView() const { return imageView_; }
    // Shows the named application image in the image view.
    void setImageNamed(const QString& name);
    // The one-line form for a short row: a smaller image with the title
    // beside it instead of under it.
    void setCompact(int imageSize);
    // Fixes the tile at the width, as tall as its texts (set before) need
    // and never shorter than the height: no text is cut at the tile's edge,
    // whatever the desktop font.
    void fitToTexts(int width, int height);

    // The root view as a DoubleClickingView.
    DoubleClickingView* clickingView() const { return clickingView_; }

    // The prototype identifier of the tile class.
    virtual QString identifier() const { return QStringLiteral("TemplateCollectionItem"); }

    static constexpr int kImageSize = 64;

protected:
    QVBoxLayout* contentLayout() const { return content_; }

private:
    DoubleClickingView* clickingView_;
    QVBoxLayout* content_;
    QLabel* imageView_;
    QLabel* textField_;
    int imageSize_ = kImageSize;
};

class ProjectTemplateCollectionItem : public TemplateCollectionItem {
    Q_OBJECT
public:
    explicit ProjectTemplateCollectionItem(QWidget* parent = nullptr);
    QString identifier() const override { return QStringLiteral("ProjectTemplateCollectionItem"); }
};

class DeploymentTemplateCollectionItem : public TemplateCollectionItem {
    Q_OBJECT
public:
    // Every deployment tile is this high.
    static constexpr int tileHeight = 190;
    // The identifier is "DeploymentTemplateCollectionItem" (welcome panel) or
    // "ProjectDeploymentCollectionItem" (the lists of linked items).
    explicit DeploymentTemplateCollectionItem(QWidget* parent = nullptr,
                                              QString identifier = QStringLiteral("DeploymentTemplateCollectionItem"));
    QLabel* descriptionText() const { return descriptionText_; }
    QString identifier() const override { return identifier_; }

private:
    QLabel* descriptionText_;
    QString identifier_;
};

class ServerTemplateCollectionItem : public TemplateCollectionItem {
    Q_OBJECT
public:
    explicit ServerTemplateCollectionItem(QWidget* parent = nullptr);
    QString identifier() const override { return QStringLiteral("ServerTemplateCollectionItem"); }
};

class ConfigPopupController : public QWidget {
    Q_OBJECT
public:
    explicit ConfigPopupController(QWidget* parent = nullptr) : QWidget(parent) {}
};

class TileCollectionView : public QScrollArea {
    Q_OBJECT
public:
    explicit TileCollectionView(QWidget* parent = nullptr);

    // Removes every section and tile.
    void clear();
    // Adds a section; an empty title shows no header. Answers its index.
    int addSection(const QString& title = QString());
    // Adds a tile (taken over) at the end of a section.
    void addItem(int section, BaseBoxCollectionViewItem* item);

    int numberOfSections() const { return static_cast<int>(sections_.size()); }
    int numberOfItems(int section) const;
    BaseBoxCollectionViewItem* item(int section, int index) const;

    // The selected tile; nullptr when none.
    BaseBoxCollectionViewItem* selectedItem() const { return selected_; }
    void select(BaseBoxCollectionViewItem* item);

    // The tile the keyboard goes to when the collection takes it: the
    // selected tile, otherwise the first; nullptr without tiles.
    BaseBoxCollectionViewItem* currentItem() const;
    // The tile an arrow key (or Home, End) leads to from `from`; nullptr
    // when there is none that way.
    BaseBoxCollectionViewItem* neighbour(BaseBoxCollectionViewItem* from, int key) const;

signals:
    void selectionChanged(BaseBoxCollectionViewItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Section {
        QLabel* header = nullptr;
        QWidget* tiles = nullptr;
        std::vector<BaseBoxCollectionViewItem*> items;
        int columns = 1;
    };
    void layoutSection(Section& section);
    // The collection is a Tab stop exactly while it holds a tile.
    void updateFocusPolicy();

    QWidget* canvas_;
    QVBoxLayout* stack_;
    std::vector<Section> sections_;
    QPointer<BaseBoxCollectionViewItem> selected_;
};

} // namespace Tarvelo
