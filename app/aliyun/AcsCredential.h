// One access key of the cloud account: the key id and its secret. Requests
// sign with both; the secret is never written out by this record:
// `encode`, `jsonText` and `description` carry "key" only (the secret lives
// in the secret store, filed under the key id). `decode` reads "key" and,
// when present, "secret".
//
// Compared by identity only (no operator==): callers compare key ids.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <memory>
#include <string>

namespace Tarvelo::Aliyun {

class AcsCredential : public TarveloLib::JSONConvertible {
public:
    std::string key;     // "key": access key id
    std::string secret;  // "secret": access key secret

    static std::shared_ptr<AcsCredential> make(std::string key = {}, std::string secret = {}) {
        auto credential = std::make_shared<AcsCredential>();
        credential->key = std::move(key);
        credential->secret = std::move(secret);
        return credential;
    }

    void decode(const TarveloLib::JSONObject& dict);
    // {"key": key}: the secret is left out.
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // The same text as jsonText; it cannot fail.
    std::string description() const;
};

} // namespace Tarvelo::Aliyun
