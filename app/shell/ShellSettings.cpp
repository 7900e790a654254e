/*
 * Gives the shell's outside addresses and the usage reports. Each address is a settings key held
 * in a function-local static, so the key is made once, on the first call of its getter;
 * registerSettings calls every getter so that all keys are declared up front. A report is built by
 * appending a path to the statistics base address and checking the result with isValidAddress. It
 * is then sent on the global queue, either by the built-in one-byte GET or by a sender that
 * setSender installs under a lock.
 */
#include "shell/ShellSettings.h"
#include "tasks/CallLimit.h"

#include "platform/GlobalQueue.h"
#include "platform/URLLoading.h"

#include <chrono>
#include <mutex>

namespace Tarvelo {

namespace ShellSettings {

// Its default is empty, and reportAddress answers none while it is empty, so no report leaves
// until this setting is given a value.
const Settings::Key& statisticsBaseAddress() {
    static const Settings::Key key("statistics.base.address", "");
    return key;
}
const Settings::Key& documentationAddress() {
    static const Settings::Key key("help.documentation.address", "https://www.tarvelo.dev/docs/");
    return key;
}
const Settings::Key& apiReferenceAddress() {
    static const Settings::Key key("help.apireference.address", "https://www.tarvelo.dev/docs/api.html");
    return key;
}
const Settings::Key& divozuvedHelpAddress() {
    static const Settings::Key key("help.divozuved.address", "https://www.tarvelo.dev/en/divozuved/");
    return key;
}
const Settings::Key& issueTrackerAddress() {
    static const Settings::Key key("help.issues.address", "https://github.com/tarvelo/divozuved/issues");
    return key;
}
const Settings::Key& organisationPageAddress() {
    static const Settings::Key key("help.organisation.address", "https://github.com/tarvelo");
    return key;
}
const Settings::Key& communityChatAddress() {
    static const Settings::Key key("help.community.address", "https://chat.tarvelo.dev/");
    return key;
}
const Settings::Key& videoTutorialsAddress() {
    static const Settings::Key key("help.videos.address", "https://www.youtube.com/@tarvelo");
    return key;
}

// Calling a getter builds its static key. helpActions holds all seven help getters, so this loop
// and the statistics call together declare every key this module has.
void registerSettings() {
    statisticsBaseAddress();
    for (const HelpAction& action : helpActions())
        action.address();
}

// The order here is the order of the Help menu, because buildSharedMenus adds one entry per
// element as it walks the list. Each action text becomes that entry's object name.
const std::vector<HelpAction>& helpActions() {
    static const std::vector<HelpAction> actions = {
        {"openTarveloDocs", "Tarvelo Documentation", &documentationAddress},
        {"openTarveloAPI", "Tarvelo API Reference", &apiReferenceAddress},
        {"openTarveloDivozuvedHelp", "Tarvelo Divozuved Help", &divozuvedHelpAddress},
        {"openTarveloDivozuvedIssues", "Report an Issue", &issueTrackerAddress},
        {"visitOnGithub", "Visit on GitHub", &organisationPageAddress},
        {"helpOnSlack", "Community Chat", &communityChatAddress},
        {"openVideoTutorials", "Video Tutorials", &videoTutorialsAddress},
    };
    return actions;
}

} // namespace ShellSettings

namespace AnalyticsAPI {

namespace {

// The lock and the slot are function-local statics, so they exist on first use whatever order the
// static objects are initialised in.
std::mutex& senderLock() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& senderSlot() {
    static std::function<void(const std::string&)> sender;
    return sender;
}

// The longest a report may take, in seconds, name look-up and a server that
// answers slowly or without end included.
const Settings::Key kSendTimeLimit{"statistics.send.timeLimit", "60", {1, 3600}};

// An http or https GET through the platform's URL loading; the answer is
// not kept (one byte of it ends the transfer).
void send(const std::string& address) {
    // Only one byte of the answer is asked for. The time limit comes from the setting through
    // CallLimit::of and is truncated to whole seconds by duration_cast.
    URLLoading::load(address, 1, std::chrono::duration_cast<std::chrono::seconds>(CallLimit::of(kSendTimeLimit)));
}

} // namespace

bool isValidAddress(const std::string& address) {
    std::size_t schemeEnd;
    if (address.rfind("http://", 0) == 0)
        schemeEnd = 7;
    else if (address.rfind("https://", 0) == 0)
        schemeEnd = 8;
    else
        return false;
    if (address.size() <= schemeEnd || address[schemeEnd] == '/' || address[schemeEnd] == ':')
        return false;
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return false;
    }
    return true;
}

// The path is not encoded. A path holding a blank therefore makes the address invalid, and the
// answer is none rather than an escaped address.
std::optional<std::string> reportAddress(const std::string& path) {
    const std::string base = ShellSettings::statisticsBaseAddress().value();
    if (base.empty())
        return std::nullopt;
    std::string address = base + path;
    if (!isValidAddress(address))
        return std::nullopt;
    return address;
}

void call(const std::string& path) {
    std::optional<std::string> address = reportAddress(path);
    if (!address)
        return;
    // The sender is copied under the lock and called outside it. A setSender that runs while a
    // report is being sent then neither races with the call nor changes a report that is already
    // queued, since the task holds its own copy.
    std::function<void(const std::string&)> sender;
    {
        std::lock_guard<std::mutex> guard(senderLock());
        sender = senderSlot();
    }
    // The address is captured by value because the caller's optional is gone by the time the queue
    // runs the task.
    GlobalQueue::async([address = *address, sender] {
        if (sender)
            sender(address);
        else
            send(address);
    });
}

// Passing an empty function leaves the slot empty, and call then falls back to the built-in send.
void setSender(std::function<void(const std::string& address)> sender) {
    std::lock_guard<std::mutex> guard(senderLock());
    senderSlot() = std::move(sender);
}

} // namespace AnalyticsAPI

} // namespace Tarvelo
