/*
 * Sets the test program up to run the real aws tool against a local moto_server: it moves the
 * process into a loopback-only network, locates the tools folder, and starts one shared server
 * whose output a background thread collects. The constructor waits for the port that the server
 * logs and then for an HTTP answer; stop() ends the process group and joins the thread.
 * prepareHome() and useFreshMoto() write a test home's AWS files and login profile so that they
 * point at that server.
 */
#include "support/MotoServer.h"

#include "TarveloLib/SysProcess.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace Tarvelo::TestSupport {

namespace {

// Holds the answer given by unavailableReason() for the network. It starts as a failure so that
// tests skip until enterPrivateNetwork() has succeeded, and it is cleared only on success.
std::string& privateNetworkFailure() {
    static std::string reason = "the test program did not enter a private network namespace";
    return reason;
}

// Both checks are needed: access() alone also accepts searchable folders.
bool isExecutable(const fs::path& path) {
    return ::access(path.c_str(), X_OK) == 0 && fs::is_regular_file(path);
}

bool holdsTools(const fs::path& folder) {
    return isExecutable(folder / "aws") && isExecutable(folder / "moto_server");
}

} // namespace

// Without a new network namespace this fails (usually for lack of root). The loopback interface of
// a fresh namespace is down, so its flags are read, IFF_UP and IFF_RUNNING are added, and the
// flags are written back.
std::string enterPrivateNetwork() {
    if (::unshare(CLONE_NEWNET) != 0) {
        privateNetworkFailure() = std::string("cannot enter a private network namespace (unshare -n): ") +
                                  std::strerror(errno) + "; the moto tests need root";
        return privateNetworkFailure();
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP | IFF_RUNNING;
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (fd >= 0)
        ::close(fd);
    if (!up) {
        privateNetworkFailure() = std::string("cannot bring loopback up in the private network: ") + std::strerror(errno);
        return privateNetworkFailure();
    }
    privateNetworkFailure().clear();
    return std::string();
}

std::string MotoServer::toolsFolder() {
    // Computed once per program. The order is: TARVELO_AWS_TOOLS when it holds both tools, then
    // every pyenv version's bin under PYENV_ROOT and /root/.pyenv, then each PATH entry. The first
    // folder holding both aws and moto_server wins.
    static const std::string folder = [] {
        if (const char* named = std::getenv("TARVELO_AWS_TOOLS"); named != nullptr && holdsTools(named))
            return std::string(named);
        std::vector<fs::path> candidates;
        for (const char* root : {static_cast<const char*>(std::getenv("PYENV_ROOT")), "/root/.pyenv"}) {
            if (root == nullptr)
                continue;
            std::error_code error;
            for (const auto& version : fs::directory_iterator(fs::path(root) / "versions", error))
                candidates.push_back(version.path() / "bin");
        }
        if (const char* path = std::getenv("PATH")) {
            std::string text = path;
            // Splits PATH on ':' and skips empty entries and any entry containing "shims". For
            // "/root/.pyenv/shims:/usr/local/bin", only "/usr/local/bin" becomes a candidate.
            for (size_t start = 0, end; start <= text.size(); start = end + 1) {
                end = text.find(':', start);
                if (end == std::string::npos)
                    end = text.size();
                if (end > start && text.find("shims", start) >= end)
                    candidates.push_back(text.substr(start, end - start));
            }
        }
        for (const fs::path& candidate : candidates)
            if (holdsTools(candidate))
                return candidate.string();
        return std::string();
    }();
    return folder;
}

// A missing tools folder is reported before the network state.
std::string MotoServer::unavailableReason() {
    if (toolsFolder().empty())
        return "moto_server and the aws tool are not installed (pip packages moto and awscli); set "
               "TARVELO_AWS_TOOLS to the folder holding both";
    return privateNetworkFailure();
}

// Returns 0 on any failure (socket, connect, send, or no status line). Reading stops at the first
// CRLF, since only the status line matters. Each wait lasts at most 5 s.
int loopbackHTTPStatus(int port, const std::string& method, const std::string& path) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int status = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        std::string request = method + " " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string answer;
            char buffer[4096];
            pollfd waiting{fd, POLLIN, 0};
            while (::poll(&waiting, 1, 5000) > 0) {
                ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                answer.append(buffer, static_cast<size_t>(got));
                if (answer.find("\r\n") != std::string::npos)
                    break;
            }
            std::smatch match;
            // For "HTTP/1.1 200 OK", 200 is returned.
            if (std::regex_search(answer, match, std::regex("^HTTP/1\\.[01] (\\d{3})")))
                status = std::stoi(match[1]);
        }
    }
    ::close(fd);
    return status;
}

