#include "support/LoopbackSshd.h"

#include "support/TestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Tarvelo::TestSupport {

namespace {

std::string& namespacesReason() {
    // Starts non-empty so that every check of privateNamespacesReason refuses until
    // enterPrivateNamespaces has run and succeeded.
    static std::string reason = "not called";
    return reason;
}

// Quotes text for /bin/sh by turning each ' into '\'' (close, escaped quote, reopen); for example
// it's becomes 'it'\''s'.
std::string quotedWord(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a shell command; answers "" or a message with its status.
std::string shell(const std::string& command) {
    // std::system returns a wait status, not an exit code.
    const int status = std::system(command.c_str());
    if (status == 0)
        return {};
    // A command killed by a signal has no exit status, so the message shows -1.
    return "\"" + command + "\" failed (status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
}

bool executable(const char* path) {
    return ::access(path, X_OK) == 0;
}

// Binding to port 0 lets the kernel pick a free port, which getsockname reads back before the
// socket is closed; 0 means no port was found.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Used as a readiness probe: a successful connect means something listens on the port.
bool accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

const char* const standinRecorder = R"SH(#!/bin/sh
printf '%s %s\n' "$(basename "$0")" "$*" >> /var/log/tarvelo-standins.log
)SH";

// systemctl as systemd finds units: "show -p FragmentPath UNIT" names the
// first unit file of that name in its folders ("FragmentPath=" when there is
// none), "enable /path/UNIT" links that file into /etc/systemd/system; every
// other call only succeeds.
const char* const systemctlStandin = R"SH(case "$1" in
show)
  for unit; do :; done
  for folder in /etc/systemd/system /run/systemd/system /lib/systemd/system /usr/lib/systemd/system; do
    if [ -e "$folder/$unit" ] || [ -L "$folder/$unit" ]; then echo "FragmentPath=$folder/$unit"; exit 0; fi
  done
  echo "FragmentPath=" ;;
enable)
  for file; do
    case "$file" in /*) ln -sfn "$file" "/etc/systemd/system/${file##*/}" || exit 1 ;; esac
  done ;;
esac
exit 0
)SH";

} // namespace

// Builds folder/img with a fake swift, a library file and a README outside usr, then packs it as
// folder/img.tar.gz. The archive path is returned even when a step fails; sha256 stays empty in
// that case, which is how a caller can tell.
std::string makeSwiftArchive(const std::string& folder, const std::string& img, const std::string& version,
                             size_t payloadBytes, std::string& sha256) {
    sha256.clear();
    const std::string top = folder + "/" + img;
    writeFile(top + "/usr/bin/swift",
              "#!/bin/sh\necho 'Swift version " + version + " (swift-" + version +
                  "-RELEASE)'\necho 'Target: x86_64-unknown-linux-gnu'\n",
              0755);
    writeFile(top + "/usr/lib/swift/linux/libFoundation.so", "", 0644);
    writeFile(top + "/README", "outside usr", 0644);
    const std::string archive = folder + "/" + img + ".tar.gz";
    // The library is filled with random bytes, which gzip cannot shrink, so the archive is about
    // payloadBytes in size.
    if (!shell("head -c " + std::to_string(payloadBytes) + " /dev/urandom > " +
               quotedWord(top + "/usr/lib/swift/linux/libFoundation.so"))
             .empty() ||
        !shell("tar -czf " + quotedWord(archive) + " -C " + quotedWord(folder) + " " + quotedWord(img)).empty() ||
        !shell("sha256sum " + quotedWord(archive) + " | cut -d' ' -f1 > " + quotedWord(archive + ".sha256")).empty())
        return archive;
    // cut leaves the hash followed by a newline, which is stripped here.
    sha256 = readFile(archive + ".sha256");
    while (!sha256.empty() && sha256.back() == '\n')
        sha256.pop_back();
    return archive;
}

