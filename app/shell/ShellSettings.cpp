#include "shell/ShellSettings.h"
#include "tasks/CallLimit.h"

#include "platform/GlobalQueue.h"
#include "tasks/ShellCommand.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tarvelo {

namespace ShellSettings {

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

void registerSettings() {
    statisticsBaseAddress();
    for (const HelpAction& action : helpActions())
        action.address();
}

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

std::mutex& senderLock() {
    static std::mutex mutex;
    return mutex;
}

std::function<void(const std::string&)>& senderSlot() {
    static std::function<void(const std::string&)> sender;
    return sender;
}

// A plain HTTP/1.0 GET; the answer is read and dropped. Gives up after a
// few seconds.
void plainGet(const std::string& address) {
    std::string rest = address.substr(7);  // after "http://"
    std::size_t slash = rest.find('/');
    std::string hostPort = slash == std::string::npos ? rest : rest.substr(0, slash);
    std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host = hostPort, port = "80";
    if (!hostPort.empty() && hostPort.front() == '[') {
        std::size_t close = hostPort.find(']');
        if (close == std::string::npos)
            return;
        host = hostPort.substr(1, close - 1);
        if (close + 1 < hostPort.size() && hostPort[close + 1] == ':')
            port = hostPort.substr(close + 2);
    } else if (std::size_t colon = hostPort.rfind(':'); colon != std::string::npos) {
        host = hostPort.substr(0, colon);
        port = hostPort.substr(colon + 1);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return;
    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + hostPort +
                                    "\r\nUser-Agent: TarveloDivozuved\r\nConnection: close\r\n\r\n";
        std::size_t sent = 0;
        while (sent < request.size()) {
            ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += static_cast<std::size_t>(n);
        }
        char buffer[1024];
        for (;;) {
            pollfd poller{fd, POLLIN, 0};
            if (::poll(&poller, 1, 5000) <= 0)
                break;
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
                break;
        }
    }
    if (fd >= 0)
        ::close(fd);
    ::freeaddrinfo(found);
}

// The longest a report's curl may take, in seconds: curl gives up after
// 20 s itself; this also bounds the login shell it starts in.
const Settings::Key kSendTimeLimit{"statistics.send.timeLimit", "60", {1, 3600}};

void send(const std::string& address) {
    if (address.rfind("http://", 0) == 0) {
        plainGet(address);
        return;
    }
    try {
        CallLimit::run(kSendTimeLimit, "curl", CallLimit::networkAdvice, "curl",
                       {"-fsS", "-o", "/dev/null", "--max-time", "20", "--", address});
    } catch (...) {
    }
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
    std::function<void(const std::string&)> sender;
    {
        std::lock_guard<std::mutex> guard(senderLock());
        sender = senderSlot();
    }
    GlobalQueue::async([address = *address, sender] {
        if (sender)
            sender(address);
        else
            send(address);
    });
}

void setSender(std::function<void(const std::string& address)> sender) {
    std::lock_guard<std::mutex> guard(senderLock());
    senderSlot() = std::move(sender);
}

} // namespace AnalyticsAPI

} // namespace Tarvelo
