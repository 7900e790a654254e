// Libraries that only some features need (libcurl and libcrypto for Alibaba
// Cloud requests, libsecret for the Secret Service) are loaded on first use
// instead of at start: a start then does not map and relocate them and the
// dozens of libraries they bring. A library that cannot be loaded, or lacks
// a function, becomes a sentence that names the library, what needs it and
// the package that brings it, instead of a program that does not start.
//
// A feature describes its functions as an Api type:
//
//   struct CurlApi {
//       static constexpr SharedLibrary::Description library{"libcurl.so.4", "Alibaba Cloud requests", "libcurl4"};
//       explicit CurlApi(const SharedLibrary& loaded) : easy_init(loaded.function<decltype(&curl_easy_init)>("curl_easy_init")) {}
//       decltype(&curl_easy_init) easy_init;
//   };
//   const CurlApi& curl = SharedLibrary::api<CurlApi>();   // throws the sentence when it cannot be loaded
//
// Thread safety: every function may be called from any thread. A loaded
// library stays loaded until the process ends (its functions are kept);
// a failed load is tried again at the next use.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

namespace Tarvelo {

class SharedLibrary {
public:
    struct Description {
        const char* soname;   // "libcurl.so.4": the name the headers we build against belong to
        const char* neededBy; // "Alibaba Cloud requests"
        const char* package;  // "libcurl4": the Debian package that brings it
    };

    // Loads the library (all its symbols bound now, kept to itself). Throws
    // TarveloLib::TarveloError::apiError with the sentence on failure.
    explicit SharedLibrary(const Description& description);
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The address of a function of the library (or of one it loaded);
    // throws the sentence when it has none of that name.
    void* address(const char* name) const;
    template <class Function>
    Function function(const char* name) const {
        return reinterpret_cast<Function>(address(name));
    }

    // The functions of Api, loaded at the first call; throws the sentence
    // while its library cannot be loaded (or is made unavailable for a test).
    template <class Api>
    static const Api& api() {
        refuseWhenMadeUnavailable(Api::library);
        if (const Api* ready = loaded<Api>())
            return *ready;
        static std::mutex mutex;
        std::lock_guard<std::mutex> lock(mutex);
        if (const Api* ready = loaded<Api>())
            return *ready;
        const SharedLibrary library(Api::library);
        // Kept for the rest of the process, like the library itself.
        const Api* made = new Api(library);
        slot<Api>().store(made, std::memory_order_release);
        return *made;
    }

    // The functions of Api when an earlier api<Api>() loaded them, else
    // nullptr; for code that runs only after such a call (the test seam
    // below does not reach it).
    template <class Api>
    static const Api* loaded() {
        return slot<Api>().load(std::memory_order_acquire);
    }

    // For tests: the library of that name counts as missing from now on
    // (loaded or not), until the seam is cleared with "".
    static void makeUnavailableForTesting(const std::string& soname);

private:
    template <class Api>
    static std::atomic<const Api*>& slot() {
        static std::atomic<const Api*> shared{nullptr};
        return shared;
    }
    static void refuseWhenMadeUnavailable(const Description& description);
    [[noreturn]] void fail(const std::string& cause) const;

    Description description_;
    void* handle_ = nullptr;
};

} // namespace Tarvelo
