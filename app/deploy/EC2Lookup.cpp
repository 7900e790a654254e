/*
 * Holds the installed EC2Lookup behind a mutex, so it can be set and read from any thread, and
 * reads two fields of an instance's map.
 */
#include "deploy/EC2Lookup.h"

#include <mutex>

namespace Tarvelo {

namespace {

std::mutex& lookupMutex() {
    // Never freed, so late calls during exit still find it.
    static auto* mutex = new std::mutex();
    return *mutex;
}

std::shared_ptr<EC2Lookup>& installed() {
    static auto* lookup = new std::shared_ptr<EC2Lookup>();
    return *lookup;
}

} // namespace

void setEC2Lookup(std::shared_ptr<EC2Lookup> lookup) {
    std::lock_guard<std::mutex> lock(lookupMutex());
    installed() = std::move(lookup);
}

std::shared_ptr<EC2Lookup> ec2Lookup() {
    std::lock_guard<std::mutex> lock(lookupMutex());
    return installed();
}

std::string instanceIdOf(const TarveloLib::JSONObject& instance) {
    std::string id = TarveloLib::typedValue(instance, "InstanceId", "");
    // "No ID" counts as no identifier.
    return id == "No ID" ? std::string() : id;
}

std::string publicIpAddressOf(const TarveloLib::JSONObject& instance) {
    return TarveloLib::typedValue(instance, "PublicIpAddress", "");
}

} // namespace Tarvelo
