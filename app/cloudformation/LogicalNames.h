// Names inside templates. CloudFormation accepts only ASCII letters and
// digits in logical ids and output names, so every name a user typed or a
// project brought passes through these functions before it becomes part of
// one. The deployer, the resource producers and the editor all use them, so
// an output the deployer writes is the output the editor looks up.
#pragma once

#include "TarveloLib/JSONValue.h"

#include <string>
#include <string_view>

namespace Tarvelo {

// Keeps the ASCII letters and digits of the text, in order, with their case;
// drops everything else (spaces, punctuation, "-", "_", control characters,
// every non-ASCII character). "My Redis-1" gives "MyRedis1"; a text with no
// such character gives "".
std::string alphanumericOnly(std::string_view text);

// The part of a logical id or output name made from a name: the name's
// ASCII letters and digits ("api_server" gives "apiserver"). May be empty;
// callers that build ids from user names refuse an empty token.
std::string logicalIdToken(std::string_view text);

// The output name of an instance or swiftlet entry: the word followed by the
// token of the entry's "InstanceName" (empty when missing or not a text)
// lower-cased in ASCII. outputName("IPAddress", {"InstanceName": "Api_Server"})
// is "IPAddressapiserver".
std::string outputName(std::string_view word, const TarveloLib::JSONObject& instanceEntry);

// The same for an instance wrapper (anything holding its entry as jsonMap,
// such as AWSTypes::EC2Instance).
template <typename InstanceWrapper>
auto outputName(std::string_view word, const InstanceWrapper& instance) -> decltype(instance.jsonMap, std::string()) {
    return outputName(word, instance.jsonMap);
}

} // namespace Tarvelo
