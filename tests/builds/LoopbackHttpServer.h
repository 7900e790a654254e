// A small HTTP/1.0 server on 127.0.0.1, port chosen by the system, for the
// download tests. Paths: "/ok/<name>" serves the body with its length,
// "/nolength/<name>" serves it without a length, "/slow/<name>" sends the
// first half and then waits until release() (or until the client leaves),
// anything else is 404.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace BuildsTesting {

// Serves one client at a time on a background thread. The constructor binds, listens and starts
// the thread, and the destructor stops and joins it. The body given at construction is the same
// for every path.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string body) : body_(std::move(body)) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname then reads it back, and ntohs
        // turns it into port_.
        address.sin_port = 0;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // Order matters here. stopping_ ends the accept loop, release() frees any slow transfer, and
    // shutdown makes a blocked accept4 fail so that join can return.
    ~LoopbackHttpServer() {
        stopping_ = true;
        release();
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void release() {
        std::lock_guard<std::mutex> guard(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // A slow transfer ended because the client went away.
    bool clientLeft() const { return clientLeft_; }

private:
    void serve() {
        while (!stopping_) {
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            // A failed accept, as after shutdown in the destructor, ends the serving thread.
            if (client < 0)
                return;
            handle(client);
            ::close(client);
        }
    }

    // send may write only part of the data, so it loops. MSG_NOSIGNAL makes a closed peer return
    // an error here instead of raising SIGPIPE.
    bool sendAll(int client, const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

    void handle(int client) {
        std::string request;
        char buffer[4096];
        // Reads until the blank line that ends the headers; any request body is ignored. If the
        // client closes first, nothing is sent.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            request.append(buffer, static_cast<size_t>(n));
        }
        // The path is the text between the first two spaces of the request line; for example, "GET
        // /ok/a HTTP/1.0" gives "/ok/a".
        const size_t start = request.find(' ') + 1;
        const std::string path = request.substr(start, request.find(' ', start) - start);
        if (path.rfind("/ok/", 0) == 0) {
            sendAll(client, "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n" + body_);
        } else if (path.rfind("/nolength/", 0) == 0) {
            sendAll(client, "HTTP/1.0 200 OK\r\n\r\n" + body_);
        } else if (path.rfind("/slow/", 0) == 0) {
            const std::string head =
                "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body_.size()) + "\r\n\r\n";
            // Content-Length announces the full body but only half is sent; for a 10-byte body
            // that is 5 bytes.
            sendAll(client, head + body_.substr(0, body_.size() / 2));
            // Keep the transfer open, sending a byte now and then so that a
            // client that has gone away shows.
            size_t sent = body_.size() / 2;
            std::unique_lock<std::mutex> lock(mutex_);
            // Every 20 ms one more byte goes out, with the lock released so release() is not held
            // up. The loop stops one byte short, so the transfer never finishes on its own. For 10
            // bytes, bytes 5 to 8 follow, and the loop breaks with 9 sent.
            while (!released_) {
                changed_.wait_for(lock, std::chrono::milliseconds(20));
                if (released_ || sent + 1 >= body_.size())
                    break;
                lock.unlock();
                const bool ok = sendAll(client, body_.substr(sent, 1));
                lock.lock();
                // A failed send means the client closed the connection, which clientLeft() then
                // reports.
                if (!ok) {
                    clientLeft_ = true;
                    return;
                }
                ++sent;
            }
        } else {
            // The length 9 matches the "not found" body.
            sendAll(client, "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
        }
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> clientLeft_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    // released_ is guarded by mutex_ and never cleared, so after release() a later slow request
    // sends only its first half and then closes.
    bool released_ = false;
};

} // namespace BuildsTesting
