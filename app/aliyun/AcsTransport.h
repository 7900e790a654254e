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
// At quit, shutDown closes the transport: requests under way are abandoned
// (their transfers end at libcurl's next progress call, about a second at
// most, whatever the timeouts; their completions are not called), jobs not
// started yet are dropped, and the transport's threads are joined before it
// returns, so nothing of the transport runs while the program's state is
// torn down. Later get() and run() calls are dropped. Waiters that block on
// answers learn of the shut-down through a ShutDownWatch (below).
//
// Seams exist for tests only and are set in code, never from settings:
// a CA file that replaces the system's certificate authorities, a libcurl
// connect-to mapping ("::127.0.0.1:PORT") that sends every request to a
// loopback server while the URL, the Host header, the TLS server name and
// the certificate check stay as in production, and a reopening after
// shutDown (tests share one process).
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <chrono>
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

// Loads libcurl and libcrypto (once): "" when both are there, otherwise the
// sentence that names what is missing and the package to install.
std::string librariesProblem();

// Whether the text is a URL libcurl accepts, with nothing a URL cannot hold
// (controls, spaces, bytes outside ASCII).
bool isValidURL(const std::string& url);

// Sends the GET and returns at once. `done` may take what it needs out of
// the result; the thread reuses the body's storage when it is left there.
void get(std::string url, std::function<void(Result&)> done);

// The same, for a request that follows the one whose `done` is running (a
// listing's next page) and is the last thing that `done` starts: called on
// a thread of the transport, the request is sent by that same thread once
// the job running there has returned, so it finds the thread's warm memory
// and needs no other thread woken. Whatever `done` does after this call
// holds the request back, so nothing may wait there for its answer. Called
// from any other thread, or twice in one job, it is get().
void getAfterThisJob(std::string url, std::function<void(Result&)> done);

// The orderly end at quit (see above). True when every thread of the
// transport has ended and been joined; false when a completion already
// running was still running at the limit (the caller then ends the process
// without destroying what it may touch). A transfer under way holds it up
// for about a second at most.
bool shutDown(std::chrono::milliseconds limit);

// Takes requests again after a shutDown that returned true; false (and
// still closed) while a thread of the transport is still running.
bool reopenForTests();

// For code that blocks a thread of its own until requests are answered (a
// deployment): since abandoned requests never complete, such a wait also
// ends when the transport closes. While the watch lives, `closed` is called
// once when shutDown closes the transport, on the thread that calls
// shutDown, before it waits for the transport's threads; at once, on this
// thread, when the transport is closed already. `closed` must only wake the
// waiter (it runs during teardown: no user interface, no main queue) and
// may run once the watch is gone, if it had begun before: it should hold
// what it touches by shared ownership.
class ShutDownWatch {
public:
    explicit ShutDownWatch(std::function<void()> closed);
    ~ShutDownWatch();
    ShutDownWatch(const ShutDownWatch&) = delete;
    ShutDownWatch& operator=(const ShutDownWatch&) = delete;

private:
    unsigned long long id_ = 0;
};

// Test seams; "" restores production behaviour. Connections kept so far are
// dropped when either changes.
void setTestCAFile(const std::string& path);
void setTestConnectTo(const std::string& mapping);

} // namespace Tarvelo::Aliyun::AcsTransport
