// The functions of libcurl the application uses (the ECS client's requests,
// URL loading), loaded on first use (see platform/SharedLibrary.h): the
// application starts without libcurl and the thirty-odd libraries it brings.
#pragma once

#include "platform/SharedLibrary.h"

#include <curl/curl.h>

namespace Tarvelo {

// Pointers to the libcurl functions the application calls, taken from the loaded library. Each
// member's type is taken with decltype from the curl.h declaration, so calls through it are
// checked against the real signature.
struct CurlApi {
    // Describes the shared library these functions are resolved from.
    static constexpr SharedLibrary::Description library{"libcurl.so.4", "Network requests", "libcurl4"};
    // Resolves every symbol by name when the object is built. The initialisers follow the order in
    // which the members are declared, which is the order they run in.
    explicit CurlApi(const SharedLibrary& loaded)
        : global_init(loaded.function<decltype(&curl_global_init)>("curl_global_init")),
          easy_init(loaded.function<decltype(&curl_easy_init)>("curl_easy_init")),
          easy_reset(loaded.function<decltype(&curl_easy_reset)>("curl_easy_reset")),
          easy_cleanup(loaded.function<decltype(&curl_easy_cleanup)>("curl_easy_cleanup")),
          easy_setopt(loaded.function<decltype(&curl_easy_setopt)>("curl_easy_setopt")),
          easy_getinfo(loaded.function<decltype(&curl_easy_getinfo)>("curl_easy_getinfo")),
          easy_perform(loaded.function<decltype(&curl_easy_perform)>("curl_easy_perform")),
          easy_strerror(loaded.function<decltype(&curl_easy_strerror)>("curl_easy_strerror")),
          slist_append(loaded.function<decltype(&curl_slist_append)>("curl_slist_append")),
          slist_free_all(loaded.function<decltype(&curl_slist_free_all)>("curl_slist_free_all")),
          url(loaded.function<decltype(&curl_url)>("curl_url")),
          url_set(loaded.function<decltype(&curl_url_set)>("curl_url_set")),
          url_get(loaded.function<decltype(&curl_url_get)>("curl_url_get")),
          url_cleanup(loaded.function<decltype(&curl_url_cleanup)>("curl_url_cleanup")),
          free(loaded.function<decltype(&curl_free)>("curl_free")) {}

    // libcurl expects global initialisation before its other functions are used.
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_strerror) easy_strerror;
    // A list built with slist_append is released with slist_free_all.
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    // A handle made by url is released with url_cleanup.
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
    // Releases memory that libcurl hands back, such as the strings from url_get. Inside this
    // struct, the name refers to this member and not to the C library's free.
    decltype(&curl_free) free;
};

} // namespace Tarvelo
