// The error of the object store: a TarveloError (its textual form, the one
// the log keeps, is the fileError of SQLite's or the system's code and
// message, the step and the file's path) that also knows what was being done
// to which file and, where SQLite's code or the system's error number tells
// it, why it failed, so that people can be told in plain words.
//
//   try { stack.context().save(); }
//   catch (const StoreError& error) { error.cause() == StoreError::Cause::diskFull ... }
//
// Code that catches TarveloLib::TarveloError catches it too; errorSentence
// (platform/ErrorSentence.h) answers its sentence().
//
// Thread safety: a value; any thread.
#pragma once

#include "TarveloLib/TarveloError.h"
#include "platform/ErrorSentence.h"

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <string>
#include <utility>

namespace Tarvelo {

class StoreError : public TarveloLib::TarveloError, public ErrorWithSentence {
public:
    // What the store was doing: opening (or creating) the file, reading the
    // stored objects, writing a save, or closing the file (copying its
    // write-ahead log into it) as the application ends.
    enum class Operation { open, read, save, close };
    enum class Cause {
        diskFull,     // no space left (SQLITE_FULL, ENOSPC, EDQUOT)
        readOnly,     // the file or its folder may not be written (SQLITE_READONLY, SQLITE_PERM, EACCES, EROFS)
        busy,         // another connection holds the lock (SQLITE_BUSY, SQLITE_LOCKED)
        damaged,      // not a database, or a damaged one (SQLITE_CORRUPT, SQLITE_NOTADB)
        ioError,      // the disk reported an input/output error (SQLITE_IOERR, EIO)
        newerVersion, // written by a newer version of the application
        other,        // anything else: detail() says what
    };

    // `code` and `detail` are SQLite's (or the system's) code and message;
    // the textual form is fileError(code, "<detail> <step> <path>").
    StoreError(std::int32_t code, std::string detail, const std::string& step, std::string path,
               Operation operation, Cause cause)
        : TarveloError(TarveloError::fileError(code, detail + " " + step + " " + path).withPath(path)),
          detail_(std::move(detail)),
          path_(std::move(path)), operation_(operation), cause_(cause) {}

    // The store file's path.
    const std::string& path() const noexcept { return path_; }
    Operation operation() const noexcept { return operation_; }
    Cause cause() const noexcept { return cause_; }
    // SQLite's or the system's own words ("disk I/O error").
    const std::string& detail() const noexcept { return detail_; }

    // What failed (the store file, by its path), why in plain words, and
    // what the user can do: "The application's data file /h/Model.sqlite
    // could not be saved: the disk is full. Free some space on it."
    std::string sentence() const override;

    // A system call's failure while opening the store: the error number's
    // own words (or `detail` when there is no number) and its cause.
    static StoreError systemFailure(int errorNumber, const std::string& step, std::string path,
                                    const std::string& detail = "") {
        return StoreError(errorNumber, errorNumber > 0 ? std::string(std::strerror(errorNumber)) : detail, step,
                          std::move(path), Operation::open, causeOfErrno(errorNumber));
    }

    // The cause a system error number stands for.
    static Cause causeOfErrno(int errorNumber) noexcept {
        switch (errorNumber) {
        case ENOSPC:
        case EDQUOT:
            return Cause::diskFull;
        case EACCES:
        case EPERM:
        case EROFS:
            return Cause::readOnly;
        case EIO:
            return Cause::ioError;
        default:
            return Cause::other;
        }
    }

private:
    std::string detail_;
    std::string path_;
    Operation operation_;
    Cause cause_;
};

} // namespace Tarvelo
