#include "aliyun/AcsTransport.h"

#include "aliyun/AcsLibraries.h"
#include "platform/Settings.h"

#include "TarveloLib/TarveloError.h"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <memory>
#include <pthread.h>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvelo::Aliyun::AcsTransport {

namespace {

const Settings::Key kConnectTimeout{"aliyun.ecs.timeout.connect", "10", {0.1, 600}};
const Settings::Key kRequestTimeout{"aliyun.ecs.timeout.request", "60", {0.1, 3600}};

constexpr size_t kMaximumBody = 64u << 20;
constexpr size_t kIdleHandles = 8;

// The idle handles and the test seams. Handles made under one generation of
// seams are not reused under another.
struct Pool {
    std::mutex mutex;
    std::vector<CURL*> idle;
    unsigned generation = 0;
    std::string caFile;
    std::string connectTo;
};

Pool& pool() {
    // Never destroyed: requests may still end while the program exits.
    static auto* shared = new Pool();
    return *shared;
}

void initialiseCurl(const CurlApi& api) {
    static std::once_flag once;
    std::call_once(once, [&api] { api.global_init(CURL_GLOBAL_DEFAULT); });
}

struct Borrowed {
    CURL* handle = nullptr;
    unsigned generation = 0;
    std::string caFile;
    std::string connectTo;
};

Borrowed borrow() {
    Pool& shared = pool();
    Borrowed borrowed;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        borrowed.generation = shared.generation;
        borrowed.caFile = shared.caFile;
        borrowed.connectTo = shared.connectTo;
        if (!shared.idle.empty()) {
            borrowed.handle = shared.idle.back();
            shared.idle.pop_back();
        }
    }
    if (!borrowed.handle)
        borrowed.handle = SharedLibrary::loaded<CurlApi>()->easy_init();
    return borrowed;
}

void giveBack(const Borrowed& borrowed) {
    Pool& shared = pool();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (borrowed.generation == shared.generation && shared.idle.size() < kIdleHandles) {
            SharedLibrary::loaded<CurlApi>()->easy_reset(borrowed.handle);
            shared.idle.push_back(borrowed.handle);
            return;
        }
    }
    SharedLibrary::loaded<CurlApi>()->easy_cleanup(borrowed.handle);
}

void dropIdleHandles(Pool& shared, std::unique_lock<std::mutex>& lock) {
    std::vector<CURL*> idle;
    idle.swap(shared.idle);
    ++shared.generation;
    lock.unlock();
    // No handle was made while libcurl could not be loaded.
    for (CURL* handle : idle)
        SharedLibrary::loaded<CurlApi>()->easy_cleanup(handle);
}

struct Body {
    CURL* curl = nullptr;
    std::string text;
    bool tooLarge = false;
};

size_t writeBody(char* data, size_t size, size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const size_t length = size * count;
    if (body->text.empty()) {
        // The announced length, once the headers are in: one allocation.
        curl_off_t announced = -1;
        const CurlApi& api = *SharedLibrary::loaded<CurlApi>();
        if (api.easy_getinfo(body->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && static_cast<size_t>(announced) <= kMaximumBody)
            body->text.reserve(static_cast<size_t>(announced));
    }
    if (body->text.size() + length > kMaximumBody) {
        body->tooLarge = true;
        return 0;
    }
    body->text.append(data, length);
    return length;
}

// Set by shutDown: transfers under way give up at their next progress
// call, and finished ones hand nothing on.
std::atomic<bool>& stopRequested() {
    static std::atomic<bool> flag{false};
    return flag;
}

// libcurl calls this often (at least about once a second, also while it
// waits for a silent peer); a non-zero answer ends the transfer.
int abortWhenStopping(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return stopRequested().load() ? 1 : 0;
}

long milliseconds(const Settings::Key& key) {
    const double seconds = key.doubleValue();
    if (!(seconds > 0) || seconds > 86400)
        return 0;  // libcurl's own default
    return static_cast<long>(seconds * 1000);
}

// The storage of this thread's last answer, which the next answer reuses
// (a listing reads page after page on one thread); not kept beyond this.
constexpr size_t kKeptBody = 1u << 20;
thread_local std::string spareBody;

Result perform(const std::string& url) {
    Result result;
    // get() loaded it before the request was queued.
    const CurlApi& api = *SharedLibrary::loaded<CurlApi>();
    Borrowed borrowed = borrow();
    CURL* curl = borrowed.handle;
    if (!curl) {
        result.error = "The request could not be set up.";
        return result;
    }
    Body body;
    body.curl = curl;
    body.text = std::move(spareBody);
    body.text.clear();
    char message[CURL_ERROR_SIZE] = {0};
    struct curl_slist* connectTo = nullptr;
    api.easy_setopt(curl, CURLOPT_URL, url.c_str());
    api.easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    api.easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    api.easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    api.easy_setopt(curl, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    api.easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(kConnectTimeout));
    api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(kRequestTimeout));
    api.easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    api.easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    api.easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    api.easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortWhenStopping);
    api.easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    // A transfer that ends while its name look-up still waits for a silent
    // name server leaves the look-up's thread to finish on its own instead
    // of waiting for it (tens of seconds).
    api.easy_setopt(curl, CURLOPT_QUICK_EXIT, 1L);
    if (!borrowed.caFile.empty())
        api.easy_setopt(curl, CURLOPT_CAINFO, borrowed.caFile.c_str());
    if (!borrowed.connectTo.empty()) {
        connectTo = api.slist_append(nullptr, borrowed.connectTo.c_str());
        api.easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    }

    const CURLcode code = api.easy_perform(curl);
    if (code == CURLE_OK) {
        result.transferred = true;
        api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
        result.body = std::move(body.text);
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.timedOut = true;
        result.error = "ECS request timed out";
    } else if (body.tooLarge) {
        result.error = "The ECS answer is too large.";
    } else {
        result.error = message[0] ? message : api.easy_strerror(code);
    }
    // The handle goes back before the answer is handed on, so that the
    // next request (a further page, started from the completion) finds the
    // open connection.
    api.easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
    api.slist_free_all(connectTo);
    if (code == CURLE_OK)
        giveBack(borrowed);
    else
        api.easy_cleanup(curl);
    return result;
}

