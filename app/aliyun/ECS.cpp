/*
 * Each action sends one signed request from the object it is called on. The action fills
 * `parameters`, passes an action name and a region to performRequest, and its callback turns the
 * JSON answer into records, a text or a success flag before calling the caller's completion. Paged
 * listings share one Listing across pages; the Listing's reader appends each page's items to
 * records held through a shared pointer, and the listing's final callback moves those records out.
 * Actions that only report success go through simpleAction. describeRegions, describeVSwitches,
 * allocateEipAddress and describeInstances leave `parameters` as they find it instead of replacing
 * it.
 */
#include "aliyun/ECS.h"

#include <algorithm>

#include "platform/Settings.h"

#include "TarveloLib/JSONWriter.h"

namespace Tarvelo::Aliyun {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// The page limit is read through intValue inside every page's callback, so a changed setting
// applies from the next page boundary of a listing already running.
const Settings::Key kMaximumPages{"aliyun.ecs.paging.maxpages", "1000", {1, 100000}};

// Yields the text only when the key exists and its value is a JSON string; a number under the key
// gives nothing, not its digits.
std::optional<std::string> textOf(const JSONObject& answer, std::string_view key) {
    if (const JSONValue* value = answer.find(key))
        if (const auto* text = value->asString())
            return *text;
    return std::nullopt;
}

// Yields a value only for a JSON integer; a numeric string such as "5" under the key gives
// nothing.
std::optional<int64_t> integerOf(const JSONObject& answer, std::string_view key) {
    if (const JSONValue* value = answer.find(key))
        if (const int64_t* number = value->asInteger())
            return *number;
    return std::nullopt;
}

// The list under outer then inner, or nothing.
const JSONArray* listOf(const JSONObject& answer, const std::string& outer, const std::string& inner) {
    // A missing outer key, a missing inner key and an inner value that is not an array all end in
    // nullptr, which callers report as a missing list.
    const JSONValue* outerValue = answer.find(outer);
    const JSONValue* innerValue = outerValue ? outerValue->find(inner) : nullptr;
    return innerValue ? innerValue->asArray() : nullptr;
}

// Up to five tags as name/value parameters: prefix n keyWord / prefix n valueWord.
void addTags(AcsParameters& parameters, const AcsParameters& tags, const std::string& prefix,
             const std::string& keyWord, const std::string& valueWord) {
    // n counts from 1, and the sixth entry stops the loop. With prefix "Tag.", key word ".Key" and
    // value word ".Value", the first tag becomes "Tag.1.Key" and "Tag.1.Value".
    int n = 0;
    for (const auto& [name, value] : tags) {
        if (++n > 5)
            break;
        parameters[prefix + std::to_string(n) + keyWord] = name;
        parameters[prefix + std::to_string(n) + valueWord] = value;
    }
}

// Records from list items. Items that are no object make empty records when
// `lenient`, and fail the listing otherwise.
template <typename T>
bool recordsOf(const JSONArray& items, bool lenient, ECS::Records<T>& records) {
    // Room for the page once (at least doubling, so many pages stay linear).
    if (records.capacity() - records.size() < items.size())
        records.reserve(std::max(records.size() + items.size(), 2 * records.capacity()));
    // A single shared empty object stands in for every non-object item when lenient, so such an
    // item still adds one record, decoded from no keys.
    static const JSONObject empty;
    for (const JSONValue& item : items) {
        const JSONObject* dict = item.asObject();
        // When not lenient, a non-object item returns false at once, but records decoded from
        // earlier items of the same page stay appended.
        if (!dict && !lenient)
            return false;
        // Each item gets its own shared record, so records from earlier pages are never
        // overwritten by later ones.
        auto record = std::make_shared<T>();
        record->decode(dict ? *dict : empty);
        records.push_back(std::move(record));
    }
    return true;
}

// Builds the failure text used when a one-shot listing meets a non-object item.
std::string malformedList(const std::string& action) {
    return "The ECS answer to " + action + " holds items that are not objects";
}

} // namespace

