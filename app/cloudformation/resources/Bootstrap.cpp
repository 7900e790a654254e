/*
 * Turns the cfn-init configuration types into JSON and builds the boot script shared by instances
 * and launch configurations. Init::value writes each Config through configValue and then the
 * configuration sets. Authentication wraps its entries by name, and bootMetadata places both under
 * the keys a resource's Metadata uses. bootstrapUserData first reads and checks the package
 * address from the settings, then joins the script lines, stack id and region into one Base64
 * terminal.
 */
#include "cloudformation/resources/Bootstrap.h"

#include "platform/Settings.h"

#include "TarveloLib/TarveloError.h"

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace Tarvelo::CloudFormation {

namespace {

// Key of the package address setting; it is read on each call of bootstrapPackageAddress.
const Settings::Key kBootstrapPackageAddress{
    kBootstrapPackageAddressSetting, "https://s3.amazonaws.com/cloudformation-examples/aws-cfn-bootstrap-latest.tar.gz"};

// Accepts letters, digits and a few URL punctuation marks; space, quotes, ';', '&', '$', '|',
// backquotes and the like are refused, so the address stays one word inside the pip lines of the
// root script.
bool isPlainAddressCharacter(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case ':':
    case '/':
    case '%':
    case '@':
    case '+':
    case '=':
        return true;
    default:
        return false;
    }
}

// Writes only the sections that have entries, in a fixed order; a config with nothing in it
// becomes {}. Each section is an object keyed by entry name, so when two entries share a name the
// later one replaces the earlier.
JSONValue configValue(const Init::Config& config) {
    JSONObject object;
    if (!config.packages.empty()) {
        JSONObject apt;
        for (const auto& package : config.packages)
            apt.set(package, JSONArray{});
        object.set("packages", JSONObject{{"apt", std::move(apt)}});
    }
    if (!config.groups.empty()) {
        JSONObject groups;
        for (const auto& group : config.groups) {
            JSONObject entry;
            // A group without a gid is still written, as {}.
            if (group.gid)
                entry.set("gid", *group.gid);
            groups.set(group.name, std::move(entry));
        }
        object.set("groups", std::move(groups));
    }
    if (!config.users.empty()) {
        JSONObject users;
        for (const auto& user : config.users) {
            JSONObject entry;
            if (!user.groups.empty())
                entry.set("groups", jsonArray(user.groups));
            if (user.uid)
                entry.set("uid", *user.uid);
            // homeDir is written even when empty, unlike groups and uid.
            entry.set("homeDir", user.homeDir);
            users.set(user.name, std::move(entry));
        }
        object.set("users", std::move(users));
    }
    if (!config.files.empty()) {
        JSONObject files;
        for (const auto& file : config.files) {
            JSONObject entry;
            entry.set("group", file.group);
            entry.set("owner", file.owner);
            entry.set("mode", file.mode);
            // source wins: a file with both keeps only source, and encoding is written only
            // alongside content. With neither, the entry has only group, owner and mode plus any
            // authentication.
            if (file.source) {
                entry.set("source", file.source->jsonValue());
            } else if (file.content) {
                entry.set("content", file.content->jsonValue());
                if (file.encoding)
                    entry.set("encoding", *file.encoding);
            }
            if (file.authentication)
                entry.set("authentication", *file.authentication);
            files.set(file.name, std::move(entry));
        }
        object.set("files", std::move(files));
    }
    if (!config.commands.empty()) {
        JSONObject commands;
        for (const auto& command : config.commands) {
            JSONObject entry;
            entry.set("command", command.command);
            if (!command.env.empty()) {
                JSONObject env;
                for (const auto& [name, value] : command.env)
                    env.set(name, value);
                entry.set("env", std::move(env));
            }
            if (command.cwd)
                entry.set("cwd", *command.cwd);
            if (command.test)
                entry.set("test", *command.test);
            // ignoreErrors is always written, false by default.
            entry.set("ignoreErrors", command.ignoreErrors);
            commands.set(command.name, std::move(entry));
        }
        object.set("commands", std::move(commands));
    }
    if (!config.services.empty()) {
        JSONObject services;
        for (const auto& service : config.services) {
            JSONObject entry;
            entry.set("ensureRunning", service.ensureRunning);
            entry.set("enabled", service.enabled);
            // Absent and empty lists are both left out.
            if (service.files && !service.files->empty())
                entry.set("files", jsonArray(*service.files));
            if (service.packages && !service.packages->empty())
                entry.set("packages", JSONObject{{"apt", jsonArray(*service.packages)}});
            if (service.commands && !service.commands->empty())
                entry.set("commands", jsonArray(*service.commands));
            services.set(service.name, std::move(entry));
        }
        // All services sit under the single "sysvinit" key.
        object.set("services", JSONObject{{"sysvinit", std::move(services)}});
    }
    return object;
}

} // namespace

Init::Config::Config(std::string name, std::vector<std::string> packages, std::vector<Group> groups,
                     std::vector<User> users, std::vector<File> files, std::vector<Command> commands,
                     std::vector<Service> services)
    : packages(std::move(packages)), groups(std::move(groups)), users(std::move(users)), files(std::move(files)),
      commands(std::move(commands)), services(std::move(services)), name_(std::move(name)) {}

