/*
 * Builds, signs and sends one ECS request. The constructor fixes the domain, timestamp and nonce.
 * signedParameters merges the common pairs, RegionId and the caller's parameters. signedURL signs
 * that set and writes the common part, and fullURL appends the remaining pairs. performRequest
 * hands the URL to AcsTransport, and handleResponse reduces the transfer result to an answer
 * object and a message. Each closure holds a shared pointer to the request, so the request
 * outlives the call until its completion has run.
 */
#include "aliyun/AcsRequest.h"

#include "platform/Settings.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/UTF8Encoding.h"
#include "TarveloLib/UUID.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace Tarvelo::Aliyun {

namespace {

// Read once per request, in the constructor, so a later change to the setting does not affect
// requests that already exist.
const Settings::Key kDomain{"aliyun.ecs.domain", "aliyuncs.com"};

bool hasRegionalHost(const std::string& regionId) {
    // A linear search over five names; every other region, and the empty region, uses the
    // product's global host.
    static const char* regions[] = {"cn-zhangjiakou", "ap-northeast-1", "ap-southeast-2", "me-east-1", "eu-central-1"};
    return std::any_of(std::begin(regions), std::end(regions), [&](const char* region) { return regionId == region; });
}

std::string upperCaseUUID() {
    std::string text = TarveloLib::UUID::initRandom().text();
    // The lambda takes unsigned char so that std::toupper never sees a negative value.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

} // namespace

std::string acsTimeStamp(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm parts{};
    // gmtime_r does not share a static buffer between threads; if it fails, the timestamp is
    // empty.
    if (!gmtime_r(&seconds, &parts))
        return std::string();
    char text[32];
    // The result is 20 characters for a four-digit year; if it does not fit, strftime returns 0
    // and the text is empty.
    const size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

std::shared_ptr<AcsRequest> AcsRequest::make(const AcsCredential& credential, AcsSources sources) {
    // The constructor is protected, so std::make_shared cannot reach it.
    return std::shared_ptr<AcsRequest>(new AcsRequest(credential, std::move(sources)));
}

AcsRequest::AcsRequest(const AcsCredential& credential, AcsSources sources)
    : credential_(credential), sources_(std::move(sources)) {
    domain = kDomain.value();
    timeStamp = acsTimeStamp(sources_.now ? sources_.now() : std::chrono::system_clock::now());
    nonce = sources_.nonce ? sources_.nonce() : upperCaseUUID();
}

std::string AcsRequest::host(const std::string& product, const std::string& regionId) const {
    if (hasRegionalHost(regionId))
        return product + "." + regionId + "." + domain;
    return product + "." + domain;
}

AcsParameters AcsRequest::signedParameters(const std::string& action, const std::string& regionId) const {
    // The eight pairs go in first; RegionId and then each parameter overwrite any entry of the
    // same name. For example, a parameter named "Action" replaces the action that was passed in.
    AcsParameters pairs{{"SignatureVersion", signatureVersion_},
                        {"SignatureMethod", signatureMethod_},
                        {"SignatureNonce", nonce},
                        {"Action", action},
                        {"Format", format_},
                        {"Version", version},
                        {"AccessKeyId", credential_.key},
                        {"Timestamp", timeStamp}};
    if (!regionId.empty())
        pairs["RegionId"] = regionId;
    for (const auto& [name, value] : parameters)
        pairs[name] = value;
    return pairs;
}

std::string AcsRequest::signedURL(const std::string& product, const std::string& action,
                                  const std::string& regionId) const {
    const AcsParameters signedSet = signedParameters(action, regionId);
    // The HMAC key is the secret followed by "&": secret "abc" signs with "abc&".
    const std::string signature = hmacSignature(credential_.secret + "&", stringToSign(method, signedSet));
    // The common pairs as signed: an action parameter of the same name
    // replaces one of them in the URL as it does in the signature.
    AcsParameters common;
    for (const char* name : {"SignatureVersion", "SignatureMethod", "SignatureNonce", "Action", "Format", "Version",
                             "AccessKeyId", "Timestamp"})
        common[name] = signedSet.at(name);
    common["Signature"] = signature;
    return protocol + "://" + host(product, regionId) + "/?" + TarveloLib::joined(encodedQueryPairs(common), "&");
}

std::string AcsRequest::fullURL(const std::string& product, const std::string& action,
                                const std::string& regionId) const {
    std::string url = signedURL(product, action, regionId);
    AcsParameters rest = parameters;
    for (const char* name : {"SignatureVersion", "SignatureMethod", "SignatureNonce", "Action", "Format", "Version",
                             "AccessKeyId", "Timestamp", "Signature"})
        rest.erase(name);
    // A RegionId given in parameters stays as given; otherwise the region argument is added,
    // matching the value that was signed.
    if (!regionId.empty() && rest.count("RegionId") == 0)
        rest["RegionId"] = regionId;
    if (!rest.empty()) {
        url += '&';
        url += TarveloLib::joined(encodedQueryPairs(rest), "&");
    }
    return url;
}

void AcsRequest::performRequest(const std::string& product, const std::string& action, const std::string& regionId,
                                Completion completion, bool afterThisJob) {
    // Captured by every closure below, so the request stays alive until its completion has run,
    // even after the caller releases it.
    std::shared_ptr<AcsRequest> self = shared_from_this();
    // libcurl and libcrypto are loaded at the first request; without them
    // the request ends with the sentence that says what to install.
    if (std::string problem = AcsTransport::librariesProblem(); !problem.empty()) {
        // The completion runs on a transport thread even here, so it never runs inside
        // performRequest.
        AcsTransport::run([self, problem = std::move(problem), completion = std::move(completion)] {
            const TarveloLib::JSONObject none;
            completion(none, problem);
        });
        return;
    }
    const std::string url = fullURL(product, action, regionId);
    if (!AcsTransport::isValidURL(url)) {
        // Still on a thread of its own, like every other outcome.
        AcsTransport::run([self, completion = std::move(completion)] {
            const TarveloLib::JSONObject none;
            completion(none, "Invalid URL");
        });
        return;
    }
    auto done = [self, completion = std::move(completion)](AcsTransport::Result& result) {
        auto [answer, message] = handleResponse(result);
        // The dereference relies on handleResponse always returning an object value.
        completion(*answer.asObject(), std::move(message));
    };
    if (afterThisJob)
        AcsTransport::getAfterThisJob(url, std::move(done));
    else
        AcsTransport::get(url, std::move(done));
}

std::pair<TarveloLib::JSONValue, std::string> AcsRequest::handleResponse(const AcsTransport::Result& result) {
    using TarveloLib::JSONObject;
    if (!result.transferred)
        return {JSONObject(), result.error.empty() ? std::string("Unknown Error") : result.error};

    const std::string_view text =
        TarveloLib::UTF8Encoding::isWellFormed(result.body) ? std::string_view(result.body) : std::string_view();
    const bool success = result.status >= 200 && result.status < 300;
    TarveloLib::JSONValue parsed;
    try {
        parsed = TarveloLib::parseJSON(text);
    } catch (const std::exception& error) {
        // On a parse failure, a non-2xx status outranks the reader's error.
        if (!success)
            return {JSONObject(), "The ECS service answered with HTTP status " + std::to_string(result.status)};
        return {JSONObject(), std::string(error.what()) + std::string(text)};
    }
    const JSONObject* object = parsed.asObject();
    const TarveloLib::JSONValue* code = object ? object->find("Code") : nullptr;
    // A "Code" member counts as a refusal whatever the status. For example, Code "X", Message "Y"
    // and RequestId "R" give "X: Y (RequestId: R)". A Code that is not a string gives "Error".
    if (code) {
        std::string message = code->isString() ? code->asString()->str() : std::string("Error");
        if (const TarveloLib::JSONValue* detail = object->find("Message"))
            if (const auto* detailText = detail->asString())
                message += ": " + *detailText;
        if (const TarveloLib::JSONValue* requestId = object->find("RequestId"))
            if (const auto* requestText = requestId->asString())
                message += " (RequestId: " + *requestText + ")";
        return {JSONObject(), message};
    }
    if (!success)
        return {JSONObject(), "The ECS service answered with HTTP status " + std::to_string(result.status)};
    // Valid JSON that is not an object, such as an array, counts as success with an empty answer.
    if (!object)
        return {JSONObject(), std::string()};
    return {std::move(parsed), std::string()};  // the whole document, moved as it is
}

} // namespace Tarvelo::Aliyun
