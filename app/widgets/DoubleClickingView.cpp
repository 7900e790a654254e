/*
 * Tracks click series on a tile's root view, runs its callback from the second press of a series
 * (or from Return, Enter or Space), and draws the focused view tinted. The tiles put an image and
 * a title, plus an optional description, in a vertical box inside that view. TileCollectionView
 * stacks sections, each an optional header and a grid of tiles, in a scroll area and filters the
 * events of every tile's view: a press or focus selects the tile, arrow keys move the keyboard
 * across tiles and sections, and Tab leaves the collection. The list of sections and the QPointer
 * to the selected tile are shared by all of it, and the focus policy is refreshed after each tile
 * is added and after clear.
 */
#include "widgets/DoubleClickingView.h"

#include "resources/TarveloResources.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>

#include <algorithm>

namespace Tarvelo {

// DoubleClickingView

DoubleClickingView::DoubleClickingView(QWidget* parent) : QWidget(parent) {}

// Worked example with a 400 ms interval: presses at 1000, 1300 and 1600 ms, a few pixels apart,
// give counts 1, 2 and 3, and the callback runs on the last two. A press at 1500 after one at 1000
// starts a new series at 1. The `now >= lastPressTime_` test keeps an earlier time stamp from
// wrapping the unsigned difference into a huge value.
void DoubleClickingView::press(QMouseEvent* event, bool doubleClick) {
    const quint64 now = event->timestamp();
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const qreal distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    // Qt has already decided that a double-click event continues the series;
    // a press continues it when it comes soon enough and near enough.
    bool continues = lastPressSeen_ &&
                     (doubleClick || (now >= lastPressTime_ && now - lastPressTime_ <= quint64(interval) &&
                                      (event->position() - lastPressPosition_).manhattanLength() <= distance));
    // The max lifts a count left at 0 by mouseDoubleClickEvent to 2, so a double click always
    // opens.
    clickCount_ = continues ? std::max(clickCount_ + 1, 2) : (doubleClick ? 2 : 1);
    lastPressSeen_ = true;
    lastPressTime_ = now;
    lastPressPosition_ = event->position();
    // Emitted before the callback, so listeners see every press, including the ones that open.
    emit pressed(clickCount_);
    if (clickCount_ > 1 && callback_) {
        // The copy keeps the running function alive if the callback calls setCallback on this
        // view.
        Callback run = callback_;  // the callback may replace itself
        run();
    }
}

void DoubleClickingView::mousePressEvent(QMouseEvent* event) {
    // The base handler ignores the event; accepting it afterwards keeps the press from going on to
    // the parent widget.
    QWidget::mousePressEvent(event);
    event->accept();
    press(event, false);
}

void DoubleClickingView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt reports the second press of a double click as a press and then as a
    // double click with the same time stamp; count it once.
    event->accept();
    // The press with this time and place already made a count above 1 (the third click of a triple
    // click), so nothing more is counted.
    if (lastPressSeen_ && event->timestamp() == lastPressTime_ && event->position() == lastPressPosition_ &&
        clickCount_ > 1)
        return;
    // Example: the press was outside this view's own time or distance test and so counted 1. The
    // count drops to 0, and press then makes it 2 through the max.
    if (lastPressSeen_ && event->timestamp() == lastPressTime_ && event->position() == lastPressPosition_) {
        // The press was counted as a single click; this makes it the second.
        clickCount_ = std::max(clickCount_, 1) - 1;
    }
    press(event, true);
}

void DoubleClickingView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // isPlainKey lets the keypad modifier through, so the keypad's Enter opens too.
    const bool opens = isPlainKey(event) && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space);
    if (!opens || !callback_) {
        // Without a callback the key goes to the base handler, which passes it on to the parents,
        // such as a dialog's default button.
        QWidget::keyPressEvent(event);
        return;
    }
    // Accepted even when it repeats, so repeats do not reach the parents either.
    event->accept();
    // A key held down opens once, not once per repeat.
    if (event->isAutoRepeat())
        return;
    Callback run = callback_;  // the callback may replace itself
    run();
}

