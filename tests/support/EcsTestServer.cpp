/*
 * Runs a TLS server on a loopback port that checks query-string API requests signed the way the
 * cloud service signs them, and replies with answers set per action and page. start() makes a test
 * CA and server certificate once per process with the openssl command, loads them into an SSL
 * context, binds an ephemeral port and starts an accept thread. Each accepted connection gets its
 * own thread running serve(), which reads HTTP heads and passes each target to judge(). judge()
 * validates parameters under mutex_, records every request, and picks an Answer that may close the
 * connection, hold it until releaseHeld(), or wait for a later releaseLate(). The destructor stops
 * accepting, wakes waiting threads, shuts down open sockets and joins every thread.
 */
#include "support/EcsTestServer.h"

#include "support/TestSupport.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <filesystem>
#include <regex>

namespace Tarvelo::TestSupport {

namespace {

// These names all go into the server certificate's subjectAltName, so a client that verifies the
// host name accepts the loopback server under any of them.
const char* kHostNames[] = {"ecs.aliyuncs.com",          "ecs.cn-zhangjiakou.aliyuncs.com",
                            "ecs.ap-northeast-1.aliyuncs.com", "ecs.ap-southeast-2.aliyuncs.com",
                            "ecs.me-east-1.aliyuncs.com", "ecs.eu-central-1.aliyuncs.com"};

// Both stdout and stderr are appended to the log file, and the result is true only when the shell
// reports exit status zero.
bool run(const std::string& command, const std::string& log) {
    return std::system((command + " >>'" + log + "' 2>&1").c_str()) == 0;
}

// Makes ca.pem, server.pem and server.key in the folder.
bool makeCertificates(const std::string& folder, std::string* why) {
    const std::string log = folder + "/openssl.log";
    // Checking for the tool first gives a specific reason instead of a generic failure from the
    // first real command.
    if (!run("command -v openssl", log)) {
        *why = "the openssl command is missing";
        return false;
    }
    std::string names;
    // Builds "DNS:a,DNS:b,…", with a comma only between entries.
    for (const char* name : kHostNames)
        names += std::string(names.empty() ? "" : ",") + "DNS:" + name;
    writeFile(folder + "/server.ext", "subjectAltName=" + names +
                                          "\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                          "extendedKeyUsage=serverAuth\n");
    // f opens a single quote, and each use closes it after the file name, so every path reaches
    // the shell quoted.
    const std::string f = "'" + folder + "/";
    // Three steps joined by &&: a self-signed CA valid for two days, a server key and request,
    // then the CA signs the request using server.ext for the alternative names. A failing step
    // skips the rest.
    const bool made =
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=Tarvelo ECS Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " +
                f + "ca.key' -out " + f + "ca.pem'",
            log) &&
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=ecs.aliyuncs.com -keyout " +
                f + "server.key' -out " + f + "server.csr'",
            log) &&
        run("openssl x509 -req -days 2 -in " + f + "server.csr' -CA " + f + "ca.pem' -CAkey " + f +
                "ca.key' -CAcreateserial -extfile " + f + "server.ext' -out " + f + "server.pem'",
            log);
    if (!made)
        *why = "openssl could not make the test certificates: " + readFile(log);
    return made;
}

// Returns -1 for any character that is not a hex digit, which lets decoded() leave a malformed
// escape as literal text.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Form decoding: "+" is a space, "%XX" a byte.
std::string decoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// RFC 3986 escaping, as the service applies it when it signs.
std::string escaped(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Only unreserved characters pass through; everything else, including each byte of a
        // multi-byte character, becomes %XX in upper case. Example: space gives "%20", "/" gives
        // "%2F", "+" gives "%2B".
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // Any status not listed gets the generic phrase "Status"; the number itself still goes into
    // the status line.
    default: return "Status";
    }
}

// Only the double quote and backslash get a backslash in front; every other character is copied
// unchanged.
std::string jsonQuoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

} // namespace

EcsTestServer::Answer EcsTestServer::Answer::json(std::string body, int status) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    return answer;
}

// Error bodies always carry the same RequestId and HostId; only Code, Message and the status vary.
EcsTestServer::Answer EcsTestServer::Answer::error(int status, const std::string& code, const std::string& message) {
    return json("{\"RequestId\":\"6A2D1C5E-0000-4000-8000-000000000001\",\"HostId\":\"ecs.aliyuncs.com\",\"Code\":" +
                    jsonQuoted(code) + ",\"Message\":" + jsonQuoted(message) + "}",
                status);
}

// Builds on json() and then replaces only the content type.
EcsTestServer::Answer EcsTestServer::Answer::html(int status, std::string body) {
    Answer answer = json(std::move(body), status);
    answer.contentType = "text/html";
    return answer;
}

