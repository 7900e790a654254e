#include "platform/SecretStore.h"

#include "platform/FileErrorSentence.h"
#include "platform/FileProblems.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/SecretServiceBackend.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/JSONValue.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace Tarvelo {

using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::TarveloError;

namespace {

std::atomic<bool> failNextWrite{false};
std::atomic<bool> failNextRead{false};
// The time copies are made at, set by tests (0: the clock).
std::atomic<std::time_t> clockForTesting{0};

std::time_t clockNow() {
    const std::time_t set = clockForTesting.load();
    return set != 0 ? set : std::time(nullptr);
}

// Serialises every read-modify-write of a secrets file in this process.
std::mutex& fileMutex() {
    static auto* shared = new std::mutex();
    return *shared;
}

std::string expandHome(const std::string& path) {
    if (path == "~" || path.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        return std::string(home ? home : "") + path.substr(1);
    }
    return path;
}

[[noreturn]] void fileFailure(int code, const std::string& what, const std::string& path) {
    std::string message = what + " " + path;
    if (code > 0)
        message += ": " + std::string(std::strerror(code));
    throw TarveloError::fileError(code, message);
}

std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Creates the folder (and missing parents) 0700; an existing folder of ours
// is narrowed to 0700.
void prepareFolder(const std::string& folder) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode))
            fileFailure(ENOTDIR, "Secrets folder is not a folder:", folder);
        if (info.st_uid == ::geteuid() && (info.st_mode & 0077) != 0)
            ::chmod(folder.c_str(), 0700);
        return;
    }
    if (errno != ENOENT)
        fileFailure(errno, "Can not read the secrets folder", folder);
    std::string parent = folderOf(folder);
    if (parent != folder)
        prepareFolder(parent);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        fileFailure(errno, "Can not create the secrets folder", folder);
}

// Whether any object in the text (known to be valid JSON) names one key
// twice: the reader keeps only the last of them, so writing the file again
// would lose the others.
bool namesAKeyTwice(std::string_view text) {
    struct Level {
        bool object = false;
        bool expectKey = false;
        std::set<std::string> keys;
    };
    std::vector<Level> levels;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            size_t end = at + 1;
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            if (end >= text.size())
                return false;
            if (!levels.empty() && levels.back().object && levels.back().expectKey) {
                levels.back().expectKey = false;
                std::string key;
                try {
                    const JSONValue decoded = TarveloLib::parseJSON(text.substr(at, end - at + 1));
                    if (const auto* string = decoded.asString())
                        key = std::string(string->view());
                } catch (const std::exception&) {
                    return false;
                }
                if (!levels.back().keys.insert(std::move(key)).second)
                    return true;
            }
            at = end;
        } else if (c == '{' || c == '[') {
            levels.push_back({c == '{', c == '{', {}});
        } else if (c == '}' || c == ']') {
            if (levels.empty())
                return false;
            levels.pop_back();
            if (levels.empty())
                return false; // the first value ends; what follows is not read
        } else if (c == ',' && !levels.empty() && levels.back().object) {
            levels.back().expectKey = true;
        }
    }
    return false;
}

// What reading found beyond the entries.
struct ReadFindings {
    // The text is not a JSON object: the file is damaged.
    bool damaged = false;
    // An object in it names a key twice (only the last is read).
    bool namesAKeyTwice = false;
};

// The file's entries: {kind: {id: secret}}. A missing file is empty. A link
// or other non-regular file is refused without being followed.
JSONObject readEntries(const std::string& path, ReadFindings* findings = nullptr) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return JSONObject();
        if (errno == ELOOP)
            fileFailure(-1, "Secrets file is a symbolic link, not used:", path);
        fileFailure(errno, "Can not open the secrets file", path);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        fileFailure(-1, "Secrets file is not a regular file, not used:", path);
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        ssize_t count = failNextRead.exchange(false) ? (errno = EIO, -1) : ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int code = errno;
            ::close(fd);
            fileFailure(code, "Can not read the secrets file", path);
        }
        if (count == 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    ::close(fd);
    // Some editors begin a file with a byte-order mark; it is no damage.
    const std::string_view body = TarveloLib::skipByteOrderMark(text);
    if (body.empty())
        return JSONObject();
    try {
        JSONValue value = TarveloLib::parseJSON(body);
        if (JSONObject* object = value.asObject()) {
            if (findings != nullptr)
                findings->namesAKeyTwice = namesAKeyTwice(body);
            return std::move(*object);
        }
    } catch (const std::exception&) {
    }
    if (findings != nullptr)
        findings->damaged = true;
    fileFailure(-1, "Secrets file is damaged:", path);
}

