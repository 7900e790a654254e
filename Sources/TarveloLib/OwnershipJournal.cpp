#include "TarveloLib/OwnershipJournal.h"

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/UUID.h"

#include <atomic>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

namespace TarveloLib::OwnershipJournal {

namespace {

// Smaller than this, the journal is never rewritten; larger, it is rewritten
// with its live records only once the records of forgotten entries make up
// half of it or more. So an append costs one write and one sync, and the
// rewrites together cost no more than the appends did.
constexpr off_t kCompactionSize = 32 * 1024;
// More than this is never read (what lies beyond is only ever left alone).
constexpr size_t kLongestJournal = 16 * 1024 * 1024;

struct State {
    std::mutex mutex;
    std::string path;
    std::optional<timespec> since;
    RemovalReporter reporter;
    // The journal file (device, inode) last measured, and the size it must
    // reach before it is read again to decide on a rewrite.
    dev_t measuredDevice = 0;
    ino_t measuredInode = 0;
    off_t nextLook = 0;
};

State& state() {
    // Never destroyed: files may be written while the process exits.
    static auto* shared = new State();
    return *shared;
}

std::uint32_t checksum(std::string_view text) {
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string line(const std::string& body) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08x ", static_cast<unsigned>(checksum(body)));
    return prefix + body + "\n";
}

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::temporaryFile: return "file";
    case Kind::privateFolder: return "folder";
    case Kind::claimedFolder: return "claimed";
    case Kind::keptCopy: return "kept";
    }
    return "?";
}

std::optional<Kind> kindNamed(std::string_view name) {
    for (Kind kind : {Kind::temporaryFile, Kind::privateFolder, Kind::claimedFolder, Kind::keptCopy})
        if (name == kindName(kind))
            return kind;
    return std::nullopt;
}

