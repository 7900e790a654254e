#include "ec2/EC2EditorModel.h"
#include "platform/ErrorSentence.h"

#include "TarveloLib/File.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace Tarvelo::EC2Editor {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

Settings Settings::read(const JSONObject& info) {
    Settings settings;
    if (const JSONValue* region = info.find("region"); region && region->isString())
        settings.region = *region->asString();
    if (const JSONValue* credential = info.find("credential"); credential && credential->isString())
        settings.credential = *credential->asString();
    if (const JSONValue* path = info.find("ssh-key-path"); path && path->isString())
        settings.sshKeyPath = *path->asString();
    if (const JSONValue* instances = info.find("instances"); instances && instances->isArray())
        for (const JSONValue& element : *instances->asArray())
            if (element.isString())
                settings.instances.push_back(*element.asString());
    return settings;
}

JSONObject Settings::info() const {
    JSONArray ids;
    for (const std::string& id : instances)
        ids.emplace_back(id);
    JSONObject result;
    result.set("region", JSONValue(region));
    result.set("credential", JSONValue(credential.value_or("")));
    result.set("ssh-key-path", JSONValue(sshKeyPath.value_or("")));
    result.set("instances", JSONValue(std::move(ids)));
    return result;
}

KeyCheck checkSSHKey(const std::string& text, const std::function<bool(const std::string&)>& readable) {
    KeyCheck check;
    check.path = text;
    if (!text.empty() && text.front() == '~')
        check.path = TarveloLib::pathResolvingLink(text);
    TarveloLib::File file(check.path);
    if (check.path.empty() || !file.exists()) {
        check.warning = "The indicated file does not exist.";
        return check;
    }
    const bool mayRead = readable ? readable(check.path) : ::access(check.path.c_str(), R_OK) == 0;
    if (!mayRead) {
        check.warning = "The permissions on the SSH key do not permit read access.";
        return check;
    }
    // The path is typed by the user and read on the window's thread: a FIFO
    // or a device there must not hold the window up, nor a huge file.
    std::string content;
    try {
        content = TarveloLib::readRegularFile(check.path, kLargestKeyFile);
    } catch (const TarveloLib::TarveloError& error) {
        if (error.code() == -1 || error.code() == EFBIG)
            check.warning = "The indicated file does not appear to be a private key file.";
        return check;
    } catch (const std::exception&) {
        return check;
    }
    if (content.find("PRIVATE") == std::string::npos)
        check.warning = "The indicated file does not appear to be a private key file.";
    return check;
}

void InstanceSelection::load(const std::vector<std::string>& chosen) {
    chosen_.clear();
    for (const std::string& id : chosen)
        if (!id.empty() && std::find(chosen_.begin(), chosen_.end(), id) == chosen_.end())
            chosen_.push_back(id);
    clearListing();
}

void InstanceSelection::reset() {
    chosen_.clear();
    givenNames_.clear();
    clearListing();
}

void InstanceSelection::clearListing() {
    listed_.clear();
    unlisted_.clear();
    listingError_.clear();
}

void InstanceSelection::setListing(const AWS::Outcome<std::vector<AWS::EC2Instance>>& listing) {
    if (!listing.succeeded()) {
        listed_.clear();
        const std::string why = listing.errorText();
        listingError_ = why.empty() ? "The instances could not be listed."
                                    : "The instances could not be listed: " + endedAsSentence(why);
    } else {
        listingError_ = listing.partialError ? "The names of the instances could not be read: " +
                                                   endedAsSentence(AWSTypes::errorText(listing.partialError))
                                             : std::string();
        listed_ = listing.value;
        for (AWS::EC2Instance& instance : listed_)
            instance.selected = !instance.instanceId().empty() && isChosen(instance.instanceId());
    }
    unlisted_.clear();
    for (const std::string& id : chosen_)
        if (std::none_of(listed_.begin(), listed_.end(),
                         [&](const AWS::EC2Instance& instance) { return instance.instanceId() == id; }))
            unlisted_.push_back(id);
}

bool InstanceSelection::isChosen(const std::string& id) const {
    return std::find(chosen_.begin(), chosen_.end(), id) != chosen_.end();
}

void InstanceSelection::setChosen(const std::string& id, bool chosen) {
    if (id.empty())
        return;
    auto found = std::find(chosen_.begin(), chosen_.end(), id);
    if (chosen && found == chosen_.end())
        chosen_.push_back(id);
    if (!chosen && found != chosen_.end())
        chosen_.erase(found);
    for (AWS::EC2Instance& instance : listed_)
        if (instance.instanceId() == id)
            instance.selected = chosen;
}

void InstanceSelection::setInstanceName(const std::string& id, const std::string& name) {
    for (AWS::EC2Instance& instance : listed_)
        if (!id.empty() && instance.instanceId() == id)
            instance.jsonMap.set("InstanceName", JSONValue(name));
}

void InstanceSelection::setListing(const AWS::Outcome<std::vector<AWS::EC2Instance>>& listing, int number) {
    setListing(listing);
    for (auto given = givenNames_.begin(); given != givenNames_.end();) {
        if (given->second.takenAfter && number > *given->second.takenAfter) {
            given = givenNames_.erase(given);
            continue;
        }
        setInstanceName(given->first, given->second.name);
        ++given;
    }
}

void InstanceSelection::giveName(const std::string& id, const std::string& name) {
    setInstanceName(id, name);
    if (!id.empty())
        givenNames_[id] = GivenName{name, std::nullopt};
}

void InstanceSelection::nameTaken(const std::string& id, const std::string& name, int started) {
    if (auto given = givenNames_.find(id); given != givenNames_.end() && given->second.name == name)
        given->second.takenAfter = started;
}

void InstanceSelection::nameRefused(const std::string& id, const std::string& name) {
    if (auto given = givenNames_.find(id); given != givenNames_.end() && given->second.name == name)
        givenNames_.erase(given);
}

std::vector<std::string> InstanceSelection::savedIds() const {
    std::vector<std::string> ids;
    for (const AWS::EC2Instance& instance : listed_)
        if (instance.selected && !instance.instanceId().empty())
            ids.push_back(instance.instanceId());
    for (const std::string& id : chosen_)
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            ids.push_back(id);
    return ids;
}

} // namespace Tarvelo::EC2Editor
