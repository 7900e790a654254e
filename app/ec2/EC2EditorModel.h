// The logic of the EC2 deployment pane: its settings, the SSH key check and
// the instances the user chose.
//
// Settings of an "ec2" deployment: "region" (text, "us-east-1" when missing
// or not a text), "credential" (text), "ssh-key-path" (text) and "instances"
// (list of instance ids). The pane writes exactly these four keys.
//
// Main thread (plain values).
#pragma once

#include <cstddef>

#include "aws/AWSClient.h"

#include "TarveloLib/JSONValue.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Tarvelo::EC2Editor {

// A private key file is a few kilobytes; nothing larger is read.
inline constexpr std::size_t kLargestKeyFile = 1024 * 1024;

struct Settings {
    std::string region = "us-east-1";
    std::optional<std::string> credential;
    std::optional<std::string> sshKeyPath;
    std::vector<std::string> instances;  // the text elements, in order

    static Settings read(const TarveloLib::JSONObject& deploymentInfo);
    // The four keys, in this order: region, credential, ssh-key-path, instances.
    TarveloLib::JSONObject info() const;
};

// The SSH key check of the path field.
struct KeyCheck {
    std::string path;                    // the field's new text
    std::optional<std::string> warning;  // none: nothing to show
};
// A path beginning with "~" is expanded, and replaced by the link's target
// when the expanded path is a symbolic link (once). Then: no file there,
// "The indicated file does not exist."; not readable by the user, "The
// permissions on the SSH key do not permit read access."; a text without
// "PRIVATE", or anything but a regular file of at most 1 MB (a FIFO or a
// device is refused without waiting on it), "The indicated file does not
// appear to be a private key file." A file that cannot be read shows nothing. `readable` is the read
// permission test (access(2) by default; a seam for tests run as root).
KeyCheck checkSSHKey(const std::string& text, const std::function<bool(const std::string&)>& readable = nullptr);

// The instances of the pane: those listed in the region and the ids the user
// chose, which survive refreshes. A chosen id that a listing does not show
// is kept (the instance may be stopped, or the listing partial) until the
// user unticks it or changes region or credential; the pane shows it as a
// row of its own after the listed ones (unlisted()), so that nothing is
// saved that the pane does not show.
class InstanceSelection {
public:
    // The chosen ids from the settings; the listing is emptied.
    void load(const std::vector<std::string>& chosen);
    // Region or credential changed: nothing is chosen (or named) any more,
    // nothing listed.
    void reset();

    // The answer of a listing. A failed one keeps the earlier rows' choices
    // and shows the error.
    void setListing(const AWS::Outcome<std::vector<AWS::EC2Instance>>& listing);
    // The answer of the listing numbered `number` (listings are numbered in
    // the order they start): names given in the table show over the names it
    // read, unless AWS took them before it started.
    void setListing(const AWS::Outcome<std::vector<AWS::EC2Instance>>& listing, int number);
    void clearListing();

    const std::vector<AWS::EC2Instance>& listed() const { return listed_; }
    // The ids that were chosen when the last listing answered and that it
    // did not show, in the order they were chosen; empty until a listing
    // answers. They stay until the next listing, ticked or not (isChosen).
    const std::vector<std::string>& unlisted() const { return unlisted_; }
    bool isChosen(const std::string& id) const;
    void setChosen(const std::string& id, bool chosen);
    // Shows a new name for the listed instance (its "InstanceName").
    void setInstanceName(const std::string& id, const std::string& name);
    // A name the user gave an instance in the table: shown at once, and over
    // what listings read until one started after AWS took it (a listing that
    // read the tags first would take it back).
    void giveName(const std::string& id, const std::string& name);
    // AWS took the given name once `started` listings had started.
    void nameTaken(const std::string& id, const std::string& name, int started);
    // AWS refused it: listings show what they read.
    void nameRefused(const std::string& id, const std::string& name);
    // What the pane says of the last listing: why it failed, or why the
    // instances have no names; "" when it was whole.
    const std::string& listingError() const { return listingError_; }

    // The ids to save: the ticked listed instances in table order, then the
    // chosen ids no listing showed, in the order they were chosen.
    std::vector<std::string> savedIds() const;

private:
    std::vector<std::string> chosen_;  // in the order they were chosen
    std::vector<AWS::EC2Instance> listed_;
    std::vector<std::string> unlisted_;
    std::string listingError_;
    struct GivenName {
        std::string name;
        std::optional<int> takenAfter;  // the listings started when AWS took it
    };
    std::map<std::string, GivenName> givenNames_;
};

} // namespace Tarvelo::EC2Editor