EcsTestServer::Answer EcsTestServer::Answer::close() {
    Answer answer;
    answer.kind = Kind::closeConnection;
    return answer;
}

EcsTestServer::Answer EcsTestServer::Answer::hold() {
    Answer answer;
    answer.kind = Kind::hold;
    return answer;
}

// Keeps the given status and body and changes only the kind, so serve() sends them once a
// releaseLate() comes.
EcsTestServer::Answer EcsTestServer::Answer::late(Answer answer) {
    answer.kind = Kind::late;
    return answer;
}

// An absent name and an empty value both give an empty string.
std::string EcsTestServer::Request::parameter(const std::string& name) const {
    auto found = parameters.find(name);
    return found == parameters.end() ? std::string() : found->second;
}

// Because pairs is a std::map, names come out sorted, which gives the canonical order. Signature
// itself is left out. Example: {Action=X, Format=JSON} gives "Action=X&Format=JSON", so the signed
// text is "GET&%2F&Action%3DX%26Format%3DJSON", escaped a second time as a whole.
std::string EcsTestServer::expectedSignature(const std::map<std::string, std::string>& pairs,
                                             const std::string& secret) {
    std::string canonical;
    for (const auto& [name, value] : pairs) {
        if (name == "Signature")
            continue;
        if (!canonical.empty())
            canonical += "&";
        canonical += escaped(name) + "=" + escaped(value);
    }
    const std::string text = "GET&" + escaped("/") + "&" + escaped(canonical);
    // The HMAC key is the secret followed by "&".
    const std::string key = secret + "&";
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), digest, &length);
    // A SHA-1 digest is 20 bytes, which base64 turns into 28 characters plus a terminator, well
    // inside 64.
    unsigned char base64[64] = {0};
    EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    return reinterpret_cast<const char*>(base64);
}

namespace {

// The certificates are made once per process, in a folder removed at exit.
struct Certificates {
    // Empty when making the certificates failed; then why holds the reason.
    std::string folder;
    std::string why;
};

const Certificates& certificates() {
    // The static local is initialised once, even with concurrent callers. The object is never
    // deleted, so the exit handler can still read it during shutdown.
    static Certificates* made = [] {
        auto* result = new Certificates();
        const char* base = std::getenv("TMPDIR");
        // TMPDIR is used when set and non-empty, otherwise /tmp; mkdtemp replaces the XXXXXX in
        // place in the string's buffer.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarvelo-ecs-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            result->why = "no temporary folder for the test certificates";
            return result;
        }
        if (!makeCertificates(pattern, &result->why)) {
            // On failure the partial folder is removed and folder stays empty, so every later
            // start() reports the same reason without trying again.
            std::filesystem::remove_all(pattern);
            return result;
        }
        result->folder = pattern;
        // The lambda captures nothing, so it converts to the plain function atexit needs; it
        // reaches the folder through certificates(), which returns the object already made.
        std::atexit([] { std::filesystem::remove_all(certificates().folder); });
        return result;
    }();
    return *made;
}

} // namespace