void DoubleClickingView::focusInEvent(QFocusEvent* event) {
    // The repaint adds or removes the focus tint drawn in paintEvent.
    QWidget::focusInEvent(event);
    update();
}

void DoubleClickingView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void DoubleClickingView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!hasFocus())
        return;
    // The tile that has the keyboard: tinted and outlined in the selection
    // colour, inside the selection box that a selected tile shows.
    const QColor colour = selectionColor();
    QColor tint = colour;
    // About a fifth opaque (56 of 255), so the tile's content stays readable under the tint.
    tint.setAlpha(56);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour, 1));
    painter.setBrush(tint);
    // The half pixel puts the 1-pixel antialiased outline on whole pixels, 2 pixels in from the
    // edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(2.5, 2.5, -2.5, -2.5), 5, 5);
}

// Tiles

TemplateCollectionItem::TemplateCollectionItem(QWidget* parent)
    : BaseBoxCollectionViewItem(parent),
      clickingView_(new DoubleClickingView),
      content_(new QVBoxLayout(clickingView_)),
      imageView_(new QLabel),
      textField_(new QLabel) {
    // The clicking view becomes the item's view, with the image, title and a trailing stretch in
    // order. DeploymentTemplateCollectionItem relies on index 2 being just before that stretch.
    setView(clickingView_);
    content_->setContentsMargins(8, 10, 8, 8);
    content_->setSpacing(6);
    imageView_->setFixedSize(kImageSize, kImageSize);
    imageView_->setAlignment(Qt::AlignCenter);
    textField_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    textField_->setWordWrap(true);
    QFont bold = textField_->font();
    bold.setWeight(QFont::DemiBold);
    textField_->setFont(bold);
    content_->addWidget(imageView_, 0, Qt::AlignHCenter);
    content_->addWidget(textField_);
    content_->addStretch(1);
    // The default size; fitToTexts and subclasses replace it.
    setFixedSize(150, 140);
}

void TemplateCollectionItem::setImageNamed(const QString& name) {
    // Uses the current image size, so after setCompact the image must be set again to get the
    // smaller pixmap.
    imageView_->setPixmap(TarveloResources::pixmap(name, imageSize_, devicePixelRatioF()));
}

void TemplateCollectionItem::setCompact(int imageSize) {
    imageSize_ = imageSize;
    imageView_->setFixedSize(imageSize, imageSize);
    // Turns the vertical box into a row; the trailing stretch then pushes image and title to the
    // left.
    content_->setDirection(QBoxLayout::LeftToRight);
    content_->setContentsMargins(8, 6, 8, 6);
    content_->setAlignment(imageView_, Qt::AlignVCenter);
    textField_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    content_->setAlignment(textField_, Qt::AlignVCenter);
}

void TemplateCollectionItem::fitToTexts(int width, int height) {
    setFixedWidth(width);
    // layout() is the item's outer box. It answers height-for-width only when a word-wrapped label
    // is inside. Example: width 150, height 140, texts needing 162 give a 162-pixel tile; a layout
    // without height-for-width keeps 140.
    if (QLayout* tileLayout = layout(); tileLayout != nullptr && tileLayout->hasHeightForWidth())
        height = std::max(height, tileLayout->totalHeightForWidth(width));
    setFixedHeight(height);
}

ProjectTemplateCollectionItem::ProjectTemplateCollectionItem(QWidget* parent) : TemplateCollectionItem(parent) {}

DeploymentTemplateCollectionItem::DeploymentTemplateCollectionItem(QWidget* parent, QString identifier)
    : TemplateCollectionItem(parent), descriptionText_(new QLabel), identifier_(std::move(identifier)) {
    descriptionText_->setWordWrap(true);
    descriptionText_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont small = descriptionText_->font();
    // Example: a 10-point font becomes 9 points.
    small.setPointSizeF(small.pointSizeF() * 0.9);
    descriptionText_->setFont(small);
    descriptionText_->setForegroundRole(QPalette::PlaceholderText);
    // Index 2 puts the description after the title and before the stretch.
    contentLayout()->insertWidget(2, descriptionText_);
    setFixedSize(190, tileHeight);
}

