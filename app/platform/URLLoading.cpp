/*
 * Fetches a URL's body into memory through libcurl functions looked up from a shared library on
 * each call, and returns an Answer instead of throwing. libcurl's global setup runs once per
 * process. keep collects the body into a Body capped at the requested size; reaching that cap ends
 * the transfer early, but the answer still counts as loaded. An HTTP status of 400 or more, or any
 * other libcurl failure, fills only the error text.
 */
#include "platform/URLLoading.h"

#include "platform/CurlLibrary.h"
#include "platform/SharedLibrary.h"

#include "TarveloLib/TarveloError.h"

#include <string.h>

#include <memory>
#include <mutex>
#include <string>

namespace Tarvelo::URLLoading {

namespace {

struct Body {
    std::string text;
    std::size_t limit = 0;
};

// libcurl write callback: it appends at most the room left under limit, and returning fewer bytes
// than offered makes libcurl stop with CURLE_WRITE_ERROR. With limit 10 and 8 bytes kept, a 5-byte
// chunk keeps 2 and returns 0.
size_t keep(char* data, size_t size, size_t count, void* context) {
    auto* body = static_cast<Body*>(context);
    const size_t length = size * count;
    const size_t room = body->limit - body->text.size();
    body->text.append(data, length < room ? length : room);
    // Past the limit the rest is not needed: the transfer ends (and counts
    // as loaded, with what was kept).
    return body->text.size() < body->limit ? length : 0;
}

} // namespace

Answer load(const std::string& url, std::size_t maximumBytes, std::chrono::seconds timeLimit) {
    Answer answer;
    const CurlApi* loaded = nullptr;
    try {
        loaded = &SharedLibrary::api<CurlApi>();
    } catch (const TarveloLib::TarveloError& error) {
        answer.error = error.message();
        return answer;
    }
    const CurlApi& api = *loaded;
    static std::once_flag once;
    std::call_once(once, [&api] { api.global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> curl(api.easy_init(), api.easy_cleanup);
    if (!curl) {
        answer.error = "The request could not be set up.";
        return answer;
    }
    Body body;
    // A zero maximum becomes one byte, so the room in keep is never computed from a zero limit and
    // the cap test below still holds.
    body.limit = maximumBytes == 0 ? 1 : maximumBytes;
    char message[CURL_ERROR_SIZE] = {0};
    const bool secure = url.rfind("https://", 0) == 0;
    api.easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    api.easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
    api.easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
    // Once the address starts with https, redirects may lead only to https.
    api.easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    api.easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(timeLimit.count() * 1000));
    api.easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
    api.easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, keep);
    api.easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
    const CURLcode code = api.easy_perform(curl.get());
    api.easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
    // A write error with the body full is the cap being reached, not a failure.
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && body.text.size() >= body.limit)) {
        if (answer.status >= 400) {
            answer.error = "The server answered with HTTP status " + std::to_string(answer.status) + ".";
            return answer;
        }
        answer.loaded = true;
        answer.body = std::move(body.text);
        return answer;
    }
    // The system's own words where a system call failed ("Connection
    // refused"), libcurl's otherwise.
    long systemError = 0;
    if (code == CURLE_COULDNT_CONNECT && api.easy_getinfo(curl.get(), CURLINFO_OS_ERRNO, &systemError) == CURLE_OK &&
        systemError != 0) {
        char text[256] = {0};
        answer.error = ::strerror_r(static_cast<int>(systemError), text, sizeof text);
    }
    else
        answer.error = message[0] ? message : api.easy_strerror(code);
    return answer;
}

} // namespace Tarvelo::URLLoading
