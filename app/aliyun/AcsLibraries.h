// The functions of libcrypto that sign ECS requests, loaded on first use
// like libcurl (platform/CurlLibrary.h), which sends them.
#pragma once

#include "platform/CurlLibrary.h"
#include "platform/SharedLibrary.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace Tarvelo::Aliyun {

struct CryptoApi {
    static constexpr SharedLibrary::Description library{"libcrypto.so.3", "Alibaba Cloud requests", "libssl3"};
    explicit CryptoApi(const SharedLibrary& loaded)
        : hmac(loaded.function<decltype(&HMAC)>("HMAC")),
          sha1(loaded.function<decltype(&EVP_sha1)>("EVP_sha1")),
          encodeBlock(loaded.function<decltype(&EVP_EncodeBlock)>("EVP_EncodeBlock")) {}

    decltype(&HMAC) hmac;
    decltype(&EVP_sha1) sha1;
    decltype(&EVP_EncodeBlock) encodeBlock;
};

} // namespace Tarvelo::Aliyun
