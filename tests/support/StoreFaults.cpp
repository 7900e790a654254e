/*
 * Makes two faults a store file can meet real for tests: HeldStoreLock holds the write lock from a
 * second SQLite connection, SmallFileSystem mounts a tmpfs that fill() uses up, and StoreFault
 * picks one of them by Kind. StoreFault needs its calls in order: for a full disk, folder() must
 * come before start(), because start() fills the file system that folder() mounted. end() then
 * lifts the fault while the objects stay.
 */
#include "support/StoreFaults.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

namespace Tarvelo::TestSupport {

HeldStoreLock::HeldStoreLock(const std::string& path) {
    // Opening without SQLITE_OPEN_CREATE fails on a missing file instead of making an empty store;
    // the message is read from the handle the failed open leaves, which release() later closes.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        problem_ = std::string("cannot open ") + path + ": " + sqlite3_errmsg(db_);
        return;
    }
    char* error = nullptr;
    // An immediate transaction takes the write lock at once without writing anything, so other
    // connections can still read, but their writes meet a busy store until release().
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, &error) != SQLITE_OK) {
        problem_ = std::string("cannot take the write lock: ") + (error ? error : "?");
        sqlite3_free(error);
    }
}

HeldStoreLock::~HeldStoreLock() { release(); }

void HeldStoreLock::release() {
    if (db_ == nullptr)
        return;
    // Rolling back leaves the file exactly as it was.
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    // A null handle makes a second call, such as the destructor's after an explicit release(), do
    // nothing.
    db_ = nullptr;
}

SmallFileSystem::SmallFileSystem(std::size_t bytes) {
    if (::geteuid() != 0) {
        skipped_ = "mounting a small file system needs root";
        return;
    }
    std::string pattern = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/small-fs.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (::mkdtemp(name.data()) == nullptr) {
        skipped_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    path_ = name.data();
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // For example, 1024 * 1024 bytes give the options "size=1048576,mode=0700".
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        skipped_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
}

SmallFileSystem::~SmallFileSystem() {
    // A lazy detach unmounts even while files there are still open; the folder from mkdtemp is
    // removed afterwards, even when the mount itself failed.
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
    if (!path_.empty())
        ::rmdir(path_.c_str());
}

void SmallFileSystem::fill() {
    const int fd = ::open((path_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    // Large pieces first, then single bytes for what is left of a page.
    for (std::size_t piece : {std::size_t{65536}, std::size_t{1}}) {
        const std::vector<char> bytes(piece, 'f');
        // Writing stops at the first short or failed write; with 64 KiB pieces up to 65535 bytes
        // can stay free, which the one-byte pass then takes.
        while (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        }
    }
    ::close(fd);
}

void SmallFileSystem::release() { ::unlink((path_ + "/filler").c_str()); }

StoreFault::StoreFault(Kind kind) : kind_(kind) {}

StoreFault::~StoreFault() {
    // Members would be destroyed in reverse order, small_ before lock_; resetting the lock first
    // closes its connection before the small file system is unmounted.
    lock_.reset();
    small_.reset();
}

const char* StoreFault::name() const {
    return kind_ == Kind::heldLock ? "another program holds the lock" : "the disk is full (a small tmpfs)";
}

std::string StoreFault::cause() const {
    return kind_ == Kind::heldLock
               ? "another program has it locked, perhaps a second copy of this application. Close that program first."
               : "the disk is full. Free some space on it.";
}

std::string StoreFault::folder(const std::string& own) {
    if (kind_ == Kind::heldLock)
        return own;
    small_ = std::make_unique<SmallFileSystem>(1024 * 1024);
    skipped_ = small_->skipped();
    // An empty folder tells the row to skip, with skipped() holding why.
    return skipped_.empty() ? small_->path() : "";
}

std::string StoreFault::start(const std::string& path) {
    if (kind_ == Kind::fullDisk) {
        if (!small_)
            return "no small file system: folder() was not asked";
        small_->fill();
        return "";
    }
    lock_ = std::make_unique<HeldStoreLock>(path);
    return lock_->problem();
}

void StoreFault::end() {
    lock_.reset();
    // The mount stays; only the filler file goes, so saves have room again.
    if (small_)
        small_->release();
}

} // namespace Tarvelo::TestSupport
