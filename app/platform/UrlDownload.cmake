# URL downloads use libcurl; their digests use OpenSSL's libcrypto.
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
target_link_libraries(tarvelo_platform PUBLIC CURL::libcurl OpenSSL::Crypto)
