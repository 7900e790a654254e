/*
 * Reads a credential's key and secret from JSON through RecordRules::text and writes only the key
 * back out, whether as an object, as JSON text or as a description.
 */
#include "aliyun/AcsCredential.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

void AcsCredential::decode(const TarveloLib::JSONObject& dict) {
    key = RecordRules::text(dict, "key");
    secret = RecordRules::text(dict, "secret");
}

TarveloLib::JSONObject AcsCredential::encode() const {
    return TarveloLib::JSONObject{{"key", key}};
}

std::string AcsCredential::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string AcsCredential::description() const {
    // Built by hand with appendJSONString rather than through encode, so no JSON object is made
    // and nothing here can throw.
    std::string text = "{\"key\":";
    TarveloLib::appendJSONString(text, key);
    return text + "}";
}

} // namespace Tarvelo::Aliyun
