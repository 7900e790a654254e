// How the Alibaba Cloud dialogs reach the editor page's settings: the page's
// own profile object (not a copy; a dialog changes it in place) and the
// page's refreshes. The page is the one implementation.
//
// The update operations may be called from any thread: the page does its
// work on the main queue. profile() and profileEdited() are main thread only.
#pragma once

#include "aliyun/AliProfile.h"

#include <memory>
#include <string>

namespace Tarvelo::Aliyun {

class AliyunConsumerDelegate {
public:
    virtual ~AliyunConsumerDelegate() = default;

    virtual std::shared_ptr<AliProfile> profile() = 0;
    // The profile's access keys changed.
    virtual void updateCredentials() = 0;
    // The region's key pairs or the selected key pair changed.
    virtual void updateKeyPairs() = 0;
    // Why the region's key pairs are not (or not freshly) listed: the
    // failure of their last listing as a sentence, "" when it worked.
    virtual std::string keyPairsListingFailure() const { return {}; }
    // The region's instances may have changed.
    virtual void updateInstances() = 0;
    // The user changed the profile through a dialog: the editor has unsaved
    // changes.
    virtual void profileEdited() = 0;
    // Whether the page is still shown, so that a change to its profile can
    // still be saved (false once its window has closed).
    virtual bool isShown() const { return true; }
};

} // namespace Tarvelo::Aliyun