// Needs root. A new network namespace starts with lo down, so it is brought up last. Making every
// mount private keeps the mounts that setUp makes from spreading to this machine's namespace. The
// reason is set on every path and is "" only on success.
std::string enterPrivateNamespaces() {
    std::string& reason = namespacesReason();
    if (::geteuid() != 0) {
        reason = "private network and mount namespaces need root";
        return reason;
    }
    if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        reason = std::string("unshare failed: ") + std::strerror(errno);
        return reason;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        reason = std::string("making mounts private failed: ") + std::strerror(errno);
        return reason;
    }
    reason = shell("ip link set lo up");
    return reason;
}

const std::string& privateNamespacesReason() {
    return namespacesReason();
}

LoopbackSshd::LoopbackSshd(std::string clientHome) : home_(std::move(clientHome)) {
    if (!privateNamespacesReason().empty()) {
        reason_ = "no private namespaces: " + privateNamespacesReason();
        return;
    }
    // All five tools are used from inside or outside the chroot later; a missing one becomes the
    // reason the test skips.
    for (const char* tool : {"/usr/sbin/sshd", "/usr/bin/ssh-keygen", "/usr/bin/ssh", "/usr/bin/scp", "/usr/bin/sudo"}) {
        if (!executable(tool)) {
            reason_ = std::string(tool) + " is missing (scripts/deps.sh installs it)";
            return;
        }
    }
    reason_ = setUp();
    if (reason_.empty())
        reason_ = start();
    // stop does nothing unless start left a running process.
    if (!reason_.empty())
        stop();
}

// The lazy unmount detaches the tmpfs even while files in it are still open; rmdir then removes
// the empty mount point.
LoopbackSshd::~LoopbackSshd() {
    stop();
    if (mounted_) {
        shell("umount -l " + quotedWord(work_));
        ::rmdir(work_.c_str());
    }
}