ServerTemplateCollectionItem::ServerTemplateCollectionItem(QWidget* parent) : TemplateCollectionItem(parent) {}

// TileCollectionView

TileCollectionView::TileCollectionView(QWidget* parent)
    : QScrollArea(parent), canvas_(new QWidget), stack_(new QVBoxLayout(canvas_)) {
    // The canvas follows the viewport's width, and layoutSection fits the columns to that width,
    // so no horizontal scroll bar is needed.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    stack_->setContentsMargins(10, 8, 10, 8);
    stack_->setSpacing(6);
    // Sections are inserted before this stretch, which keeps them packed at the top.
    stack_->addStretch(1);
    setWidget(canvas_);
    canvas_->setBackgroundRole(QPalette::Base);
    canvas_->setAutoFillBackground(true);
    updateFocusPolicy();
}

void TileCollectionView::clear() {
    // Deleting a section's tile widget deletes its tiles, which addItem made its children; an
    // untitled section's header is null, and deleting null does nothing.
    for (Section& section : sections_) {
        delete section.header;
        delete section.tiles;
    }
    sections_.clear();
    // The collection stops being a Tab stop once no tile is left.
    selected_ = nullptr;
    updateFocusPolicy();
}

void TileCollectionView::updateFocusPolicy() {
    // The tiles take the keyboard from a click, and from the collection when
    // it is tabbed to: the collection is one Tab stop however many tiles it
    // holds.
    setFocusPolicy(currentItem() != nullptr ? Qt::TabFocus : Qt::NoFocus);
}

int TileCollectionView::addSection(const QString& title) {
    Section section;
    if (!title.isEmpty()) {
        section.header = new QLabel(title);
        QFont font = section.header->font();
        font.setWeight(QFont::Bold);
        section.header->setFont(font);
        section.header->setForegroundRole(QPalette::PlaceholderText);
        // Inserting at count() - 1 keeps the trailing stretch last. Example: the third section
        // added returns 2.
        stack_->insertWidget(stack_->count() - 1, section.header);
    }
    section.tiles = new QWidget;
    auto* grid = new QGridLayout(section.tiles);
    grid->setContentsMargins(0, 0, 0, 8);
    grid->setSpacing(8);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stack_->insertWidget(stack_->count() - 1, section.tiles);
    sections_.push_back(section);
    return static_cast<int>(sections_.size()) - 1;
}

void TileCollectionView::addItem(int section, BaseBoxCollectionViewItem* item) {
    // Out of range the item is neither reparented nor shown, and stays with the caller.
    if (section < 0 || section >= numberOfSections())
        return;
    Section& target = sections_[static_cast<size_t>(section)];
    item->setParent(target.tiles);
    // The view takes focus from a click or from setFocus but is never a Tab stop of its own. The
    // filter lets the collection select the tile and move the keyboard.
    item->view()->setFocusPolicy(Qt::ClickFocus);
    item->view()->installEventFilter(this);
    target.items.push_back(item);
    layoutSection(target);
    // A widget given a new parent is hidden until shown again.
    item->show();
    updateFocusPolicy();
}

int TileCollectionView::numberOfItems(int section) const {
    if (section < 0 || section >= numberOfSections())
        return 0;
    return static_cast<int>(sections_[static_cast<size_t>(section)].items.size());
}

BaseBoxCollectionViewItem* TileCollectionView::item(int section, int index) const {
    // numberOfItems answers 0 for a bad section, so this one test also covers the section.
    if (index < 0 || index >= numberOfItems(section))
        return nullptr;
    return sections_[static_cast<size_t>(section)].items[static_cast<size_t>(index)];
}

void TileCollectionView::select(BaseBoxCollectionViewItem* item) {
    // Selecting the selected tile emits nothing; select(nullptr) clears the selection.
    if (selected_ == item)
        return;
    if (selected_)
        selected_->setSelected(false);
    selected_ = item;
    if (item)
        item->setSelected(true);
    emit selectionChanged(item);
}