// A kept copy holds secrets: only its owner may read it, whatever mode the
// file had (a file edited by hand may have been widened). Never follows a
// link.
using FileProblems::narrowToOwner;

// The copies' names: "<name>.damaged-YYYYmmdd-HHMMSS", then "-<n>" when two
// were made in one second (FileProblems::keepAside).
constexpr std::string_view kDamagedMark = ".damaged-";

// The record earlier versions gave a copy they made (an extended attribute,
// which travels with the file); copies made now are recorded in the
// ownership journal instead. A file of the user's that only has such a name
// has neither, and is never removed.
constexpr const char* kKeptCopyRecord = "user.tarvelo.keptCopy";

// The record of when a start first saw a kept copy (earlier versions).
constexpr const char* kFirstSeenRecord = "user.tarvelo.firstSeen";

namespace Journal = TarveloLib::OwnershipJournal;

// Keeps the file at path aside (FileProblems::keepAside), for its owner only
// and recorded in the journal as the application's copy, made now (its keep
// period begins): records that travelled with the file (a copy kept earlier
// that the user moved back) are dropped, so the copy gets its full period. Answers the
// copy's path, or "" with errno set when none could be made.
std::string keepCopy(const std::string& path, bool move) {
    const std::string aside = FileProblems::keepAside(path, move);
    if (aside.empty())
        return aside;
    const int saved = errno;
    narrowToOwner(aside);
    const int fd = ::open(aside.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info {};
    if (fd >= 0 && ::fstat(fd, &info) == 0) {
        ::fremovexattr(fd, kKeptCopyRecord);
        ::fremovexattr(fd, kFirstSeenRecord);
        Journal::forgetIdentity(Journal::Kind::keptCopy, info.st_dev, info.st_ino);
        Journal::record(Journal::Kind::keptCopy, aside, info, static_cast<std::int64_t>(clockNow()));
    }
    if (fd >= 0)
        ::close(fd);
    errno = saved;
    return aside;
}

// Whether the entry in the folder is a copy the application made.
bool isRecordedCopy(int folderFd, const char* name) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    char value[8];
    const bool recorded = ::fgetxattr(fd, kKeptCopyRecord, value, sizeof value) >= 0;
    ::close(fd);
    return recorded;
}

// The time a copy's name records (UTC), or none for another name.
std::optional<std::time_t> damagedCopyTime(std::string_view entryName, std::string_view fileName) {
    if (entryName.size() <= fileName.size() + kDamagedMark.size() || entryName.substr(0, fileName.size()) != fileName ||
        entryName.substr(fileName.size(), kDamagedMark.size()) != kDamagedMark)
        return std::nullopt;
    const std::string_view stamp = entryName.substr(fileName.size() + kDamagedMark.size());
    auto digits = [](std::string_view text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (stamp.size() < 15 || stamp[8] != '-' || !digits(stamp.substr(0, 8)) || !digits(stamp.substr(9, 6)))
        return std::nullopt;
    if (stamp.size() > 15 && (stamp[15] != '-' || stamp.size() > 21 || !digits(stamp.substr(16))))
        return std::nullopt;
    auto number = [&](size_t at, size_t length) { return std::stoi(std::string(stamp.substr(at, length))); };
    std::tm parts{};
    parts.tm_year = number(0, 4) - 1900;
    parts.tm_mon = number(4, 2) - 1;
    parts.tm_mday = number(6, 2);
    parts.tm_hour = number(9, 2);
    parts.tm_min = number(11, 2);
    parts.tm_sec = number(13, 2);
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_mday > 31 || parts.tm_hour > 23 ||
        parts.tm_min > 59 || parts.tm_sec > 60)
        return std::nullopt;
    return ::timegm(&parts);
}

