# The headers of libcurl (CurlLibrary.h); the library itself is loaded on
# first use.
find_package(CURL REQUIRED)
target_include_directories(tarvelo_platform SYSTEM PUBLIC ${CURL_INCLUDE_DIRS})