BaseBoxCollectionViewItem* TileCollectionView::currentItem() const {
    // selected_ is a QPointer, so a deleted tile reads as null and the first tile is used instead.
    if (selected_)
        return selected_;
    for (const Section& section : sections_)
        if (!section.items.empty())
            return section.items.front();
    return nullptr;
}

BaseBoxCollectionViewItem* TileCollectionView::neighbour(BaseBoxCollectionViewItem* from, int key) const {
    const int count = numberOfSections();
    int section = -1;
    int index = -1;
    // Linear search for `from`; a tile found in no section has no neighbours.
    for (int s = 0; s < count && section < 0; ++s) {
        const auto& items = sections_[static_cast<size_t>(s)].items;
        if (auto found = std::find(items.begin(), items.end(), from); found != items.end()) {
            section = s;
            index = static_cast<int>(found - items.begin());
        }
    }
    if (section < 0)
        return nullptr;
    // The nearest section with tiles before or after this one; -1 when none.
    auto nextSection = [&](int step) {
        for (int s = section + step; s >= 0 && s < count; s += step)
            if (numberOfItems(s) > 0)
                return s;
        return -1;
    };
    // Worked example with 3 columns and 7 tiles (rows 0-2, 3-5, 6): Down from 4 leads to min(7, 6)
    // = 6. Down from 6 is on the last row, so it goes to the next section at column 0, or its last
    // tile when that section is shorter.
    const int columns = std::max(1, sections_[static_cast<size_t>(section)].columns);
    const int items = numberOfItems(section);
    const int column = index % columns;
    switch (key) {
    case Qt::Key_Right:
        if (index + 1 < items)
            return item(section, index + 1);
        if (const int s = nextSection(1); s >= 0)
            return item(s, 0);
        return nullptr;
    case Qt::Key_Left:
        if (index > 0)
            return item(section, index - 1);
        if (const int s = nextSection(-1); s >= 0)
            return item(s, numberOfItems(s) - 1);
        return nullptr;
    case Qt::Key_Down:
        // The tile below, or the last one of a shorter row below.
        if (index / columns < (items - 1) / columns)
            return item(section, std::min(index + columns, items - 1));
        if (const int s = nextSection(1); s >= 0)
            return item(s, std::min(column, numberOfItems(s) - 1));
        return nullptr;
    case Qt::Key_Up:
        if (index >= columns)
            return item(section, index - columns);
        if (const int s = nextSection(-1); s >= 0) {
            // The tile in the same column of that section's last row.
            const int above = std::max(1, sections_[static_cast<size_t>(s)].columns);
            const int last = numberOfItems(s) - 1;
            // Example: column 1 into a section of 5 tiles in 3 columns gives last = 4, 4 / 3 * 3 +
            // 1 = 4. Column 2 gives 5, capped at 4.
            return item(s, std::min(last / above * above + column, last));
        }
        return nullptr;
    case Qt::Key_Home:
        for (int s = 0; s < count; ++s)
            if (numberOfItems(s) > 0)
                return item(s, 0);
        return nullptr;
    case Qt::Key_End:
        for (int s = count - 1; s >= 0; --s)
            if (numberOfItems(s) > 0)
                return item(s, numberOfItems(s) - 1);
        return nullptr;
    default:
        return nullptr;
    }
}

bool TileCollectionView::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Every other event type passes through unchanged.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonDblClick && type != QEvent::FocusIn &&
        type != QEvent::KeyPress)
        return QScrollArea::eventFilter(watched, event);
    BaseBoxCollectionViewItem* tile = nullptr;
    // The watched object is a tile's view; walking up its parents finds the tile that holds it.
    for (QObject* object = watched; object && tile == nullptr; object = object->parent())
        tile = qobject_cast<BaseBoxCollectionViewItem*>(object);
    if (tile == nullptr)
        return QScrollArea::eventFilter(watched, event);
    if (type == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int code = key->key();
        const bool moves = code == Qt::Key_Left || code == Qt::Key_Right || code == Qt::Key_Up ||
                           code == Qt::Key_Down || code == Qt::Key_Home || code == Qt::Key_End;
        // Return, Space and modified keys go on to the view, where DoubleClickingView handles
        // opening.
        if (!moves || !isPlainKey(key))
            return QScrollArea::eventFilter(watched, event);
        // At an edge the key does nothing (it does not scroll the tiles
        // away from the one that has the keyboard).
        if (BaseBoxCollectionViewItem* next = neighbour(tile, code))
            next->view()->setFocus(Qt::OtherFocusReason);
        // Moving focus sends a FocusIn through this filter, which selects the new tile and scrolls
        // to it.
        return true;
    }
    // A press and the keyboard select the tile.
    select(tile);
    if (type == QEvent::FocusIn)
        ensureWidgetVisible(tile, 0, 0);
    return QScrollArea::eventFilter(watched, event);
}