// The transport's threads. A request goes to an idle thread or, when none
// is idle, to a new one, so a slow request never holds up another; a
// thread that has been idle for a while ends. Threads that live on keep
// their memory warm from one request (one page of a listing) to the next.
// Every thread is joined: one that ended idle by the next dispatch or by
// shutDown, the others by shutDown once they have left their loop.
struct Workers {
    std::mutex mutex;
    std::condition_variable wake;   // a job arrived, or the transport closed
    std::condition_variable ended;  // a thread left its loop
    std::deque<std::function<void()>> jobs;
    size_t idle = 0;
    size_t running = 0;  // threads that have not left their loop
    bool closed = false;
    std::vector<std::thread> threads;        // started, not joined yet
    std::vector<std::thread::id> finished;   // of those, the ones that left their loop
};

Workers& workers() {
    // Never destroyed: a thread left running when shutDown gives up still
    // uses it while the program ends.
    static auto* shared = new Workers();
    return *shared;
}

// Takes the threads that have left their loop out of the list, to be
// joined once the lock is released.
std::vector<std::thread> takeFinished(Workers& shared) {
    std::vector<std::thread> done;
    for (const std::thread::id id : shared.finished) {
        for (auto thread = shared.threads.begin(); thread != shared.threads.end(); ++thread) {
            if (thread->get_id() == id) {
                done.push_back(std::move(*thread));
                shared.threads.erase(thread);
                break;
            }
        }
    }
    shared.finished.clear();
    return done;
}

void joinAll(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads)
        thread.join();
}

// The job of one GET: the transfer, then `done` with its result.
std::function<void()> requestJob(std::string url, std::function<void(Result&)> done) {
    return [url = std::move(url), done = std::move(done)]() mutable {
        Result result = perform(url);
        // Abandoned at quit: nobody is waiting for the answer any more.
        if (stopRequested().load())
            return;
        done(result);
        if (result.body.capacity() <= kKeptBody)
            spareBody = std::move(result.body);
    };
}

// The job a thread of the transport runs once its current job has
// returned (getAfterThisJob); empty on every other thread.
thread_local std::function<void()>* followUpSlot = nullptr;

void work() {
    // A peer that closes its end must not end the program: a write to it
    // raises SIGPIPE on this thread, where it stays blocked.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    Workers& shared = workers();
    std::function<void()> followUp;
    followUpSlot = &followUp;
    std::unique_lock<std::mutex> lock(shared.mutex);
    for (;;) {
        if (shared.jobs.empty() && !shared.closed) {
            ++shared.idle;
            shared.wake.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return !shared.jobs.empty() || shared.closed; });
            --shared.idle;
        }
        if (shared.jobs.empty() || shared.closed)
            break;
        std::function<void()> job = std::move(shared.jobs.front());
        shared.jobs.pop_front();
        lock.unlock();
        // The job, then its follow-ups here, on this thread, unless the
        // transport has closed meanwhile (then a follow-up is dropped like a
        // queued job). The slot is empty after every exchange.
        do {
            job();
            job = std::exchange(followUp, nullptr);
        } while (job && !stopRequested().load());
        job = nullptr; // a dropped follow-up is released before the lock is taken
        lock.lock();
    }
    followUpSlot = nullptr;
    --shared.running;
    shared.finished.push_back(std::this_thread::get_id());
    shared.ended.notify_all();
}