// When a start first saw the copy (named in the folder): the recorded time,
// or now, recorded, for a copy seen for the first time. None when the file
// system keeps no such record (the copy is then never removed).
std::optional<std::time_t> firstSighting(int folderFd, const char* name, std::time_t now) {
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    char text[32] = {};
    const ssize_t length = ::fgetxattr(fd, kFirstSeenRecord, text, sizeof text - 1);
    std::optional<std::time_t> seen;
    if (length > 0) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (end == text + length)
            seen = static_cast<std::time_t>(value);
    }
    if (!seen) {
        const std::string record = std::to_string(static_cast<long long>(now));
        if (::fsetxattr(fd, kFirstSeenRecord, record.data(), record.size(), 0) == 0)
            seen = now;
    }
    ::close(fd);
    return seen;
}

std::string utcDate(std::time_t time) {
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// What a start does with a copy the journal names.
struct KeptCopyReview {
    bool remove = false;
    // When its keep period ends (none: it has ended).
    std::optional<std::time_t> until;
    // Whether the copy's record changed (to be written back).
    bool changed = false;
};

// The keep period counts from a beginning that no single wrong clock can
// put before the copy was made: each reading (the clock when the copy was
// made, then the clock of each start that looks at it) may be the one that
// was wrong, so the beginning is the later of two readings (the making and
// the first start, then each start and the one before it, whichever pair
// gives the earliest such time), and each of them is no earlier than the
// making by the right clock. A copy goes only at a start that finds its
// period over when the last start before it had found so too: of those two
// readings one is right, so the period has truly passed. A wrong clock
// (behind or ahead, at the making or at any one start) may make a copy be
// kept longer, never removed sooner. The record holds the beginning
// (`keptSince`) and the last start's reading (`lastSeen`); a copy no start
// looked at yet holds the clock it was made by in `keptSince` and no
// `lastSeen` (0: nothing known yet, when neither is set). The date named is
// never one already past by the start's own clock, nor further away than
// the period.
KeptCopyReview reviewKeptCopy(TarveloLib::OwnershipJournal::Entry& copy, std::time_t now, std::time_t keepSeconds) {
    KeptCopyReview review;
    const std::int64_t at = static_cast<std::int64_t>(now);
    const std::int64_t keep = static_cast<std::int64_t>(keepSeconds);
    if (copy.keptSince == 0 && copy.lastSeen == 0) {
        // Nothing known: this start's reading is the first.
        copy.keptSince = at;
        review.changed = true;
        review.until = static_cast<std::time_t>(at + keep);
        return review;
    }
    std::int64_t begins = 0;
    if (copy.lastSeen == 0) {
        begins = std::max(copy.keptSince, at);  // the making and this start
    } else {
        begins = std::min(copy.keptSince, std::max(copy.lastSeen, at));
        if (at >= begins + keep && copy.lastSeen >= begins + keep) {
            review.remove = true;
            return review;
        }
    }
    // From this start's own view: never a beginning after its now.
    const std::int64_t end = std::min(begins, at) + keep;
    if (end > at)
        review.until = static_cast<std::time_t>(end);
    if (copy.keptSince != begins || copy.lastSeen != at) {
        copy.keptSince = begins;
        copy.lastSeen = at;
        review.changed = true;
    }
    return review;
}

// What the user is told with a kept copy.
std::string keptCopyAdvice() {
    const Settings::Key& keepDays = SecretStore::damagedCopyKeepDaysSetting();
    return "The copy may hold secrets you still need: enter them again, then remove it. It is removed after " +
           std::to_string(keepDays.intValue()) + " days (setting " + keepDays.name() + ").";
}

// A file that names a group or a secret twice is read with the last of each
// only, so writing it would lose the others: the file as it is goes aside
// first (the write then goes on from what was read). Throws when no copy can
// be made, so that nothing is written.
void keepAsideNamedTwice(const std::string& path) {
    const std::string aside = keepCopy(path, false);
    if (aside.empty())
        fileFailure(errno, "Can not keep a copy of the secrets file, which names a group or a secret twice, before "
                           "writing it again:",
                    path);
    FileProblems::report("The secrets file " + path +
                         " names a group or a secret twice; only the last of each is used. The file was kept as " +
                         aside + " before it was written again. " + keptCopyAdvice());
}

// A damaged file is kept aside (never thrown away) before a store starts a
// new one.
JSONObject readEntriesForUpdate(const std::string& path) {
    ReadFindings findings;
    try {
        JSONObject entries = readEntries(path, &findings);
        if (findings.namesAKeyTwice)
            keepAsideNamedTwice(path);
        return entries;
    } catch (const TarveloError&) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            throw;
        // Only a file whose text is not a secrets file; an error reading an
        // intact one (whatever its path says) leaves it alone.
        if (!findings.damaged)
            throw;
        const std::string aside = keepCopy(path, true);
        if (aside.empty())
            throw;
        FileProblems::report("The secrets file " + path + " could not be read. It was kept as " + aside +
                             ", and a new secrets file was started. " + keptCopyAdvice());
        return JSONObject();
    }
}

