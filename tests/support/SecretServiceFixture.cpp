#include "support/SecretServiceFixture.h"

#include "platform/SecretStore.h"

#include <csignal>
#include <cstdlib>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// GLib keeps process-wide caches (types, the bus connection) for the life of
// the process, and so do libdbus and fontconfig under the X platform; they
// are not leaks of ours. One definition for every program that links the test
// support (a second one would clash at link time).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0\nleak:libgobject-2.0\nleak:libgio-2.0\nleak:libsecret-1\n"
           "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

namespace Tarvelo::TestSupport {

namespace {

std::optional<std::string> findKeyringProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    folders += ":/usr/bin:/usr/sbin";
    size_t start = 0;
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::nullopt;
}

pid_t spawnKeyringProgram(const std::vector<std::string>& arguments, int standardInput = -1) {
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (standardInput >= 0)
        posix_spawn_file_actions_adddup2(&actions, standardInput, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

} // namespace

std::string SecretServiceFixture::start() {
    auto dbus = findKeyringProgram("dbus-daemon");
    if (!dbus)
        return "dbus-daemon is not installed";
    auto keyring = findKeyringProgram("gnome-keyring-daemon");
    if (!keyring)
        return "gnome-keyring-daemon is not installed";
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        std::string folder = home_.path() + "/" + name;
        ::mkdir(folder.c_str(), 0700);
        changeEnvironment(name, folder);
    }
    std::string socket = home_.path() + "/bus";
    // A session bus without service activation, so that only the keyring
    // started below (unlocked) can answer for the Secret Service.
    std::string config = home_.path() + "/bus.conf";
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" + socket + "</listen>\n"
              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
              "</busconfig>\n");
    busPid_ = spawnKeyringProgram({*dbus, "--config-file=" + config, "--nofork", "--nopidfile"});
    if (busPid_ < 0)
        return "dbus-daemon could not be started";
    if (!waitUntil([&] { return ::access(socket.c_str(), F_OK) == 0; }))
        return "dbus-daemon did not open its socket";
    changeEnvironment("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socket);

    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0)
        return "no pipe";
    keyringPid_ = spawnKeyringProgram({*keyring, "--foreground", "--unlock", "--components=secrets"}, input[0]);
    ::close(input[0]);
    const char password[] = "test-keyring-password\n";
    [[maybe_unused]] auto written = ::write(input[1], password, sizeof password - 1);
    ::close(input[1]);
    if (keyringPid_ < 0)
        return "gnome-keyring-daemon could not be started";
    // Ask the Secret Service only once the keyring serves, so that the
    // first connection of this process sees it.
    std::string control = home_.path() + "/XDG_RUNTIME_DIR/keyring/control";
    if (!waitUntil([&] { return ::access(control.c_str(), F_OK) == 0; }))
        return "gnome-keyring-daemon did not start";
    if (!waitUntil([] { return SecretStore::secretServiceUsable(); }))
        return "the keyring did not come up on the private bus";
    return "";
}

SecretServiceFixture::~SecretServiceFixture() {
    for (pid_t pid : {keyringPid_, busPid_}) {
        if (pid <= 0)
            continue;
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    changeEnvironment("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
}

} // namespace Tarvelo::TestSupport
