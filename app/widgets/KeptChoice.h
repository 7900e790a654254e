// A pop-up that keeps showing a stored value its list lacks (a region the
// catalogue does not hold, a key pair or VPC the account no longer lists):
// the value is added as the last item and selected, so the pop-up shows
// what a save keeps and what the pane's own calls use. The caller says why
// beside the pop-up.
//
// Main thread only.
#pragma once

#include <QString>

class QComboBox;

namespace Tarvelo {

// Selects the item titled exactly `title`, adding it last when the pop-up
// lacks it; answers whether it was added. An empty title selects nothing
// and adds nothing.
bool selectKeepingTitle(QComboBox* popup, const QString& title);

} // namespace Tarvelo
