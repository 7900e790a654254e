// The typed decoder of a tools-4 manifest dump (the JSON object that the
// evaluated manifest prints) into a Swift4Package.
//
// Keys (others are ignored; optional keys may be missing or null):
//   package:     "name" text, "dependencies", "targets", "products" lists
//                (required); "cLanguageStandard", "cxxLanguageStandard",
//                "pkgConfig" texts, "providers" list (optional);
//                "swiftLanguageVersions" is only noted as set.
//   dependency:  "url" text, "requirement" object (required).
//   requirement: "type" text: "range" with "lowerBound"/"upperBound" texts,
//                "exact" or "branch" with "identifier" text.
//   target:      "name" text, "dependencies" list (required); "path",
//                "publicHeadersPath", "sources" texts, "isTest" boolean,
//                "type" text (optional); "exclude" is only noted.
//   target dependency: "type" ("byname", "target", "product") and "name"
//                texts; "package" text (optional, products).
//   product:     "name" text, "targets" list of texts, "product_type" text
//                (required), "type" text (optional).
//   provider:    "name" text, "values" list of texts (required).
// Decoding stops at the first problem and throws DecodingError; nothing is
// partly decoded. The result has folderPath "" and toolChain swift40.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "TarveloLib/JSONValue.h"
#include "package/Swift4Package.h"
#include "platform/ErrorSentence.h"

namespace Tarvelo {

class DecodingError : public std::exception, public ErrorWithSentence {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    static DecodingError typeMismatch(std::string expectedType, std::vector<std::string> codingPath,
                                      std::string debugDescription);
    static DecodingError valueNotFound(std::string expectedType, std::vector<std::string> codingPath,
                                       std::string debugDescription);
    static DecodingError keyNotFound(std::string key, std::vector<std::string> codingPath,
                                     std::string debugDescription);
    static DecodingError dataCorrupted(std::vector<std::string> codingPath, std::string debugDescription);

    Kind kind() const { return kind_; }
    // The missing key (keyNotFound) or the expected type (typeMismatch,
    // valueNotFound); empty for dataCorrupted.
    const std::string& subject() const { return subject_; }
    // The keys (and list positions) from the top-level object to the place
    // of the problem.
    const std::vector<std::string>& codingPath() const { return codingPath_; }
    const std::string& debugDescription() const { return debugDescription_; }

    // e.g. keyNotFound("type", codingPath: [], debugDescription: "No valid value for \"type\" key.")
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    // What people read: the manifest's description could not be read, and why.
    std::string sentence() const override;

private:
    DecodingError(Kind kind, std::string subject, std::vector<std::string> codingPath, std::string debugDescription);

    Kind kind_;
    std::string subject_;
    std::vector<std::string> codingPath_;
    std::string debugDescription_;
    std::string description_;
};

// Decodes a parsed dump.
Swift4Package decodeSwift4Package(const TarveloLib::JSONValue& dump);

// Decodes the dump text; text that is not JSON gives
// dataCorrupted("The given data was not valid JSON.").
Swift4Package decodeSwift4Package(const std::string& dumpText);

} // namespace Tarvelo