std::unique_ptr<EcsTestServer> EcsTestServer::start(const std::string& accessKeyId, const std::string& secret,
                                                    std::string* why) {
    std::string reason;
    // why is optional; without it the reason goes into a local that is discarded.
    if (!why)
        why = &reason;
    const Certificates& made = certificates();
    if (made.folder.empty()) {
        *why = made.why;
        return nullptr;
    }
    std::unique_ptr<EcsTestServer> server(new EcsTestServer());
    server->accessKeyId_ = accessKeyId;
    server->secret_ = secret;
    server->folder_ = made.folder;
    server->caFile_ = server->folder_ + "/ca.pem";

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    // Stored before the checks, so that when start returns nullptr the server's destructor frees
    // the context.
    server->context_ = context;
    if (!context || SSL_CTX_use_certificate_file(context, (server->folder_ + "/server.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, (server->folder_ + "/server.key").c_str(), SSL_FILETYPE_PEM) != 1) {
        *why = "the test certificate could not be loaded";
        return nullptr;
    }
    server->listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then reads it back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (server->listenFd_ < 0 || ::bind(server->listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server->listenFd_, 64) != 0 ||
        ::getsockname(server->listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *why = "no loopback socket could be opened";
        return nullptr;
    }
    server->port_ = ntohs(address.sin_port);
    // The raw pointer stays valid because the destructor joins this thread before any member is
    // destroyed.
    server->acceptThread_ = std::thread([raw = server.get()] { raw->acceptLoop(); });
    return server;
}

EcsTestServer::~EcsTestServer() {
    stopping_ = true;
    // Joining the accept thread first means no new connection threads or descriptors can be added
    // while the rest of the shutdown runs.
    if (acceptThread_.joinable())
        acceptThread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting heldReleased_ wakes connections held by a hold answer, and shutting down each
        // socket makes a blocked SSL_read return so its thread leaves the loop.
        heldReleased_ = true;
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    released_.notify_all();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The threads are moved out and joined without the lock, because each serve() takes mutex_
        // to remove its descriptor before it ends.
        threads.swap(connectionThreads_);
    }
    for (std::thread& thread : threads)
        thread.join();
    if (listenFd_ >= 0)
        ::close(listenFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void EcsTestServer::setAnswer(const std::string& action, Answer answer, int page) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Page 0 acts as a fallback for any page of the action (see judge); a second call for the same
    // action and page replaces the earlier answer.
    answers_[{action, page}] = std::move(answer);
}

std::vector<EcsTestServer::Request> EcsTestServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so callers can read it while connections keep adding
    // requests.
    return std::vector<Request>(requests_.begin(), requests_.end());
}

std::vector<EcsTestServer::Request> EcsTestServer::requests(const std::string& action) const {
    std::vector<Request> found;
    for (Request& request : requests())
        if (request.parameter("Action") == action)
            found.push_back(std::move(request));
    return found;
}

// heldReleased_ is never reset, so after this call any later hold answer closes its connection at
// once.
void EcsTestServer::releaseHeld() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        heldReleased_ = true;
    }
    released_.notify_all();
}

void EcsTestServer::releaseLate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A late answer waits until this counter exceeds the value recorded when it was judged, so
        // one call releases every late answer judged before it.
        ++lateReleases_;
    }
    released_.notify_all();
}

void EcsTestServer::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listenFd_, POLLIN, 0};
        // The 50 ms poll timeout means stopping_ is checked at least that often even when no
        // client connects.
        if (::poll(&waiting, 1, 50) <= 0)
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++connections_;
        // Answers go out at once, not when the client's acknowledgement
        // of the previous segment comes.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(mutex_);
        // The descriptor is registered before its thread starts, so the destructor can shut it
        // down even while the TLS handshake is running.
        openFds_.insert(fd);
        connectionThreads_.emplace_back([this, fd] { serve(fd); });
    }
}

void EcsTestServer::serve(int fd) {
    // A client that went away must not end the test program.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The signal mask is per thread, so a write to a closed peer makes SSL_write fail here instead
    // of killing the process.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(context_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        // Empty when the client sent no server name indication.
        const std::string serverName = name ? name : "";
        std::string buffer;
        char chunk[4096];
        bool open = true;
        // Several requests can share one connection; bytes read past a head stay in buffer for the
        // next one. Only heads are read, and no request body is consumed.
        while (open && !stopping_) {
            size_t end;
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0) {
                    open = false;
                    break;
                }
                buffer.append(chunk, static_cast<size_t>(n));
            }
            if (!open)
                break;
            const std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            // "GET target HTTP/1.1", then the headers.
            std::string target;
            std::string host;
            const size_t firstSpace = head.find(' ');
            // Example: "GET /?Action=X HTTP/1.1" gives the target "/?Action=X"; a head without two
            // spaces leaves target empty, and judge refuses it.
            const size_t secondSpace = head.find(' ', firstSpace + 1);
            if (firstSpace != std::string::npos && secondSpace != std::string::npos)
                target = head.substr(firstSpace + 1, secondSpace - firstSpace - 1);
            std::smatch match;
            // Requiring a CRLF before the name keeps the match off the request line.
            if (std::regex_search(head, match, std::regex("\r\n[Hh]ost: *([^\r\n]*)")))
                host = match[1];
            auto [answer, request] = judge(target, host, serverName);
            // No response is written; the socket is closed below.
            if (answer.kind == Answer::Kind::closeConnection)
                break;
            if (answer.kind == Answer::Kind::hold) {
                std::unique_lock<std::mutex> lock(mutex_);
                released_.wait(lock, [&] { return heldReleased_ || stopping_; });
                // A held request never gets a response; once released, the connection closes.
                break;
            }
            if (answer.kind == Answer::Kind::late) {
                const long before = answer.lateReleasesBefore;
                std::unique_lock<std::mutex> lock(mutex_);
                released_.wait(lock, [&] { return lateReleases_ > before || stopping_; });
                // When the server stops, the late answer is dropped instead of sent.
                if (stopping_)
                    break;
            }
            const std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                                         reasonPhrase(answer.status) + "\r\nContent-Type: " + answer.contentType +
                                         ";charset=UTF-8\r\nContent-Length: " + std::to_string(answer.body.size()) +
                                         "\r\nConnection: keep-alive\r\n\r\n" + answer.body;
            // A failed write ends the connection.
            if (SSL_write(ssl, response.data(), static_cast<int>(response.size())) <= 0)
                break;
        }
    }
    SSL_free(ssl);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The descriptor leaves openFds_ before close, so the destructor never shuts down a number
        // the kernel has already reused.
        openFds_.erase(fd);
    }
    ::close(fd);
}

