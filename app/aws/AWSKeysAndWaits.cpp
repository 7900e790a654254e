// Certificates, load-balancer health, database wait, key pairs, and the
// status check of an instance item.
#include "aws/AWSInternal.h"

#include "TarveloLib/TarveloError.h"

#include <algorithm>
#include <cmath>

namespace Tarvelo {

using namespace AWSInternal;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using TarveloLib::TarveloError;

namespace {

// Base64 (standard alphabet, padding optional) to bytes; none when the text
// holds anything else.
std::optional<std::string> decodedBase64(const std::string& text) {
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    size_t padding = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            value = c - '0' + 52;
        else if (c == '+')
            value = 62;
        else if (c == '/')
            value = 63;
        else if (c == '=') {
            ++padding;
            continue;
        } else
            return std::nullopt;
        if (padding > 0)
            return std::nullopt;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return bytes;
}

// Whether DER bytes are a private key structure: a SEQUENCE whose first
// element is the small version INTEGER (0 or 1) of PKCS#1, SEC 1 and PKCS#8
// private keys. Public keys start with a SEQUENCE or a long modulus.
bool isPrivateKeyDER(const std::string& der) {
    if (der.size() < 5 || static_cast<unsigned char>(der[0]) != 0x30)
        return false;
    size_t at = 1;
    unsigned char length = static_cast<unsigned char>(der[at++]);
    if (length & 0x80)
        at += length & 0x7f;
    if (at + 3 > der.size())
        return false;
    return static_cast<unsigned char>(der[at]) == 0x02 && static_cast<unsigned char>(der[at + 1]) == 0x01 &&
           static_cast<unsigned char>(der[at + 2]) <= 0x01;
}

// The answer of a health poll: whether a target is "healthy". Throws for an
// answer of another shape.
bool anyTargetHealthy(const JSONValue& answer, const std::string& targetGroupArn) {
    const JSONValue* descriptions = answer.find("TargetHealthDescriptions");
    if (descriptions == nullptr || !descriptions->isArray())
        throw TarveloError::apiError("The answer of describe-target-health for \"" + targetGroupArn +
                                     "\" holds no TargetHealthDescriptions list.");
    for (const JSONValue& description : *descriptions->asArray()) {
        const JSONValue* health = description.find("TargetHealth");
        const JSONValue* state = health != nullptr ? health->find("State") : nullptr;
        if (state != nullptr && state->isString() && *state->asString() == "healthy")
            return true;
    }
    return false;
}

} // namespace

std::vector<AWS::CertificatePair> AWS::listCertificates(const std::string& region, const EC2Credential& credential) {
    JSONValue answer = parseAnswer(readWithTool(callArguments({"acm", "list-certificates"}, credential, region)));
    std::vector<CertificatePair> pairs;
    const JSONValue* summaries = answer.find("CertificateSummaryList");
    if (summaries == nullptr || !summaries->isArray())
        return pairs;
    for (const JSONValue& summary : *summaries->asArray()) {
        if (!summary.isObject())
            return {};
    }
    for (const JSONValue& summary : *summaries->asArray()) {
        const JSONValue* arn = summary.find("CertificateArn");
        const JSONValue* domain = summary.find("DomainName");
        if (arn != nullptr && arn->isString() && domain != nullptr && domain->isString())
            pairs.push_back({*domain->asString(), *arn->asString()});
    }
    return pairs;
}

void AWS::waitForHealthyTargets(const std::string& region, const EC2Credential& credential,
                                const std::string& loadBalancerArn, const WaitPacing& pacing) {
    // The wait as a whole is bounded by the limit: each run of the tool gets
    // what is left of it, and none starts once it is spent.
    const std::chrono::milliseconds runLimit = waitTimeLimit();
    const double limit = std::chrono::duration<double>(runLimit).count();
    const double start = pacing.now();
    auto timeLimitReached = [&] {
        return TarveloError::apiError("No target of the load balancer \"" + loadBalancerArn +
                                      "\" became healthy within the time limit of " +
                                      std::to_string(static_cast<long long>(limit)) + " s.");
    };
    auto remaining = [&] {
        const double left = limit - (pacing.now() - start);
        if (!(left > 0))
            throw timeLimitReached();
        return std::min(runLimit, std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(left * 1000))));
    };

    JSONValue groups = parseAnswer(runTool(
        callArguments({"elbv2", "describe-target-groups", "--load-balancer-arn", loadBalancerArn}, credential, region),
        remaining()));
    const JSONValue* list = groups.find("TargetGroups");
    if (list == nullptr || !list->isArray())
        throw TarveloError::apiError("The answer of describe-target-groups for \"" + loadBalancerArn +
                                     "\" holds no TargetGroups list.");
    std::vector<std::string> arns;
    for (const JSONValue& group : *list->asArray()) {
        const JSONValue* arn = group.find("TargetGroupArn");
        if (arn != nullptr && arn->isString())
            arns.push_back(*arn->asString());
    }
    if (arns.empty())
        throw TarveloError::apiError("The load balancer \"" + loadBalancerArn + "\" has no target groups.");

    for (int poll = 1; poll <= pacing.healthPolls; ++poll) {
        for (const std::string& arn : arns) {
            JSONValue health = parseAnswer(runTool(
                callArguments({"elbv2", "describe-target-health", "--target-group-arn", arn}, credential, region),
                remaining()));
            if (anyTargetHealthy(health, arn))
                return;
        }
        if (poll == pacing.healthPolls)
            break;
        if (pacing.now() - start + pacing.healthInterval > limit)
            throw timeLimitReached();
        pacing.sleep(pacing.healthInterval);
    }
    throw TarveloError::apiError("No target of the load balancer \"" + loadBalancerArn + "\" became healthy in " +
                                 std::to_string(pacing.healthPolls) + " checks.");
}

