/*
 * Builds the plain-language message for a store failure: one clause names the file and what could
 * not be done to it, and a second gives the cause with advice. When the cause is other, SQLite's
 * or the system's own detail takes that place.
 */
#include "store/StoreError.h"

#include "TarveloLib/TextUtilities.h"
#include "platform/FileErrorSentence.h"

#include <cctype>

namespace Tarvelo {

// What failed (the store file, by its path), why, and what the user can do.
std::string StoreError::sentence() const {
    std::string failed = "The application's data file " + path_ + " could not be ";
    switch (operation_) {
    case Operation::open:
        failed += "opened";
        break;
    case Operation::read:
        failed += "read";
        break;
    case Operation::save:
        failed += "saved";
        break;
    case Operation::close:
        failed += "closed";
        break;
    }
    // Each cause with a known remedy returns fixed advice here, and detail_ is left out of the
    // message.
    switch (cause_) {
    case Cause::diskFull:
        return failed + ": the disk is full. Free some space on it.";
    case Cause::readOnly:
        return failed + ": the file or its folder is read-only. Make both writable for your user (check their "
                        "owner and permissions, and that the disk is not mounted read-only).";
    case Cause::busy:
        return failed + ": another program has it locked, perhaps a second copy of this application. Close that "
                        "program first.";
    case Cause::damaged:
        return failed + ": the file is damaged or is not a database. Move it aside (the application then starts "
                        "with an empty one) or put back a copy from a backup.";
    case Cause::ioError:
        return failed + ": the disk reported an input/output error. Check the disk, and that it is still connected.";
    case Cause::newerVersion:
        return failed + ": a newer version of this application wrote it. Use that version, or move the file aside "
                        "to start with an empty one.";
    case Cause::other:
        break;
    }
    // For Cause::other the detail follows a colon mid-sentence, so its first letter is lowered:
    // "Disk I/O error " becomes "disk I/O error".
    std::string detail = TarveloLib::trimmed(detail_);
    if (!detail.empty())
        detail[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(detail[0])));
    // An empty or blank detail ends the clause with a full stop, as in "...could not be opened."
    return detail.empty() ? failed + "." : endedAsSentence(failed + ": " + detail);
}

} // namespace Tarvelo
