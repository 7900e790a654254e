// SecretStore: the one place where secrets (database passwords, cloud keys)
// are kept, each named by two attributes: a kind ("rds-password", ...) and an
// id (a random reference the caller keeps in its own data).
//
// Two back ends:
//   - the Secret Service (through libsecret), when a session bus offers a
//     default collection that is, or can be, unlocked;
//   - a JSON file in the support folder ("secrets.json"), created 0600 in a
//     0700 folder and replaced atomically (temporary file in the same
//     folder, then rename). A symbolic link or other non-regular file at its
//     path is never followed, read or replaced: operations on it fail.
//
// The setting "secrets.backend" chooses: "auto" (the default) uses the
// Secret Service when it is usable and the file otherwise; "secret-service"
// uses only the Secret Service (and fails when it is not usable); "file" uses
// only the file. In "auto", look-ups try the Secret Service, then the file; a
// store that reaches the Secret Service drops a stale copy from the file;
// removal removes from both.
//
// The blocking calls may wait for the Secret Service (an unlock prompt), so
// call them from task threads only. Windows use the asynchronous forms: the
// work runs on the global queue and the answer comes on the main queue.
//
// Errors: blocking calls throw TarveloLib::TarveloError (fileError for the
// file, apiError for the Secret Service); the text never holds a secret.
// Thread safety: every function may be called from any thread; operations on
// the file are serialised process-wide, so stores from two threads both land.
#pragma once

#include "platform/Settings.h"

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

class SecretStore {
public:
    enum class Mode { automatic, secretService, file };

    // "secrets.backend": "auto" | "secret-service" | "file". Any other text
    // reads as "auto".
    static const Settings::Key& backendSetting();
    // "secrets.file.path": the file back end's file; a leading "~" is the
    // home folder.
    static const Settings::Key& filePathSetting();

    static Mode configuredMode();

    // A store using the settings above.
    SecretStore();
    // A store with a given mode and file (tests, tools).
    SecretStore(Mode mode, std::string filePath);

    // Stores (or replaces) the secret.
    void store(const std::string& kind, const std::string& id, const std::string& secret) const;
    // The secret, or nullopt when there is none.
    std::optional<std::string> lookup(const std::string& kind, const std::string& id) const;
    // Removes the secret; answers whether one was there.
    bool remove(const std::string& kind, const std::string& id) const;

    // Asynchronous forms: run on the global queue, answer on the main queue.
    // `error` is empty on success.
    using StoreCompletion = std::function<void(const std::string& error)>;
    using LookupCompletion = std::function<void(std::optional<std::string> secret, const std::string& error)>;
    using RemoveCompletion = std::function<void(bool removed, const std::string& error)>;
    void storeAsync(std::string kind, std::string id, std::string secret, StoreCompletion done) const;
    void lookupAsync(std::string kind, std::string id, LookupCompletion done) const;
    void removeAsync(std::string kind, std::string id, RemoveCompletion done) const;

    // Whether the Secret Service is usable now (a session bus with an
    // unlocked or unlockable default collection). Never throws.
    static bool secretServiceUsable();

    const std::string& filePath() const { return filePath_; }
    Mode mode() const { return mode_; }

    // Copies of the file back end's file kept aside when it could not be used
    // as it was ("<file>.damaged-<UTC time>[-<n>]", made before a store starts
    // a new file because the text is not a secrets file, replaces a group that
    // held no secrets, or writes a file that names a group or a secret twice,
    // of which only the last is read) may hold secrets the application no
    // longer has, and secrets deleted since. They are independent copies
    // (never a second name of the file), made 0600 and recorded as the
    // application's in the ownership journal (path, device, inode), each as a
    // copy made now, whatever records the file carried, with the time it was
    // made. At start, reviewDamagedCopies looks at the copies in the file's
    // folder (regular files of this user named so; nothing else is touched):
    // each recorded one is narrowed to 0600 (any other is only named, its mode
    // left as it is), and is kept for the setting "secrets.damaged.keepDays"
    // (default 30, 1 to 3650), counted from a beginning that no single wrong
    // clock can put before the copy was made: each reading (the clock when the
    // copy was made, then each start's) may be the wrong one, so the period
    // begins at the later of two readings (the making and the first start,
    // then a start and the one before it, whichever pair gives the earliest
    // such time), and a copy is removed only at a start that finds its period
    // over when the start before it had found so too (so one clock set wrong,
    // behind or ahead, at the making or at any one start, may make a copy be
    // kept longer, never removed sooner). One without a record (a file of the
    // user's with such a name, a copy of a kept copy) is never removed. Copies
    // an earlier version recorded on the file itself (an extended attribute)
    // are taken into the journal, their period counted from the start that
    // first saw them, unless they changed since the journal began. The user is
    // told (FileProblems) which copies are kept, where and until when (never a
    // date already past: a copy whose period is over goes at the next start),
    // and which were removed. So a copy is never removed before the user was
    // told of it at every start for that long. Answers the copies removed.
    // Never throws.
    std::vector<std::string> reviewDamagedCopies(std::time_t now = std::time(nullptr)) const;
    static const Settings::Key& damagedCopyKeepDaysSetting();

    // Test seam: the next write of the file fails after the temporary file
    // was written and before it replaces the old file.
    static void failNextFileWriteForTesting();
    // Test seam: copies are made at this time from now on (0: the clock's).
    static void setClockForTesting(std::time_t now);
    // Test seam: the next read of the file fails (EIO) after it was opened.
    static void failNextFileReadForTesting();

private:
    Mode mode_;
    std::string filePath_;
};

} // namespace Tarvelo
