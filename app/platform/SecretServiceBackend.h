// The Secret Service back end of SecretStore, through libsecret. Built
// without libsecret, it reports itself unusable and every call fails.
// Thread safety: may be called from any thread (libsecret's synchronous
// calls run their own main context).
#pragma once

#include <optional>
#include <string>

namespace Tarvelo::SecretServiceBackend {

// A session bus answers and its default collection is unlocked, or could be
// unlocked now. Never throws.
bool usable();

// Each throws TarveloLib::TarveloError::apiError on failure.
void store(const std::string& kind, const std::string& id, const std::string& secret);
std::optional<std::string> lookup(const std::string& kind, const std::string& id);
bool remove(const std::string& kind, const std::string& id);

} // namespace Tarvelo::SecretServiceBackend
