// The AWS tool's credentials and config files in "~/.aws".
//
// Safety: the folder is made 0700 and the files 0600; files are created
// with O_EXCL and O_NOFOLLOW and rewritten through a temporary file in the
// same folder and a rename, so a failed write leaves the old file whole; a
// credentials path that is a symbolic link is never written through.
#include "aws/AWSClient.h"
#include "aws/AWSInternal.h"

#include "store/Entities.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <mutex>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::TarveloError;

using TarveloLib::trimmed;

namespace {

std::string awsFolder() {
    return TarveloLib::detail::expandingTilde("~/.aws");
}

std::string credentialsPath() {
    return awsFolder() + "/credentials";
}

// The hook is set and removed by tests while reads may run on other
// threads: it is copied under the lock and called outside it.
std::mutex& readHookLock() {
    static auto* lock = new std::mutex();
    return *lock;
}

std::function<void(const std::string&)>& readHook() {
    static auto* hook = new std::function<void(const std::string&)>();
    return *hook;
}

void aboutToRead(const std::string& path) {
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> locked(readHookLock());
        hook = readHook();
    }
    if (hook)
        hook(path);
}

// The lines of a text, cut at "\n", "\r" or "\r\n", without their ends.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            lines.push_back(std::move(line));
            line.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty())
        lines.push_back(std::move(line));
    return lines;
}

bool isComment(const std::string& trimmedLine) {
    return !trimmedLine.empty() && (trimmedLine[0] == '#' || trimmedLine[0] == ';');
}

// The section name when the line is a header, read as the AWS tool reads it:
// after leading blanks a "[", then the name up to the last "]" of the line;
// text after that "]" (a comment: "[work] ; personal") is allowed.
std::optional<std::string> headerName(const std::string& line) {
    std::string text = trimmed(line);
    if (text.size() < 3 || text.front() != '[')
        return std::nullopt;
    const size_t close = text.rfind(']');
    if (close == std::string::npos || close < 2)
        return std::nullopt;
    return text.substr(1, close - 1);
}

// The tool compares entry keys without regard to (ASCII) case.
bool sameKey(const std::string& a, const std::string& b) {
    return TarveloLib::asciiLowercased(a) == TarveloLib::asciiLowercased(b);
}

// The file in the pieces the tool reads it in. An entry is its line and the
// lines that continue its value: those indented further than the entry's
// line, with any blank or comment lines between them. A blank line or a
// comment ends nothing; a section header or a line indented no further than
// the entry starts the next piece.
struct Piece {
    enum class Kind { header, entry, other } kind = Kind::other;
    std::vector<std::string> lines; // the file's own lines
    std::string name;               // the header's section name, or the entry's key as written (trimmed)
    std::string value;              // the entry's value, continuation lines joined with "\n"
};

size_t indentOf(const std::string& line) {
    size_t indent = 0;
    while (indent < line.size() && (line[indent] == ' ' || line[indent] == '\t' || line[indent] == '\f' ||
                                    line[indent] == '\v'))
        ++indent;
    return indent;
}

std::vector<Piece> piecesOf(const std::string& text) {
    std::vector<Piece> pieces;
    std::optional<size_t> entry;  // index of the open entry
    size_t entryIndent = 0;
    std::vector<std::string> pending;  // blank and comment lines after the open entry
    std::vector<std::string> pendingValue;  // the value's pieces for them (blank lines only)
    auto flushPending = [&] {
        for (std::string& line : pending)
            pieces.push_back({Piece::Kind::other, {std::move(line)}, {}, {}});
        pending.clear();
        pendingValue.clear();
    };
    auto closeEntry = [&] {
        if (entry) {
            // The tool drops white space (blank lines included) at the
            // value's end; a value that starts on the next line keeps its
            // leading line break.
            std::string& value = pieces[*entry].value;
            while (!value.empty() && std::string_view(" \t\r\n\f\v").find(value.back()) != std::string_view::npos)
                value.pop_back();
        }
        entry.reset();
        flushPending();
    };
    for (const std::string& line : linesOf(text)) {
        const std::string content = trimmed(line);
        if (content.empty() || isComment(content)) {
            if (entry) {
                pending.push_back(line);
                if (content.empty())
                    pendingValue.emplace_back();
            } else {
                pieces.push_back({Piece::Kind::other, {line}, {}, {}});
            }
            continue;
        }
        const size_t indent = indentOf(line);
        if (entry && indent > entryIndent) {
            Piece& open = pieces[*entry];
            for (std::string& kept : pending)
                open.lines.push_back(std::move(kept));
            for (const std::string& blank : pendingValue)
                open.value += "\n" + blank;
            pending.clear();
            pendingValue.clear();
            open.lines.push_back(line);
            open.value += "\n" + content;
            continue;
        }
        closeEntry();
        if (std::optional<std::string> header = headerName(line)) {
            pieces.push_back({Piece::Kind::header, {line}, *header, {}});
            continue;
        }
        // The tool takes the first "=" or ":" as the end of the key.
        const size_t delimiter = line.find_first_of("=:");
        Piece piece{Piece::Kind::entry, {line}, {}, {}};
        if (delimiter == std::string::npos) {
            piece.name = content;
        } else {
            piece.name = trimmed(std::string_view(line).substr(0, delimiter));
            piece.value = trimmed(std::string_view(line).substr(delimiter + 1));
        }
        pieces.push_back(std::move(piece));
        entry = pieces.size() - 1;
        entryIndent = indent;
    }
    closeEntry();
    return pieces;
}