// One Listing is built per listing and shared read-only by every page request, so the action,
// region, list path and reader stay the same from page to page.
struct ECS::Listing {
    std::string action;
    std::string regionId;
    std::string outer;
    std::string inner;
    // DescribeInstances needs TotalCount, PageSize and PageNumber in every
    // answer; the other listings page only when their answer has them.
    bool countsRequired = false;
    // Reads one page's items into the listing's records as it arrives;
    // false when they cannot be read.
    std::function<bool(const JSONArray& items)> read;
};

// The records a listing reads its pages into: the listing's reader appends
// each page's records as the page arrives.
template <typename T> std::shared_ptr<ECS::Records<T>> ECS::recordsReadBy(Listing& listing, bool lenient) {
    // The records live behind a shared pointer captured by the reader. They therefore outlive this
    // call, and the caller's final callback can move them out once every page is in.
    auto records = std::make_shared<Records<T>>();
    // The lambda holds only the records and the flag, not the Listing. This avoids a cycle between
    // the Listing and its own reader.
    listing.read = [records, lenient](const JSONArray& items) { return recordsOf(items, lenient, *records); };
    return records;
}

// The constructor is private, so make is the only way to get an ECS. The object has to be owned by
// a shared_ptr because listPages calls shared_from_this.
std::shared_ptr<ECS> ECS::make(const AcsCredential& credential, AcsSources sources) {
    return std::shared_ptr<ECS>(new ECS(credential, std::move(sources)));
}

// Stops at the first word found. An empty word list gives false, and an empty word matches any
// message.
bool ECS::responseFailed(const std::string& message, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (message.find(word) != std::string::npos)
            return true;
    return false;
}

std::shared_ptr<ECS> ECS::nextPageRequest() const {
    // Copies the credential, sources, parameters, version, protocol and domain. The PageNumber it
    // copies is overwritten by listPages on the new object before that object sends.
    auto next = ECS::make(credential(), sources());
    next->parameters = parameters;
    next->version = version;
    next->protocol = protocol;
    next->domain = domain;
    return next;
}

void ECS::listPages(std::shared_ptr<const Listing> listing, int64_t page, int64_t pagesRead,
                    std::vector<std::string> messages, PagesDone done) {
    // The first page of an optional-paging listing is sent without PageNumber. DescribeInstances
    // sends it on every page, including a starting page above 1.
    if (listing->countsRequired || page > 1)
        parameters["PageNumber"] = std::to_string(page);
    // The callback holds `self`, which keeps this object alive until its answer arrives, even if
    // the caller dropped its own pointer.
    auto self = std::static_pointer_cast<ECS>(shared_from_this());
    // A further page is started by the completion of the page before, as its
    // last step, and goes out from the same thread once that completion has
    // returned.
    performRequest(product, listing->action, listing->regionId,
                   [self, listing, page, pagesRead, messages = std::move(messages),
                    done = std::move(done)](const JSONObject& answer, std::string message) mutable {
                       // Each page adds exactly one message. fail replaces an empty last message
                       // with the failure, so the last entry names what stopped the listing.
                       messages.push_back(message);
                       auto fail = [&](std::string failure) {
                           if (messages.back().empty())
                               messages.back() = failure;
                           done(std::move(messages), std::move(failure));
                       };
                       if (!message.empty())
                           return fail(message);
                       // A missing list fails the whole listing, even when earlier pages were
                       // already read.
                       const JSONArray* list = listOf(answer, listing->outer, listing->inner);
                       if (!list)
                           return fail("The ECS answer to " + listing->action + " holds no " + listing->outer + "." +
                                       listing->inner + " list");
                       const std::optional<int64_t> total = integerOf(answer, "TotalCount");
                       const std::optional<int64_t> pageSize = integerOf(answer, "PageSize");
                       const std::optional<int64_t> pageNumber = integerOf(answer, "PageNumber");
                       // Paging needs all three counts. If any is missing, `more` stays false, and
                       // an optional-paging listing ends successfully after this page.
                       const bool counted = total && pageSize && pageNumber;
                       if (listing->countsRequired && !counted)
                           return fail("The ECS answer to " + listing->action +
                                       " lacks TotalCount, PageSize or PageNumber");
                       // Emptiness is taken before reading, because a page with no items must not
                       // lead to a request for another page.
                       const bool broughtItems = !list->empty();
                       if (!listing->read(*list))
                           return fail("The ECS answer to " + listing->action + " holds items that are not objects");
                       // `read` counts pages read in this call chain, not the page number.
                       // describeInstances starting at page 3 has read 1 after its first answer.
                       const int64_t read = pagesRead + 1;
                       bool more = false;
                       // For TotalCount 250 and PageSize 100 the page count is 250/100 + 1 = 3, so
                       // PageNumber 2 gives more and PageNumber 3 ends the listing. When PageSize
                       // is not positive, more holds whenever TotalCount is positive, and the
                       // check below then fails the listing.
                       if (counted) {
                           // PageSize * PageNumber < TotalCount, without overflow.
                           if (*pageSize <= 0)
                               more = *total > 0;
                           else
                               more = *pageNumber < *total / *pageSize + (*total % *pageSize != 0 ? 1 : 0);
                       }
                       // Success hands over the messages with an empty failure. The records were
                       // already appended by the reader.
                       if (!more)
                           return done(std::move(messages), std::string());
                       // pageSize is known to be present here, because `more` is true only when
                       // `counted` holds.
                       const int64_t pageCount =
                           *pageSize > 0 ? *total / *pageSize + (*total % *pageSize != 0 ? 1 : 0) : 0;
                       // Any of these conditions would keep requesting pages without progress: a
                       // page number the service did not honour, an empty page, more pages read
                       // than the count allows, or the configured cap. So each one ends the
                       // listing as a failure instead.
                       if (*pageSize <= 0 || *pageNumber != page || !broughtItems || read >= pageCount ||
                           read >= kMaximumPages.intValue())
                           return fail("The ECS listing " + listing->action + " stopped at page " +
                                       std::to_string(page) + ": the answers do not add up to TotalCount " +
                                       std::to_string(*total));
                       // The messages and the completion move into the next request's callback, so
                       // only the last page ends up calling done.
                       self->nextPageRequest()->listPages(listing, page + 1, read, std::move(messages),
                                                          std::move(done));
                   },
                   pagesRead > 0);
}

