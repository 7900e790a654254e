/*
 * Builds AWS console page addresses by joining a configurable base address setting with a path,
 * and returns nothing when the joined address fails validation.
 */
#include "aws/AWSConsole.h"

#include "shell/ShellSettings.h"

namespace Tarvelo::AWSConsole {

const Settings::Key& address() {
    static const Settings::Key key{"aws.console.address", "https://console.aws.amazon.com"};
    return key;
}

std::optional<std::string> pageAddress(const std::string& path) {
    std::string base = address().value();
    // Trailing slashes are stripped so that a base ending in "/" joined with "/ec2/v2/home" gets a
    // single slash between the parts.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    const std::string page = base + path;
    if (!AnalyticsAPI::isValidAddress(page))
        return std::nullopt;
    return page;
}

std::optional<std::string> ec2DashboardAddress() {
    return pageAddress("/ec2/v2/home");
}

} // namespace Tarvelo::AWSConsole