void TileCollectionView::focusInEvent(QFocusEvent* event) {
    // Tabbed to: the keyboard goes on to the selected (or first) tile.
    if (BaseBoxCollectionViewItem* current = currentItem()) {
        // The tile gets the same reason (Tab or Backtab) the collection got.
        current->view()->setFocus(event->reason());
        return;
    }
    QScrollArea::focusInEvent(event);
}

bool TileCollectionView::focusNextPrevChild(bool next) {
    QWidget* focused = QApplication::focusWidget();
    // Tab from anywhere else keeps Qt's own handling.
    if (focused == nullptr || !isAncestorOf(focused))
        return QScrollArea::focusNextPrevChild(next);
    // Tab on a tile leaves the collection: to the next Tab stop outside it
    // in the window's order, counted from the collection's own place (the
    // tiles, added later, may stand elsewhere in that order).
    for (QWidget* candidate = next ? nextInFocusChain() : previousInFocusChain(); candidate && candidate != this;
         candidate = next ? candidate->nextInFocusChain() : candidate->previousInFocusChain()) {
        // Windows and the collection's own children are skipped. Reaching the collection again
        // after a full circle ends the loop without a move.
        if (candidate->isWindow() || isAncestorOf(candidate))
            continue;
        QWidget* target = candidate;
        // A widget that forwards focus is judged by the widget it forwards to.
        while (target->focusProxy() != nullptr)
            target = target->focusProxy();
        if ((target->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && candidate->isVisibleTo(window()) &&
            candidate->isEnabled() && target->isEnabled()) {
            candidate->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            // Shown where it lies in an area that scrolls, as Tab does.
            for (QWidget* outer = candidate->parentWidget(); outer != nullptr; outer = outer->parentWidget())
                if (auto* area = qobject_cast<QScrollArea*>(outer))
                    area->ensureWidgetVisible(candidate);
            return true;
        }
    }
    // Returning false tells Qt no widget was found, and focus stays where it is.
    return false;
}

void TileCollectionView::layoutSection(Section& section) {
    auto* grid = static_cast<QGridLayout*>(section.tiles->layout());
    // The width inside the stack's 10-pixel margins on each side.
    int available = viewport()->width() - stack_->contentsMargins().left() - stack_->contentsMargins().right();
    int tileWidth = section.items.empty() ? 150 : section.items.front()->width();
    // Example: a 500-pixel viewport leaves 480; with 150-pixel tiles and 8-pixel spacing, (480 +
    // 8) / (150 + 8) = 3 columns. A narrower viewport still gives at least 1.
    int columns = std::max(1, (available + grid->horizontalSpacing()) / (tileWidth + grid->horizontalSpacing()));
    // The tiles placed keep their places while the number of columns stays
    // (a resize within it, a tile added): only tiles not placed yet are.
    size_t placed = static_cast<size_t>(grid->count());
    if (columns != section.columns) {
        for (BaseBoxCollectionViewItem* item : section.items)
            grid->removeWidget(item);
        placed = 0;
        section.columns = columns;
    }
    for (size_t i = placed; i < section.items.size(); ++i)
        grid->addWidget(section.items[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
}

void TileCollectionView::resizeEvent(QResizeEvent* event) {
    // The base call resizes the viewport first, so layoutSection reads the new width.
    QScrollArea::resizeEvent(event);
    for (Section& section : sections_)
        layoutSection(section);
}

} // namespace Tarvelo
