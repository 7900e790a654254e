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

std::atomic<void (*)(const std::string&)> beforeRewriteRenameHook{nullptr};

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

// The journal as read so far: fed its complete lines in order, and fed
// again with only what was appended since, so that a journal that grew by
// a record costs the reading of that record, not of the whole file.
class Reading {
public:
    // Takes the complete lines at the start of text (a torn last line is
    // left for later: never acted on) and answers how many bytes they were.
    size_t take(std::string_view text) {
        size_t start = 0;
        while (start < text.size()) {
            const size_t newline = text.find('\n', start);
            if (newline == std::string_view::npos)
                break; // torn: never acted on
            takeLine(text.substr(start, newline - start));
            start = newline + 1;
        }
        return start;
    }

    bool headerRead() const { return headerRead_; }
    const std::optional<timespec>& since() const { return since_; }

    // Calls visit with each live entry, oldest first.
    template <typename Visit>
    void forEachLive(Visit&& visit) const {
        for (size_t i = 0; i < all_.size(); ++i)
            if (!gone_[i])
                visit(all_[i]);
    }

    Parsed parsed() const {
        Parsed result;
        result.headerRead = headerRead_;
        result.since = since_;
        forEachLive([&](const Entry& entry) { result.live.push_back(entry); });
        return result;
    }

private:
    void takeLine(std::string_view whole) {
        const bool isFirst = std::exchange(first_, false);
        std::uint32_t sum = 0;
        if (whole.size() < 10 || whole[8] != ' ')
            return;
        const auto [end, error] = std::from_chars(whole.data(), whole.data() + 8, sum, 16);
        const std::string_view body = whole.substr(9);
        if (error != std::errc() || end != whole.data() + 8 || sum != checksum(body))
            return;
        const std::vector<std::string_view> parts = fields(body);
        if (parts[0] == "H" && isFirst && parts.size() == 4 && parts[1] == "1") {
            headerRead_ = true;
            timespec since{};
            long long seconds = 0;
            long long nanoseconds = 0;
            if (parseNumber(parts[2], seconds) && parseNumber(parts[3], nanoseconds) && nanoseconds >= 0 &&
                nanoseconds < 1'000'000'000) {
                since.tv_sec = static_cast<time_t>(seconds);
                since.tv_nsec = static_cast<long>(nanoseconds);
                since_ = since;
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
                return;
            entry.kind = *kind;
            entry.path = std::move(*path);
            if (auto found = index_.find(entry.id); found != index_.end()) {
                all_[found->second] = std::move(entry);
                gone_[found->second] = false;
            } else {
                index_.emplace(entry.id, all_.size());
                all_.push_back(std::move(entry));
                gone_.push_back(false);
            }
        } else if (parts[0] == "-" && parts.size() == 2) {
            if (auto found = index_.find(parts[1]); found != index_.end())
                gone_[found->second] = true;
        }
    }

    bool first_ = true;
    bool headerRead_ = false;
    std::optional<timespec> since_;
    // Every entry recorded, in the order first recorded, and whether it
    // was forgotten since.
    std::vector<Entry> all_;
    std::vector<bool> gone_;
    std::map<std::string, size_t, std::less<>> index_;
};

Parsed parse(std::string_view text) {
    Reading reading;
    reading.take(text);
    return reading.parsed();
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

// What was last read of the journal, kept between calls (under the state's
// mutex) so that the journal is read again only when its file changed: its
// identity, size or modification time. A journal that only grew (as every
// record does) is read from where the last reading stopped, after checking
// that the bytes just before that point are still the ones read there.
struct ReadCache {
    bool valid = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // The bytes taken so far (complete lines), and the last of them.
    off_t consumed = 0;
    std::string tail;
    Reading reading;
};

ReadCache& readCache() {
    static auto* cache = new ReadCache();
    return *cache;
}

void forgetReading() {
    readCache() = ReadCache();
}

bool readExactly(int fd, off_t offset, size_t length, std::string& text) {
    text.resize(length);
    size_t done = 0;
    while (done < length) {
        const ssize_t count = ::pread(fd, text.data() + done, length - done, offset + static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += static_cast<size_t>(count);
    }
    return true;
}

// The journal's live entries as the locked file fd holds them now. The
// caller holds the state's mutex and the lock on fd.
const Reading& currentReading(int fd) {
    constexpr size_t kTailLength = 64;
    ReadCache& cache = readCache();
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        forgetReading();
        return cache.reading;
    }
    const bool sameFile = cache.valid && info.st_dev == cache.device && info.st_ino == cache.inode;
    if (sameFile && info.st_size == cache.size && info.st_mtim.tv_sec == cache.modified.tv_sec &&
        info.st_mtim.tv_nsec == cache.modified.tv_nsec)
        return cache.reading;
    bool grown = sameFile && info.st_size > cache.size && info.st_size >= cache.consumed;
    if (grown && !cache.tail.empty()) {
        std::string now;
        grown = readExactly(fd, cache.consumed - static_cast<off_t>(cache.tail.size()), cache.tail.size(), now) &&
                now == cache.tail;
    }
    if (!grown) {
        forgetReading();
        cache.valid = true;
        cache.device = info.st_dev;
        cache.inode = info.st_ino;
    }
    // What lies beyond the longest journal read is only ever left alone.
    std::string text;
    off_t offset = cache.consumed;
    char buffer[16384];
    while (static_cast<size_t>(offset) < kLongestJournal) {
        const size_t room = std::min(sizeof buffer, kLongestJournal - static_cast<size_t>(offset));
        const ssize_t count = ::pread(fd, buffer, room, offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
        offset += count;
    }
    const size_t taken = cache.reading.take(text);
    cache.consumed += static_cast<off_t>(taken);
    if (taken > 0) {
        std::string tail = cache.tail + text.substr(taken - std::min(taken, kTailLength), std::min(taken, kTailLength));
        cache.tail = tail.substr(tail.size() - std::min(tail.size(), kTailLength));
    }
    cache.size = info.st_size;
    cache.modified = info.st_mtim;
    return cache.reading;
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

// Where a rewrite writes the new journal before renaming it over the old.
std::string rewriteName(const State& shared) {
    return shared.path + ".compacting";
}

// Removes the new journal a rewrite left when its process was ended before
// the rename: a regular file at the rewrite's own name beside the journal,
// empty or starting with a journal's first line (only a rewrite writes
// one there). Anything else at that name is left as it is. The caller holds
// the lock on the journal, so no rewrite of another process is under way.
void removeLeftRewrite(const State& shared) {
    const std::string fresh = rewriteName(shared);
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return;
    struct stat info {};
    std::string head;
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (regular && info.st_size > 0)
        readExactly(fd, 0, static_cast<size_t>(std::min<off_t>(info.st_size, 4096)), head);
    ::close(fd);
    struct stat named {};
    if (!regular || (info.st_size > 0 && !parse(head).headerRead) ||
        ::lstat(fresh.c_str(), &named) != 0 || named.st_dev != info.st_dev || named.st_ino != info.st_ino)
        return;
    if (::unlink(fresh.c_str()) == 0)
        flushFolder(shared.path);
}

// Replaces the journal with the text (a new file, synced, renamed over it).
// The caller holds the lock on the journal; others find the new file at the
// path once they hold its lock. False when it stays as it was.
bool replaceJournal(State& shared, const std::string& text) {
    const std::string fresh = rewriteName(shared);
    // A leftover of a rewrite that was killed goes; anything else at the
    // name stays, and then the journal is not rewritten.
    removeLeftRewrite(shared);
    const int out = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0)
        return false;
    struct stat written {};
    const bool done = writeWholeText(out, text) && ::fsync(out) == 0 && ::fstat(out, &written) == 0;
    ::close(out);
    if (void (*hook)(const std::string&) = beforeRewriteRenameHook.load(); hook != nullptr && done)
        hook(fresh);
    if (!done || ::rename(fresh.c_str(), shared.path.c_str()) != 0) {
        ::unlink(fresh.c_str());
        return false;
    }
    flushFolder(shared.path);
    forgetReading();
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
    const Parsed parsed = currentReading(fd).parsed();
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
    forgetReading();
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
    removeLeftRewrite(shared);
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        const Parsed parsed = currentReading(fd).parsed();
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
        currentReading(fd).forEachLive([&](const Entry& entry) {
            if (entry.kind == kind && entry.device == device && entry.inode == inode)
                text += line("- " + entry.id);
        });
        const bool written = text.empty() || appendLines(fd, text);
        compactIfLarge(shared, fd);
        return written;
    });
}

std::vector<Entry> entries() {
    std::vector<Entry> live;
    withJournal([&](const State&, int fd) {
        currentReading(fd).forEachLive([&](const Entry& entry) { live.push_back(entry); });
        return true;
    });
    return live;
}

std::vector<Entry> entries(Kind kind) {
    std::vector<Entry> ofKind;
    withJournal([&](const State&, int fd) {
        currentReading(fd).forEachLive([&](const Entry& entry) {
            if (entry.kind == kind)
                ofKind.push_back(entry);
        });
        return true;
    });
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

void setBeforeRewriteRenameHookForTesting(void (*hook)(const std::string& newJournalPath)) {
    beforeRewriteRenameHook.store(hook);
}

} // namespace TarveloLib::OwnershipJournal