// The string_views are copied into a vector because the initializer_list's array ends with this
// call while the callback runs later. The views themselves point to string literals at every call
// site.
void ECS::simpleAction(const std::string& action, const std::string& regionId,
                       std::initializer_list<std::string_view> words, SuccessCompletion completion) {
    std::vector<std::string_view> wordList(words);
    performRequest(product, action, regionId,
                   [wordList, completion = std::move(completion)](JSONObject, std::string message) {
                       // A message that is not empty already means failure. Otherwise the words
                       // are searched in the empty message, which matches only an empty word.
                       bool failed = !message.empty();
                       for (std::string_view word : wordList)
                           failed = failed || message.find(word) != std::string::npos;
                       completion(!failed, std::move(message));
                   });
}

// Sends no parameters of its own and reads one answer, without paging.
void ECS::describeRegions(RecordsCompletion<Region> completion) {
    performRequest(product, "DescribeRegions", "",
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       Records<Region> regions;
                       if (!message.empty())
                           return completion({}, std::move(message));
                       const JSONArray* list = listOf(answer, "Regions", "Region");
                       if (!list)
                           return completion({}, "The ECS answer to DescribeRegions holds no Regions.Region list");
                       // Lenient decoding never returns false, so the result is not checked.
                       // Non-object items become empty records.
                       recordsOf(*list, true, regions);
                       completion(std::move(regions), std::string());
                   });
}

void ECS::createKeyPair(const std::string& regionId, const std::string& keyPairName, KeyPairCompletion completion) {
    // Replacing `parameters` discards anything set on this object before the call.
    parameters = {{"KeyPairName", keyPairName}};
    performRequest(product, "CreateKeyPair", regionId,
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       // The second test runs only on an empty message, where "Error" cannot be
                       // found, so a message that is not empty decides alone.
                       if (!message.empty() || responseFailed(message, {"Error"}))
                           return completion(nullptr, std::move(message));
                       auto keyPair = AcsKeyPair::make();
                       keyPair->decode(answer);
                       // An answer that decodes to an unnamed key pair counts as a failure even
                       // though the request itself succeeded.
                       if (keyPair->name.empty())
                           return completion(nullptr, "The ECS answer to CreateKeyPair holds no key pair");
                       completion(std::move(keyPair), std::string());
                   });
}

