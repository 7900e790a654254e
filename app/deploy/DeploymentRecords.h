// What the application records in a deployment's settings for itself, next
// to what the user sets in its editor.
//
// Each deployment carries an owner id of its own ("stack-owner"): a random
// identifier made the first time it deploys (new for a duplicated
// deployment), so no other store, machine or account has it. Its stacks
// carry it as a tag and the server folders it deploys to as a mark.
// "server-folders" holds what its runs learned about those folders (see
// ServerFolder.h).
//
// No editor pane shows or edits these keys: a pane's save keeps them as
// they are stored (keepRecords), whatever the pane loaded before a run
// recorded something.
//
// Thread safety: plain functions over values, any thread; saveNow as said.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <functional>
#include <string>
#include <vector>

namespace Tarvelo::DeploymentRecords {

// The key of the deployment's owner id.
inline constexpr const char* ownerIdKey = "stack-owner";
// The key of what the deployment's runs recorded about server folders.
inline constexpr const char* serverFoldersKey = "server-folders";

// A new owner id: a random identifier's text.
std::string newOwnerId();
// The deployment's owner id; "" when it has none yet.
std::string ownerId(const TarveloLib::JSONObject& info);

// The keys the application records and no pane edits.
const std::vector<std::string>& recordKeys();
// `written` (the settings a pane is about to store) takes the record keys
// as `stored` holds them (absent there: absent here too).
void keepRecords(TarveloLib::JSONObject& written, const TarveloLib::JSONObject& stored);
// The settings without the record keys: what the panes show and edit, so a
// pane that compares settings is not misled by what a run recorded.
TarveloLib::JSONObject withoutRecords(TarveloLib::JSONObject info);

// Lets `change` edit a copy of the stored settings of the deployment with
// the URI, stores them and saves the store, and waits for that: on the main
// thread at once, from any other thread through the main queue. Throws
// DeploymentError with a sentence naming `what` ("The owner id") when the
// deployment is gone or the save failed (the settings then keep their previous text), and
// with the cancelled-at-quit sentence when the application quits first.
void saveNow(const std::string& uri, const std::function<void(TarveloLib::JSONObject&)>& change,
             const std::string& what);

} // namespace Tarvelo::DeploymentRecords
