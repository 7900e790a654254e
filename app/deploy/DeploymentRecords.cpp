#include "deploy/DeploymentRecords.h"

#include "deploy/DeployerOfProjects.h"
#include "deploy/DeploymentSnapshot.h"
#include "platform/ErrorSentence.h"
#include "platform/MainQueue.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "tasks/ShellCommand.h"

#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UUID.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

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

namespace {

// The change applied to the stored settings and saved; the reason it could
// not be, "" when it was.
std::string saveOnMainThread(const std::string& uri, const std::function<void(JSONObject&)>& change) {
    CoreDataStack& stack = CoreDataStack::shared();
    DeploymentItem* deployment = deploymentWithURI(stack, uri);
    if (deployment == nullptr)
        return "the deployment was deleted";
    const JSONObject before = deployment->deploymentInfo();
    JSONObject info = before;
    change(info);
    try {
        deployment->setDeploymentInfo(info);
        // A failed save is this run's to tell, not a reason to quit.
        stack.context().save();
    } catch (const std::exception& error) {
        try {
            deployment->setDeploymentInfo(before);
        } catch (const std::exception&) {
            // The settings were never replaced.
        }
        return errorSentence(error);
    }
    return {};
}

} // namespace

void saveNow(const std::string& uri, const std::function<void(JSONObject&)>& change, const std::string& what) {
    std::string failure;
    if (uri.empty()) {
        failure = "the deployment is not stored";
    } else if (MainQueue::isMainThread()) {
        failure = saveOnMainThread(uri, change);
    } else {
        struct Outcome {
            std::mutex mutex;
            std::condition_variable done;
            bool started = false;
            bool abandoned = false;
            std::optional<std::string> failure;
        };
        auto outcome = std::make_shared<Outcome>();
        // `change` is the caller's: it runs only while the caller waits.
        MainQueue::post([outcome, uri, &change] {
            {
                std::lock_guard<std::mutex> guard(outcome->mutex);
                if (outcome->abandoned)
                    return;
                outcome->started = true;
            }
            std::string result = saveOnMainThread(uri, change);
            std::lock_guard<std::mutex> guard(outcome->mutex);
            outcome->failure = std::move(result);
            outcome->done.notify_all();
        });
        std::unique_lock<std::mutex> lock(outcome->mutex);
        // The main thread may be ending the application's tasks at quit
        // instead of running posted work: the run then ends as cancelled.
        while (!outcome->done.wait_for(lock, std::chrono::milliseconds(200),
                                       [&] { return outcome->failure.has_value(); }))
            if (!outcome->started && ShellCommand::isEndingAtQuit()) {
                outcome->abandoned = true;
                throw DeploymentError(deploymentCancelledAtQuit);
            }
        failure = *outcome->failure;
    }
    if (!failure.empty())
        throw DeploymentError(what + " could not be saved in the deployment's settings: " + failure + ".");
}

} // namespace Tarvelo::DeploymentRecords