void ECS::deleteKeyPairs(const std::string& regionId, const std::vector<std::string>& keyPairNames,
                         SuccessCompletion completion) {
    // All names go into one parameter, built as text by jsonStringArray, rather than one parameter
    // per name.
    parameters = {{"KeyPairNames", jsonStringArray(keyPairNames)}};
    simpleAction("DeleteKeyPairs", regionId, {"Error", "Invalid"}, std::move(completion));
}

void ECS::describeKeyPairs(const std::string& regionId, RecordsCompletion<AcsKeyPair> completion) {
    parameters = {{"PageSize", "50"}};
    // countsRequired is false, so this listing pages only when the answer carries all three
    // counts. The empty reader is filled on the next line.
    auto listing = std::make_shared<Listing>(Listing{"DescribeKeyPairs", regionId, "KeyPairs", "KeyPair", false, {}});
    auto keyPairs = recordsReadBy<AcsKeyPair>(*listing, true);
    listPages(listing, 1, 0, {},
              [keyPairs, completion = std::move(completion)](std::vector<std::string>, std::string failure) {
                  // The records are taken before the message is moved: the two arguments of one call
                  // are evaluated in no fixed order.
                  Records<AcsKeyPair> records = failure.empty() ? std::move(*keyPairs) : Records<AcsKeyPair>();
                  // A pair whose name was refused (not usable as a name) is
                  // not offered at all.
                  records.erase(std::remove_if(records.begin(), records.end(),
                                               [](const auto& pair) { return !pair || pair->name.empty(); }),
                                records.end());
                  // On failure the records are dropped, even those read from earlier pages.
                  completion(std::move(records), std::move(failure));
              });
}

void ECS::createSecurityGroup(const std::string& regionId, const std::string& name, const std::string& description,
                              const std::optional<std::string>& vpcId, TextCompletion completion) {
    parameters = {{"SecurityGroupName", name}, {"Description", description}};
    // Without a VPC id the parameter is left out rather than sent empty.
    if (vpcId)
        parameters["VpcId"] = *vpcId;
    performRequest(product, "CreateSecurityGroup", regionId,
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       if (!message.empty())
                           return completion(std::nullopt, std::move(message));
                       // A success message with no SecurityGroupId string is still reported as a
                       // failure.
                       std::optional<std::string> id = textOf(answer, "SecurityGroupId");
                       if (!id)
                           return completion(std::nullopt,
                                             "The ECS answer to CreateSecurityGroup holds no SecurityGroupId");
                       completion(std::move(id), std::string());
                   });
}

void ECS::deleteSecurityGroup(const std::string& regionId, const std::string& securityGroupId,
                              SuccessCompletion completion) {
    parameters = {{"SecurityGroupId", securityGroupId}};
    simpleAction("DeleteSecurityGroup", regionId, {"Invalid", "Violation"}, std::move(completion));
}

void ECS::describeSecurityGroups(const std::string& regionId, RecordsCompletion<SecurityGroup> completion) {
    parameters = {{"PageSize", "50"}};
    auto listing = std::make_shared<Listing>(
        Listing{"DescribeSecurityGroups", regionId, "SecurityGroups", "SecurityGroup", false, {}});
    // Not lenient: a single non-object item fails the whole listing.
    auto groups = recordsReadBy<SecurityGroup>(*listing, false);
    listPages(listing, 1, 0, {},
              [groups, completion = std::move(completion)](std::vector<std::string>, std::string failure) {
                  Records<SecurityGroup> records = failure.empty() ? std::move(*groups) : Records<SecurityGroup>();
                  completion(std::move(records), std::move(failure));
              });
}