// A tmpfs at work_ holds the overlay's upper and work folders. The root at work_/root shows this
// machine's files, but every write there lands in the tmpfs and is gone after the unmount. The rm
// of tarvelo-deployed only hides that folder inside the overlay; the host's copy stays.
std::string LoopbackSshd::setUp() {
    char pattern[] = "/tmp/tarvelo-sshd-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        return std::string("mkdtemp: ") + std::strerror(errno);
    work_ = pattern;
    root_ = work_ + "/root";
    logPath_ = home_ + "/sshd.log";
    const std::string w = quotedWord(work_);
    const std::string r = quotedWord(root_);
    if (std::string failed = shell("mount -t tmpfs tmpfs " + w); !failed.empty())
        return failed;
    mounted_ = true;
    for (const std::string& command : {
             "mkdir " + w + "/upper " + w + "/work " + r,
             "mount -t overlay overlay -o lowerdir=/,upperdir=" + w + "/upper,workdir=" + w + "/work " + r,
             "mount --rbind /dev " + r + "/dev",
             "mount -t proc proc " + r + "/proc",
             "mount -t tmpfs tmpfs " + r + "/run",
             "mkdir -m 0755 " + r + "/run/sshd",
             "mount -t tmpfs tmpfs " + r + "/tmp",
             "chmod 1777 " + r + "/tmp",
             // Fresh homes: the server's accounts see nothing of this machine's.
             "mount -t tmpfs -o mode=0700 tmpfs " + r + "/root",
             "mount -t tmpfs -o mode=0755 tmpfs " + r + "/home",
             "rm -rf " + r + "/tarvelo-deployed",
         }) {
        // Only stderr is silenced; a failing command still returns its status.
        if (std::string failed = shell(command + " 2>/dev/null"); !failed.empty())
            return "server root: " + failed;
    }
    // Accounts, key logins, sudo without password.
    const std::string inRoot = "chroot " + r + " /bin/sh -c ";
    // A password of '*' locks password login, so the accounts, root included, can only log in with
    // keys. useradd runs only when the account does not exist yet.
    if (std::string failed = shell(inRoot + quotedWord(
                                                "getent passwd tarvelo >/dev/null || useradd -m -p '*' -s /bin/bash tarvelo; "
                                                "getent passwd ubuntu >/dev/null || useradd -m -p '*' -s /bin/bash ubuntu; "
                                                "usermod -p '*' root; "
                                                "touch /var/log/tarvelo-standins.log; chmod 0666 /var/log/tarvelo-standins.log") +
                                   " >/dev/null 2>&1");
        !failed.empty())
        return "accounts: " + failed;
    // Lets every account run every command through sudo without a password.
    writeFile(root_ + "/etc/sudoers.d/tarvelo-test", "ALL ALL=(ALL:ALL) NOPASSWD: ALL\n", 0440);

    ::mkdir((home_ + "/.ssh").c_str(), 0700);
    ::unlink(clientKey().c_str());
    ::unlink((clientKey() + ".pub").c_str());
    // The old key files are removed first so that ssh-keygen does not stop to ask whether to
    // overwrite them.
    if (std::string failed = shell("ssh-keygen -q -t ed25519 -N '' -C tarvelo-test -f " + quotedWord(clientKey()));
        !failed.empty())
        return failed;
    const std::string publicKey = readFile(clientKey() + ".pub");
    for (const std::string& home : {std::string("/root"), std::string("/home/tarvelo"), std::string("/home/ubuntu")})
        writeFile(root_ + home + "/.ssh/authorized_keys", publicKey, 0600);
    // authorized_keys was written as root, so ownership is handed to each account.
    shell("chroot " + r + " /bin/sh -c 'chown -R tarvelo: /home/tarvelo/.ssh; chown -R ubuntu: /home/ubuntu/.ssh'");

    // Server-side stand-ins.
    const std::string bin = root_ + "/usr/local/bin/";
    const std::string record = standinRecorder;
    writeFile(bin + "sudo", record + "exec /usr/bin/sudo \"$@\"\n", 0755);
    // "adduser USER GROUP" really adds, as the machine images' would.
    writeFile(bin + "adduser", record + "[ $# -eq 2 ] && exec /usr/sbin/usermod -aG \"$2\" \"$1\"\nexit 0\n", 0755);
    for (const char* tool : {"apt-get", "apt", "swift.setup"})
        writeFile(bin + tool, record + "exit 0\n", 0755);
    writeFile(bin + "systemctl", record + systemctlStandin, 0755);
    writeFile(bin + "swift",
              record + "[ \"$1\" = --version ] && cat /etc/tarvelo-swift-version\nexit 0\n", 0755);
    setSwiftVersion("Swift version 4.2.1 (swift-4.2.1-RELEASE)\nTarget: x86_64-unknown-linux-gnu\n");

    port_ = freeLoopbackPort();
    if (port_ == 0)
        return "no loopback port";
    if (std::string failed = shell("ssh-keygen -q -t ed25519 -N '' -f " + quotedWord(root_ + "/etc/ssh/tarvelo_test_host_key"));
        !failed.empty())
        return failed;
    // PermitUserEnvironment PATH lets an environment="PATH=…" option in authorized_keys set the
    // login's PATH, which addClientKey uses. The pid file goes under the tmpfs /run.
    std::ostringstream config;
    config << "Port " << port_ << "\nListenAddress 127.0.0.1\n"
           << "HostKey /etc/ssh/tarvelo_test_host_key\nPidFile /run/tarvelo-test-sshd.pid\n"
           << "AuthorizedKeysFile .ssh/authorized_keys\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
           << "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\nUsePAM no\nStrictModes no\n"
           << "PermitUserEnvironment PATH\nSubsystem sftp internal-sftp\nLogLevel ERROR\n";
    writeFile(root_ + "/etc/ssh/tarvelo_test_sshd_config", config.str(), 0644);

    // The wrappers make ssh and scp read the config in whatever $HOME is set when they run; the
    // config written here lives in home_.
    writeFile(home_ + "/bin/ssh", "#!/bin/sh\nexec /usr/bin/ssh -F \"$HOME/.ssh/config\" \"$@\"\n", 0755);
    writeFile(home_ + "/bin/scp", "#!/bin/sh\nexec /usr/bin/scp -F \"$HOME/.ssh/config\" \"$@\"\n", 0755);
    writeFile(home_ + "/.ssh/known_hosts", "", 0600);
    writeClientConfig();
    return {};
}

