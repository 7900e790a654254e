// The ECS product: a signed request (AcsRequest.h) plus the 26 actions of
// the ECS API that the application uses or that complete its interface.
//
// One object per call: make an ECS, call one action on it, and let go of it
// whenever you like (the call keeps it alive). Every action fills
// `parameters`, sends one request (a listing sends one per page, each from a
// new object with its own nonce and timestamp) and calls its completion
// exactly once, on a thread of the transport, never on the main thread and
// never inside the call. Callers move to the main queue themselves.
//
// Success and failure. A message that is not empty means the action failed
// (the texts are those of AcsRequest.h, plus the paging and answer-shape
// failures below); then lists are empty, optional results are none and
// success flags false. An empty message means the service did what was
// asked; an empty list with an empty message means there is none.
// The failure words of each simple action (responseFailed) are still
// tested, but every failure already arrives with a message of its own.
//
// Listings. DescribeInstances reads page after page while the answer's
// PageSize times PageNumber is below TotalCount; DescribeKeyPairs,
// DescribeSecurityGroups and DescribeEipAddresses (PageSize 50) do the same
// when their answer holds TotalCount. A further page is asked for only when
// PageSize > 0, the answer's PageNumber is the page asked for, the page
// brought items, and fewer than the setting "aliyun.ecs.paging.maxpages"
// (default 1000) pages have been read; when more pages are due and one of
// these does not hold, the listing fails. An answer without its list (or,
// for DescribeInstances, without TotalCount, PageSize or PageNumber) fails
// too. DescribeRegions, unlike the other listings of its family, also hands
// over its message.
//
// Where the two descriptions of this client differ, it follows these
// choices:
//   - "Version" is sent once, as signed; a second, unsigned "&Version=" would
//     be a repeated parameter.
//   - Every path calls its completion exactly once, also when an answer
//     lacks its keys (a listing that never completes leaves its caller
//     waiting forever).
//   - The records take their fields, keys, decode rules and equality from
//     their own files: AcsCredential compares by identity (callers compare
//     key ids), Instance starts as PayByTraffic and PostPaid.
//   - `debug` is kept as a field, but nothing prints: the string to sign,
//     the signature, URLs and answers carry secrets.
//   - signatureEncode's "%7E" -> "~" step changes nothing (see
//     AcsEncoding.h).
#pragma once

#include "aliyun/AcsKeyPair.h"
#include "aliyun/AcsRequest.h"
#include "aliyun/ChargeTypeInstance.h"
#include "aliyun/ChargeTypeInternet.h"
#include "aliyun/EipAddressSetType.h"
#include "aliyun/Instance.h"
#include "aliyun/InstanceType.h"
#include "aliyun/PermissionType.h"
#include "aliyun/Region.h"
#include "aliyun/SecurityGroup.h"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

namespace Tarvelo::Aliyun {

class ECS : public AcsRequest {
public:
    template <typename T> using Records = std::vector<std::shared_ptr<T>>;
    template <typename T> using RecordsCompletion = std::function<void(Records<T> records, std::string message)>;
    using SuccessCompletion = std::function<void(bool success, std::string message)>;
    using TextCompletion = std::function<void(std::optional<std::string> text, std::string message)>;
    using KeyPairCompletion = std::function<void(std::shared_ptr<AcsKeyPair> keyPair, std::string message)>;
    using AllocationCompletion = std::function<void(std::optional<std::string> allocationId,
                                                    std::optional<std::string> eipAddress, std::string message)>;
    // The instances and one message per page read (the last one not empty
    // when the listing failed).
    using InstancesCompletion = std::function<void(Records<Instance> instances, std::vector<std::string> messages)>;
    using SwitchesCompletion = std::function<void(TarveloLib::JSONArray vSwitches, std::string message)>;

    static std::shared_ptr<ECS> make(const AcsCredential& credential, AcsSources sources = {});

    const std::string product = "ecs";

