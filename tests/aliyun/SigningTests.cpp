#include "aliyun/AcsEncoding.h"
#include "aliyun/AcsRequest.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>

using namespace Tarvelo;
using namespace Tarvelo::Aliyun;

namespace {

// The query pairs of a URL, in order, raw.
std::vector<std::pair<std::string, std::string>> queryOf(const std::string& url) {
    std::vector<std::pair<std::string, std::string>> pairs;
    const size_t start = url.find("/?");
    if (start == std::string::npos)
        return pairs;
    std::string rest = url.substr(start + 2);
    size_t at = 0;
    while (at <= rest.size()) {
        size_t end = rest.find('&', at);
        if (end == std::string::npos)
            end = rest.size();
        const std::string pair = rest.substr(at, end - at);
        const size_t equals = pair.find('=');
        pairs.emplace_back(pair.substr(0, equals), equals == std::string::npos ? "" : pair.substr(equals + 1));
        at = end + 1;
    }
    return pairs;
}

AcsSources fixedSources(std::string nonce = "3EE8C1B8-83D3-44AF-A94F-4E0AD82FD6CF") {
    AcsSources sources;
    // 2016-02-23T12:46:24Z
    sources.now = [] { return std::chrono::system_clock::from_time_t(1456231584); };
    sources.nonce = [nonce] { return nonce; };
    return sources;
}

AcsCredential testCredential() {
    AcsCredential credential;
    credential.key = "testid";
    credential.secret = "testsecret";
    return credential;
}

// HMAC-SHA1 in Base64 as the openssl command computes it; nothing when the
// command is missing.
std::optional<std::string> opensslSignature(const std::string& key, const std::string& data) {
    TestSupport::TemporaryFolder folder;
    const std::string input = folder.file("data");
    const std::string keyFile = folder.file("key");
    TestSupport::writeFile(input, data);
    TestSupport::writeFile(keyFile, key, 0600);
    // The key travels through a file, not the command line.
    const std::string command = "openssl dgst -sha1 -mac HMAC -macopt \"key:$(cat '" + keyFile + "')\" -binary '" +
                                input + "' | base64 -w0 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return std::nullopt;
    std::string out;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    if (::pclose(pipe) != 0 || out.empty())
        return std::nullopt;
    return out;
}

} // namespace

