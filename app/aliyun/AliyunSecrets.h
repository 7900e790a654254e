// Where the access key secrets of Alibaba Cloud deployments live: the
// SecretStore, under the kind "aliyun-access-key" and the access key id.
// Deployments store only the ids (AliProfile.h).
//
// Thread safety: the blocking calls may wait for the Secret Service, so they
// run on task threads or the global queue; the asynchronous ones run there
// and answer on the main queue.
#pragma once

#include "aliyun/AliProfile.h"
#include "platform/SecretStore.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo::Aliyun::AliyunSecrets {

inline constexpr const char* kind = "aliyun-access-key";

// Gives every access key of the profile without a secret the stored one
// (none stored: the secret stays empty). Throws TarveloLib::TarveloError
// when the store cannot be read.
void load(AliProfile& profile, const SecretStore& store);

// The stored secrets of the ids, looked up on the global queue; the answer
// (id, secret pairs found, and an error text, "" when every look-up worked)
// comes on the main queue.
using Loaded = std::function<void(std::vector<std::pair<std::string, std::string>> secrets, std::string error)>;
void loadAsync(std::vector<std::string> ids, Loaded done);

// Files the secrets on the global queue; the answer (an error text naming
// what failed, "" on success) comes on the main queue. Stops at the first
// failure. (Secrets no stored deployment names are removed by the
// deployment secrets' sweep.)
void storeAsync(std::vector<std::pair<std::string, std::string>> secrets, std::function<void(std::string error)> done);

} // namespace Tarvelo::Aliyun::AliyunSecrets
