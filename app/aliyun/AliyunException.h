// The Alibaba Cloud deployment's own error. Printed, it shows its case name
// ("InvalidPackage"), which is what a "Failure: " task line carries.
#pragma once

#include <exception>
#include <string>

namespace Tarvelo::Aliyun {

class AliyunException : public std::exception {
public:
    enum Case { InvalidJSON, UnderInitialization, InvalidPackage };

    AliyunException(Case value) noexcept : value_(value) {}

    Case value() const noexcept { return value_; }
    const char* what() const noexcept override {
        switch (value_) {
        case InvalidJSON: return "InvalidJSON";
        case UnderInitialization: return "UnderInitialization";
        case InvalidPackage: return "InvalidPackage";
        }
        return "InvalidJSON";
    }

    bool operator==(const AliyunException& other) const noexcept { return value_ == other.value_; }

private:
    Case value_;
};

} // namespace Tarvelo::Aliyun
