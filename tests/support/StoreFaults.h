// What a store file can meet on a user's machine, made real for the tests:
// another program holding the file's write lock, and a small file system
// that fills up; and both as rows of a table (StoreFault).
//
//   HeldStoreLock lock(path);        // another connection in a write transaction
//   ... a save fails: the file is locked ...
//   lock.release();
//
//   SmallFileSystem small(512 * 1024);   // needs root; skipped() says why not
//   small.fill();                        // no byte left
//   small.release();                     // room again
#pragma once

#include <cstddef>
#include <memory>
#include <string>

struct sqlite3;

namespace Tarvelo::TestSupport {

// A second connection to the store file, holding its write lock (an
// immediate transaction) until released or destroyed, as a database browser
// in the middle of an edit does.
class HeldStoreLock {
public:
    explicit HeldStoreLock(const std::string& path);
    ~HeldStoreLock();
    HeldStoreLock(const HeldStoreLock&) = delete;
    HeldStoreLock& operator=(const HeldStoreLock&) = delete;

    // Whether the lock is held ("" when it is, else why not).
    const std::string& problem() const { return problem_; }
    // Ends the transaction (writing nothing) and closes the connection.
    void release();

private:
    sqlite3* db_ = nullptr;
    std::string problem_;
};

// A tmpfs of the given size mounted on a fresh folder (root only), unmounted
// when the object goes.
class SmallFileSystem {
public:
    explicit SmallFileSystem(std::size_t bytes);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    // "" when mounted; otherwise why not (the test skips with it).
    const std::string& skipped() const { return skipped_; }
    // The mount point, without a final "/".
    const std::string& path() const { return path_; }
    // Fills what is left with a file of its own, until no byte is free.
    void fill();
    // Removes that file.
    void release();

private:
    std::string path_;
    std::string skipped_;
    bool mounted_ = false;
};

// One fault a save can meet, as a row of a table: another program holding
// the store's lock, or a full disk (the store on a small file system; the
// row is skipped without root). The lock is let go and the file system
// unmounted when the row goes: close the store first.
//
//   for (auto kind : {StoreFault::Kind::heldLock, StoreFault::Kind::fullDisk}) {
//       StoreFault fault(kind);
//       const std::string folder = fault.folder(own.path());
//       if (folder.empty()) { ... fault.skipped() ...; continue; }
//       ASSERT_EQ(fault.start(path), "");
//       ... a save fails with fault.cause() ...; fault.end(); ...
//   }
class StoreFault {
public:
    enum class Kind { heldLock, fullDisk };
    explicit StoreFault(Kind kind);
    ~StoreFault();
    StoreFault(const StoreFault&) = delete;
    StoreFault& operator=(const StoreFault&) = delete;

    const char* name() const;
    // What the store's sentence says after "could not be saved: ".
    std::string cause() const;
    // The folder for the row's store: `own` for a lock, the small file
    // system for a full disk; "" when the row cannot run (skipped() says
    // why).
    std::string folder(const std::string& own);
    const std::string& skipped() const { return skipped_; }
    // The fault on the store at `path` ("", or why it could not be made),
    // and off again.
    std::string start(const std::string& path);
    void end();

private:
    Kind kind_;
    std::unique_ptr<HeldStoreLock> lock_;
    std::unique_ptr<SmallFileSystem> small_;
    std::string skipped_;
};

} // namespace Tarvelo::TestSupport
