#include "tasks/TaskResult.h"

#include "TarveloLib/TarveloError.h"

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
    try {
        std::rethrow_exception(error_);
    } catch (const TarveloLib::TarveloError& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace Tarvelo
