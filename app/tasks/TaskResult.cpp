/*
 * Builds TaskResult values through its three factories, and turns a failure's error into the two
 * texts the history records: a short sentence for task lines and the whole text for the log.
 */
#include "tasks/TaskResult.h"

#include "platform/ErrorSentence.h"

namespace Tarvelo {

TaskResult TaskResult::success() {
    return TaskResult(Kind::success, {}, nullptr);
}

TaskResult TaskResult::successWith(std::any value) {
    return TaskResult(Kind::successWith, std::move(value), nullptr);
}

TaskResult TaskResult::failure(std::exception_ptr error) {
    return TaskResult(Kind::failure, {}, std::move(error));
}

std::string TaskResult::errorDescription() const {
    if (kind_ != Kind::failure)
        return std::string();
    if (!error_)
        return "unknown error";
    return errorSentence(error_);
}

std::string TaskResult::errorDetails() const {
    if (kind_ != Kind::failure)
        return std::string();
    if (!error_)
        return "unknown error";
    // The qualification is needed: unqualified, the name would find this member errorDetails
    // rather than the free function of the same name.
    return Tarvelo::errorDetails(error_);
}

} // namespace Tarvelo
