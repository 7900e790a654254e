// One value of a CloudFormation template: a literal (text, integer, any JSON
// value) or an intrinsic function (Ref, Fn::Base64, Fn::Join, Fn::FindInMap,
// Fn::GetAtt). Terminals nest: a Base64 of a Join of texts and references is
// one terminal.
//
// JSON forms, by case:
//   string       "text"
//   integer      -5
//   reference    {"Ref":"Name"}
//   convertible  the JSON value itself, unchanged
//   base64       {"Fn::Base64":<terminal>}
//   join         {"Fn::Join":["",[<part>,...]]}   (the delimiter is always "")
//   find         {"Fn::FindInMap":[<map>,<top key>,<second key>]}
//   getAtt       {"Fn::GetAtt":["Name","Attribute"]}
//
// Thread safety: a terminal is immutable once made; copies share nested
// terminals, and any number of threads may read one at the same time.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace Tarvelo {

class CloudFormationDictEntry;

class CloudFormationTerminal {
public:
    struct String {
        std::string text;
    };
    struct Integer {
        int64_t value = 0;
    };
    struct Reference {
        std::string name;
    };
    struct Convertible {
        TarveloLib::JSONValue value;
    };
    struct Base64 {
        std::shared_ptr<const CloudFormationTerminal> inner;
    };
    struct Join {
        std::vector<CloudFormationTerminal> parts;
    };
    struct Find {
        std::shared_ptr<const CloudFormationTerminal> mapName;
        std::shared_ptr<const CloudFormationTerminal> topLevelKey;
        std::shared_ptr<const CloudFormationTerminal> secondLevelKey;
    };
    struct GetAtt {
        std::string logicalName;
        std::string attribute;
    };
    using Case = std::variant<String, Integer, Reference, Convertible, Base64, Join, Find, GetAtt>;

    // A text is a string terminal, so join lists can mix texts and terminals:
    //     CloudFormationTerminal::join({"http://", CloudFormationTerminal::getAtt("LB", "DNSName")})
    CloudFormationTerminal(std::string text) : case_(String{std::move(text)}) {}
    CloudFormationTerminal(const char* text) : case_(String{text ? text : ""}) {}
    explicit CloudFormationTerminal(Case value) : case_(std::move(value)) {}

    static CloudFormationTerminal string(std::string text) { return CloudFormationTerminal(String{std::move(text)}); }
    static CloudFormationTerminal integer(int64_t value) { return CloudFormationTerminal(Integer{value}); }
    static CloudFormationTerminal reference(std::string name) {
        return CloudFormationTerminal(Reference{std::move(name)});
    }
    // A reference to the entry's name, so it always matches the key the
    // entry is written under.
    static CloudFormationTerminal reference(const CloudFormationDictEntry& entry);
    static CloudFormationTerminal convertible(TarveloLib::JSONValue value) {
        return CloudFormationTerminal(Convertible{std::move(value)});
    }
    static CloudFormationTerminal base64(CloudFormationTerminal inner);
    static CloudFormationTerminal join(std::vector<CloudFormationTerminal> parts) {
        return CloudFormationTerminal(Join{std::move(parts)});
    }
    static CloudFormationTerminal find(CloudFormationTerminal mapName, CloudFormationTerminal topLevelKey,
                                       CloudFormationTerminal secondLevelKey);
    static CloudFormationTerminal getAtt(std::string logicalName, std::string attribute) {
        return CloudFormationTerminal(GetAtt{std::move(logicalName), std::move(attribute)});
    }

    // {"Ref":"AWS::StackId"} and {"Ref":"AWS::Region"}, made once per process.
    static const CloudFormationTerminal& stackId();
    static const CloudFormationTerminal& region();

    const Case& value() const { return case_; }

    // The terminal as a JSON value / as compact JSON text. The text throws
    // JSONConversionError only for a convertible value the writer refuses
    // (a NaN or an infinity).
    TarveloLib::JSONValue jsonValue() const;
    std::string jsonText() const;

private:
    Case case_;
};

} // namespace Tarvelo