// An entry's lines for a block the application writes: its first line
// starts at the left edge (an indented first line after another entry would
// read as that entry's continuation), its continuation lines keep their
// indent, which is then always deeper.
std::string entryText(const Piece& piece) {
    std::string text;
    for (size_t i = 0; i < piece.lines.size(); ++i)
        text += (i == 0 ? piece.lines[i].substr(indentOf(piece.lines[i])) : piece.lines[i]) + "\n";
    return text;
}

// A list of named values that a later value of a name replaces in place,
// found through an index of the names, so a file of many sections (or a
// section of many entries) is read in linear time. `indexKey` gives the
// name under which two names count as one.
template <typename Value>
class ListInPlace {
public:
    explicit ListInPlace(std::function<std::string(const std::string&)> indexKey = nullptr)
        : indexKey_(std::move(indexKey)) {}

    void put(const std::string& name, Value value) {
        const auto [at, added] = index_.try_emplace(indexKey_ ? indexKey_(name) : name, list_.size());
        if (added)
            list_.emplace_back(name, std::move(value));
        else
            list_[at->second] = {name, std::move(value)};
    }
    std::vector<std::pair<std::string, Value>> take() {
        index_.clear();
        return std::move(list_);
    }

private:
    std::function<std::string(const std::string&)> indexKey_;
    std::vector<std::pair<std::string, Value>> list_;
    std::unordered_map<std::string, size_t> index_;
};

// A character that a key, a secret or a region in the file cannot hold.
bool isForbiddenInValue(unsigned char c) {
    return c < 0x20 || c == 0x7f || c == ' ' || c == '[' || c == ']';
}

std::exception_ptr fileError(const std::string& message) {
    return std::make_exception_ptr(TarveloError::fileError(-1, message));
}

std::exception_ptr errnoError(const char* operation, const std::string& path) {
    int number = errno;
    return std::make_exception_ptr(
        TarveloError::fileError(number, std::string("Can not ") + operation + " " + path + ": " + ::strerror(number))
            .withPath(path));
}

std::function<void(int, const std::string&)>& creationStepHook() {
    static auto* hook = new std::function<void(int, const std::string&)>();
    return *hook;
}

void creationStep(int step, const std::string& path) {
    if (creationStepHook())
        creationStepHook()(step, path);
}

// Creates a new file 0600 with the text; when anything is at the path (a
// file, a link) everything is left alone and the answer is false without
// error. The text is written whole into a new file without a name (where the
// file system allows it; else a marked temporary file beside the path) and
// then linked to the path (link never replaces), so a stop at any point
// leaves the file complete or absent, never empty, and no other copy of the
// text; a temporary file left by a stop is removed by a later write of the
// same name or the next start.
bool createNewFile(const std::string& path, const std::string& text) {
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0)
        return false;
    creationStep(1, path);
    TarveloLib::FileReplacement file = TarveloLib::FileReplacement::create(path, TarveloLib::File::PermissionMode(0600));
    creationStep(2, path);
    bool created = false;
    try {
        file.write(text);
        creationStep(3, path);
        creationStep(4, path);
        created = file.commitIfAbsent();
    } catch (const TarveloError& error) {
        throw TarveloError::fileError(error.code(), error.message()).withPath(path);
    }
    creationStep(5, path);
    return created;
}