// Replaces the file: a 0600 file beside it, then rename. A link or other
// non-regular file at the path is left alone.
void writeEntries(const std::string& path, const JSONObject& entries) {
    prepareFolder(folderOf(path));
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        fileFailure(-1, "Secrets file is not a regular file, not replaced:", path);
    if (failNextWrite.exchange(false))
        fileFailure(EIO, "Can not write the secrets file", path);
    TarveloLib::replaceFileContents(path, TarveloLib::jsonText(entries), TarveloLib::File::PermissionMode(0600));
}

void fileStore(const std::string& path, const std::string& kind, const std::string& id, const std::string& secret) {
    std::lock_guard<std::mutex> lock(fileMutex());
    JSONObject entries = readEntriesForUpdate(path);
    if (const JSONValue* existing = entries.find(kind); existing != nullptr && !existing->isObject()) {
        // A group holding another kind of value (edited by hand, written by
        // something else) is replaced only after the file is kept as it was.
        const std::string aside = keepCopy(path, false);
        if (aside.empty())
            fileFailure(errno, "Can not keep a copy of the secrets file before replacing its group \"" + kind +
                                   "\", which is not a group of secrets:",
                        path);
        FileProblems::report("The secrets file " + path + " held \"" + kind +
                             "\" as something other than a group of secrets. The file was kept as " + aside +
                             " before the group was replaced. " + keptCopyAdvice());
    }
    JSONValue& group = entries[kind];
    if (!group.isObject())
        group = JSONValue(JSONObject());
    group.asObject()->set(id, JSONValue(secret));
    writeEntries(path, entries);
}

std::optional<std::string> fileLookup(const std::string& path, const std::string& kind, const std::string& id) {
    std::lock_guard<std::mutex> lock(fileMutex());
    JSONObject entries = readEntries(path);
    const JSONValue* group = entries.find(kind);
    if (!group || !group->isObject())
        return std::nullopt;
    const JSONValue* secret = group->asObject()->find(id);
    if (!secret || !secret->isString())
        return std::nullopt;
    return *secret->asString();
}

bool fileRemove(const std::string& path, const std::string& kind, const std::string& id) {
    std::lock_guard<std::mutex> lock(fileMutex());
    ReadFindings findings;
    JSONObject entries = readEntries(path, &findings);
    JSONValue* group = entries.find(kind);
    if (!group || !group->isObject() || !group->asObject()->erase(id))
        return false;
    if (group->asObject()->empty())
        entries.erase(kind);
    if (findings.namesAKeyTwice)
        keepAsideNamedTwice(path);
    writeEntries(path, entries);
    return true;
}