void ECS::describeSecurityGroupAttribute(const std::string& regionId, const std::string& securityGroupId,
                                         RecordsCompletion<PermissionType> completion) {
    parameters = {{"SecurityGroupId", securityGroupId}};
    performRequest(product, "DescribeSecurityGroupAttribute", regionId,
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       if (!message.empty())
                           return completion({}, std::move(message));
                       const JSONArray* list = listOf(answer, "Permissions", "Permission");
                       if (!list)
                           return completion(
                               {}, "The ECS answer to DescribeSecurityGroupAttribute holds no Permissions.Permission list");
                       Records<PermissionType> rules;
                       if (!recordsOf(*list, false, rules))
                           return completion({}, malformedList("DescribeSecurityGroupAttribute"));
                       completion(std::move(rules), std::string());
                   });
}

void ECS::authorizeSecurityGroup(const std::string& regionId, const std::string& securityGroupId,
                                 const std::string& ipProtocol, const std::string& portRange, bool ingress,
                                 const std::string& cidrIp, const std::string& policy, const std::string& priority,
                                 const std::string& nicType, SuccessCompletion completion) {
    // The direction selects the key that carries the CIDR: SourceCidrIp for ingress and DestCidrIp
    // for egress, with the same value in either case.
    parameters = {{"SecurityGroupId", securityGroupId},
                  {"IpProtocol", ipProtocol},
                  {"PortRange", portRange},
                  {"Policy", policy},
                  {"Priority", priority},
                  {"NicType", nicType},
                  {ingress ? "SourceCidrIp" : "DestCidrIp", cidrIp}};
    // Both the action name and the key above depend on `ingress`, so the two always agree.
    simpleAction(ingress ? "AuthorizeSecurityGroup" : "AuthorizeSecurityGroupEgress", regionId,
                 {"Invalid", "Missing"}, std::move(completion));
}

void ECS::revokeSecurityGroup(const std::string& regionId, const std::string& securityGroupId,
                              const PermissionType& rule, SuccessCompletion completion) {
    // Only the exact text "ingress" selects ingress; any other direction, including "Ingress", is
    // revoked as egress.
    const bool ingress = rule.direction == "ingress";
    parameters = {{"SecurityGroupId", securityGroupId},
                  {"IpProtocol", rule.ipProtocol},
                  {"PortRange", rule.portRange},
                  {ingress ? "SourceCidrIp" : "DestCidrIp", ingress ? rule.sourceCidrIp : rule.destCidrIp}};
    simpleAction(ingress ? "RevokeSecurityGroup" : "RevokeSecurityGroupEgress", regionId, {"Invalid", "Missing"},
                 std::move(completion));
}

void ECS::describeImageSupportInstanceTypes(const std::string& regionId, const std::string& imageId,
                                            RecordsCompletion<InstanceType> completion) {
    parameters = {{"ImageId", imageId}};
    performRequest(product, "DescribeImageSupportInstanceTypes", regionId,
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       if (!message.empty())
                           return completion({}, std::move(message));
                       const JSONArray* list = listOf(answer, "InstanceTypes", "InstanceType");
                       if (!list)
                           return completion({}, "The ECS answer to DescribeImageSupportInstanceTypes holds no "
                                                 "InstanceTypes.InstanceType list");
                       Records<InstanceType> types;
                       if (!recordsOf(*list, false, types))
                           return completion({}, malformedList("DescribeImageSupportInstanceTypes"));
                       completion(std::move(types), std::string());
                   });
}

// Existing `parameters` such as tags are kept. The given instances and messages are carried
// forward so the new pages append to them.
void ECS::describeInstances(const std::string& regionId, int64_t pageNumber, Records<Instance> instances,
                            std::vector<std::string> messages, InstancesCompletion completion) {
    auto listing = std::make_shared<Listing>(Listing{"DescribeInstances", regionId, "Instances", "Instance", true, {}});
    // The carried-over instances are placed in the shared records before any page is read, so
    // pages read in this call are appended after them.
    auto read = recordsReadBy<Instance>(*listing, false);
    *read = std::move(instances);
    listPages(listing, pageNumber, 0, std::move(messages),
              [read, completion = std::move(completion)](std::vector<std::string> messages, std::string failure) {
                  // On failure the instances are dropped, but the per-page messages are still
                  // delivered so the caller can see which page failed.
                  completion(failure.empty() ? std::move(*read) : Records<Instance>(), std::move(messages));
              });
}