void dispatch(std::function<void()> job) {
    Workers& shared = workers();
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        done = takeFinished(shared);
        if (!shared.closed) {
            shared.jobs.push_back(std::move(job));
            if (shared.idle >= shared.jobs.size()) {
                shared.wake.notify_one();
            } else {
                shared.threads.emplace_back(work);
                ++shared.running;
            }
        }
    }
    // A job refused after shutDown is released here, outside the lock.
    job = nullptr;
    joinAll(done);
}

// The watches of waiters, told once when the transport closes.
struct Watches {
    std::mutex mutex;
    bool closed = false;
    unsigned long long next = 1;
    std::map<unsigned long long, std::function<void()>> watching;
};

Watches& watches() {
    // Never destroyed, like the workers.
    static auto* shared = new Watches();
    return *shared;
}

// Marks the transport closed for watches and tells each one, outside the
// lock (a watch may end meanwhile: its copy here keeps what it touches).
void tellWatches() {
    Watches& shared = watches();
    std::map<unsigned long long, std::function<void()>> told;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.closed = true;
        told.swap(shared.watching);
    }
    for (auto& [id, closed] : told)
        closed();
}

} // namespace

ShutDownWatch::ShutDownWatch(std::function<void()> closed) {
    Watches& shared = watches();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (!shared.closed) {
            id_ = shared.next++;
            shared.watching.emplace(id_, std::move(closed));
            return;
        }
    }
    closed();
}

ShutDownWatch::~ShutDownWatch() {
    if (id_ == 0)
        return;
    std::function<void()> released;
    {
        Watches& shared = watches();
        std::lock_guard<std::mutex> lock(shared.mutex);
        auto found = shared.watching.find(id_);
        if (found != shared.watching.end()) {
            released = std::move(found->second);
            shared.watching.erase(found);
        }
    }
}

bool isValidURL(const std::string& url) {
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7f)
            return false;
    }
    if (!librariesProblem().empty())
        return false;
    const CurlApi& api = *SharedLibrary::loaded<CurlApi>();
    CURLU* parsed = api.url();
    if (!parsed)
        return false;
    const bool valid = api.url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    char* host = nullptr;
    const bool hasHost = valid && api.url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host;
    api.free(host);
    api.url_cleanup(parsed);
    return valid && hasHost;
}

std::string librariesProblem() {
    try {
        initialiseCurl(SharedLibrary::api<CurlApi>());
        (void)SharedLibrary::api<CryptoApi>();
        return {};
    } catch (const TarveloLib::TarveloError& error) {
        return error.message();
    }
}

void get(std::string url, std::function<void(Result&)> done) {
    if (std::string problem = librariesProblem(); !problem.empty()) {
        dispatch([problem = std::move(problem), done = std::move(done)] {
            Result result;
            result.error = problem;
            done(result);
        });
        return;
    }
    dispatch(requestJob(std::move(url), std::move(done)));
}

void getAfterThisJob(std::string url, std::function<void(Result&)> done) {
    if (!followUpSlot || *followUpSlot)
        return get(std::move(url), std::move(done));
    *followUpSlot = requestJob(std::move(url), std::move(done));
}

void run(std::function<void()> job) {
    dispatch(std::move(job));
}

bool shutDown(std::chrono::milliseconds limit) {
    Workers& shared = workers();
    std::deque<std::function<void()>> dropped;
    std::vector<std::thread> done;
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.closed = true;
        stopRequested() = true;
        dropped.swap(shared.jobs);
        shared.wake.notify_all();
    }
    // Waiters on answers that will never come stop waiting now.
    tellWatches();
    {
        std::unique_lock<std::mutex> lock(shared.mutex);
        if (!shared.ended.wait_for(lock, limit, [&] { return shared.running == 0; }))
            return false;
        done = takeFinished(shared);
    }
    joinAll(done);
    Pool& idle = pool();
    std::unique_lock<std::mutex> lock(idle.mutex);
    dropIdleHandles(idle, lock);
    return true;
}

bool reopenForTests() {
    Workers& shared = workers();
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.running != 0)
        return false;
    shared.closed = false;
    stopRequested() = false;
    std::lock_guard<std::mutex> watchLock(watches().mutex);
    watches().closed = false;
    return true;
}

void setTestCAFile(const std::string& path) {
    Pool& shared = pool();
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.caFile = path;
    dropIdleHandles(shared, lock);
}

void setTestConnectTo(const std::string& mapping) {
    Pool& shared = pool();
    std::unique_lock<std::mutex> lock(shared.mutex);
    shared.connectTo = mapping;
    dropIdleHandles(shared, lock);
}

} // namespace Tarvelo::Aliyun::AcsTransport