// Whether the file exists at all (so that "auto" does not create one to
// remove nothing from it).
bool fileExists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// What the caller shows: a file error as a sentence naming the file and the
// cause in plain words, the Secret Service's own message otherwise.
std::string describe(const std::exception& error) {
    if (auto* ours = dynamic_cast<const TarveloError*>(&error))
        return fileErrorSentence(*ours).value_or(ours->message());
    return error.what();
}

} // namespace

const Settings::Key& SecretStore::backendSetting() {
    static const Settings::Key key("secrets.backend", "auto");
    return key;
}

const Settings::Key& SecretStore::filePathSetting() {
    static const Settings::Key key("secrets.file.path", "~/Library/Tarvelo/TarveloDivozuved/secrets.json",
                                   Settings::fileOrFolder);
    return key;
}

SecretStore::Mode SecretStore::configuredMode() {
    std::string value = backendSetting().value();
    if (value == "secret-service")
        return Mode::secretService;
    if (value == "file")
        return Mode::file;
    return Mode::automatic;
}

SecretStore::SecretStore() : SecretStore(configuredMode(), expandHome(filePathSetting().value())) {}

SecretStore::SecretStore(Mode mode, std::string filePath) : mode_(mode), filePath_(expandHome(std::move(filePath))) {}

bool SecretStore::secretServiceUsable() {
    try {
        return SecretServiceBackend::usable();
    } catch (...) {
        return false;
    }
}

void SecretStore::store(const std::string& kind, const std::string& id, const std::string& secret) const {
    switch (mode_) {
    case Mode::file:
        fileStore(filePath_, kind, id, secret);
        return;
    case Mode::secretService:
        SecretServiceBackend::store(kind, id, secret);
        return;
    case Mode::automatic:
        if (secretServiceUsable()) {
            SecretServiceBackend::store(kind, id, secret);
            if (fileExists(filePath_)) {
                try {
                    fileRemove(filePath_, kind, id);
                } catch (const TarveloError&) {
                    // The stale copy stays; the Secret Service answers first.
                }
            }
        } else {
            fileStore(filePath_, kind, id, secret);
        }
        return;
    }
}

std::optional<std::string> SecretStore::lookup(const std::string& kind, const std::string& id) const {
    switch (mode_) {
    case Mode::file:
        return fileLookup(filePath_, kind, id);
    case Mode::secretService:
        return SecretServiceBackend::lookup(kind, id);
    case Mode::automatic:
        if (secretServiceUsable()) {
            if (auto secret = SecretServiceBackend::lookup(kind, id))
                return secret;
        }
        return fileLookup(filePath_, kind, id);
    }
    return std::nullopt;
}

bool SecretStore::remove(const std::string& kind, const std::string& id) const {
    switch (mode_) {
    case Mode::file:
        return fileRemove(filePath_, kind, id);
    case Mode::secretService:
        return SecretServiceBackend::remove(kind, id);
    case Mode::automatic: {
        bool removed = false;
        if (secretServiceUsable())
            removed = SecretServiceBackend::remove(kind, id);
        if (fileExists(filePath_))
            removed = fileRemove(filePath_, kind, id) || removed;
        return removed;
    }
    }
    return false;
}

void SecretStore::storeAsync(std::string kind, std::string id, std::string secret, StoreCompletion done) const {
    SecretStore self = *this;
    GlobalQueue::async([self, kind = std::move(kind), id = std::move(id), secret = std::move(secret),
                        done = std::move(done)]() mutable {
        std::string error;
        try {
            self.store(kind, id, secret);
        } catch (const std::exception& failure) {
            error = describe(failure);
        }
        MainQueue::post([done = std::move(done), error = std::move(error)] {
            if (done)
                done(error);
        });
    });
}