// Routed names get a HostKeyAlias of their own, so their known_hosts entries are looked up under
// the name itself, as trustHost writes them. Host * then sends every name to the server's port
// with the test key.
void LoopbackSshd::writeClientConfig() {
    std::ostringstream config;
    for (const std::string& name : routed_)
        config << "Host " << name << "\n  HostKeyAlias " << name << "\n";
    config << "Host *\n  HostName 127.0.0.1\n  Port " << port_ << "\n  IdentityFile " << clientKey()
           << "\n  IdentitiesOnly yes\n  UserKnownHostsFile " << home_ << "/.ssh/known_hosts\n"
           << "  GlobalKnownHostsFile /dev/null\n  ConnectTimeout 10\n";
    writeFile(home_ + "/.ssh/config", config.str(), 0600);
}

// The child writes to the log and reads /dev/null, then runs sshd in the root in the foreground
// (-D), logging to stderr (-e); 127 means the exec failed. The parent waits up to 20 seconds.
std::string LoopbackSshd::start() {
    const pid_t pid = ::fork();
    if (pid < 0)
        return std::string("fork: ") + std::strerror(errno);
    if (pid == 0) {
        const int log = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        const int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2(null, 0);
        ::execl("/usr/sbin/chroot", "chroot", root_.c_str(), "/usr/sbin/sshd", "-D", "-e", "-f",
                "/etc/ssh/tarvelo_test_sshd_config", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    pid_ = pid;
    const bool up = waitUntil(
        [&] {
            int status = 0;
            // Reaping the child means sshd has already ended; pid_ is cleared so stop will not
            // signal a reused pid, and waiting ends at once.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            return accepts(port_);
        },
        std::chrono::seconds(20));
    if (pid_ < 0)
        return "sshd ended at start: " + serverLog();
    if (!up)
        return "sshd did not accept connections: " + serverLog();
    return {};
}

// Waits up to 200 × 10 ms = 2 s after SIGTERM, then kills the server and waits for it without a
// limit.
void LoopbackSshd::stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

// The .pub file holds "type key comment"; only type and key are kept, as a known_hosts entry
// needs.
std::string LoopbackSshd::hostKeyLine() const {
    std::string key = readFile(root_ + "/etc/ssh/tarvelo_test_host_key.pub");
    // "ssh-ed25519 AAAA... comment": keep type and key.
    std::istringstream words(key);
    std::string type, body;
    words >> type >> body;
    return type + " " + body;
}

void LoopbackSshd::routeHost(const std::string& name) {
    routed_.push_back(name);
    writeClientConfig();
}

void LoopbackSshd::trustHost(const std::string& name) {
    const std::string path = home_ + "/.ssh/known_hosts";
    writeFile(path, readFile(path) + name + " " + hostKeyLine() + "\n", 0600);
}

// Entries written earlier by trustHost keep the old key, so clients then see a host key mismatch.
// The reason records whether the new key and the restart worked.
void LoopbackSshd::changeHostKey() {
    stop();
    const std::string key = root_ + "/etc/ssh/tarvelo_test_host_key";
    ::unlink(key.c_str());
    ::unlink((key + ".pub").c_str());
    reason_ = shell("ssh-keygen -q -t ed25519 -N '' -f " + quotedWord(key));
    if (reason_.empty())
        reason_ = start();
}

// The key's path is returned even when ssh-keygen fails. With serverPath set, logins with this key
// get that PATH through PermitUserEnvironment.
std::string LoopbackSshd::addClientKey(const std::string& name, const std::string& serverPath) {
    const std::string key = home_ + "/.ssh/" + name;
    ::unlink(key.c_str());
    ::unlink((key + ".pub").c_str());
    if (!shell("ssh-keygen -q -t ed25519 -N '' -C " + quotedWord(name) + " -f " + quotedWord(key)).empty())
        return key;
    const std::string options = serverPath.empty() ? "" : "environment=\"PATH=" + serverPath + "\" ";
    const std::string line = options + readFile(key + ".pub");
    for (const std::string& home : {std::string("/root"), std::string("/home/tarvelo"), std::string("/home/ubuntu")}) {
        const std::string path = root_ + home + "/.ssh/authorized_keys";
        writeFile(path, readFile(path) + line, 0600);
    }
    shell("chroot " + quotedWord(root_) +
          " /bin/sh -c 'chown -R tarvelo: /home/tarvelo/.ssh; chown -R ubuntu: /home/ubuntu/.ssh'");
    return key;
}

LoopbackSshd::Account LoopbackSshd::addAccount(const std::string& name, const std::string& group) {
    const std::string inRoot = "chroot " + quotedWord(root_) + " /bin/sh -c ";
    // -M makes no home folder and -N no group of the account's own; -g puts it in the given group.
    // A failure answers an empty Account.
    if (!shell(inRoot + quotedWord("useradd -M -N -g " + quotedWord(group) + " -p '*' -s /bin/sh " + quotedWord(name)) +
               " >/dev/null 2>&1")
             .empty())
        return {};
    // Every account may sudo; the last matching line of sudoers wins.
    const std::string sudoers = root_ + "/etc/sudoers.d/tarvelo-test";
    writeFile(sudoers, readFile(sudoers) + name + " ALL=(ALL:ALL) !ALL\n", 0440);
    return account(name);
}

// Runs id inside the root and parses its two numbers from a file in the client home; a failing
// command or an unreadable number answers an empty Account.
LoopbackSshd::Account LoopbackSshd::account(const std::string& name) const {
    const std::string ids = home_ + "/account-ids";
    if (!shell("chroot " + quotedWord(root_) + " /bin/sh -c " +
               quotedWord("id -u " + quotedWord(name) + " && id -g " + quotedWord(name)) + " > " + quotedWord(ids) +
               " 2>/dev/null")
             .empty())
        return {};
    std::istringstream numbers(readFile(ids));
    Account found;
    if (!(numbers >> found.uid >> found.gid))
        return {};
    return found;
}

void LoopbackSshd::installRuntimeStandins(const std::string& archive) {
    const std::string record = standinRecorder;
    const std::string bin = root_ + "/usr/local/bin/";
    for (const char* tool : {"debconf-set-selections", "ldconfig"})
        writeFile(bin + tool, record + "cat >/dev/null\nexit 0\n", 0755);
    writeFile(bin + "curl",
              record + "out=''\nwhile [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
                       "printf '  0  1k\\r 50  1k\\r' >&2\nsleep 0.2\n"
                       "cp /srv/tarvelo/sw.tgz \"$out\" || exit 22\nprintf '100  1k\\n' >&2\n",
              0755);
    ::mkdir((root_ + "/srv/tarvelo").c_str(), 0755);
    shell("cp " + quotedWord(archive) + " " + quotedWord(root_ + "/srv/tarvelo/sw.tgz"));
}

void LoopbackSshd::setSwiftVersion(const std::string& output) {
    writeFile(root_ + "/etc/tarvelo-swift-version", output, 0644);
}

std::vector<std::string> LoopbackSshd::standinLog() const {
    std::vector<std::string> lines;
    std::istringstream text(readFile(root_ + "/var/log/tarvelo-standins.log"));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Answers the index of the first log line that starts with start, e.g. "apt-get" matches "apt-get
// install -y git", or -1 when none does.
long LoopbackSshd::standinLogIndex(const std::string& start) const {
    const std::vector<std::string> lines = standinLog();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(start, 0) == 0)
            return static_cast<long>(i);
    return -1;
}

std::string LoopbackSshd::serverLog() const {
    return readFile(logPath_);
}

} // namespace Tarvelo::TestSupport
