// The AWS web console: its address (the setting "aws.console.address") and
// the pages the editors open in the user's browser.
//
// Thread safety: any thread.
#pragma once

#include "platform/Settings.h"

#include <optional>
#include <string>

namespace Tarvelo::AWSConsole {

// "aws.console.address": scheme and host of the console
// ("https://console.aws.amazon.com").
const Settings::Key& address();

// The console address followed by the path; none when the setting does not
// hold an http(s) address.
std::optional<std::string> pageAddress(const std::string& path);

// The EC2 page: pageAddress("/ec2/v2/home").
std::optional<std::string> ec2DashboardAddress();

} // namespace Tarvelo::AWSConsole
