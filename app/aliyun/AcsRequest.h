// One signed request to the Alibaba Cloud ECS API.
//
// Making a request fixes its credential, its timestamp and its nonce; the
// service accepts a nonce once, so every call gets an object of its own
// (`ECS` adds the actions). The request is signed with the RPC signature
// method 1.0 (HMAC-SHA1, see AcsEncoding.h) and sent as one HTTPS GET
// (AcsTransport.h) whose answer is a JSON object.
//
// The URL: protocol "://" host "/?" then, all percent-encoded, the seven
// common pairs (SignatureVersion, SignatureMethod, SignatureNonce, Action,
// Format, Version, AccessKeyId), Signature and Timestamp (this is
// `signedURL`), then the action's `parameters`, then RegionId when the
// region is not empty. "Version" is sent once, as signed. The service
// decodes every value before it checks the signature, so encoding the
// common values and RegionId as well leaves the signed text as it is while
// no value can break the URL.
//
// The host is product "." domain, with region "." between them only for the
// regions that have a host of their own (cn-zhangjiakou, ap-northeast-1,
// ap-southeast-2, me-east-1, eu-central-1). The domain is the setting
// "aliyun.ecs.domain" (default "aliyuncs.com").
//
// Outcomes. The completion of `performRequest` runs exactly once, on a
// thread of the transport (never on the main thread, never inside the
// call), with the answer and a message:
//   - a JSON object answer of status 2xx without "Code": the object and "";
//   - a 2xx answer that is JSON but no object: an empty object and "";
//   - every failure: an empty object and a message that is never empty:
//       the service's refusal (any status with a JSON "Code"):
//         "Code: Message (RequestId: …)";
//       another status outside 2xx: "The ECS service answered with HTTP
//         status N";
//       a 2xx body that is not JSON: the reader's error followed by the text;
//       a transfer failure: libcurl's description, or "ECS request timed out";
//       a URL that cannot be formed: "Invalid URL" (nothing is sent).
// So an empty message means the service did what was asked.
//
// Nothing here prints or logs the string to sign, the signature, a URL or an
// answer: URLs carry CreateInstance's password and answers CreateKeyPair's
// private key. The `debug` flag exists but changes nothing.
//
// Thread safety: a request is used by one thread at a time; while a call is
// under way the call owns it (the caller may let go of it at once).
#pragma once

#include "aliyun/AcsCredential.h"
#include "aliyun/AcsEncoding.h"
#include "aliyun/AcsTransport.h"

#include "TarveloLib/JSONValue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Tarvelo::Aliyun {

// Where a request takes its time and nonce from; tests make both fixed.
struct AcsSources {
    // The current time; the system clock when empty.
    std::function<std::chrono::system_clock::time_point()> now;
    // A new nonce; a random UUID in upper case when empty.
    std::function<std::string()> nonce;
};

class AcsRequest : public std::enable_shared_from_this<AcsRequest> {
public:
    // The answer is read in place from the answer's document, which lives until
    // the completion returns: keep what is needed, not a reference.
    using Completion = std::function<void(const TarveloLib::JSONObject& answer, std::string message)>;

    static std::shared_ptr<AcsRequest> make(const AcsCredential& credential, AcsSources sources = {});
    virtual ~AcsRequest() = default;

    AcsRequest(const AcsRequest&) = delete;
    AcsRequest& operator=(const AcsRequest&) = delete;

    // The variable fields.
    std::string method = "GET";
    std::string version = "2014-05-26";
    std::string timeStamp;  // yyyy-MM-ddTHH:mm:ssZ, UTC, at creation
    std::string protocol = "https";
    std::string domain;     // the setting "aliyun.ecs.domain" at creation
    AcsParameters parameters;
    std::string nonce;      // upper-case UUID text, at creation
    bool debug = false;

    // The constant fields.
    const AcsCredential& credential() const { return credential_; }
    const std::string& format() const { return format_; }
    const std::string& signatureMethod() const { return signatureMethod_; }
    const std::string& signatureVersion() const { return signatureVersion_; }
    const AcsSources& sources() const { return sources_; }

    // The host of a product in a region (see above).
    std::string host(const std::string& product, const std::string& regionId) const;

    // The pairs that are signed: the seven common pairs, Timestamp, RegionId
    // (when not empty) and `parameters` (last, replacing earlier pairs).
    AcsParameters signedParameters(const std::string& action, const std::string& regionId) const;

    // protocol "://" host "/?" and the nine signed pairs of the common part
    // (the seven, Signature, Timestamp), every value percent-encoded.
    std::string signedURL(const std::string& product, const std::string& action, const std::string& regionId) const;

    // signedURL, then the encoded `parameters` and RegionId.
    std::string fullURL(const std::string& product, const std::string& action, const std::string& regionId) const;

    // Sends the request and returns at once; see Outcomes above.
    // `afterThisJob`: the request is started as the last thing a completion
    // of this client does (a listing's next page), and is sent by the same
    // thread of the transport once that completion has returned (see
    // AcsTransport::getAfterThisJob); from any other thread it is sent as
    // without it.
    void performRequest(const std::string& product, const std::string& action, const std::string& regionId,
                        Completion completion, bool afterThisJob = false);

    // The answer and message for a transfer's result (see Outcomes). The
    // answer is the parsed document itself (an object; an empty object when
    // there is none), so reading it copies nothing out of the document.
    static std::pair<TarveloLib::JSONValue, std::string> handleResponse(const AcsTransport::Result& result);

protected:
    AcsRequest(const AcsCredential& credential, AcsSources sources);

private:
    AcsCredential credential_;
    std::string format_ = "JSON";
    std::string signatureMethod_ = "HMAC-SHA1";
    std::string signatureVersion_ = "1.0";
    AcsSources sources_;
};

// The UTC text of a moment: yyyy-MM-ddTHH:mm:ssZ, locale-free.
std::string acsTimeStamp(std::chrono::system_clock::time_point moment);

} // namespace Tarvelo::Aliyun
