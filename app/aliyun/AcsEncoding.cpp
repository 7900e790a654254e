/*
 * Implements the byte escapes, the string to sign and its HMAC-SHA1 signature, and the query and
 * JSON-array forms that requests use. A request puts its parameter map through stringToSign, then
 * hmacSignature, and writes the URL with encodedQueryPairs. All of these functions are free
 * functions with no shared state; hmacSignature alone reaches libcrypto, through the loaded
 * CryptoApi.
 */
#include "aliyun/AcsEncoding.h"

#include "aliyun/AcsLibraries.h"

#include "TarveloLib/JSONWriter.h"

namespace Tarvelo::Aliyun {

namespace {

// Only the RFC 3986 unreserved set; callers add their own extras such as '*'.
bool isUnreserved(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '.' || byte == '-' || byte == '_' || byte == '~';
}

// Indexes the table by high and then low nibble, so byte 0x2A gives "%2A".
void appendEscaped(std::string& out, unsigned char byte) {
    static const char* hex = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 15]);
}

} // namespace

std::string percentEncode(std::string_view text) {
    std::string out;
    // Worst case: every byte becomes three characters.
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Example: "a b*" becomes "a+b*" here, but "a%20b%2A" in signatureEncode.
        if (isUnreserved(byte) || byte == '*')
            out.push_back(c);
        else if (byte == ' ')
            out.push_back('+');
        else
            appendEscaped(out, byte);
    }
    return out;
}

std::string signatureEncode(std::string_view text) {
    // percentEncode with "+" -> "%20" and "*" -> "%2A" folded in.
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreserved(byte))
            out.push_back(c);
        else
            appendEscaped(out, byte);
    }
    return out;
}

// The map is already sorted by name, so iterating it gives the canonical order. The canonical
// query is escaped a second time as a whole, so '=' becomes %3D, '&' becomes %26, and every '%'
// from the value escapes becomes %25.
std::string stringToSign(std::string_view method, const AcsParameters& signedParameters) {
    std::string canonical;
    for (const auto& [name, value] : signedParameters) {
        if (!canonical.empty())
            canonical.push_back('&');
        canonical += name;
        canonical.push_back('=');
        canonical += signatureEncode(value);
    }
    std::string text(method);
    text += '&';
    // Always "%2F", since requests go to the path "/".
    text += signatureEncode("/");
    text += '&';
    text += signatureEncode(canonical);
    return text;
}

std::string hmacSignature(std::string_view key, std::string_view data) {
    const CryptoApi& crypto = SharedLibrary::api<CryptoApi>();
    // The HMAC key length is passed as an int.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    crypto.hmac(crypto.sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), digest, &length);
    // Four output characters per three input bytes, plus room for the NUL that EVP_EncodeBlock
    // writes. For SHA-1's 20 bytes this is 4*7+1 = 29, resized below to the 28 characters written.
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    const int written = crypto.encodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length));
    // A non-positive count leaves an empty signature.
    base64.resize(written > 0 ? static_cast<size_t>(written) : 0);
    return base64;
}

std::vector<std::string> queryPairs(const AcsParameters& parameters) {
    std::vector<std::string> pairs;
    pairs.reserve(parameters.size());
    for (const auto& [name, value] : parameters)
        pairs.push_back(name + "=" + value);
    return pairs;
}

std::vector<std::string> encodedQueryPairs(const AcsParameters& parameters) {
    std::vector<std::string> pairs;
    pairs.reserve(parameters.size());
    for (const auto& [name, value] : parameters)
        pairs.push_back(percentEncode(name) + "=" + percentEncode(value));
    return pairs;
}

std::string jsonStringArray(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            text.push_back(',');
        TarveloLib::appendJSONString(text, items[i]);
    }
    text.push_back(']');
    return text;
}

} // namespace Tarvelo::Aliyun
