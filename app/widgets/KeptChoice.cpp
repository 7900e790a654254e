/*
 * Selects a pop-up's item by exact, case-sensitive title, appending it as the last item when
 * missing; an empty title clears the selection instead.
 */
#include "widgets/KeptChoice.h"

#include <QComboBox>

namespace Tarvelo {

bool selectKeepingTitle(QComboBox* popup, const QString& title) {
    if (title.isEmpty()) {
        popup->setCurrentIndex(-1);
        return false;
    }
    int index = popup->findText(title, Qt::MatchExactly | Qt::MatchCaseSensitive);
    const bool added = index < 0;
    if (added) {
        popup->addItem(title);
        index = popup->count() - 1;
    }
    popup->setCurrentIndex(index);
    return added;
}

} // namespace Tarvelo
