// How a background task ended.
#pragma once

#include <any>
#include <exception>
#include <string>

namespace Tarvelo {

class TaskResult {
public:
    enum class Kind { success, successWith, failure };

    // The task ended well.
    static TaskResult success();
    // The task ended well and hands a value (possibly empty) to its listeners.
    static TaskResult successWith(std::any value);
    // The task failed with this error (normally std::current_exception()).
    static TaskResult failure(std::exception_ptr error);
    // Shorthand for failure(std::make_exception_ptr(error)).
    template <typename Error>
    static TaskResult failureWith(const Error& error) {
        return failure(std::make_exception_ptr(error));
    }

    Kind kind() const { return kind_; }
    bool isFailure() const { return kind_ == Kind::failure; }

    // The value of successWith; empty otherwise.
    const std::any& value() const { return value_; }
    // The error of failure; null otherwise.
    const std::exception_ptr& error() const { return error_; }

    // The error as task lines show it after "Failure: ": a sentence naming
    // the cause and, where known, the fix (errorSentence); "unknown error"
    // for a failure without an error; "" when this is no failure.
    std::string errorDescription() const;
    // The error's whole text, as the task's log file keeps it: description()
    // of a TarveloError, what() of any other std::exception; "" when this is
    // no failure.
    std::string errorDetails() const;

private:
    TaskResult(Kind kind, std::any value, std::exception_ptr error)
        : kind_(kind), value_(std::move(value)), error_(std::move(error)) {}

    Kind kind_;
    std::any value_;
    std::exception_ptr error_;
};

} // namespace Tarvelo