std::pair<EcsTestServer::Answer, EcsTestServer::Request> EcsTestServer::judge(const std::string& target,
                                                                             const std::string& host,
                                                                             const std::string& serverName) {
    Request request;
    request.target = target;
    request.host = host;
    request.serverName = serverName;
    Answer answer;
    // Each refusal also records its code in request.refusal, so tests can see why a request
    // failed.
    auto refuse = [&](int status, const std::string& code, const std::string& message) {
        request.refusal = code;
        answer = Answer::error(status, code, message);
    };

    const size_t query = target.find("/?");
    // The target must begin with "/?"; for "/x?A=1" query is 2, rest stays empty and the request
    // is refused below.
    std::string rest = query == 0 ? target.substr(2) : std::string();
    bool duplicate = false;
    size_t at = 0;
    while (at < rest.size()) {
        size_t end = rest.find('&', at);
        if (end == std::string::npos)
            end = rest.size();
        const std::string pair = rest.substr(at, end - at);
        const size_t equals = pair.find('=');
        // A pair without "=" gets an empty value. Names are compared after decoding, so
        // "A=1&%41=2" counts as a duplicate.
        std::string name = decoded(pair.substr(0, equals));
        std::string value = equals == std::string::npos ? std::string() : decoded(pair.substr(equals + 1));
        duplicate = duplicate || request.parameters.count(name) != 0;
        request.parameters[name] = value;
        // parameters keeps the last value of a name, while pairs keeps every pair in its original
        // order.
        request.pairs.emplace_back(std::move(name), std::move(value));
        at = end + 1;
    }

    std::lock_guard<std::mutex> lock(mutex_);
    static const std::regex timestamp("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
    // The order of checks decides which error a client sees: a bad signature is reported before
    // the nonce is checked, so it does not use up the nonce.
    if (query != 0) {
        refuse(400, "InvalidRequest", "The request has no query.");
    } else if (duplicate) {
        refuse(400, "InvalidParameter.Duplicate", "A parameter is given twice.");
    } else if (!request.has("Signature") || !request.has("SignatureNonce") || !request.has("Timestamp") ||
               !request.has("Action") || !request.has("AccessKeyId") || !request.has("Version") ||
               request.parameter("SignatureMethod") != "HMAC-SHA1" || request.parameter("SignatureVersion") != "1.0" ||
               request.parameter("Format") != "JSON") {
        refuse(400, "MissingParameter", "A common parameter is missing or wrong.");
    } else if (request.parameter("AccessKeyId") != accessKeyId_) {
        refuse(404, "InvalidAccessKeyId.NotFound", "Specified access key is not found.");
    } else if (!std::regex_match(request.parameter("Timestamp"), timestamp)) {
        refuse(400, "InvalidTimeStamp.Format", "Specified time stamp or date value is not well formatted.");
    } else if (expectedSignature(request.parameters, secret_) != request.parameter("Signature")) {
        refuse(400, "SignatureDoesNotMatch", "Specified signature is not matched with our calculation.");
    } else if (!nonces_.insert(request.parameter("SignatureNonce")).second) {
        refuse(400, "SignatureNonceUsed", "Specified signature nonce was used already.");
    } else {
        const std::string page = request.parameter("PageNumber");
        // A missing PageNumber means page 1, and a non-numeric one gives 0. Example: PageNumber=2
        // looks up (Action, 2), then falls back to (Action, 0).
        const int pageNumber = page.empty() ? 1 : std::atoi(page.c_str());
        auto found = answers_.find({request.parameter("Action"), pageNumber});
        if (found == answers_.end())
            found = answers_.find({request.parameter("Action"), 0});
        if (found != answers_.end())
            answer = found->second;
        else
            refuse(400, "InvalidAction.NotFound", "The test server has no answer for this action.");
    }
    // Recorded under the same lock as the request: a releaseLate() made once
    // the request shows is one this answer waits for.
    answer.lateReleasesBefore = lateReleases_;
    // Every request is recorded, refused ones included.
    requests_.push_back(request);
    return {answer, request};
}

} // namespace Tarvelo::TestSupport
