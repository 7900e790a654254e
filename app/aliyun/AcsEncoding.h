// The encodings and the signature primitive of ECS requests (the RPC
// signature method, version 1.0, HMAC-SHA1).
//
//   percentEncode    byte by byte over the UTF-8 form: A-Z a-z 0-9 . - * _ ~
//                    stand as they are, a space becomes "+", every other byte
//                    "%" and two upper-case hexadecimal digits. Used for the
//                    values written into a request's URL.
//   signatureEncode  percentEncode, then "+" -> "%20", "*" -> "%2A" and
//                    "%7E" -> "~" (the last step never finds anything, since
//                    percentEncode keeps "~" as it is). The result is RFC
//                    3986 escaping: only A-Z a-z 0-9 - _ . ~ stand unescaped.
//   stringToSign     "GET&%2F&" + signatureEncode(canonical query), where the
//                    canonical query is name=signatureEncode(value) for every
//                    pair, sorted by name in byte order, joined with "&".
//   hmacSignature    standard Base64 (28 characters) of HMAC-SHA1 of the
//                    data's bytes under the key's bytes.
//
// All functions are pure and may be called from any thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo::Aliyun {

// Parameter names to values. The map's order is byte order of the names,
// the order of a canonical query.
using AcsParameters = std::map<std::string, std::string>;

std::string percentEncode(std::string_view text);
std::string signatureEncode(std::string_view text);
std::string stringToSign(std::string_view method, const AcsParameters& signedParameters);
std::string hmacSignature(std::string_view key, std::string_view data);

// "name=value" per entry, both unchanged.
std::vector<std::string> queryPairs(const AcsParameters& parameters);
// "percentEncode(name)=percentEncode(value)" per entry.
std::vector<std::string> encodedQueryPairs(const AcsParameters& parameters);

// A JSON array of JSON strings: quotes, backslashes and control characters
// are escaped; "[]" for an empty list. The "KeyPairNames" and "InstanceIds"
// parameters are sent in this form.
std::string jsonStringArray(const std::vector<std::string>& items);

} // namespace Tarvelo::Aliyun
