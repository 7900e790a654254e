#include "aliyun/AcsKeyPair.h"

#include "aliyun/RecordRules.h"

namespace Tarvelo::Aliyun {

void AcsKeyPair::decode(const TarveloLib::JSONObject& dict) {
    name = RecordRules::text(dict, "KeyPairName");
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