// Replaces the file's content through a temporary file in its folder and a
// rename; the old file stays whole on any failure.
std::exception_ptr replaceFile(const std::string& path, const std::string& text) {
    try {
        TarveloLib::replaceFileContents(path, text, TarveloLib::File::PermissionMode(0600));
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// The credentials file's text; "" when it does not exist. Refuses a link.
std::string readCredentialsForRewrite(const std::string& path) {
    aboutToRead(path);
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::string();
        if (errno == ELOOP)
            std::rethrow_exception(
                fileError(path + " is a symbolic link; it is left as it is. Add the profile to the file it points to."));
        std::rethrow_exception(errnoError("open", path));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        std::rethrow_exception(fileError(path + " is not a regular file."));
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            std::rethrow_exception(errnoError("read", path));
        }
        if (got == 0)
            break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

// Takes the one-time copy "credentials.qv.orig" of the file as it was.
void takeBackupOnce(const std::string& originalText) {
    createNewFile(awsFolder() + "/credentials.qv.orig", originalText);
}

// Entries that belong to a key pair: replaced with it, never kept beside a
// new one (a stale session token beside new keys breaks every call).
bool belongsToKeyPair(const std::string& key) {
    return key == "aws_access_key_id" || key == "aws_secret_access_key" || key == "aws_session_token" ||
           key == "aws_security_token";
}

// The text with the profile's key pair replaced, or the profile appended.
// The profile's block (all its blocks, when the file had several) becomes one
// block at the place of the first: the header, the new key pair, the region
// (the given one; the old line when none is given and the profile had one),
// then every other line the profile had, each key once. Everything outside
// the profile stays as it was. The result never holds two sections of one
// name or two entries of one key in the profile.
std::string textWithProfile(const std::string& text, const std::string& name, const std::string& accessKey,
                            const std::string& secretKey, const std::string& region) {
    const std::vector<Piece> pieces = piecesOf(text);
    // The profile's entries and comments that stay, in file order, each
    // entry with its continuation lines.
    std::string kept;
    std::vector<std::string> keptKeys;
    std::optional<std::string> oldRegion;
    {
        bool inProfile = false;
        for (const Piece& piece : pieces) {
            if (piece.kind == Piece::Kind::header) {
                inProfile = piece.name == name;
                continue;
            }
            if (!inProfile)
                continue;
            if (piece.kind == Piece::Kind::other) {
                // Comments stay (at the left edge: never read as a value's
                // part); blank lines go.
                const std::string content = trimmed(piece.lines.front());
                if (!content.empty())
                    kept += content + "\n";
                continue;
            }
            const std::string key = TarveloLib::asciiLowercased(piece.name);
            if (belongsToKeyPair(key))
                continue;
            if (key == "region") {
                if (!oldRegion)
                    oldRegion = entryText(piece);
                continue;
            }
            if (std::find(keptKeys.begin(), keptKeys.end(), key) != keptKeys.end())
                continue;
            keptKeys.push_back(key);
            kept += entryText(piece);
        }
    }
    std::string block = "[" + name + "]\n";
    block += "aws_access_key_id=" + accessKey + "\n";
    block += "aws_secret_access_key=" + secretKey + "\n";
    if (!region.empty())
        block += "region=" + region + "\n";
    else if (oldRegion)
        block += *oldRegion;
    else
        block += "region=us-east-1\n";
    block += kept;
    block += "\n";

    std::string result;
    bool written = false;
    bool inProfile = false;
    for (const Piece& piece : pieces) {
        if (piece.kind == Piece::Kind::header) {
            inProfile = piece.name == name;
            if (inProfile) {
                if (!written)
                    result += block;
                written = true;
                continue;
            }
        }
        if (!inProfile)
            for (const std::string& line : piece.lines)
                result += line + "\n";
    }
    if (!written) {
        if (!result.empty() && result.back() != '\n')
            result += "\n";
        result += block;
    }
    return result;
}

// A value of several lines as the tool reads it back: each line after the
// first indented under its key.
std::string continued(const std::string& value) {
    return TarveloLib::replacingAll(value, "\n", "\n  ");
}

} // namespace

namespace AWSTypes {

std::optional<EC2Credential> EC2Credential::fromSections(const std::string& name, const CredentialSections& sections) {
    const CredentialEntries* entries = nullptr;
    for (const auto& section : sections)
        if (section.first == name)
            entries = &section.second;
    if (entries == nullptr)
        return std::nullopt;
    return fromEntries(name, *entries);
}

EC2Credential EC2Credential::fromEntries(const std::string& name, const CredentialEntries& entries) {
    EC2Credential credential;
    credential.name = name;
    bool haveRegion = false;
    for (const auto& [key, value] : entries) {
        if (sameKey(key, "aws_access_key_id")) {
            credential.accessKey = value;
        } else if (sameKey(key, "aws_secret_access_key")) {
            credential.secretKey = value;
        } else if (sameKey(key, "region")) {
            credential.region = value;
            haveRegion = true;
        } else {
            credential.additional.emplace_back(key, value);
        }
    }
    if (!haveRegion)
        credential.region = "us-east-1";
    return credential;
}

std::string EC2Credential::profileText() const {
    std::string text = "[" + name + "]\n";
    text += "aws_access_key_id=" + accessKey + "\n";
    text += "aws_secret_access_key=" + secretKey + "\n";
    text += "region=" + continued(region) + "\n";
    for (const auto& [key, value] : additional)
        text += key + "=" + continued(value) + "\n";
    text += "\n";
    return text;
}

} // namespace AWSTypes

namespace {

// Why a profile name read from the file cannot reach the tool as it is
// (completing "which …"); none when it can. A control character cannot (a
// NUL would cut "p<NUL> 2" to "p", another profile's name); a name beginning
// with "-" would be read as an option of the tool ("--endpoint-url=…").
std::optional<std::string> unusableNameReason(const std::string& name) {
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
    if (control)
        return "holds a control character";
    if (!name.empty() && name[0] == '-')
        return "begins with \"-\", which the aws tool would read as an option";
    return std::nullopt;
}

// The sections of the text; `where` names the file in the sentences of
// refused profiles (" of <path>", or "" for a text of no file).
AWSTypes::CredentialSections sectionsOf(const std::string& text, const std::string& where,
                                        std::vector<std::string>* refused) {
    ListInPlace<AWSTypes::CredentialEntries> sections;
    std::optional<std::string> current;
    // An entry replaces an earlier one whose key differs only in case, as
    // the tool sees them as one.
    ListInPlace<std::string> entries(TarveloLib::asciiLowercased);
    auto store = [&] {
        AWSTypes::CredentialEntries taken = entries.take();
        if (current)
            sections.put(*current, std::move(taken));
    };
    size_t line = 1; // the line the piece starts on
    for (const Piece& piece : piecesOf(text)) {
        if (piece.kind == Piece::Kind::header) {
            store();
            current = piece.name;
            if (const std::optional<std::string> reason = unusableNameReason(piece.name)) {
                // The section and its entries are left out: they belong to
                // no profile the tool can be given.
                current.reset();
                if (refused != nullptr)
                    refused->push_back("Line " + std::to_string(line) + where + " names the profile \"" +
                                       AWSInternal::visibleText(piece.name) +
                                       "\", which " + *reason + ", so it is not offered: the aws tool "
                                       "cannot be given that name. Rename the profile in the file.");
            }
        } else if (piece.kind == Piece::Kind::entry && current) {
            entries.put(piece.name, piece.value);
        }
        line += piece.lines.size();
    }
    store();
    return sections.take();
}

} // namespace

AWSTypes::CredentialSections AWS::parseCredentialsText(const std::string& text, std::vector<std::string>* refused) {
    return sectionsOf(text, "", refused);
}

AWSTypes::CredentialSections AWS::parseCredentialsFile(const std::string& path, std::vector<std::string>* refused) {
    aboutToRead(path);
    // Opened without blocking: a FIFO at the path is refused, not waited on.
    return sectionsOf(
        std::string(TarveloLib::skipByteOrderMark(TarveloLib::readRegularFile(path, largestCredentialsFile))),
        " of " + path, refused);
}

std::string AWS::credentialsFilePath() {
    return credentialsPath();
}

void AWS::setCredentialsReadHookForTesting(std::function<void(const std::string& path)> hook) {
    std::lock_guard<std::mutex> locked(readHookLock());
    readHook() = std::move(hook);
}

std::vector<AWS::EC2Credential> AWS::readAWSCredentialsOrThrow(std::vector<std::string>* refused) {
    AWSTypes::CredentialSections sections;
    try {
        sections = parseCredentialsFile(credentialsPath(), refused);
    } catch (const TarveloError& error) {
        if (error.code() == ENOENT)
            return {};
        throw;
    }
    std::vector<EC2Credential> credentials;
    credentials.reserve(sections.size());
    for (const auto& [name, entries] : sections)
        credentials.push_back(EC2Credential::fromEntries(name, entries));
    return credentials;
}

std::vector<AWS::EC2Credential> AWS::readAWSCredentials() {
    try {
        return readAWSCredentialsOrThrow();
    } catch (const std::exception&) {
        return {};
    }
}

std::map<std::string, AWS::EC2Credential> AWS::credentialsByName() {
    std::map<std::string, EC2Credential> byName;
    for (EC2Credential& credential : readAWSCredentials())
        byName[credential.name] = std::move(credential);
    return byName;
}

bool AWS::isValidProfileName(const std::string& name) {
    // A leading "-" would read as an option of the tool.
    static constexpr TarveloLib::CharacterSet characters("A-Za-z0-9_.@+-");
    return !name.empty() && name.size() <= longestProfileName && name[0] != '-' && characters.containsAll(name);
}

bool AWS::isValidCredentialValue(const std::string& value) {
    if (value.empty())
        return false;
    for (unsigned char c : value)
        if (isForbiddenInValue(c))
            return false;
    return true;
}

void AWS::setFileCreationStepHookForTesting(std::function<void(int step, const std::string& path)> hook) {
    creationStepHook() = std::move(hook);
}

void AWS::ensureAWSConfigFiles() {
    const std::string folder = awsFolder();
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        std::filesystem::path parent = std::filesystem::path(folder).parent_path();
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            std::rethrow_exception(errnoError("create the folder", folder));
        ::chmod(folder.c_str(), 0700);
    } else if (!S_ISDIR(info.st_mode)) {
        throw TarveloError::fileError(ENOTDIR, folder + " is not a folder.");
    }
    createNewFile(folder + "/config", "[default]\nregion=us-east-1\noutput=json\n");
    createNewFile(folder + "/credentials", "\n");
}

