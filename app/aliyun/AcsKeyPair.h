// One SSH key pair registered in a region. `key` holds the private key only
// in the answer to CreateKeyPair; the key-pair file writer saves it and
// empties it. No written form of this record carries the private key:
// `encode` and `jsonText` write "PrivateKeyBody" empty and `description`
// leaves it out. Equal when name, fingerprint and key are all equal.
#pragma once

#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"

#include <memory>
#include <optional>
#include <string>

namespace Tarvelo::Aliyun {

class AcsKeyPair : public TarveloLib::JSONConvertible {
public:
    std::string name;         // "KeyPairName"; decode leaves it empty when not isValidName
    std::string fingerPrint;  // "KeyPairFingerPrint"
    std::string key;          // "PrivateKeyBody"

    static std::shared_ptr<AcsKeyPair> make() { return std::make_shared<AcsKeyPair>(); }

    void decode(const TarveloLib::JSONObject& dict);
    TarveloLib::JSONObject encode() const;
    std::string jsonText() const override;
    // {"KeyPairName":…,"KeyPairFingerPrint":…}, or "{KeyPair:: JSON Fault}".
    std::string description() const;

    // The private-key file (AcsKeyPairFile.cpp): $HOME/.ssh/<name>.<fingerprint>.pem.
    // None when the name or the fingerprint is not usable in a file name
    // (isValidName, isValidFingerPrint) or when ~/.ssh does not exist.
    std::optional<std::string> pemPath() const;
    // Writes `key` to pemPath (making ~/.ssh, 0700, when missing): a new
    // file of mode 0600 in ~/.ssh, without a name while it is written,
    // synced and then renamed onto the name, so an older file or a planted
    // link at the name is replaced whole and never written through. The file
    // records which pair it belongs to (removePrivateKey).
    // Then empties `key` and answers the path. Throws
    // AliyunException::UnderInitialization without a usable name,
    // fingerprint or body, or (with the reason as its sentence) when
    // something else than a folder has ~/.ssh's name, which is left as it
    // is; a TarveloError (fileError) when writing fails;
    // `key` is kept then, so the caller can offer to save it elsewhere.
    std::string savePrivateKey();
    // Writes `key` to a path the user chose (same safe form); empties `key`.
    void savePrivateKeyAs(const std::string& path);
    // Removes the file at pemPath when savePrivateKey wrote it for this pair
    // (it carries that record; a file of the user's at the path, a link, or
    // one from before such records stays), never following a link; answers
    // whether one was removed.
    bool removePrivateKey() const;

    // Names: letters, digits and "._:-", not empty, not starting with "."
    // or "-". Fingerprints: letters, digits and ":", not empty.
    static bool isValidName(const std::string& name);
    static bool isValidFingerPrint(const std::string& fingerPrint);
    // $HOME + "/.ssh".
    static std::string sshFolder();

    bool operator==(const AcsKeyPair& other) const {
        return name == other.name && fingerPrint == other.fingerPrint && key == other.key;
    }
};

} // namespace Tarvelo::Aliyun