// Paths hold any byte but "/" and NUL in a name: spaces, line breaks and "%"
// are written as "%XX".
std::string encoded(const std::string& path) {
    std::string text;
    for (unsigned char c : path) {
        if (c <= 0x20 || c == 0x7f || c == '%') {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            text += escape;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

std::optional<std::string> decoded(std::string_view text) {
    std::string path;
    for (size_t at = 0; at < text.size(); ++at) {
        if (text[at] != '%') {
            path += text[at];
            continue;
        }
        unsigned value = 0;
        if (at + 2 >= text.size())
            return std::nullopt;
        const auto [end, error] = std::from_chars(text.data() + at + 1, text.data() + at + 3, value, 16);
        if (error != std::errc() || end != text.data() + at + 3)
            return std::nullopt;
        path += static_cast<char>(value);
        at += 2;
    }
    return path;
}

template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> fields(std::string_view body) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (start <= body.size()) {
        const size_t space = body.find(' ', start);
        const size_t end = space == std::string_view::npos ? body.size() : space;
        parts.push_back(body.substr(start, end - start));
        if (space == std::string_view::npos)
            break;
        start = space + 1;
    }
    return parts;
}

// "+ id kind device inode pid processStart keptSince [lastSeen] path": the
// last start's clock only where there is one, so a record without it reads
// as it always did.
std::string entryBody(const Entry& entry) {
    return "+ " + entry.id + " " + kindName(entry.kind) + " " + std::to_string(entry.device) + " " +
           std::to_string(entry.inode) + " " + std::to_string(entry.pid) + " " + std::to_string(entry.processStart) +
           " " + std::to_string(entry.keptSince) + " " +
           (entry.lastSeen != 0 ? std::to_string(entry.lastSeen) + " " : std::string()) + encoded(entry.path);
}

std::string headerBody(const std::optional<timespec>& since) {
    if (!since)
        return "H 1 - -";
    return "H 1 " + std::to_string(static_cast<long long>(since->tv_sec)) + " " +
           std::to_string(static_cast<long long>(since->tv_nsec));
}

struct Parsed {
    bool headerRead = false;
    std::optional<timespec> since;
    std::vector<Entry> live; // in the order first recorded
};

Parsed parse(std::string_view text) {
    Parsed parsed;
    std::map<std::string, size_t, std::less<>> index;
    std::vector<bool> gone;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        const size_t newline = text.find('\n', start);
        if (newline == std::string_view::npos)
            break; // torn: never acted on
        const std::string_view whole = text.substr(start, newline - start);
        start = newline + 1;
        const bool isFirst = std::exchange(first, false);
        std::uint32_t sum = 0;
        if (whole.size() < 10 || whole[8] != ' ')
            continue;
        const auto [end, error] = std::from_chars(whole.data(), whole.data() + 8, sum, 16);
        const std::string_view body = whole.substr(9);
        if (error != std::errc() || end != whole.data() + 8 || sum != checksum(body))
            continue;
        const std::vector<std::string_view> parts = fields(body);
        if (parts[0] == "H" && isFirst && parts.size() == 4 && parts[1] == "1") {
            parsed.headerRead = true;
            timespec since{};
            long long seconds = 0;
            long long nanoseconds = 0;
            if (parseNumber(parts[2], seconds) && parseNumber(parts[3], nanoseconds) && nanoseconds >= 0 &&
                nanoseconds < 1'000'000'000) {
                since.tv_sec = static_cast<time_t>(seconds);
                since.tv_nsec = static_cast<long>(nanoseconds);
                parsed.since = since;
            }
        } else if (parts[0] == "+" && (parts.size() == 9 || parts.size() == 10)) {
            Entry entry;
            entry.id = std::string(parts[1]);
            const std::optional<Kind> kind = kindNamed(parts[2]);
            std::optional<std::string> path = decoded(parts.back());
            if (!kind || !path || path->empty() || entry.id.empty() || !parseNumber(parts[3], entry.device) ||
                !parseNumber(parts[4], entry.inode) || !parseNumber(parts[5], entry.pid) ||
                !parseNumber(parts[6], entry.processStart) || !parseNumber(parts[7], entry.keptSince) ||
                (parts.size() == 10 && (!parseNumber(parts[8], entry.lastSeen) || entry.lastSeen == 0)))
                continue;
            entry.kind = *kind;
            entry.path = std::move(*path);
            if (auto found = index.find(entry.id); found != index.end()) {
                parsed.live[found->second] = std::move(entry);
                gone[found->second] = false;
            } else {
                index.emplace(entry.id, parsed.live.size());
                parsed.live.push_back(std::move(entry));
                gone.push_back(false);
            }
        } else if (parts[0] == "-" && parts.size() == 2) {
            if (auto found = index.find(parts[1]); found != index.end())
                gone[found->second] = true;
        }
    }
    std::vector<Entry> live;
    for (size_t i = 0; i < parsed.live.size(); ++i)
        if (!gone[i])
            live.push_back(std::move(parsed.live[i]));
    parsed.live = std::move(live);
    return parsed;
}

void flushFolder(const std::string& path) {
    const int fd = ::open(folderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

bool earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Makes the journal with its first line, never through a link. With
// `stamp`, the time journaling began is the one the file system stamps the
// new file with (answered in `since`): the clock that stamps every later
// change, whatever the application's own clock says. False when something is
// at the path already or it cannot be made.
bool createJournal(const std::string& path, std::optional<timespec>& since, bool stamp) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::fchmod(fd, 0600);
    struct stat made {};
    bool written = !stamp || ::fstat(fd, &made) == 0;
    if (written && stamp)
        since = made.st_ctim;
    written = written && writeWholeText(fd, line(headerBody(since))) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(path.c_str());
        return false;
    }
    flushFolder(path);
    return true;
}

// Opens the journal for appending and locks it against other processes: a
// regular file itself (never a link), the one at the path once locked (a
// compaction by another process may have replaced it). -1 on failure. The
// caller holds the state's mutex.
int openLocked(const State& shared) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int fd = ::open(shared.path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0) {
            // Gone while the application runs: made again with the time
            // journaling began, as the first start recorded it.
            std::optional<timespec> since = shared.since;
            if (errno == ENOENT && createJournal(shared.path, since, false))
                continue;
            return -1;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            return -1;
        }
        int locked;
        do
            locked = ::flock(fd, LOCK_EX);
        while (locked != 0 && errno == EINTR);
        struct stat named {};
        if (::lstat(shared.path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

std::string readAll(int fd) {
    std::string text;
    char buffer[16384];
    off_t offset = 0;
    while (text.size() < kLongestJournal) {
        const ssize_t count = ::pread(fd, buffer, sizeof buffer, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
        offset += count;
    }
    return text;
}

// Appends the records; a torn last line (a process killed while writing)
// is closed first, so that a new record never joins it.
bool appendLines(int fd, const std::string& text) {
    struct stat info {};
    std::string data = text;
    if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n')
            data.insert(0, "\n");
    }
    return writeWholeText(fd, data) && ::fdatasync(fd) == 0;
}

// The journal's text with its live records only, under the first line.
std::string liveText(const Parsed& parsed, const std::optional<timespec>& since) {
    std::string text = line(headerBody(since));
    for (const Entry& entry : parsed.live)
        text += line(entryBody(entry));
    return text;
}

// Replaces the journal with the text (a new file, synced, renamed over it).
// The caller holds the lock on the journal; others find the new file at the
// path once they hold its lock. False when it stays as it was.
bool replaceJournal(State& shared, const std::string& text) {
    const std::string fresh = shared.path + ".compacting";
    ::unlink(fresh.c_str());
    const int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    struct stat written {};
    const bool done = writeWholeText(out, text) && ::fsync(out) == 0 && ::fstat(out, &written) == 0;
    ::close(out);
    if (!done || ::rename(fresh.c_str(), shared.path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    flushFolder(shared.path);
    shared.measuredDevice = written.st_dev;
    shared.measuredInode = written.st_ino;
    shared.nextLook = std::max(kCompactionSize, 2 * static_cast<off_t>(text.size()));
    return true;
}

// Rewrites a grown journal with its live records once forgotten records make
// up half of it. The caller holds the lock on fd. Between looks the journal
// must grow by a quarter (or to twice its live records), so reading it to
// decide costs no more, over many appends, than the appends themselves.
void compactIfLarge(State& shared, int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size < kCompactionSize)
        return;
    if (info.st_dev == shared.measuredDevice && info.st_ino == shared.measuredInode &&
        info.st_size < shared.nextLook)
        return;
    const Parsed parsed = parse(readAll(fd));
    const std::string text = liveText(parsed, parsed.headerRead ? parsed.since : std::nullopt);
    const off_t live = static_cast<off_t>(text.size());
    shared.measuredDevice = info.st_dev;
    shared.measuredInode = info.st_ino;
    shared.nextLook = std::max(2 * live, info.st_size + info.st_size / 4);
    if (2 * live <= info.st_size)
        replaceJournal(shared, text);
}

// Runs work on the locked journal; false when there is none.
template <typename Work>
bool withJournal(Work&& work) {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (shared.path.empty())
        return false;
    const int fd = openLocked(shared);
    if (fd < 0)
        return false;
    const bool done = work(shared, fd);
    ::close(fd);
    return done;
}

bool appendRecords(const std::string& text) {
    return withJournal([&](State& shared, int fd) {
        const bool written = appendLines(fd, text);
        compactIfLarge(shared, fd);
        return written;
    });
}

std::string newId() {
    unsigned char random[8] = {};
    fillRandomBytes(random, sizeof random);
    std::string id;
    char hex[3];
    for (unsigned char byte : random) {
        std::snprintf(hex, sizeof hex, "%02x", byte);
        id += hex;
    }
    // Never two alike in one process, whatever getrandom gave.
    static std::atomic<unsigned> counter{0};
    return id + std::to_string(counter.fetch_add(1));
}

// A process's start time (clock ticks after boot, field 22 of its stat
// file); 0 when it cannot be read.
std::uint64_t startTimeOf(std::int64_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char buffer[1024];
    const ssize_t count = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (count <= 0)
        return 0;
    const std::string_view text(buffer, static_cast<size_t>(count));
    // The name in parentheses may hold spaces; fields count after it.
    const size_t close = text.rfind(')');
    if (close == std::string_view::npos)
        return 0;
    const std::vector<std::string_view> parts = fields(text.substr(std::min(close + 2, text.size())));
    // parts[0] is field 3 (the state): field 22 is parts[19].
    std::uint64_t start = 0;
    if (parts.size() < 20 || !parseNumber(parts[19], start))
        return 0;
    return start;
}

std::uint64_t ownStartTime() {
    static const std::uint64_t start = startTimeOf(::getpid());
    return start;
}

} // namespace

void use(const std::string& path) {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.path = path;
    shared.since.reset();
    shared.measuredDevice = 0;
    shared.measuredInode = 0;
    shared.nextLook = 0;
    if (path.empty())
        return;
    std::optional<timespec> since;
    if (createJournal(path, since, true)) {
        shared.since = since;
        return;
    }
    // A first line written by a clock that was ahead names a time after the
    // journal's own last change: journaling cannot have begun later than
    // that change, and the first line says so from now on.
    const int fd = openLocked(shared);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        const Parsed parsed = parse(readAll(fd));
        shared.since = parsed.since;
        if (shared.since && earlier(info.st_ctim, *shared.since)) {
            shared.since = info.st_ctim;
            replaceJournal(shared, liveText(parsed, shared.since));
        }
    }
    ::close(fd);
}

std::string location() {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    return shared.path;
}

bool active() {
    return !location().empty();
}

std::optional<timespec> since() {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    return shared.since;
}

bool madeBeforeJournal(const timespec& changed) {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    if (shared.path.empty())
        return true;
    if (!shared.since)
        return false;
    return earlier(changed, *shared.since);
}

std::string record(Kind kind, const std::string& path, int fd) {
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0)
        return {};
    return record(kind, path, info);
}

std::string record(Kind kind, const std::string& path, const struct stat& info, std::int64_t keptSince) {
    if (path.empty())
        return {};
    Entry entry;
    entry.id = newId();
    entry.kind = kind;
    entry.device = static_cast<std::uint64_t>(info.st_dev);
    entry.inode = static_cast<std::uint64_t>(info.st_ino);
    entry.pid = ::getpid();
    entry.processStart = ownStartTime();
    entry.keptSince = keptSince;
    entry.path = path;
    return appendRecords(line(entryBody(entry))) ? entry.id : std::string();
}

void update(const Entry& entry) {
    if (!entry.id.empty())
        appendRecords(line(entryBody(entry)));
}

void forget(const std::string& id) {
    if (!id.empty())
        appendRecords(line("- " + id));
}

void forgetAll(const std::vector<std::string>& ids) {
    std::string text;
    for (const std::string& id : ids)
        if (!id.empty())
            text += line("- " + id);
    if (!text.empty())
        appendRecords(text);
}

void forgetIdentity(Kind kind, std::uint64_t device, std::uint64_t inode) {
    withJournal([&](State& shared, int fd) {
        std::string text;
        for (const Entry& entry : parse(readAll(fd)).live)
            if (entry.kind == kind && entry.device == device && entry.inode == inode)
                text += line("- " + entry.id);
        const bool written = text.empty() || appendLines(fd, text);
        compactIfLarge(shared, fd);
        return written;
    });
}

std::vector<Entry> entries() {
    std::vector<Entry> live;
    withJournal([&](const State&, int fd) {
        live = parse(readAll(fd)).live;
        return true;
    });
    return live;
}

std::vector<Entry> entries(Kind kind) {
    std::vector<Entry> all = entries();
    std::vector<Entry> ofKind;
    for (Entry& entry : all)
        if (entry.kind == kind)
            ofKind.push_back(std::move(entry));
    return ofKind;
}

bool makerMayRun(const Entry& entry) {
    if (entry.pid <= 0)
        return false;
    if (entry.pid == ::getpid())
        return entry.processStart == 0 || ownStartTime() == 0 || entry.processStart == ownStartTime();
    if (::kill(static_cast<pid_t>(entry.pid), 0) != 0 && errno == ESRCH)
        return false;
    const std::uint64_t start = startTimeOf(entry.pid);
    return start == 0 || entry.processStart == 0 || start == entry.processStart;
}

bool sameIdentity(const Entry& entry, const struct stat& info) {
    return static_cast<std::uint64_t>(info.st_dev) == entry.device &&
           static_cast<std::uint64_t>(info.st_ino) == entry.inode;
}

bool liesIn(const Entry& entry, const struct stat& folder) {
    struct stat info {};
    return ::stat(folderOfPath(entry.path).c_str(), &info) == 0 && info.st_dev == folder.st_dev &&
           info.st_ino == folder.st_ino;
}

bool heldByNobody(int fd, const Entry& entry) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return true;
    if (errno == EWOULDBLOCK || errno == EINTR)
        return false;
    return !makerMayRun(entry);
}

std::vector<std::string> sweep(Kind kind, const std::function<bool(const Entry&)>& ours,
                               const std::function<Look(const Entry&)>& remove) {
    std::vector<std::string> removed;
    std::vector<std::string> done;
    for (const Entry& entry : entries(kind)) {
        if (!ours(entry))
            continue;
        const Look look = remove(entry);
        if (look == Look::removed)
            removed.push_back(entry.path);
        if (look != Look::kept)
            done.push_back(entry.id);
    }
    forgetAll(done);
    return removed;
}

void setRemovalReporter(RemovalReporter reporter) {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.reporter = std::move(reporter);
}

void reportRemoved(const std::vector<std::string>& removed) {
    if (removed.empty())
        return;
    RemovalReporter reporter;
    {
        State& shared = state();
        std::lock_guard<std::mutex> guard(shared.mutex);
        reporter = shared.reporter;
    }
    if (reporter)
        reporter(removed);
}

} // namespace TarveloLib::OwnershipJournal
