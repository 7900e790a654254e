/*
 * Saves a file's current text as a new sibling copy before it is overwritten. keepOriginalText
 * first tries "<name>.orig". If that name is in use, and no regular file there or named
 * "<name>.orig-..." holds the same text, it tries dated names numbered 1 to kMostDatedCopies. Each
 * copy is written whole by AtomicFileWriter and placed only if the name is still free at commit.
 * When that commit fails, the next candidate is tried.
 */
#include "io/KeepOriginal.h"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "io/AtomicFile.h"

namespace pbxtool {

namespace {

constexpr int kMostDatedCopies = 1000;

bool taken(const std::filesystem::path& path) {
    struct stat st;
    // A name counts as taken when lstat finds anything there, a dangling link included. It also
    // counts as taken when lstat fails for any reason other than absence.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Whether the regular file at the path (a link is not followed) holds
// exactly `text`. Never blocks, never throws.
bool holdsExactly(const std::filesystem::path& path, std::string_view text) {
    // O_NOFOLLOW refuses a link, and O_NONBLOCK keeps a FIFO or device from stalling the open.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st;
    bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) == text.size();
    std::size_t done = 0;
    char buffer[65536];
    while (same && done < text.size()) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read that ends early, returns more than the text still expects, or differs from the
        // text, clears same and ends the loop.
        if (n <= 0 || done + static_cast<std::size_t>(n) > text.size() ||
            text.compare(done, static_cast<std::size_t>(n), std::string_view(buffer, static_cast<std::size_t>(n))) != 0)
            same = false;
        else
            done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return same;
}

// Whether a copy named "<keep>" or "<keep>-..." beside it holds the text.
bool keptAlready(const std::filesystem::path& folder, const std::string& keepName, std::string_view text) {
    if (holdsExactly(folder / keepName, text)) return true;
    const std::string dated = keepName + "-";
    bool found = false;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            // Only names longer than the "<keep>-" prefix are compared, so "." and ".." never
            // match.
            if (name.size() > dated.size() && name.substr(0, dated.size()) == dated &&
                holdsExactly(folder / std::string(name), text)) {
                found = true;
                break;
            }
        }
        ::closedir(dir);
    }
    return found;
}

// Writes the text whole and puts it at `path` only while that name is free.
bool writeNew(const std::filesystem::path& path, std::string_view text, mode_t mode) {
    AtomicFileWriter writer(path, mode);
    writer.write(text);
    return writer.commitIfAbsent();
}

}  // namespace

std::string datedCopyName(const std::string& name, std::time_t when, int number) {
    struct tm parts {};
    char stamp[32] = "";
    // If gmtime_r fails the stamp stays empty. Example: when 0 and number 3 give
    // "<name>.orig-19700101T000000Z-3".
    if (::gmtime_r(&when, &parts)) std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    return name + ".orig-" + stamp + (number == 1 ? "" : "-" + std::to_string(number));
}

std::filesystem::path keepOriginalText(const std::filesystem::path& file, std::string_view text, mode_t mode) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    const std::string name = file.filename().string();
    const std::string keepName = name + ".orig";
    const std::filesystem::path first = folder / keepName;
    if (!taken(first) && writeNew(first, text, mode)) return first;
    // An existing copy already holds this text, so nothing is written and the caller gets an empty
    // path.
    if (keptAlready(folder, keepName, text)) return {};
    // The time is read once, so every candidate shares one stamp and only the number changes.
    const std::time_t now = std::time(nullptr);
    for (int number = 1; number <= kMostDatedCopies; ++number) {
        const std::filesystem::path candidate = folder / datedCopyName(name, now, number);
        if (!taken(candidate) && writeNew(candidate, text, mode)) return candidate;
    }
    throw FileWriteError("Could not keep a copy of " + file.string() + ": " + std::to_string(kMostDatedCopies) +
                         " copies named " + datedCopyName(name, now, 1) + " are there already");
}

}  // namespace pbxtool