void SecretStore::lookupAsync(std::string kind, std::string id, LookupCompletion done) const {
    SecretStore self = *this;
    GlobalQueue::async([self, kind = std::move(kind), id = std::move(id), done = std::move(done)]() mutable {
        std::optional<std::string> secret;
        std::string error;
        try {
            secret = self.lookup(kind, id);
        } catch (const std::exception& failure) {
            error = describe(failure);
        }
        MainQueue::post([done = std::move(done), secret = std::move(secret), error = std::move(error)]() mutable {
            if (done)
                done(std::move(secret), error);
        });
    });
}

void SecretStore::removeAsync(std::string kind, std::string id, RemoveCompletion done) const {
    SecretStore self = *this;
    GlobalQueue::async([self, kind = std::move(kind), id = std::move(id), done = std::move(done)]() mutable {
        bool removed = false;
        std::string error;
        try {
            removed = self.remove(kind, id);
        } catch (const std::exception& failure) {
            error = describe(failure);
        }
        MainQueue::post([done = std::move(done), removed, error = std::move(error)] {
            if (done)
                done(removed, error);
        });
    });
}

const Settings::Key& SecretStore::damagedCopyKeepDaysSetting() {
    static const Settings::Key key{"secrets.damaged.keepDays", "30", {1, 3650}};
    return key;
}