JSONValue Init::Config::value() const {
    return configValue(*this);
}

Init::Init(std::string name, std::vector<Config> configs, std::vector<ConfigSet> configSets)
    : configs(std::move(configs)), configSets(std::move(configSets)), name_(std::move(name)) {}

JSONValue Init::value() const {
    JSONObject object;
    for (const auto& config : configs)
        object.set(config.name(), config.value());
    JSONObject sets;
    for (const auto& set : configSets)
        sets.set(set.name(), set.value());
    // Last, so it replaces a configuration of that name.
    object.set("configSets", std::move(sets));
    return object;
}

Authentication::Properties::Properties(std::string name, std::string type,
                                       std::optional<CloudFormationTerminal> accessKeyId,
                                       std::optional<Terminals> buckets,
                                       std::optional<CloudFormationTerminal> password,
                                       std::optional<CloudFormationTerminal> secretKey, std::optional<Terminals> uris,
                                       std::optional<CloudFormationTerminal> username,
                                       std::optional<CloudFormationTerminal> roleName)
    : type(std::move(type)), accessKeyId(std::move(accessKeyId)), buckets(std::move(buckets)),
      password(std::move(password)), secretKey(std::move(secretKey)), uris(std::move(uris)),
      username(std::move(username)), roleName(std::move(roleName)), name_(std::move(name)) {}

// type is always written; each credential and list appears only when given, with no check that it
// fits the type.
JSONValue Authentication::Properties::value() const {
    JSONObject object;
    object.set("type", type);
    if (accessKeyId)
        object.set("accessKeyId", accessKeyId->jsonValue());
    if (secretKey)
        object.set("secretKey", secretKey->jsonValue());
    if (buckets)
        object.set("buckets", jsonArray(*buckets));
    if (roleName)
        object.set("roleName", roleName->jsonValue());
    if (username)
        object.set("username", username->jsonValue());
    if (password)
        object.set("password", password->jsonValue());
    if (uris)
        object.set("uris", jsonArray(*uris));
    return object;
}

JSONValue Authentication::value() const {
    JSONObject object;
    for (const auto& entry : properties)
        object.set(entry.name(), entry.value());
    return object;
}

// An authentication list that is present but empty still yields its key, holding {}. That key is
// fixed here, while the Init goes under whatever name it carries.
JSONObject bootMetadata(const std::optional<std::vector<Authentication::Properties>>& authentication,
                        const std::optional<Init>& init) {
    JSONObject metadata;
    if (authentication)
        metadata.set("AWS::CloudFormation::Authentication",
                     Authentication("AWS::CloudFormation::Authentication", *authentication).value());
    if (init)
        metadata.set(init->name(), init->value());
    return metadata;
}

std::string bootstrapPackageAddress() {
    const std::string address = kBootstrapPackageAddress.value();
    const std::string scheme = "https://";
    bool plain = address.rfind(scheme, 0) == 0 && address.size() > scheme.size() && address[scheme.size()] != '/';
    for (size_t i = scheme.size(); plain && i < address.size(); ++i)
        plain = isPlainAddressCharacter(address[i]);
    // The message quotes the current value so the user can see what to change in the named
    // setting.
    if (!plain)
        throw TarveloLib::TarveloError::systemError(
            -1, std::string("The setting ") + kBootstrapPackageAddressSetting +
                    " must be a plain https address of the CloudFormation bootstrap package; it is \"" + address +
                    "\".");
    return address;
}

CloudFormationTerminal bootstrapUserData(const std::string& resourceName, const std::string& configSet) {
    // Read first, so a bad setting throws before any part of the script is built.
    const std::string package = bootstrapPackageAddress();
    // The package address goes in twice, once to install and once with --upgrade. cfn-signal
    // directly follows cfn-init, so its -e $? carries cfn-init's exit status. resourceName and
    // configSet are placed into the script text as given.
    return CloudFormationTerminal::base64(CloudFormationTerminal::join({
        "#!/bin/bash\n",
        "apt-get update \n",
        "apt-get -y install python-pip \n",
        "pip install " + package + " \n",
        "pip install " + package + " --upgrade \n",
        "cp /usr/local/init/ubuntu/cfn-hup /etc/init.d/cfn-hup \n",
        "chmod +x /etc/init.d/cfn-hup \n",
        "update-rc.d cfn-hup defaults \n",
        "service cfn-hup start \n",
        "/usr/local/bin/cfn-init -v --stack ",
        CloudFormationTerminal::stackId(),
        " --resource " + resourceName,
        " --configsets " + configSet + " --region ",
        CloudFormationTerminal::region(),
        "\n",
        "/usr/local/bin/cfn-signal -e $? --stack ",
        CloudFormationTerminal::stackId(),
        " --resource " + resourceName + " --region ",
        CloudFormationTerminal::region(),
        "\n",
    }));
}

} // namespace Tarvelo::CloudFormation
