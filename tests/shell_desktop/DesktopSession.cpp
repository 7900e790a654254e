#include "DesktopSession.h"

#include "support/qt/WindowTestMain.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tarvelo::TestSupport {
namespace {

std::string& unavailable() {
    static std::string reason = "not started";
    return reason;
}

bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        const std::string candidate = folders.substr(start, end - start) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

pid_t spawn(const std::vector<std::string>& words, int keepFd = -1) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    for (int fd = 3; fd < 1024; ++fd)
        if (fd != keepFd)
            ::close(fd);
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
}

// Runs the command to its end; whether it exited with status 0.
bool succeeds(const std::vector<std::string>& words) {
    const pid_t pid = spawn(words);
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Session {
    pid_t server = -1;
    pid_t windowManager = -1;
    ~Session() {
        for (pid_t pid : {windowManager, server})
            if (pid > 0) {
                ::kill(pid, SIGTERM);
                ::waitpid(pid, nullptr, 0);
            }
    }
};

// Starts Xvfb (it names its display through -displayfd) and openbox.
void start(Session& session) {
    if (!onPath("Xvfb") || !onPath("openbox") || !onPath("xdotool")) {
        unavailable() = "Xvfb, openbox or xdotool is not installed (scripts/deps.sh installs them)";
        return;
    }
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        unavailable() = "no pipe";
        return;
    }
    session.server = spawn({"Xvfb", "-displayfd", std::to_string(pipeFds[1]), "-screen", "0", "1280x900x24",
                            "-nolisten", "tcp"},
                           pipeFds[1]);
    ::close(pipeFds[1]);
    std::string display;
    char buffer[32];
    ssize_t got = 0;
    while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        display.append(buffer, static_cast<size_t>(got));
        if (display.find('\n') != std::string::npos)
            break;
    }
    ::close(pipeFds[0]);
    while (!display.empty() && (display.back() == '\n' || display.back() == ' '))
        display.pop_back();
    if (display.empty()) {
        unavailable() = "Xvfb did not start";
        return;
    }
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    session.windowManager = spawn({"openbox", "--sm-disable"});
    // Windows shown before openbox has taken the screen over are not
    // managed. It has once it announces its desktops (it takes the screen
    // first), which xdotool can ask.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!succeeds({"xdotool", "get_num_desktops"})) {
        if (std::chrono::steady_clock::now() >= deadline) {
            unavailable() = "openbox did not take the screen over within 30 seconds";
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    unavailable().clear();
}

} // namespace

const std::string& desktopUnavailableReason() {
    return unavailable();
}

} // namespace Tarvelo::TestSupport

int main(int argc, char** argv) {
    using namespace Tarvelo::TestSupport;
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strncmp(argv[i], "--gtest_list_tests", 18) == 0;
    Session session;
    if (!listing)
        start(session);
    return runWindowTests(argc, argv);
}

// The X platform talks to the session bus through libdbus, which keeps some
// allocations for the life of the process; they are not this program's. Their
// leak suppressions are in the test support (SecretServiceFixture.cpp), which
// this program links.
