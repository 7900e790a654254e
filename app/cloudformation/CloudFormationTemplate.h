// One CloudFormation template and its compact JSON text.
//
// The text has exactly five members: "AWSTemplateFormatVersion", "Mappings"
// (the fixed instance-type table below, written into every template),
// "Parameters", "Resources" and "Outputs" (each {} when empty). The
// description is held but never written. Within "Parameters", "Resources"
// and "Outputs" a later entry whose name equals an earlier one replaces it.
//
//     CloudFormationTemplate tmpl{"2010-09-09", "Stack for my app",
//                                 {keyName}, resources, outputs};
//     std::string text = tmpl.jsonText();
//
// Thread safety: plain values. mappings() is built once, on first use from
// any thread, and never changes.
#pragma once

#include "cloudformation/CloudFormationResource.h"
#include "cloudformation/CloudFormationTerminal.h"

#include "TarveloLib/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

struct CloudFormationTemplate {
    // A declared stack parameter. "Type" and "Description" are always
    // written; every optional field only when present. A parameter with
    // noEcho true is masked by CloudFormation in every answer (passwords).
    class Parameter : public CloudFormationDictEntry {
    public:
        Parameter(std::string name, std::string description, std::string type,
                  std::optional<int64_t> minLength = std::nullopt, std::optional<int64_t> maxLength = std::nullopt,
                  std::optional<std::string> allowedPattern = std::nullopt,
                  std::optional<std::vector<std::string>> allowedValues = std::nullopt,
                  std::optional<std::string> defaultValue = std::nullopt,
                  std::optional<bool> noEcho = std::nullopt);
        Parameter(const Parameter&) = default;
        Parameter& operator=(const Parameter&) = default;

        const std::string& name() const override { return name_; }
        TarveloLib::JSONValue value() const override;

        std::string description;
        std::string type;
        std::optional<int64_t> minLength;
        std::optional<int64_t> maxLength;
        std::optional<std::string> allowedPattern;
        std::optional<std::vector<std::string>> allowedValues;
        std::optional<std::string> defaultValue;
        std::optional<bool> noEcho;

    private:
        std::string name_;
    };

    // A stack output: {"Value":<terminal>,"Description":"..."}.
    class Output : public CloudFormationDictEntry {
    public:
        Output(std::string name, const CloudFormationTerminal& value, std::string description);
        Output(const Output&) = default;
        Output& operator=(const Output&) = default;

        const std::string& name() const override { return outputName_; }
        TarveloLib::JSONValue value() const override { return value_; }

    private:
        std::string outputName_;
        TarveloLib::JSONValue value_;
    };

    std::string version;
    std::string description;
    std::vector<Parameter> parameters;
    CloudFormationResourceList resources;
    std::vector<Output> outputs;

    // The five-member template object.
    TarveloLib::JSONObject jsonValue() const;
    // Its compact text; throws JSONConversionError when a value the caller
    // put into a convertible terminal cannot be written (nothing partial is
    // returned).
    std::string jsonText() const;

    // "AWSInstanceType2Arch" and "AWSInstanceType2NATArch": instance type ->
    // {"Arch": "PV64" | "HVMG2" | "HVM64"} and the same with "NAT" before
    // the architecture. Built once per process.
    static const TarveloLib::JSONObject& mappings();
};

} // namespace Tarvelo
