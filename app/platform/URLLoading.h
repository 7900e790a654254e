// Loading the text behind a URL (a small answer from a web service) over
// libcurl, which is loaded at the first call. Redirects are followed, but
// never from https to plain http; the environment's proxy settings apply.
//
// Thread safety: may be called from any thread; it blocks until the answer
// is in (or the time limit passed), so call it off the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace Tarvelo::URLLoading {

struct Answer {
    bool loaded = false;  // an answer with a status below 400 arrived
    long status = 0;      // HTTP status, 0 when none arrived
    std::string body;     // at most the limit asked for
    std::string error;    // why not loaded: "Connection refused", a missing libcurl, ...
};

Answer load(const std::string& url, std::size_t maximumBytes = 64 * 1024,
            std::chrono::seconds timeLimit = std::chrono::seconds(30));

} // namespace Tarvelo::URLLoading
