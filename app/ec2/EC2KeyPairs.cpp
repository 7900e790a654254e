#include "ec2/EC2KeyPairs.h"
#include "tasks/CallLimit.h"
#include "platform/ErrorSentence.h"

#include "tasks/ShellCommand.h"

#include "TarveloLib/TarveloError.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloThread/Promise.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo::EC2KeyPairs {

using TarveloLib::TarveloError;

namespace {

bool hasControlCharacter(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

std::optional<std::string> bodyBetween(const std::string& text, const std::string& label) {
    const std::string begin = "-----BEGIN " + label + "-----\n";
    const std::string end = "\n-----END " + label + "-----";
    const size_t start = text.find(begin);
    if (start == std::string::npos)
        return std::nullopt;
    const size_t bodyStart = start + begin.size();
    const size_t stop = text.find(end, bodyStart);
    if (stop == std::string::npos)
        return std::nullopt;
    return text.substr(bodyStart, stop - bodyStart);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::optional<std::string> nameProblem(const std::string& name) {
    if (name.empty())
        return std::string("Enter a name for the new key pair before proceeding.");
    if (name.front() == '-')
        return std::string("A key pair name may not begin with \"-\".");
    if (hasControlCharacter(name))
        return std::string("A key pair name may not hold control characters.");
    return std::nullopt;
}

std::optional<std::string> pemBody(const std::string& text) {
    if (text.find("-----BEGIN PUBLIC KEY-----\n") != std::string::npos)
        return bodyBetween(text, "PUBLIC KEY");
    return bodyBetween(text, "RSA PRIVATE KEY");
}

bool isOpenSSHPublicKey(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    if (line.find('\n') != std::string::npos || hasControlCharacter(line))
        return false;
    for (const char* type : {"ssh-rsa ", "ssh-ed25519 ", "ecdsa-sha2-nistp256 ", "ecdsa-sha2-nistp384 ",
                             "ecdsa-sha2-nistp521 "})
        if (line.rfind(type, 0) == 0 && line.size() > std::strlen(type))
            return true;
    return false;
}

// The longest "openssl pkey" may take to derive a public key, in seconds.
const Settings::Key kOpensslTimeLimit{"ec2.keypair.openssl.timeLimit", "60", {1, 3600}};

std::string derivePublicKeyPEM(const std::string& privateKeyPath) {
    std::string output;
    CallLimit::run(kOpensslTimeLimit, "openssl pkey", CallLimit::slowMachineAdvice, "openssl",
                   {"pkey", "-in", privateKeyPath, "-pubout"}, {}, false, std::nullopt,
                   [&output](const std::string& piece) { output += piece; });
    return output;
}

std::string publicKeyMaterial(const std::string& fileText, const std::string& path) {
    if (isOpenSSHPublicKey(fileText)) {
        std::string line = fileText;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        return line;
    }
    if (fileText.find("-----BEGIN PUBLIC KEY-----\n") != std::string::npos) {
        if (std::optional<std::string> body = pemBody(fileText))
            return *body;
    }
    const bool privateKey = fileText.find("-----BEGIN RSA PRIVATE KEY-----\n") != std::string::npos ||
                            fileText.find("-----BEGIN PRIVATE KEY-----\n") != std::string::npos;
    if (privateKey) {
        if (std::optional<std::string> body = pemBody(derivePublicKeyPEM(path)))
            return *body;
    }
    throw AWS::DeploymentError("The selected file does not appear to be a public key.");
}

std::vector<std::vector<std::string>> regionGroups(const std::vector<std::string>& regions) {
    std::vector<std::vector<std::string>> groups;
    const size_t count = regions.size();
    const size_t groupCount = std::min<size_t>(4, count);
    size_t next = 0;
    for (size_t group = 0; group < groupCount; ++group) {
        const size_t size = count / groupCount + (group < count % groupCount ? 1 : 0);
        groups.emplace_back(regions.begin() + static_cast<long>(next), regions.begin() + static_cast<long>(next + size));
        next += size;
    }
    return groups;
}

std::vector<ImportFailure> importInGroups(const std::vector<std::string>& regions, const std::string& name,
                                          const std::function<void(const std::string& region)>& import) {
    using Failures = std::vector<ImportFailure>;
    std::vector<std::shared_ptr<TarveloThread::Promise<Failures>>> running;
    for (const std::vector<std::string>& group : regionGroups(regions)) {
        running.push_back(TarveloThread::Promise<Failures>::initWithWork([group, name, import] {
            Failures failures;
            for (const std::string& region : group) {
                std::cout << ("Importing " + name + " to " + region + "\n") << std::flush;
                try {
                    import(region);
                    std::cout << ("Import succeeded of " + name + " to " + region + "\n") << std::flush;
                } catch (const std::exception& error) {
                    const std::string sentence = errorSentence(error);
                    std::cout << ("Import failed of " + name + " to " + region + ": " + sentence + "\n")
                              << std::flush;
                    failures.push_back({region, sentence});
                }
            }
            return failures;
        }));
    }
    Failures all;
    for (size_t index = 0; index < running.size(); ++index) {
        std::optional<Failures> failures;
        try {
            failures = running[index]->waitResult(0);
        } catch (const std::exception& error) {
            failures = Failures{{"", errorSentence(error)}};
        }
        if (failures)
            all.insert(all.end(), failures->begin(), failures->end());
    }
    return all;
}

std::string failureSummary(const std::string& name, const std::vector<ImportFailure>& failures) {
    std::string text = "The key pair \"" + name + "\" could not be imported into " + std::to_string(failures.size()) +
                       (failures.size() == 1 ? " region:" : " regions:");
    for (const ImportFailure& failure : failures)
        text += "\n" + failure.region + ": " + failure.message;
    return text;
}

PrivateKeyFile::PrivateKeyFile(std::string path) : path_(std::move(path)) {}

PrivateKeyFile::~PrivateKeyFile() {
    discard();
}

void PrivateKeyFile::discard() {
    replacement_.reset();
}

void PrivateKeyFile::reserve() {
    discard();
    const std::string folder = folderOf(path_);
    // Made 0600 beside the key and without a name while the key pair is made,
    // so that a run killed before commit leaves no copy of the key anywhere
    // (what a kill at the commit leaves under a temporary name is recorded in
    // the ownership journal: the next write of the same key, or the next
    // start, removes it wherever the key is, once this run has ended).
    try {
        replacement_.emplace(TarveloLib::FileReplacement::create(path_, TarveloLib::File::PermissionMode(0600)));
    } catch (const TarveloError& error) {
        throw TarveloError::fileError(error.code(), "The private key cannot be saved in " + folder + ": " +
                                                        std::strerror(error.code()));
    }
}

void PrivateKeyFile::commit(const std::string& material) {
    if (!replacement_)
        throw TarveloError::fileError(-1, "No file was prepared for the private key " + path_ + ".");
    TarveloLib::FileReplacement replacement = std::move(*replacement_);
    replacement_.reset();
    try {
        replacement.write(material);
    } catch (const TarveloError& error) {
        throw TarveloError::fileError(error.code(), "Writing the private key " + path_ + " failed: " +
                                                        std::strerror(error.code()));
    }
    // rename replaces whatever is at the path, a link included, without
    // following it.
    try {
        replacement.commit();
    } catch (const TarveloError& error) {
        throw TarveloError::fileError(error.code(), "Saving the private key as " + path_ + " failed: " +
                                                        std::strerror(error.code()));
    }
}

} // namespace Tarvelo::EC2KeyPairs
