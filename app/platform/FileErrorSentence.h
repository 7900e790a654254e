// The sentence people read for a failed file or system call of the
// libraries and of the application's own file code: what failed (naming the
// file, folder or program when the error knows it), the cause in plain words
// and the fix where one is known. errorSentence (platform/ErrorSentence.h) asks
// it first for every TarveloError; layers below the task runner (the secret
// store, settings) use it directly.
//
//   fileError(2, "No such file or directory File open(_:permissions:) 246"), path /h/a.json
//     -> "The file /h/a.json could not be opened: it does not exist."
//   fileError(28, "Can not write /h/b: No space left on device")
//     -> "Can not write /h/b: the disk is full. Free some space on it."
//
// Thread safety: every function may be called from any thread.
#pragma once

#include "TarveloLib/TarveloError.h"

#include <optional>
#include <string>

namespace Tarvelo {

// The plain words for a system error number ("the disk is full") and the
// fix people can apply ("Free some space on it."; "" when none is known).
struct ErrnoWords {
    std::string cause;
    std::string fix;
};
ErrnoWords errnoWords(int errorNumber);

// The sentence for an error of one of these forms, none for any other:
// "<system text> <source> <operation> <line>" (the raising functions'),
// "<what failed, naming the file>: <system text>" (the whole-file writers',
// the private folders', the application's own), and the whole-file
// reader's refusals of a special file and of a file too large.
std::optional<std::string> fileErrorSentence(const TarveloLib::TarveloError& error);

// The text with a full stop added unless it ends in ".", "!" or "?" (a
// tool's own line ends without one); "" stays "".
std::string endedAsSentence(std::string text);

} // namespace Tarvelo
