// A real OpenSSH server on loopback for tests of the ssh and scp
// deployments, inside a throwaway server root, and the private namespaces
// it needs.
//
// Use: a test program whose main calls enterPrivateNamespaces() first thing
// (before any thread starts); then, per test, a TestHome and a LoopbackSshd
// made with that home. Without root, sshd, ssh-keygen, sudo or an overlay
// file system the fixture does not start and unavailableReason() says why;
// tests then skip with that reason.
//
// The server: "/" seen through an overlay whose writable layer is a tmpfs
// (so nothing it does reaches the machine), with /dev, a fresh /proc and a
// tmpfs /run; sshd runs chrooted there on 127.0.0.1 with key logins only.
// Accounts "tarvelo" and "ubuntu" exist (with the group "tarvelo"), and
// root may log in with the key. Every account may sudo without a password.
// Server-side stand-ins in /usr/local/bin record each call as one line
// "<tool> <arguments>" in standinLog(): "sudo" (then runs the real sudo),
// "systemctl" (finds units as systemd does: "show -p FragmentPath" names the
// first unit file of the name under /etc/systemd/system, /run/systemd/system,
// /lib/systemd/system or /usr/lib/systemd/system, "enable /path/unit" links
// the file into /etc/systemd/system), "apt-get", "apt", "adduser", "swift"
// ("--version" prints the version set with setSwiftVersion) and
// "swift.setup".
//
// The client: the home gets ".ssh/id_ed25519" (accepted for every account),
// ".ssh/config" sending every host to 127.0.0.1 and the server's port with
// known hosts kept in ".ssh/known_hosts", and "ssh"/"scp" wrappers in its
// bin folder that pass "-F" with that config (ssh reads the account's own
// ~/.ssh otherwise). A host name given to routeHost() keeps its own known
// hosts entry, so "203.0.113.5" and "server.example.com" are told apart.
//
// Thread safety: one thread (the test's) uses a fixture; the sshd process
// is ended by its pid when the fixture goes.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace Tarvelo::TestSupport {

// Moves the process into a new network namespace (with loopback up) and a
// new, private mount namespace. Answers "" on success, otherwise why not
// (the process is then left as it was). Call before any thread exists.
std::string enterPrivateNamespaces();
// What the last call answered ("not called" before any).
const std::string& privateNamespacesReason();

// A Swift release archive "<folder>/<img>.tar.gz" holding "<img>/usr/bin/swift"
// (printing "Swift version <version>"), "<img>/usr/lib/swift/linux/
// libFoundation.so" with `payloadBytes` bytes of random data, and
// "<img>/README" outside usr. Answers the archive's path and puts its
// SHA-256 into `sha256` ("" when anything failed).
std::string makeSwiftArchive(const std::string& folder, const std::string& img, const std::string& version,
                             size_t payloadBytes, std::string& sha256);

class LoopbackSshd {
public:
    explicit LoopbackSshd(std::string clientHome);
    ~LoopbackSshd();
    LoopbackSshd(const LoopbackSshd&) = delete;
    LoopbackSshd& operator=(const LoopbackSshd&) = delete;

    bool running() const { return pid_ > 0; }
    // "" when running.
    const std::string& unavailableReason() const { return reason_; }

    int port() const { return port_; }
    // The server's file system, as the test sees it.
    const std::string& root() const { return root_; }
    // The client's private key file.
    std::string clientKey() const { return home_ + "/.ssh/id_ed25519"; }

    // Gives the name its own known-hosts entry (a Host block with
    // HostKeyAlias); call before the first connection to it.
    void routeHost(const std::string& name);
    // Records the server's current host key for the name in known_hosts.
    void trustHost(const std::string& name);
    // Restarts sshd with a new host key.
    void changeHostKey();

    // A further client key "<home>/.ssh/<name>", accepted for every account.
    // With a server PATH, logins with this key get that PATH (an
    // authorized_keys option), so one "server" can find other tools than
    // another. Answers the key file.
    std::string addClientKey(const std::string& name, const std::string& serverPath = "");

    // A further account "name" on the server whose primary group is
    // `group` (one of the accounts' groups, "ubuntu" for instance), without
    // a home, a key login or the right to sudo. Answers its user and group
    // ids; {-1, -1} when it could not be made.
    struct Account {
        long uid = -1;
        long gid = -1;
    };
    Account addAccount(const std::string& name, const std::string& group);
    // The user and primary group ids of an account on the server ({-1, -1}
    // for none).
    Account account(const std::string& name) const;

    // Server-side stand-ins for the Swift runtime installation:
    // "debconf-set-selections" and "ldconfig" record their call; "curl"
    // records it, prints a progress meter on standard error and copies the
    // archive (kept at /srv/tarvelo/sw.tgz on the server) to its "-o" file.
    void installRuntimeStandins(const std::string& archive);

    // What "swift --version" prints on the server.
    void setSwiftVersion(const std::string& output);
    // The lines the server-side stand-ins recorded.
    std::vector<std::string> standinLog() const;
    // The index of the first of those lines that starts with the text; -1
    // when none does.
    long standinLogIndex(const std::string& start) const;
    // sshd's own messages (for failure output).
    std::string serverLog() const;

private:
    std::string setUp();
    std::string start();
    void stop();
    void writeClientConfig();
    std::string hostKeyLine() const;

    std::string home_;
    std::string work_;  // the tmpfs holding the overlay's layers and root
    std::string root_;
    std::string logPath_;
    std::vector<std::string> routed_;
    bool mounted_ = false;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string reason_;
};

} // namespace Tarvelo::TestSupport