void ECS::describeInstancesByTags(const std::string& regionId, const AcsParameters& tags,
                                  InstancesCompletion completion) {
    // Tags are added to whatever `parameters` already holds instead of replacing it, and the key
    // names are built without dots, for example "Tag1Key".
    addTags(parameters, tags, "Tag", "Key", "Value");
    parameters["PageNumber"] = "1";
    parameters["PageSize"] = "100";
    // The listing starts at page 1 with no earlier instances or messages; listPages sets
    // PageNumber again on every page.
    describeInstances(regionId, 1, {}, {}, std::move(completion));
}

void ECS::createInstance(const std::string& regionId, const std::string& imageId, const std::string& securityGroupId,
                         const std::string& instanceType, const std::string& instanceName,
                         const std::string& description, ChargeTypeInternet chargeTypeInternet,
                         ChargeTypeInstance chargeTypeInstance, int64_t internetMaxBandwidthIn,
                         int64_t internetMaxBandwidthOut, const std::optional<std::string>& keyPairName,
                         const std::optional<std::string>& password, const AcsParameters& tags,
                         const std::optional<std::string>& vSwitchId, TextCompletion completion) {
    parameters = {{"ImageId", imageId},
                  {"SecurityGroupId", securityGroupId},
                  {"InstanceType", instanceType},
                  {"InstanceName", instanceName},
                  {"Description", description},
                  {"InternetChargeType", rawValue(chargeTypeInternet)},
                  {"InstanceChargeType", rawValue(chargeTypeInstance)},
                  {"InternetMaxBandwidthIn", std::to_string(internetMaxBandwidthIn)},
                  {"InternetMaxBandwidthOut", std::to_string(internetMaxBandwidthOut)}};
    if (keyPairName)
        parameters["KeyPairName"] = *keyPairName;
    if (password)
        parameters["Password"] = *password;
    if (vSwitchId)
        parameters["VSwitchId"] = *vSwitchId;
    // Tags are added last so they come on top of the fixed keys. At most five go out, numbered
    // from 1 as "Tag.n.Key" and "Tag.n.Value".
    addTags(parameters, tags, "Tag.", ".Key", ".Value");
    performRequest(product, "CreateInstance", regionId,
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       // The id is looked up only after a successful request, so an id inside an
                       // answer that came with a message is ignored.
                       std::optional<std::string> id = message.empty() ? textOf(answer, "InstanceId") : std::nullopt;
                       if (id)
                           return completion(std::move(id), std::move(message));
                       // The answer is appended as text to help explain the missing id. If
                       // serialization throws, the message is left as it was.
                       try {
                           message += TarveloLib::jsonText(answer);
                       } catch (const std::exception&) {
                       }
                       completion(std::nullopt, std::move(message));
                   });
}

void ECS::startInstance(const std::string& instanceId, SuccessCompletion completion) {
    parameters = {{"InstanceId", instanceId}};
    // Instance actions pass an empty region; the instance id is the only parameter.
    simpleAction("StartInstance", "", {"Error", "Exception", "Invalid"}, std::move(completion));
}

void ECS::stopInstance(const std::string& instanceId, SuccessCompletion completion) {
    parameters = {{"InstanceId", instanceId}};
    simpleAction("StopInstance", "", {"Error", "Exception", "Invalid"}, std::move(completion));
}

void ECS::deleteInstance(const std::string& instanceId, SuccessCompletion completion) {
    parameters = {{"InstanceId", instanceId}};
    simpleAction("DeleteInstance", "", {"Error", "Exception", "Invalid"}, std::move(completion));
}

// The list is handed over as raw JSON, with no decoding into records and no paging.
void ECS::describeVSwitches(const std::string& regionId, SwitchesCompletion completion) {
    performRequest(product, "DescribeVSwitches", regionId,
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       if (!message.empty())
                           return completion({}, std::move(message));
                       const JSONArray* list = listOf(answer, "VSwitches", "VSwitch");
                       if (!list)
                           return completion({}, "The ECS answer to DescribeVSwitches holds no VSwitches.VSwitch list");
                       // The array is copied into the completion, since the answer is only
                       // borrowed for the duration of the callback.
                       completion(*list, std::string());
                   });
}