    void describeRegions(RecordsCompletion<Region> completion);
    void createKeyPair(const std::string& regionId, const std::string& keyPairName, KeyPairCompletion completion);
    void deleteKeyPairs(const std::string& regionId, const std::vector<std::string>& keyPairNames,
                        SuccessCompletion completion);
    void describeKeyPairs(const std::string& regionId, RecordsCompletion<AcsKeyPair> completion);
    void createSecurityGroup(const std::string& regionId, const std::string& name, const std::string& description,
                             const std::optional<std::string>& vpcId, TextCompletion completion);
    void deleteSecurityGroup(const std::string& regionId, const std::string& securityGroupId,
                             SuccessCompletion completion);
    void describeSecurityGroups(const std::string& regionId, RecordsCompletion<SecurityGroup> completion);
    void describeSecurityGroupAttribute(const std::string& regionId, const std::string& securityGroupId,
                                        RecordsCompletion<PermissionType> completion);
    void authorizeSecurityGroup(const std::string& regionId, const std::string& securityGroupId,
                                const std::string& ipProtocol, const std::string& portRange, bool ingress,
                                const std::string& cidrIp, const std::string& policy, const std::string& priority,
                                const std::string& nicType, SuccessCompletion completion);
    void revokeSecurityGroup(const std::string& regionId, const std::string& securityGroupId,
                             const PermissionType& rule, SuccessCompletion completion);
    void describeImageSupportInstanceTypes(const std::string& regionId, const std::string& imageId,
                                           RecordsCompletion<InstanceType> completion);
    void describeInstances(const std::string& regionId, int64_t pageNumber, Records<Instance> instances,
                           std::vector<std::string> messages, InstancesCompletion completion);
    // At most the first five tags (in the map's order) are sent.
    void describeInstancesByTags(const std::string& regionId, const AcsParameters& tags,
                                 InstancesCompletion completion);
    void createInstance(const std::string& regionId, const std::string& imageId, const std::string& securityGroupId,
                        const std::string& instanceType, const std::string& instanceName,
                        const std::string& description, ChargeTypeInternet chargeTypeInternet,
                        ChargeTypeInstance chargeTypeInstance, int64_t internetMaxBandwidthIn,
                        int64_t internetMaxBandwidthOut, const std::optional<std::string>& keyPairName,
                        const std::optional<std::string>& password, const AcsParameters& tags,
                        const std::optional<std::string>& vSwitchId, TextCompletion completion);
    void startInstance(const std::string& instanceId, SuccessCompletion completion);
    void stopInstance(const std::string& instanceId, SuccessCompletion completion);
    void deleteInstance(const std::string& instanceId, SuccessCompletion completion);
    void describeVSwitches(const std::string& regionId, SwitchesCompletion completion);
    void describeEipAddresses(const std::string& regionId, RecordsCompletion<EipAddressSetType> completion);
    void associateEipAddress(const std::string& instanceId, const EipAddressSetType& address,
                             SuccessCompletion completion);
    void unassociateEipAddress(const std::string& instanceId, const EipAddressSetType& address,
                               SuccessCompletion completion);
    void allocateEipAddress(const std::string& regionId, AllocationCompletion completion);
    void releaseEipAddress(const std::string& allocationId, SuccessCompletion completion);
    void modifyEipAddressAttribute(const std::string& allocationId, int64_t bandwidth, SuccessCompletion completion);
    void allocatePublicIpAddress(const std::string& instanceId, TextCompletion completion);
    void attachKeyPair(const std::string& regionId, const std::vector<std::string>& instanceIds,
                       const std::string& keyPairName, SuccessCompletion completion);

    // Whether the message holds any of the words (case-sensitive).
    static bool responseFailed(const std::string& message, std::initializer_list<std::string_view> words);

private:
    ECS(const AcsCredential& credential, AcsSources sources) : AcsRequest(credential, std::move(sources)) {}

    struct Listing;
    // One message per page read and the failure ("" after success).
    using PagesDone = std::function<void(std::vector<std::string> messages, std::string failure)>;

    template <typename T> static std::shared_ptr<Records<T>> recordsReadBy(Listing& listing, bool lenient);
    std::shared_ptr<ECS> nextPageRequest() const;
    void listPages(std::shared_ptr<const Listing> listing, int64_t page, int64_t pagesRead,
                   std::vector<std::string> messages, PagesDone done);
    void simpleAction(const std::string& action, const std::string& regionId,
                      std::initializer_list<std::string_view> words, SuccessCompletion completion);
};

} // namespace Tarvelo::Aliyun
