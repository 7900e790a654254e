// The Alibaba Cloud deployment's own error. Printed, it shows its case name
// ("InvalidPackage"), which is what a "Failure: " task line carries. Its
// sentence (errorSentence) is the reason it was raised with; without one,
// a plain sentence for UnderInitialization and the case name otherwise.
#pragma once

#include "platform/ErrorSentence.h"

#include <exception>
#include <string>
#include <utility>

namespace Tarvelo::Aliyun {

class AliyunException : public std::exception, public ErrorWithSentence {
public:
    enum Case { InvalidJSON, UnderInitialization, InvalidPackage };

    AliyunException(Case value) noexcept : value_(value) {}
    // With the reason in plain words, as people read it.
    AliyunException(Case value, std::string reason) : value_(value), reason_(std::move(reason)) {}

    Case value() const noexcept { return value_; }
    const char* what() const noexcept override {
        switch (value_) {
        case InvalidJSON: return "InvalidJSON";
        case UnderInitialization: return "UnderInitialization";
        case InvalidPackage: return "InvalidPackage";
        }
        return "InvalidJSON";
    }
    std::string sentence() const override {
        if (!reason_.empty())
            return reason_;
        if (value_ == UnderInitialization)
            return "The key pair has no usable name, fingerprint or private key.";
        return what();
    }

    bool operator==(const AliyunException& other) const noexcept { return value_ == other.value_; }

private:
    Case value_;
    std::string reason_;
};

} // namespace Tarvelo::Aliyun
