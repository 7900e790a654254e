/*
 * Serves the swiftlet template list as one section holding zero items, so reloadData adds one
 * empty section and no tiles. The drag and pasteboard hooks refuse every request.
 */
#include "cloudformation/ui/SwiftletsDataSource.h"

#include "widgets/DoubleClickingView.h"

#include <QWidget>

namespace Tarvelo {

SwiftletsDataSource::SwiftletsDataSource(QObject* parent) : QObject(parent) {}

int SwiftletsDataSource::numberOfItems(int) const {
    return 0;
}

BaseBoxCollectionViewItem* SwiftletsDataSource::itemForIndexPath(const IndexPath&, QWidget* parent) const {
    auto* item = new ServerTemplateCollectionItem(parent);
    // Each part of the tile is checked before use, because the template tile may lack any of them.
    if (item->textField() != nullptr)
        item->textField()->setText(QString::fromUtf8(templateTitle));
    if (item->imageView() != nullptr)
        item->setImageNamed(QString::fromUtf8(templateImage));
    if (item->clickingView() != nullptr)
        item->clickingView()->setCallback([] {});
    return item;
}

QWidget* SwiftletsDataSource::supplementaryView(const QString&, QWidget* parent) const {
    return new QWidget(parent);
}

bool SwiftletsDataSource::canDragItems(const IndexPaths&) const {
    return false;
}

bool SwiftletsDataSource::writeItemsToPasteboard(const IndexPaths&) const {
    return false;
}

QObject* SwiftletsDataSource::pasteboardWriterForItem(const IndexPath&) const {
    return nullptr;
}

void SwiftletsDataSource::reloadData(TileCollectionView* view) const {
    if (view == nullptr)
        return;
    // Clearing first stops a reload from adding a second section.
    view->clear();
    for (int section = 0; section < numberOfSections(); ++section) {
        const int added = view->addSection();
        for (int index = 0; index < numberOfItems(section); ++index)
            view->addItem(added, itemForIndexPath({section, index}));
    }
}

} // namespace Tarvelo
