// A loopback HTTPS server that speaks the ECS API's request protocol, for
// the tests of the ECS client and of what is built on it.
//
// Once per process it makes, with the real `openssl` command, a test CA and a
// certificate for the ECS host names (ecs.aliyuncs.com and the five
// regional hosts), and listens on 127.0.0.1 on a port of the system's
// choosing (one port per server). The client reaches it through its two test seams (the CA file
// and the connect-to mapping), so URL, Host header, TLS server name and
// certificate check stay as in production.
//
// Every request is checked the way the service checks it, with this file's
// own decoding and signing code: the query is percent-decoded ("+" is a
// space); a repeated name, a missing common parameter, an unknown access key
// id, a malformed timestamp, a reused nonce or a wrong signature is refused
// with status 400 (404 for the key id) and a JSON body holding "Code" (for
// a bad signature "SignatureDoesNotMatch"). Accepted requests are answered
// from a table keyed by action and page ("PageNumber", 1 when absent):
// canned JSON with a status, an error, an HTML page, a closed connection,
// an answer held back until releaseHeld() or the server's end, or a late
// answer: one given only once releaseLate() is called after the request
// came (a test makes it land after what it does meanwhile). Every request
// is recorded, refused or not.
//
// Thread safety: all methods may be called from any thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvelo::TestSupport {

class EcsTestServer {
public:
    struct Answer {
        enum class Kind { body, closeConnection, hold, late };
        Kind kind = Kind::body;
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
        // For a late answer: releaseLate() calls made before its request came.
        long lateReleasesBefore = 0;

        static Answer json(std::string body, int status = 200);
        // {"RequestId":…,"HostId":…,"Code":code,"Message":message}
        static Answer error(int status, const std::string& code, const std::string& message);
        static Answer html(int status, std::string body);
        static Answer close();
        static Answer hold();
        // `answer`, given once releaseLate() is called after the request
        // came (requests(action) shows it came).
        static Answer late(Answer answer);
    };

    struct Request {
        std::string target;      // the request target as sent ("/?…")
        std::string host;        // the Host header
        std::string serverName;  // the TLS server name
        std::vector<std::pair<std::string, std::string>> pairs;  // decoded, in order
        std::map<std::string, std::string> parameters;            // decoded
        std::string refusal;     // the Code of a refusal, "" when accepted

        // The decoded value, "" when absent.
        std::string parameter(const std::string& name) const;
        bool has(const std::string& name) const { return parameters.count(name) != 0; }
    };

    // Starts a server that accepts the one access key; nullptr with the
    // reason in `why` when it cannot (no openssl command, no socket).
    static std::unique_ptr<EcsTestServer> start(const std::string& accessKeyId, const std::string& secret,
                                                std::string* why);
    ~EcsTestServer();
    EcsTestServer(const EcsTestServer&) = delete;
    EcsTestServer& operator=(const EcsTestServer&) = delete;

    int port() const { return port_; }
    const std::string& caFile() const { return caFile_; }
    // The libcurl connect-to mapping that sends every host here.
    std::string connectTo() const { return "::127.0.0.1:" + std::to_string(port_); }

    // The answer to an action on a page (page 0: every page not set on its own).
    void setAnswer(const std::string& action, Answer answer, int page = 0);
    std::vector<Request> requests() const;
    // Requests of one action, accepted or not.
    std::vector<Request> requests(const std::string& action) const;
    // TCP connections accepted so far.
    int connectionCount() const { return connections_; }
    // Lets held answers go (their connections are closed unanswered).
    void releaseHeld();
    // Gives the late answers of the requests that came so far.
    void releaseLate();

    // The server's own signature of decoded pairs (every pair but
    // "Signature"), as the service computes it.
    static std::string expectedSignature(const std::map<std::string, std::string>& pairs, const std::string& secret);

private:
    EcsTestServer() = default;
    void acceptLoop();
    void serve(int fd);
    std::pair<Answer, Request> judge(const std::string& target, const std::string& host, const std::string& serverName);

    std::string folder_;
    std::string caFile_;
    std::string accessKeyId_;
    std::string secret_;
    int listenFd_ = -1;
    int port_ = 0;
    void* context_ = nullptr;  // SSL_CTX
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool heldReleased_ = false;
    // How often releaseLate() was called; a late answer waits for the next.
    long lateReleases_ = 0;
    std::map<std::pair<std::string, int>, Answer> answers_;
    std::deque<Request> requests_;
    std::set<std::string> nonces_;
    std::set<int> openFds_;
    std::vector<std::thread> connectionThreads_;
};

} // namespace Tarvelo::TestSupport
