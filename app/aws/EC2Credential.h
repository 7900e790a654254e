// One profile of the AWS tool's credentials file ("~/.aws/credentials").
//
// The application keeps no AWS secrets of its own: the keys stay in the
// tool's own file, and every AWS operation only names the profile
// ("--profile" name). The secret key is written nowhere else (no task line,
// log or standard output).
//
// Plain value; thread safety as for any value.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tarvelo::AWSTypes {

// The entries of one section, in file order; each key at most once (a later
// entry of the same key replaced the earlier one in place).
using CredentialEntries = std::vector<std::pair<std::string, std::string>>;
// The sections of a credentials file, in file order; each name at most once
// (a later section of the same name replaced the earlier one in place).
using CredentialSections = std::vector<std::pair<std::string, CredentialEntries>>;

struct EC2Credential {
    std::string name;
    std::string accessKey;
    std::string secretKey;
    std::string region = "us-east-1";
    // Every other entry of the profile, in file order.
    CredentialEntries additional;

    // The credential of the section of that name; none without one.
    // "aws_access_key_id", "aws_secret_access_key" and "region" become the
    // fields ("", "", "us-east-1" when missing), the rest `additional`.
    static std::optional<EC2Credential> fromSections(const std::string& name, const CredentialSections& sections);
    // The same from the section's entries.
    static EC2Credential fromEntries(const std::string& name, const CredentialEntries& entries);

    // The profile's block: "[name]", "aws_access_key_id=…",
    // "aws_secret_access_key=…", "region=…", the additional entries, then an
    // empty line; every line ends in "\n".
    std::string profileText() const;

    bool operator==(const EC2Credential&) const = default;
};

} // namespace Tarvelo::AWSTypes
