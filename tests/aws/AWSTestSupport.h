// Shared pieces of the AWS client tests: a temporary HOME with a credential
// profile, fixtures of the recording `aws` stand-in, and a task listener.
#pragma once

#include "aws/AWSClient.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo::AWSTestSupport {

// Hears one task (given as its delegate, or registered for every task and
// told the name to hear): its output pieces joined, and its end.
class TaskListener : public BackgroundTaskDelegate {
public:
    TaskListener() = default;
    explicit TaskListener(std::string name) : name_(std::move(name)) {}

    void taskStarted(const std::string&) override {}
    void taskOutput(const std::string& name, const std::string& output) override {
        if (!name_.empty() && name != name_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        output_ += output;
    }
    void taskFinished(const std::string& name, const TaskResult& result) override {
        if (!name_.empty() && name != name_)
            return;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!result_)
            result_ = result;
    }
    std::string output() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return output_;
    }
    std::optional<TaskResult> result() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return result_;
    }

private:
    std::string name_;
    mutable std::mutex mutex_;
    std::string output_;
    std::optional<TaskResult> result_;
};

// The words of a stand-in fixture key: "ec2_describe-vpcs", "--version".
inline std::string standinKey(const std::string& first, const std::string& second) {
    return first == "--version" ? first : first + "_" + second;
}

// Sets what the `aws` stand-in answers to "aws <first> <second> ...";
// `call` > 0 answers only that call of those words.
inline void setAWSAnswer(const TestSupport::TestHome& home, const std::string& first, const std::string& second,
                         const std::string& standardOutput, const std::string& standardError = "", int status = 0,
                         int call = 0) {
    std::string dir = home.path() + "/.standin/aws/" + standinKey(first, second);
    if (call > 0)
        dir += "/" + std::to_string(call);
    TestSupport::writeFile(dir + "/stdout", standardOutput);
    TestSupport::writeFile(dir + "/stderr", standardError);
    TestSupport::writeFile(dir + "/status", std::to_string(status) + "\n");
}

inline AWS::EC2Credential credentialNamed(const std::string& name) {
    AWS::EC2Credential credential;
    credential.name = name;
    return credential;
}

} // namespace Tarvelo::AWSTestSupport