// The server process and the thread that drains its output for its life.
struct MotoServer::Child {
    // The server process, started with piped standard streams.
    std::unique_ptr<TarveloLib::SysProcess> process;
    // Reads the server's stdout and stderr until both reach end of file.
    std::thread drain;
    // Guards log and ended. changed is notified on each new chunk of output and when draining
    // ends.
    std::mutex mutex;
    std::condition_variable changed;
    // Capped near 64 KiB: a chunk is appended only while the log is under 65536 bytes, so it may
    // overshoot by one buffer.
    std::string log;
    bool ended = false;
};

MotoServer::MotoServer() : child_(std::make_unique<Child>()) {
    std::string folder = toolsFolder();
    if (folder.empty())
        throw std::runtime_error(unavailableReason());
    TarveloLib::SysProcess::Environment environment{
        {"PATH", folder + ":/usr/bin:/bin"}, {"HOME", "/tmp"}, {"LANG", "C.UTF-8"}, {"PYTHONUNBUFFERED", "1"}};
    // setpriv (util-linux) makes the server end with this program even when
    // the program dies without stopping it; it execs the server in place.
    std::vector<std::string> arguments{folder + "/moto_server", "-H", "127.0.0.1", "-p", "0"};
    std::string command = arguments.front();
    if (isExecutable("/usr/bin/setpriv")) {
        arguments.insert(arguments.begin(), {"--pdeathsig", "TERM", "--"});
        command = "/usr/bin/setpriv";
    } else {
        arguments.erase(arguments.begin());
    }
    child_->process = std::make_unique<TarveloLib::SysProcess>(command, arguments, environment, true);
    // Closing stdin gives the server end of file at once rather than a pipe that is never written.
    if (child_->process->stdin())
        child_->process->stdin()->close();
    Child* child = child_.get();
    int descriptors[2] = {child->process->stdout() ? child->process->stdout()->fd() : -1,
                          child->process->stderr() ? child->process->stderr()->fd() : -1};
    // The thread captures the raw Child pointer and the descriptors by value. Child outlives the
    // thread because stop() joins it before the process is released.
    child->drain = std::thread([child, descriptors] {
        pollfd fds[2] = {{descriptors[0], POLLIN, 0}, {descriptors[1], POLLIN, 0}};
        int open = 2;
        char buffer[8192];
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            for (pollfd& entry : fds) {
                if (entry.fd < 0 || entry.revents == 0)
                    continue;
                ssize_t got = ::read(entry.fd, buffer, sizeof buffer);
                // End of file or an error retires that stream. The loop ends once both are
                // retired.
                if (got <= 0) {
                    entry.fd = -1;
                    --open;
                    continue;
                }
                std::lock_guard<std::mutex> lock(child->mutex);
                if (child->log.size() < 65536)
                    child->log.append(buffer, static_cast<size_t>(got));
                child->changed.notify_all();
            }
        }
        std::lock_guard<std::mutex> lock(child->mutex);
        child->ended = true;
        child->changed.notify_all();
    });

    // moto starts in about a second; a machine busy with sanitizer builds may
    // need far longer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    {
        std::unique_lock<std::mutex> lock(child->mutex);
        std::regex running("Running on http://127\\.0\\.0\\.1:(\\d+)");
        std::smatch match;
        while (!std::regex_search(child->log, match, running)) {
            // Leaves with an error when the server's output has ended or the 60 s deadline passes.
            // stop() must run before the throw: otherwise the joinable drain thread would be
            // destroyed and std::terminate called.
            if (child->ended || child->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
                std::string log = child->log;
                lock.unlock();
                stop();
                throw std::runtime_error("moto_server did not report its port within 60 s:\n" + log);
            }
        }
        port_ = std::stoi(match[1]);
    }
    // The port being logged does not mean the server answers yet. The server is polled every 50
    // ms, within the same 60 s deadline as the log wait.
    while (loopbackHTTPStatus(port_, "GET", "/moto-api/") != 200) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("moto_server did not answer on port " + std::to_string(port_) + " within 60 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

MotoServer::~MotoServer() {
    stop();
}

// Returns early if there is no process, so a second call does nothing.
void MotoServer::stop() {
    if (!child_ || !child_->process)
        return;
    TarveloLib::SysProcess& process = *child_->process;
    int pid = process.pid();
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // Gives the server 5 s to exit after SIGTERM, checking every 20 ms. After that, its
        // process group is killed and reaped with a blocking wait.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Anything it started goes with it.
        ::kill(-pid, SIGKILL);
        // Draining needs every writer of the pipes gone, which is why the group is killed before
        // the join below.
        process.setPid(-1);
    }
    if (child_->drain.joinable())
        child_->drain.join();
    child_->process.reset();
}