AWS::Outcome<bool> AWS::writeAWSCredentials(const std::vector<EC2Credential>& credentials) {
    Outcome<bool> outcome;
    try {
        ensureAWSConfigFiles();
        const std::string path = credentialsPath();
        takeBackupOnce(readCredentialsForRewrite(path));
        std::string text;
        for (const EC2Credential& credential : credentials)
            text += credential.profileText();
        if (std::exception_ptr error = replaceFile(path, text))
            std::rethrow_exception(error);
        outcome.value = true;
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

AWS::Outcome<std::vector<AWS::EC2Credential>> AWS::addCredential(const std::string& name, const std::string& accessKey,
                                                                 const std::string& secretKey,
                                                                 const std::string& region) {
    Outcome<std::vector<EC2Credential>> outcome;
    if (!isValidProfileName(name)) {
        outcome.error = std::make_exception_ptr(TarveloError::apiError(
            "The profile name \"" + TarveloLib::elidedForDisplay(name) + "\" may hold only letters, digits and the "
            "characters _ . @ + -, may not begin with - and may be at most " + std::to_string(longestProfileName) +
            " characters long"));
        return outcome;
    }
    const std::pair<const char*, const std::string*> values[] = {
        {"access key", &accessKey}, {"secret key", &secretKey}, {"region", &region}};
    for (const auto& [label, value] : values) {
        bool bad = value->empty() && std::string_view(label) != "region";
        for (unsigned char c : *value)
            bad = bad || isForbiddenInValue(c);
        if (bad) {
            outcome.error = std::make_exception_ptr(TarveloError::apiError(
                std::string("The ") + label + " must not be empty or hold blanks, brackets or control characters."));
            return outcome;
        }
    }
    try {
        ensureAWSConfigFiles();
        const std::string path = credentialsPath();
        std::string original = readCredentialsForRewrite(path);
        takeBackupOnce(original);
        if (std::exception_ptr error =
                replaceFile(path, textWithProfile(original, name, accessKey, secretKey, region)))
            std::rethrow_exception(error);
        outcome.value = readAWSCredentials();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

std::optional<AWS::EC2Credential> AWS::credential(const JSONObject& deploymentInfo) {
    const JSONValue* value = deploymentInfo.find("credential");
    if (value == nullptr || !value->isString())
        return std::nullopt;
    for (EC2Credential& credential : readAWSCredentials())
        if (credential.name == *value->asString())
            return std::move(credential);
    return std::nullopt;
}

std::optional<AWS::EC2Credential> AWS::credential(const DeploymentItem& deployment) {
    return credential(deployment.deploymentInfo());
}

std::string AWS::sshKeyPath(const JSONObject& deploymentInfo) {
    return AWSTypes::textEntry(deploymentInfo, "ssh-key-path");
}

std::string AWS::sshKeyPath(const DeploymentItem& deployment) {
    return sshKeyPath(deployment.deploymentInfo());
}

} // namespace Tarvelo
