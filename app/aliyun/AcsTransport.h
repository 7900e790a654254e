// The HTTPS GET under every ECS request, on libcurl.
//
// Each get() runs on a thread of the transport and calls `done` exactly
// once, on that thread: never synchronously inside get(), never on the main
// thread. A request never waits for another: it takes an idle thread or a
// new one; threads idle for 30 seconds end.
// Certificate and host-name checks are always on; only https is spoken and
// redirects are not followed. Connections are kept between requests (a
// small pool of idle libcurl handles, each with its connection cache);
// nothing else is cached: no answers, no DNS results, no TLS sessions.
//
// Limits come from the settings "aliyun.ecs.timeout.connect" (seconds,
// default 10) and "aliyun.ecs.timeout.request" (seconds, default 60, the
// whole request); an answer over 64 MiB is refused.
//
// Two seams exist for tests only and are set in code, never from settings:
// a CA file that replaces the system's certificate authorities, and a
// libcurl connect-to mapping ("::127.0.0.1:PORT") that sends every request
// to a loopback server while the URL, the Host header, the TLS server name
// and the certificate check stay as in production.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <functional>
#include <string>

namespace Tarvelo::Aliyun::AcsTransport {

struct Result {
    bool transferred = false;  // an HTTP answer arrived
    bool timedOut = false;
    std::string error;         // the transfer's failure, when not transferred
    long status = 0;           // HTTP status
    std::string body;
};

// Runs the job on a thread of the transport and returns at once.
void run(std::function<void()> job);

// Whether the text is a URL libcurl accepts, with nothing a URL cannot hold
// (controls, spaces, bytes outside ASCII).
bool isValidURL(const std::string& url);

// Sends the GET and returns at once.
void get(std::string url, std::function<void(Result)> done);

// Test seams; "" restores production behaviour. Connections kept so far are
// dropped when either changes.
void setTestCAFile(const std::string& path);
void setTestConnectTo(const std::string& mapping);

} // namespace Tarvelo::Aliyun::AcsTransport