// A function-local static, built on first call. If its constructor throws, the next call tries
// again. It is destroyed at program exit, which stops the server.
MotoServer& MotoServer::shared() {
    static MotoServer server;
    return server;
}

std::string MotoServer::endpoint() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void MotoServer::reset() const {
    // The status is ignored; a failed reset goes unreported here.
    loopbackHTTPStatus(port_, "POST", "/moto-api/reset");
}

void MotoServer::prepareHome(const TestHome& home, const std::string& profile) const {
    std::string settings = "region = us-east-1\noutput = json\nendpoint_url = " + endpoint() + "\n";
    std::string config = "[default]\n" + settings;
    std::string credentials = "[default]\naws_access_key_id = testing\naws_secret_access_key = testing\n";
    // For the profile "default", only one section is written, so no section appears twice.
    if (profile != "default") {
        config += "\n[profile " + profile + "]\n" + settings;
        credentials += "\n[" + profile + "]\naws_access_key_id = testing\naws_secret_access_key = testing\n";
    }
    writeFile(home.path() + "/.aws/config", config, 0600);
    writeFile(home.path() + "/.aws/credentials", credentials, 0600);
    // Port 9 on loopback (discard) has no listener in the private network.
    std::string additions = "export PATH=\"" + toolsFolder() +
                            ":$PATH\"\n"
                            "export HTTPS_PROXY=http://127.0.0.1:9 HTTP_PROXY=http://127.0.0.1:9\n"
                            "export https_proxy=http://127.0.0.1:9 http_proxy=http://127.0.0.1:9\n"
                            "export NO_PROXY=127.0.0.1 no_proxy=127.0.0.1\n"
                            "export AWS_EC2_METADATA_DISABLED=true\n";
    for (const char* file : {"/.bash_profile", "/.profile"}) {
        std::ofstream out(home.path() + file, std::ios::app);
        out << additions;
    }
}

std::string useFreshMoto(const TestHome& home, const std::string& profile) {
    if (std::string reason = MotoServer::unavailableReason(); !reason.empty())
        return reason;
    // The reset comes first, so the test starts with an empty server. The call may throw if the
    // server cannot start.
    MotoServer::shared().reset();
    MotoServer::shared().prepareHome(home, profile);
    return {};
}

} // namespace Tarvelo::TestSupport
