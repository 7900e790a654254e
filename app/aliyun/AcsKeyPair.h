// One SSH key pair registered in a region. `key` holds the private key only
// in the answer to CreateKeyPair; the key-pair file writer saves it and
// empties it. No written form of this record carries the private key:
// `encode` and `jsonText` write "PrivateKeyBody" empty and `description`
// leaves it out. Equal when name, fingerprint and key are all equal.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <memory>
#include <string>

namespace Tarvelo::Aliyun {

class AcsKeyPair : public TarveloLib::JSONConvertible {
public:
    std::string name;         // "KeyPairName"
    std::string fingerPrint;  // "KeyPairFingerPrint"
    std::string key;          // "PrivateKeyBody"

    static std::shared_ptr<AcsKeyPair> make() { return std::make_shared<AcsKeyPair>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // {"KeyPairName":…,"KeyPairFingerPrint":…}, or "{KeyPair:: JSON Fault}".
    std::string description() const;

    bool operator==(const AcsKeyPair& other) const {
        return name == other.name && fingerPrint == other.fingerPrint && key == other.key;
    }
};

} // namespace Tarvelo::Aliyun
