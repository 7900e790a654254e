// The outside addresses of the application shell, each a setting (see
// platform/Settings.h), and the usage reports.
//
// Usage reports are opt-in: they go to the statistics service named by
// "statistics.base.address" (scheme and host, no final "/"), which is empty
// by default, and nothing at all is sent while it is empty.
//
// Thread safety: any thread.
#pragma once

#include "platform/Settings.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Tarvelo {

namespace ShellSettings {

// "statistics.base.address": the statistics service; "" (no reports).
const Settings::Key& statisticsBaseAddress();
// The help addresses opened from the Help menu.
const Settings::Key& documentationAddress();
const Settings::Key& apiReferenceAddress();
const Settings::Key& divozuvedHelpAddress();
const Settings::Key& issueTrackerAddress();
const Settings::Key& organisationPageAddress();
const Settings::Key& communityChatAddress();
const Settings::Key& videoTutorialsAddress();

// Declares every key above.
void registerSettings();

// One Help menu entry: its action name, title and address setting.
struct HelpAction {
    const char* action;
    const char* title;
    const Settings::Key& (*address)();
};
const std::vector<HelpAction>& helpActions();

} // namespace ShellSettings

namespace AnalyticsAPI {

// The address of a report: the statistics address followed by the path
// unchanged; none when the statistics address is empty or the result is no
// valid http(s) address (for instance a path holding a blank).
std::optional<std::string> reportAddress(const std::string& path);

// Sends one report (an HTTP GET whose answer is ignored) on the global
// queue; returns at once. Nothing happens when reportAddress gives none.
void call(const std::string& path);

// Test seam: replaces the transfer (called on the global queue with the
// address); nullptr restores the built-in GET.
void setSender(std::function<void(const std::string& address)> sender);

// Whether the text is an http or https address with a host and without
// blanks or control characters.
bool isValidAddress(const std::string& address);

} // namespace AnalyticsAPI

} // namespace Tarvelo