void ECS::describeEipAddresses(const std::string& regionId, RecordsCompletion<EipAddressSetType> completion) {
    parameters = {{"PageSize", "50"}};
    auto listing =
        std::make_shared<Listing>(Listing{"DescribeEipAddresses", regionId, "EipAddresses", "EipAddress", false, {}});
    // Lenient: non-object items become empty records here, and unlike key pairs they are not
    // filtered out.
    auto addresses = recordsReadBy<EipAddressSetType>(*listing, true);
    listPages(listing, 1, 0, {},
              [addresses, completion = std::move(completion)](std::vector<std::string>, std::string failure) {
                  Records<EipAddressSetType> records =
                      failure.empty() ? std::move(*addresses) : Records<EipAddressSetType>();
                  completion(std::move(records), std::move(failure));
              });
}

void ECS::associateEipAddress(const std::string& instanceId, const EipAddressSetType& address,
                              SuccessCompletion completion) {
    // Only the allocation id is taken from the address record; its other fields are not sent.
    parameters = {{"AllocationId", address.allocationId}, {"InstanceId", instanceId}};
    simpleAction("AssociateEipAddress", "", {"Invalid"}, std::move(completion));
}

void ECS::unassociateEipAddress(const std::string& instanceId, const EipAddressSetType& address,
                                SuccessCompletion completion) {
    parameters = {{"AllocationId", address.allocationId}, {"InstanceId", instanceId}};
    simpleAction("UnassociateEipAddress", "", {"Invalid"}, std::move(completion));
}

void ECS::allocateEipAddress(const std::string& regionId, AllocationCompletion completion) {
    performRequest(product, "AllocateEipAddress", regionId,
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       if (!message.empty())
                           return completion(std::nullopt, std::nullopt, std::move(message));
                       std::optional<std::string> allocationId = textOf(answer, "AllocationId");
                       std::optional<std::string> address = textOf(answer, "EipAddress");
                       // The address is passed on even when the allocation id is missing, together
                       // with the failure message.
                       if (!allocationId)
                           message = "The ECS answer to AllocateEipAddress holds no AllocationId";
                       completion(std::move(allocationId), std::move(address), std::move(message));
                   });
}

void ECS::releaseEipAddress(const std::string& allocationId, SuccessCompletion completion) {
    parameters = {{"AllocationId", allocationId}};
    simpleAction("ReleaseEipAddress", "", {"Invalid", "Incorrect"}, std::move(completion));
}

void ECS::modifyEipAddressAttribute(const std::string& allocationId, int64_t bandwidth,
                                    SuccessCompletion completion) {
    // The bandwidth is sent as its decimal text, so 5 becomes "5".
    parameters = {{"AllocationId", allocationId}, {"Bandwidth", std::to_string(bandwidth)}};
    simpleAction("ModifyEipAddressAttribute", "", {"Invalid", "Insufficient"}, std::move(completion));
}

void ECS::allocatePublicIpAddress(const std::string& instanceId, TextCompletion completion) {
    parameters = {{"InstanceId", instanceId}};
    performRequest(product, "AllocatePublicIpAddress", "",
                   [completion = std::move(completion)](const JSONObject& answer, std::string message) {
                       if (!message.empty())
                           return completion(std::nullopt, std::move(message));
                       // A non-string IpAddress value counts as missing and fails the call.
                       std::optional<std::string> address = textOf(answer, "IpAddress");
                       if (!address)
                           return completion(std::nullopt,
                                             "The ECS answer to AllocatePublicIpAddress holds no IpAddress");
                       completion(std::move(address), std::string());
                   });
}

void ECS::attachKeyPair(const std::string& regionId, const std::vector<std::string>& instanceIds,
                        const std::string& keyPairName, SuccessCompletion completion) {
    // The region travels as an ordinary RegionId parameter while the request's own region argument
    // is left empty. Instance ids are sent as one text built by jsonStringArray.
    parameters = {{"RegionId", regionId}, {"KeyPairName", keyPairName}, {"InstanceIds", jsonStringArray(instanceIds)}};
    simpleAction("AttachKeyPair", "", {"Invalid"}, std::move(completion));
}

} // namespace Tarvelo::Aliyun