TEST(AcsEncodingTests, EncodersFollowTheirTables) {
    struct Case {
        const char* name;
        std::string input;
        std::string percent;
        std::string signature;
    };
    const Case cases[] = {
        {"space", "a b", "a+b", "a%20b"},
        {"asterisk", "a*b", "a*b", "a%2Ab"},
        {"tilde", "a~b", "a~b", "a~b"},
        {"slash", "a/b", "a%2Fb", "a%2Fb"},
        {"equals", "a=b", "a%3Db", "a%3Db"},
        {"colon", "12:46", "12%3A46", "12%3A46"},
        {"e acute (two bytes)", "\xC3\xA9", "%C3%A9", "%C3%A9"},
        {"letter and combining accent", "e\xCC\x81", "e%CC%81", "e%CC%81"},
        {"plus", "a+b", "a%2Bb", "a%2Bb"},
        {"unreserved", "Az09.-_", "Az09.-_", "Az09.-_"},
        {"percent and ampersand", "%&", "%25%26", "%25%26"},
        {"empty", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(percentEncode(c.input), c.percent);
        EXPECT_EQ(signatureEncode(c.input), c.signature);
    }
    // Every byte: signatureEncode leaves exactly RFC 3986's unreserved set.
    for (int byte = 0; byte < 256; ++byte) {
        const std::string one(1, static_cast<char>(byte));
        const bool unreserved = std::isalnum(byte) || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        EXPECT_EQ(signatureEncode(one).size(), unreserved ? 1u : 3u) << byte;
    }
}

TEST(AcsEncodingTests, KnownAnswerVectorSignsAsTheServiceDoes) {
    const AcsParameters pairs{{"AccessKeyId", "testid"},
                              {"Action", "DescribeRegions"},
                              {"Format", "XML"},
                              {"SignatureMethod", "HMAC-SHA1"},
                              {"SignatureNonce", "3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"},
                              {"SignatureVersion", "1.0"},
                              {"Timestamp", "2016-02-23T12:46:24Z"},
                              {"Version", "2014-05-26"}};
    const std::string text = stringToSign("GET", pairs);
    EXPECT_EQ(text,
              "GET&%2F&AccessKeyId%3Dtestid%26Action%3DDescribeRegions%26Format%3DXML%26SignatureMethod%3DHMAC-SHA1"
              "%26SignatureNonce%3D3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf%26SignatureVersion%3D1.0"
              "%26Timestamp%3D2016-02-23T12%253A46%253A24Z%26Version%3D2014-05-26");
    EXPECT_EQ(hmacSignature("testsecret&", text), "OLeaidS1JvxuMvnyHOwuJ+uX5qY=");
}

TEST(AcsEncodingTests, SignaturesMatchTheOpensslCommand) {
    struct Case {
        const char* name;
        std::string key;
        std::string data;
    };
    const Case cases[] = {
        {"empty data", "k&", ""},
        {"non-ASCII key and data", "s\xC3\xA9" "cret&", "GET&%2F&x%3D\xC3\xA9"},
        {"long key (over one block)", std::string(100, 'k'), "data"},
        {"string to sign", "testsecret&", stringToSign("GET", {{"A", "a b*~"}, {"B", "\xE2\x82\xAC"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> expected = opensslSignature(c.key, c.data);
        if (!expected)
            GTEST_SKIP() << "the openssl command is missing";
        const std::string signature = hmacSignature(c.key, c.data);
        EXPECT_EQ(signature, *expected);
        EXPECT_EQ(signature.size(), 28u);
        EXPECT_EQ(signature.back(), '=');
    }
}

TEST(AcsEncodingTests, JsonStringArrayWritesJsonStrings) {
    struct Case {
        const char* name;
        std::vector<std::string> items;
        std::string expected;
    };
    const Case cases[] = {
        {"empty", {}, "[]"},
        {"two names", {"a", "b"}, "[\"a\",\"b\"]"},
        {"a quote", {"x\"y"}, "[\"x\\\"y\"]"},
        {"a backslash", {"x\\y"}, "[\"x\\\\y\"]"},
        {"a control character", {"x\ny"}, "[\"x\\ny\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jsonStringArray(c.items), c.expected);
    }
}

TEST(AcsRequestTests, HostHasARegionLabelOnlyForTheFiveRegions) {
    TestSupport::ScopedSetting domain("aliyun.ecs.domain", "aliyuncs.com");
    struct Case {
        const char* region;
        const char* host;
    };
    const Case cases[] = {
        {"cn-zhangjiakou", "ecs.cn-zhangjiakou.aliyuncs.com"},
        {"ap-northeast-1", "ecs.ap-northeast-1.aliyuncs.com"},
        {"ap-southeast-2", "ecs.ap-southeast-2.aliyuncs.com"},
        {"me-east-1", "ecs.me-east-1.aliyuncs.com"},
        {"eu-central-1", "ecs.eu-central-1.aliyuncs.com"},
        {"cn-hangzhou", "ecs.aliyuncs.com"},
        {"", "ecs.aliyuncs.com"},
    };
    auto request = AcsRequest::make(testCredential(), fixedSources());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.region);
        EXPECT_EQ(request->host("ecs", c.region), c.host);
        EXPECT_EQ(request->signedURL("ecs", "DescribeRegions", c.region).rfind(std::string("https://") + c.host + "/?", 0),
                  0u);
    }
}

TEST(AcsRequestTests, CreationFixesTimestampAndNonce) {
    auto first = AcsRequest::make(testCredential(), fixedSources());
    EXPECT_EQ(first->timeStamp, "2016-02-23T12:46:24Z");
    EXPECT_EQ(first->nonce, "3EE8C1B8-83D3-44AF-A94F-4E0AD82FD6CF");
    // Production sources: an upper-case UUID, different per request.
    auto a = AcsRequest::make(testCredential());
    auto b = AcsRequest::make(testCredential());
    EXPECT_TRUE(std::regex_match(a->nonce, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << a->nonce;
    EXPECT_NE(a->nonce, b->nonce);
    EXPECT_TRUE(std::regex_match(a->timeStamp, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ")));
    // Signing twice gives the same URL.
    EXPECT_EQ(first->signedURL("ecs", "DescribeRegions", "eu-central-1"),
              first->signedURL("ecs", "DescribeRegions", "eu-central-1"));
}

TEST(AcsRequestTests, UrlCarriesEveryPairOnceAndEncoded) {
    struct Case {
        const char* name;
        std::string region;
        AcsParameters parameters;
        size_t signedCount;
    };
    const Case cases[] = {
        {"region, no parameters: 9 signed pairs", "eu-central-1", {}, 9},
        {"no region, no parameters: 8 signed pairs", "", {}, 8},
        {"region and a parameter with a space", "cn-hangzhou", {{"InstanceName", "my box*~"}}, 10},
        {"RegionId as a parameter", "", {{"RegionId", "eu-central-1"}, {"KeyPairName", "k"}}, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = AcsRequest::make(testCredential(), fixedSources());
        request->parameters = c.parameters;
        const AcsParameters signedSet = request->signedParameters("DescribeKeyPairs", c.region);
        EXPECT_EQ(signedSet.size(), c.signedCount);
        const std::string url = request->fullURL("ecs", "DescribeKeyPairs", c.region);
        std::map<std::string, int> seen;
        for (const auto& [name, value] : queryOf(url)) {
            ++seen[name];
            EXPECT_EQ(value.find_first_of(" :/\"<>"), std::string::npos) << name << "=" << value;
        }
        for (const auto& [name, count] : seen)
            EXPECT_EQ(count, 1) << name;
        // What is sent is what is signed, plus the signature.
        EXPECT_EQ(seen.size(), signedSet.size() + 1);
        EXPECT_EQ(seen.count("Signature"), 1u);
        EXPECT_EQ(seen["Version"], 1);
    }
    // A space travels as "+" and is signed as %20 (%2520 in the string to sign).
    auto request = AcsRequest::make(testCredential(), fixedSources());
    request->parameters = {{"InstanceName", "my box"}};
    EXPECT_NE(request->fullURL("ecs", "CreateInstance", "").find("InstanceName=my+box"), std::string::npos);
    EXPECT_NE(stringToSign("GET", request->signedParameters("CreateInstance", "")).find("InstanceName%3Dmy%2520box"),
              std::string::npos);
    // The timestamp is encoded once in the URL.
    EXPECT_NE(request->fullURL("ecs", "CreateInstance", "").find("Timestamp=2016-02-23T12%3A46%3A24Z"),
              std::string::npos);
}

TEST(AcsRequestTests, SignatureIsPercentEncodedInTheUrl) {
    // Nonces until the signature holds "+" or "/": they must be sent escaped.
    bool sawSpecial = false;
    for (int i = 0; i < 200 && !sawSpecial; ++i) {
        auto request = AcsRequest::make(testCredential(), fixedSources("NONCE-" + std::to_string(i)));
        const AcsParameters signedSet = request->signedParameters("DescribeRegions", "");
        const std::string signature = hmacSignature("testsecret&", stringToSign("GET", signedSet));
        const std::string url = request->fullURL("ecs", "DescribeRegions", "");
        EXPECT_NE(url.find("Signature=" + percentEncode(signature)), std::string::npos);
        EXPECT_NE(url.find("%3D"), std::string::npos);
        sawSpecial = signature.find_first_of("+/") != std::string::npos;
    }
    EXPECT_TRUE(sawSpecial);
}

TEST(AcsRequestTests, ResponsesBecomeAnswerAndMessage) {
    struct Case {
        const char* name;
        AcsTransport::Result result;
        std::string message;
        bool answerEmpty;
    };
    auto answer = [](long status, std::string body) {
        AcsTransport::Result result;
        result.transferred = true;
        result.status = status;
        result.body = std::move(body);
        return result;
    };
    AcsTransport::Result timedOut;
    timedOut.timedOut = true;
    timedOut.error = "ECS request timed out";
    const Case cases[] = {
        {"a JSON object", answer(200, "{\"RequestId\":\"r\",\"KeyPairName\":\"k\"}"), "", false},
        {"JSON that is no object", answer(200, "[1,2]"), "", true},
        {"refusal with 400", answer(400, "{\"RequestId\":\"R1\",\"Code\":\"InvalidParameter\",\"Message\":\"bad\"}"),
         "InvalidParameter: bad (RequestId: R1)", true},
        {"refusal with 200", answer(200, "{\"Code\":\"Forbidden\",\"Message\":\"no\"}"), "Forbidden: no", true},
        {"HTML with 503", answer(503, "<html>busy</html>"), "The ECS service answered with HTTP status 503", true},
        {"JSON without Code with 500", answer(500, "{}"), "The ECS service answered with HTTP status 500", true},
        {"not JSON with 200", answer(200, "oops"), "syntaxErroroops", true},
        {"invalid UTF-8 with 200", answer(200, "{\"a\":\"\xFF\"}"), "syntaxError", true},
        {"no transfer", AcsTransport::Result{}, "Unknown Error", true},
        {"timeout", timedOut, "ECS request timed out", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [dict, message] = AcsRequest::handleResponse(c.result);
        EXPECT_EQ(message, c.message);
        ASSERT_NE(dict.asObject(), nullptr);
        EXPECT_EQ(dict.asObject()->empty(), c.answerEmpty);
    }
}
