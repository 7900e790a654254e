#include "aliyun/AcsKeyPair.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

void AcsKeyPair::decode(const TarveloLib::JSONObject& dict) {
    name = RecordRules::text(dict, "KeyPairName");
    // A name that is not usable as one (a NUL, a "/", other characters
    // outside the allowed set) is refused here: it is never taken as the
    // name of a key pair, nor of its file.
    if (!isValidName(name))
        name.clear();
    fingerPrint = RecordRules::text(dict, "KeyPairFingerPrint");
    key = RecordRules::text(dict, "PrivateKeyBody");
}

TarveloLib::JSONObject AcsKeyPair::encode() const {
    return TarveloLib::JSONObject{{"KeyPairName", name}, {"KeyPairFingerPrint", fingerPrint}, {"PrivateKeyBody", ""}};
}

std::string AcsKeyPair::jsonText() const {
    return TarveloLib::jsonText(encode());
}

std::string AcsKeyPair::description() const {
    try {
        return TarveloLib::jsonText(TarveloLib::JSONObject{{"KeyPairName", name}, {"KeyPairFingerPrint", fingerPrint}});
    } catch (const std::exception&) {
        return "{KeyPair:: JSON Fault}";
    }
}

} // namespace Tarvelo::Aliyun
