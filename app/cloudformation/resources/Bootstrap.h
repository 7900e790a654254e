// What an instance or launch configuration carries for its own start-up: the
// UserData script that installs and runs the CloudFormation bootstrap tools
// (cfn-init, cfn-signal, cfn-hup), the cfn-init metadata (Init with its
// configurations and configuration sets) and the cfn-init authentication
// entries.
//
// Serialisation, in short (absent optionals and empty lists are left out
// unless a line says otherwise):
//   Init            {<config name>: <config>, ..., "configSets": {<set>: <value>}}
//                   ("configSets" always, last, so it replaces a config of that name)
//   Config          {"packages":{"apt":{P:[]}}, "groups":{G:{"gid":n}|{}},
//                    "users":{U:{"groups","uid","homeDir"}}, "files":{path:{...}},
//                    "commands":{C:{"command","env","cwd","test","ignoreErrors"}},
//                    "services":{"sysvinit":{S:{"ensureRunning","enabled",...}}}}
//   File            "group","owner","mode" always; "source" alone when present,
//                   else "content" (+ "encoding" only with content); "authentication"
//   Authentication  {<entry name>: {"type", "accessKeyId", "secretKey", "buckets",
//                    "roleName", "username", "password", "uris"}}
//
// Plain values; nothing is checked.
#pragma once

#include "cloudformation/CloudFormationResource.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::CloudFormation {

class Init : public CloudFormationDictEntry {
public:
    // A named list of configuration names (any JSON value).
    class ConfigSet : public CloudFormationDictEntry {
    public:
        ConfigSet(std::string name, TarveloLib::JSONValue value) : name_(std::move(name)), value_(std::move(value)) {}
        const std::string& name() const override { return name_; }
        TarveloLib::JSONValue value() const override { return value_; }

    private:
        std::string name_;
        TarveloLib::JSONValue value_;
    };

    class Config : public CloudFormationDictEntry {
    public:
        struct Group {
            std::string name;
            std::optional<int64_t> gid;
        };
        struct User {
            std::string name;
            std::vector<std::string> groups;
            std::optional<int64_t> uid;
            std::string homeDir;
        };
        struct File {
            std::string name;  // the absolute path on the instance
            std::optional<CloudFormationTerminal> source;
            std::optional<CloudFormationTerminal> content;
            std::optional<std::string> encoding;
            std::string group;
            std::string owner;
            std::string mode;  // six octal digits, "000644"
            std::optional<std::string> authentication;
        };
        struct Command {
            std::string name;
            std::string command;
            TextTags env;  // environment variables, name and value
            std::optional<std::string> cwd;
            std::optional<std::string> test;
            bool ignoreErrors = false;
        };
        struct Service {
            std::string name;
            bool ensureRunning = false;
            bool enabled = false;
            std::optional<std::vector<std::string>> files;
            std::optional<std::vector<std::string>> packages;  // apt packages
            std::optional<std::vector<std::string>> commands;  // command names
        };

        Config(std::string name, std::vector<std::string> packages, std::vector<Group> groups, std::vector<User> users,
               std::vector<File> files, std::vector<Command> commands, std::vector<Service> services);

        const std::string& name() const override { return name_; }
        TarveloLib::JSONValue value() const override;

        std::vector<std::string> packages;
        std::vector<Group> groups;
        std::vector<User> users;
        std::vector<File> files;
        std::vector<Command> commands;
        std::vector<Service> services;

    private:
        std::string name_;
    };

    // The deployer names it "AWS::CloudFormation::Init".
    Init(std::string name, std::vector<Config> configs, std::vector<ConfigSet> configSets);

    const std::string& name() const override { return name_; }
    TarveloLib::JSONValue value() const override;

    std::vector<Config> configs;
    std::vector<ConfigSet> configSets;

private:
    std::string name_;
};

class Authentication : public CloudFormationDictEntry {
public:
    // One authentication entry; files name it in their "authentication".
    class Properties : public CloudFormationDictEntry {
    public:
        Properties(std::string name, std::string type,
                   std::optional<CloudFormationTerminal> accessKeyId = std::nullopt,
                   std::optional<Terminals> buckets = std::nullopt,
                   std::optional<CloudFormationTerminal> password = std::nullopt,
                   std::optional<CloudFormationTerminal> secretKey = std::nullopt,
                   std::optional<Terminals> uris = std::nullopt,
                   std::optional<CloudFormationTerminal> username = std::nullopt,
                   std::optional<CloudFormationTerminal> roleName = std::nullopt);

        const std::string& name() const override { return name_; }
        TarveloLib::JSONValue value() const override;

        std::string type;  // "S3" or "basic"
        std::optional<CloudFormationTerminal> accessKeyId;
        std::optional<Terminals> buckets;
        std::optional<CloudFormationTerminal> password;
        std::optional<CloudFormationTerminal> secretKey;
        std::optional<Terminals> uris;
        std::optional<CloudFormationTerminal> username;
        std::optional<CloudFormationTerminal> roleName;

    private:
        std::string name_;
    };

    Authentication(std::string name, std::vector<Properties> properties)
        : properties(std::move(properties)), name_(std::move(name)) {}

    const std::string& name() const override { return name_; }
    TarveloLib::JSONValue value() const override;

    std::vector<Properties> properties;

private:
    std::string name_;
};

// The "Metadata" object of an instance or launch configuration:
// "AWS::CloudFormation::Authentication" when the entries are present (also
// an empty list), then the Init under its own name when present; {} with
// neither.
TarveloLib::JSONObject bootMetadata(const std::optional<std::vector<Authentication::Properties>>& authentication,
                                    const std::optional<Init>& init);

// The setting that holds the address of the bootstrap tools package.
inline constexpr const char* kBootstrapPackageAddressSetting = "cloudformation.bootstrap.package.address";

// The bootstrap package address from its setting. Only a plain https
// address (letters, digits and - . _ ~ : / % @ + = after "https://" and a
// host) is accepted, since it is run as part of a root shell script on every
// instance; anything else throws TarveloError naming the setting.
std::string bootstrapPackageAddress();

// The UserData script for the resource with that logical id, running that
// configuration set: Fn::Base64 of a Fn::Join that updates apt, installs pip
// and the bootstrap package, starts cfn-hup, runs cfn-init and reports its
// exit status with cfn-signal. Throws as bootstrapPackageAddress().
CloudFormationTerminal bootstrapUserData(const std::string& resourceName, const std::string& configSet);

} // namespace Tarvelo::CloudFormation