std::vector<std::string> SecretStore::reviewDamagedCopies(std::time_t now) const {
    std::vector<std::string> removed;
    const std::string folder = folderOf(filePath_);
    const std::string fileName = TarveloLib::pathLastComponent(filePath_);
    const int keepDays = damagedCopyKeepDaysSetting().intValue();
    const std::time_t keepSeconds = static_cast<std::time_t>(keepDays) * 86400;
    struct Copy {
        std::string path;
        std::optional<std::time_t> until;  // none: its period is over, or it is not the application's
        bool ours = false;                 // not ours: never removed by the application
    };
    std::vector<Copy> copies;
    {
        std::lock_guard<std::mutex> lock(fileMutex());
        DIR* directory = ::opendir(folder.c_str());
        if (directory == nullptr)
            return removed;
        struct stat folderInfo {};
        ::fstat(::dirfd(directory), &folderInfo);
        // The copies the journal names, and which of them are still there.
        std::vector<Journal::Entry> recorded = Journal::entries(Journal::Kind::keptCopy);
        std::vector<bool> present(recorded.size(), false);
        const uid_t user = ::geteuid();
        while (const dirent* entry = ::readdir(directory)) {
            struct stat info {};
            if (!damagedCopyTime(entry->d_name, fileName) ||
                ::fstatat(::dirfd(directory), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
                !S_ISREG(info.st_mode) || info.st_uid != user)
                continue;
            const std::string path = folder + "/" + entry->d_name;
            // Only a copy the journal names at this name (the same file)
            // counts as the application's; one that an earlier version
            // recorded on the file is taken into the journal once, its
            // period counted from the start that first saw it, unless it
            // changed since the journal began (a copy of a copy, which
            // carries the record along). Anything else (the user's) is only
            // ever reported.
            std::optional<size_t> ours;
            for (size_t i = 0; i < recorded.size() && !ours; ++i) {
                struct stat parent {};
                if (Journal::sameIdentity(recorded[i], info) &&
                    TarveloLib::pathLastComponent(recorded[i].path) == entry->d_name &&
                    ::stat(folderOf(recorded[i].path).c_str(), &parent) == 0 &&
                    parent.st_dev == folderInfo.st_dev && parent.st_ino == folderInfo.st_ino)
                    ours = i;
            }
            if (!ours && isRecordedCopy(::dirfd(directory), entry->d_name) &&
                Journal::madeBeforeJournal(info.st_ctim)) {
                const std::optional<std::time_t> seen = firstSighting(::dirfd(directory), entry->d_name, now);
                Journal::Entry copy;
                copy.kind = Journal::Kind::keptCopy;
                copy.keptSince = seen ? static_cast<std::int64_t>(*seen) : 0;
                copy.path = path;
                copy.device = info.st_dev;
                copy.inode = info.st_ino;
                if (seen && Journal::active())
                    copy.id = Journal::record(Journal::Kind::keptCopy, path, info, copy.keptSince);
                if (!copy.id.empty()) {
                    // Its period began where the earlier version counted it
                    // from: the start that first saw it.
                    copy.lastSeen = copy.keptSince;
                    ours = recorded.size();
                    recorded.push_back(copy);
                    present.push_back(true);
                }
            }
            if (!ours) {
                // Named only: its mode is the user's (it may be a second name
                // of a file anywhere).
                copies.push_back({path, std::nullopt, false});
                continue;
            }
            present[*ours] = true;
            Journal::Entry& copy = recorded[*ours];
            const KeptCopyReview review = reviewKeptCopy(copy, now, keepSeconds);
            if (review.remove) {
                // Still the same file at that name, looked at right before
                // it goes (the journal was written to since the first look).
                struct stat named {};
                if (::fstatat(::dirfd(directory), entry->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                    named.st_dev == info.st_dev && named.st_ino == info.st_ino &&
                    ::unlinkat(::dirfd(directory), entry->d_name, 0) == 0) {
                    removed.push_back(path);
                    Journal::forgetIdentity(Journal::Kind::keptCopy, info.st_dev, info.st_ino);
                    continue;
                }
            }
            if (review.changed)
                Journal::update(copy);
            narrowToOwner(path);
            copies.push_back({path, review.until, true});
        }
        ::closedir(directory);
        // Records of copies in this folder that are gone (removed by the
        // user, moved back) go too.
        std::vector<std::string> gone;
        for (size_t i = 0; i < recorded.size(); ++i) {
            struct stat parent {};
            if (!present[i] && ::stat(folderOf(recorded[i].path).c_str(), &parent) == 0 &&
                parent.st_dev == folderInfo.st_dev && parent.st_ino == folderInfo.st_ino &&
                damagedCopyTime(TarveloLib::pathLastComponent(recorded[i].path), fileName)) {
                struct stat info {};
                if (::lstat(recorded[i].path.c_str(), &info) != 0 || !Journal::sameIdentity(recorded[i], info))
                    gone.push_back(recorded[i].id);
            }
        }
        Journal::forgetAll(gone);
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.path < b.path; });
    std::sort(removed.begin(), removed.end());
    if (!copies.empty()) {
        std::vector<std::string> named;
        for (const Copy& copy : copies)
            named.push_back(copy.path + (!copy.ours   ? std::string(" (until you remove it)")
                                         : copy.until ? " (until " + utcDate(*copy.until) + ")"
                                                      : std::string(" (its time is up: removed at the next start)")));
        const std::string list = TarveloLib::joined(named, ", ");
        FileProblems::report(std::string(copies.size() == 1 ? "A copy" : "Copies") + " of the secrets file " +
                             filePath_ + " made when it could not be read " +
                             (copies.size() == 1 ? "is" : "are") + " kept: " + list + ". " +
                             (copies.size() == 1 ? "It" : "They") +
                             " may hold secrets the application no longer has: enter again what you still need, "
                             "then remove " + (copies.size() == 1 ? "it" : "them") +
                             ". The setting " + damagedCopyKeepDaysSetting().name() + " says how long they are kept.");
    }
    if (!removed.empty()) {
        const std::string list = TarveloLib::joined(removed, ", ");
        FileProblems::report("The " + std::string(removed.size() == 1 ? "copy" : "copies") +
                             " of the secrets file made when it could not be read, kept for " +
                             std::to_string(keepDays) + " days (setting " +
                             damagedCopyKeepDaysSetting().name() + "), " +
                             (removed.size() == 1 ? "was" : "were") + " removed: " + list + ".");
    }
    return removed;
}

void SecretStore::failNextFileWriteForTesting() {
    failNextWrite.store(true);
}

void SecretStore::setClockForTesting(std::time_t now) {
    clockForTesting.store(now);
}

void SecretStore::failNextFileReadForTesting() {
    failNextRead.store(true);
}

} // namespace Tarvelo
