/*
 * Helpers for the keys the application records in a deployment's settings: owner ids made from
 * random UUIDs, copying or stripping the record keys, and a save that turns a failure text into a
 * DeploymentError.
 */
#include "deploy/DeploymentRecords.h"

#include "deploy/DeployerOfProjects.h"
#include "deploy/DeploymentSnapshot.h"

#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UUID.h"

namespace Tarvelo::DeploymentRecords {

using TarveloLib::JSONObject;

std::string newOwnerId() {
    return TarveloLib::UUID::initRandom().text();
}

std::string ownerId(const JSONObject& info) {
    return TarveloLib::typedValue(info, ownerIdKey, "");
}

const std::vector<std::string>& recordKeys() {
    static const std::vector<std::string> keys{ownerIdKey, serverFoldersKey};
    return keys;
}

// Each record key is copied from stored or erased, so a pane's stale copy never outlives what a
// run recorded.
void keepRecords(JSONObject& written, const JSONObject& stored) {
    for (const std::string& key : recordKeys()) {
        if (const TarveloLib::JSONValue* value = stored.find(key))
            written.set(key, *value);
        else
            written.erase(key);
    }
}

TarveloLib::JSONObject withoutRecords(JSONObject info) {
    for (const std::string& key : recordKeys())
        info.erase(key);
    return info;
}

void saveNow(const std::string& uri, const std::function<void(JSONObject&)>& change, const std::string& what) {
    const std::string failure = saveDeploymentInfo(uri, change);
    // The quit sentence is thrown unchanged so callers can match it; other failures are prefixed
    // with what was being saved.
    if (failure == deploymentCancelledAtQuit)
        throw DeploymentError(failure);
    if (!failure.empty())
        throw DeploymentError(what + " could not be saved in the deployment's settings. " + failure);
}

} // namespace Tarvelo::DeploymentRecords
