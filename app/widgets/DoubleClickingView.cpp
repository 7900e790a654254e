#include "widgets/DoubleClickingView.h"

#include "resources/TarveloResources.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleHints>
#include <QVBoxLayout>

#include <algorithm>

namespace Tarvelo {

// DoubleClickingView

DoubleClickingView::DoubleClickingView(QWidget* parent) : QWidget(parent) {}

void DoubleClickingView::press(QMouseEvent* event, bool doubleClick) {
    const quint64 now = event->timestamp();
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const qreal distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
    // Qt has already decided that a double-click event continues the series;
    // a press continues it when it comes soon enough and near enough.
    bool continues = lastPressSeen_ &&
                     (doubleClick || (now >= lastPressTime_ && now - lastPressTime_ <= quint64(interval) &&
                                      (event->position() - lastPressPosition_).manhattanLength() <= distance));
    clickCount_ = continues ? std::max(clickCount_ + 1, 2) : (doubleClick ? 2 : 1);
    lastPressSeen_ = true;
    lastPressTime_ = now;
    lastPressPosition_ = event->position();
    emit pressed(clickCount_);
    if (clickCount_ > 1 && callback_) {
        Callback run = callback_;  // the callback may replace itself
        run();
    }
}

void DoubleClickingView::mousePressEvent(QMouseEvent* event) {
    QWidget::mousePressEvent(event);
    event->accept();
    press(event, false);
}

void DoubleClickingView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt reports the second press of a double click as a press and then as a
    // double click with the same time stamp; count it once.
    event->accept();
    if (lastPressSeen_ && event->timestamp() == lastPressTime_ && event->position() == lastPressPosition_ &&
        clickCount_ > 1)
        return;
    if (lastPressSeen_ && event->timestamp() == lastPressTime_ && event->position() == lastPressPosition_) {
        // The press was counted as a single click; this makes it the second.
        clickCount_ = std::max(clickCount_, 1) - 1;
    }
    press(event, true);
}

// Tiles

TemplateCollectionItem::TemplateCollectionItem(QWidget* parent)
    : BaseBoxCollectionViewItem(parent),
      clickingView_(new DoubleClickingView),
      content_(new QVBoxLayout(clickingView_)),
      imageView_(new QLabel),
      textField_(new QLabel) {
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
    setFixedSize(150, 140);
}

void TemplateCollectionItem::setImageNamed(const QString& name) {
    imageView_->setPixmap(TarveloResources::pixmap(name, imageSize_, devicePixelRatioF()));
}

void TemplateCollectionItem::setCompact(int imageSize) {
    imageSize_ = imageSize;
    imageView_->setFixedSize(imageSize, imageSize);
    content_->setDirection(QBoxLayout::LeftToRight);
    content_->setContentsMargins(8, 6, 8, 6);
    content_->setAlignment(imageView_, Qt::AlignVCenter);
    textField_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    content_->setAlignment(textField_, Qt::AlignVCenter);
}

void TemplateCollectionItem::fitToTexts(int width, int height) {
    setFixedWidth(width);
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
    small.setPointSizeF(small.pointSizeF() * 0.9);
    descriptionText_->setFont(small);
    descriptionText_->setForegroundRole(QPalette::PlaceholderText);
    contentLayout()->insertWidget(2, descriptionText_);
    setFixedSize(190, tileHeight);
}

ServerTemplateCollectionItem::ServerTemplateCollectionItem(QWidget* parent) : TemplateCollectionItem(parent) {}

// TileCollectionView

TileCollectionView::TileCollectionView(QWidget* parent)
    : QScrollArea(parent), canvas_(new QWidget), stack_(new QVBoxLayout(canvas_)) {
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    stack_->setContentsMargins(10, 8, 10, 8);
    stack_->setSpacing(6);
    stack_->addStretch(1);
    setWidget(canvas_);
    canvas_->setBackgroundRole(QPalette::Base);
    canvas_->setAutoFillBackground(true);
}

void TileCollectionView::clear() {
    for (Section& section : sections_) {
        delete section.header;
        delete section.tiles;
    }
    sections_.clear();
    selected_ = nullptr;
}

int TileCollectionView::addSection(const QString& title) {
    Section section;
    if (!title.isEmpty()) {
        section.header = new QLabel(title);
        QFont font = section.header->font();
        font.setWeight(QFont::Bold);
        section.header->setFont(font);
        section.header->setForegroundRole(QPalette::PlaceholderText);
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
    if (section < 0 || section >= numberOfSections())
        return;
    Section& target = sections_[static_cast<size_t>(section)];
    item->setParent(target.tiles);
    item->view()->installEventFilter(this);
    target.items.push_back(item);
    layoutSection(target);
    item->show();
}

int TileCollectionView::numberOfItems(int section) const {
    if (section < 0 || section >= numberOfSections())
        return 0;
    return static_cast<int>(sections_[static_cast<size_t>(section)].items.size());
}

BaseBoxCollectionViewItem* TileCollectionView::item(int section, int index) const {
    if (index < 0 || index >= numberOfItems(section))
        return nullptr;
    return sections_[static_cast<size_t>(section)].items[static_cast<size_t>(index)];
}

void TileCollectionView::select(BaseBoxCollectionViewItem* item) {
    if (selected_ == item)
        return;
    if (selected_)
        selected_->setSelected(false);
    selected_ = item;
    if (item)
        item->setSelected(true);
    emit selectionChanged(item);
}

bool TileCollectionView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick) {
        for (QObject* object = watched; object; object = object->parent()) {
            if (auto* item = qobject_cast<BaseBoxCollectionViewItem*>(object)) {
                select(item);
                break;
            }
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void TileCollectionView::layoutSection(Section& section) {
    auto* grid = static_cast<QGridLayout*>(section.tiles->layout());
    int available = viewport()->width() - stack_->contentsMargins().left() - stack_->contentsMargins().right();
    int tileWidth = section.items.empty() ? 150 : section.items.front()->width();
    int columns = std::max(1, (available + grid->horizontalSpacing()) / (tileWidth + grid->horizontalSpacing()));
    for (BaseBoxCollectionViewItem* item : section.items)
        grid->removeWidget(item);
    for (size_t i = 0; i < section.items.size(); ++i)
        grid->addWidget(section.items[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
}

void TileCollectionView::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    for (Section& section : sections_)
        layoutSection(section);
}

} // namespace Tarvelo
