// The work of the key-pair dialog: names, the PEM body of a key file, the
// public key material sent to AWS, the private key file, and the import of
// one key pair into many regions at once.
//
// Thread safety: pure functions, except where noted; the blocking ones
// (openssl, AWS imports, file writes) run off the main thread.
#pragma once

#include "aws/AWSClient.h"

#include "TarveloLib/FileReplacement.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::EC2KeyPairs {

// What is wrong with a key-pair name typed by the user; none when it can be
// used. Empty: "Enter a name for the new key pair before proceeding.".
// Names that begin with "-" or hold control characters are refused too.
std::optional<std::string> nameProblem(const std::string& name);

// The Base64 lines between the markers of the text's first PEM block: a
// PUBLIC KEY block when the text has one, else an RSA PRIVATE KEY block;
// the line feeds between lines kept, none at either end. None without a
// complete block.
std::optional<std::string> pemBody(const std::string& text);

// Whether the text is one OpenSSH public key line ("ssh-rsa AAAA… comment").
bool isOpenSSHPublicKey(const std::string& text);

// Runs `openssl pkey -in <path> -pubout` and answers its output (a PUBLIC
// KEY block). Throws the runner's error. Blocking.
std::string derivePublicKeyPEM(const std::string& privateKeyPath);

// The public key material to import for a key file's text: an OpenSSH line
// as it is; the body of a PUBLIC KEY block; for a private key file (RSA
// PRIVATE KEY, PRIVATE KEY), the body of the public key openssl derives from
// the file at `path` (a private key is never sent). Throws
// AWS::DeploymentError "The selected file does not appear to be a public
// key." when the text is none of these, or the error of openssl. Blocking.
std::string publicKeyMaterial(const std::string& fileText, const std::string& path);

// The regions split into min(4, count) consecutive groups whose sizes differ
// by at most one (larger groups first); none for no region.
std::vector<std::vector<std::string>> regionGroups(const std::vector<std::string>& regions);

struct ImportFailure {
    std::string region;
    std::string message;
};

// Imports into every region, the groups in parallel (each on a promise's own
// thread), the regions of one group one after another, and waits for all.
// Writes "Importing <name> to <region>", then "Import succeeded of <name> to
// <region>" or "Import failed of <name> to <region>: <error>" on standard
// output per region. Answers the failures in region order. `import` runs the
// import of one region and throws its failure.
std::vector<ImportFailure> importInGroups(const std::vector<std::string>& regions, const std::string& name,
                                          const std::function<void(const std::string& region)>& import);

// One alert text for the failures of a many-region import.
std::string failureSummary(const std::string& name, const std::vector<ImportFailure>& failures);

// The private key file of a new key pair. Made before the key pair exists
// in AWS: reserve() opens a new file (0600, unnamed where the file system
// allows it) in the chosen file's folder, so an unwritable folder fails
// first; commit() writes the key into it and renames it over the chosen path
// (a link there is replaced, never followed); a reserved file that is not
// committed is removed, and a run killed in between leaves no copy.
class PrivateKeyFile {
public:
    explicit PrivateKeyFile(std::string path);
    ~PrivateKeyFile();
    PrivateKeyFile(const PrivateKeyFile&) = delete;
    PrivateKeyFile& operator=(const PrivateKeyFile&) = delete;

    // Throws TarveloError (fileError) naming the folder.
    void reserve();
    // Throws TarveloError (fileError) naming the file.
    void commit(const std::string& material);
    const std::string& path() const { return path_; }

private:
    void discard();
    std::string path_;
    // The reserved file, open until commit() closes it.
    std::optional<TarveloLib::FileReplacement> replacement_;
};

} // namespace Tarvelo::EC2KeyPairs
