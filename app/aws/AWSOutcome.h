// What an AWS operation that does not throw hands back besides its value:
// whether it failed, and with what.
#pragma once

#include "tasks/TaskResult.h"

#include <exception>
#include <string>

namespace Tarvelo::AWSTypes {

// A failure's printed form, as task lines show it after "Failure: " (see
// TaskResult::errorDescription); "" for no failure.
inline std::string errorText(const std::exception_ptr& error) {
    return error ? TaskResult::failure(error).errorDescription() : std::string();
}

template <typename T>
struct Outcome {
    // The result; the operation's empty or neutral value after a failure.
    T value{};
    // The failure (the runner's error with the tool's exit status and error
    // text, the JSON reader's error, or the client's own); null on success.
    std::exception_ptr error;
    // A failure that left the value usable but incomplete (instances whose
    // names could not be read); null otherwise. Not a failure of the
    // operation: succeeded() does not look at it.
    std::exception_ptr partialError;

    bool succeeded() const { return !error; }
    explicit operator bool() const { return succeeded(); }

    // The failure's printed form (what task lines show after "Failure: ");
    // "" on success.
    std::string errorText() const { return AWSTypes::errorText(error); }
};

} // namespace Tarvelo::AWSTypes