void AWS::waitDBInstanceAvailable(const std::string& region, const EC2Credential& credential,
                                  const std::string& identifier) {
    waitWithTool(callArguments({"rds", "wait", "db-instance-available", "--db-instance-identifier", identifier},
                               credential, region),
                 "the database \"" + visibleText(identifier) + "\" in " + region + " to become available",
                 "It may still become available on AWS's side, or be deleted; look at it in the RDS console "
                 "(Databases).");
}

std::optional<std::string> AWS::createKeyPair(const std::string& region, const EC2Credential& credential,
                                              const std::string& keyName) {
    JSONValue answer = parseAnswer(changeWithTool(
        callArguments({"ec2", "create-key-pair", "--key-name", keyName}, credential, region),
        "the key pair \"" + visibleText(keyName) + "\" may now exist in " + region +
            " without its private key, which was not received. Look for it in the EC2 console (Key Pairs) and "
            "delete it there before creating it again."));
    const JSONValue* material = answer.find("KeyMaterial");
    if (material == nullptr || !material->isString())
        return std::nullopt;
    return *material->asString();
}

bool AWS::holdsPrivateKey(const std::string& material) {
    if (material.find("PRIVATE KEY") != std::string::npos)
        return true;
    std::string compact;
    for (char c : material)
        if (c != '\n' && c != '\r' && c != ' ' && c != '\t')
            compact.push_back(c);
    std::optional<std::string> bytes = decodedBase64(compact);
    if (!bytes)
        return false;
    return bytes->rfind("openssh-key-v1", 0) == 0 || isPrivateKeyDER(*bytes);
}

void AWS::importKeyPair(const std::string& region, const EC2Credential& credential, const std::string& keyName,
                        const std::string& publicKeyMaterial) {
    if (holdsPrivateKey(publicKeyMaterial))
        throw TarveloError::apiError("The key given for the key pair \"" + keyName +
                                     "\" is a private key; only its public key may be imported.");
    changeWithTool(callArguments({"ec2", "import-key-pair", "--key-name", keyName, "--public-key-material",
                                  publicKeyMaterial},
                                 credential, region),
                   [](const std::string&) {},
                   "the key pair \"" + visibleText(keyName) + "\" may now exist in " + region +
                       ". Look for it in the EC2 console (Key Pairs) before importing it again.");
}

namespace AWSTypes {

bool EC2Instance::waitUntilReady(const std::string& region, const EC2Credential& credential) const {
    return waitUntilReady(region, credential, WaitPacing::standard());
}

bool EC2Instance::waitUntilReady(const std::string& region, const EC2Credential& credential,
                                 const WaitPacing& pacing) const {
    const std::string id = instanceId();
    if (id.empty())
        return false;
    try {
        if (autoScalingIsEnabled())
            AWS::waitForHealthyTargets(region, credential, id, pacing);
        else
            AWS::waitInstances(region, credential, {*this}, "instance-status-ok");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace AWSTypes

} // namespace Tarvelo
