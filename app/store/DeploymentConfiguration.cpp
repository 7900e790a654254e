/*
 * Keeps the process-wide table of deployment describers, keyed by form name, and reads and writes
 * it under one mutex.
 */
#include "store/DeploymentConfiguration.h"

#include <map>
#include <mutex>

namespace Tarvelo {

namespace {

std::mutex describersLock;
std::map<std::string, DeploymentDescriber>& describers() {
    // A function-local static, so the map exists before any registration made during start-up.
    static std::map<std::string, DeploymentDescriber> installed;
    return installed;
}

} // namespace

void registerDeploymentDescriber(const std::string& storyboardName, DeploymentDescriber describer) {
    std::lock_guard<std::mutex> guard(describersLock);
    // Registering twice under one name keeps only the later describer.
    if (describer)
        describers()[storyboardName] = std::move(describer);
    else
        describers().erase(storyboardName);
}

std::string registeredDeploymentDescription(const std::string& storyboardName, const DeploymentItem& deployment) {
    DeploymentDescriber describer;
    {
        std::lock_guard<std::mutex> guard(describersLock);
        auto found = describers().find(storyboardName);
        if (found == describers().end())
            return {};
        // The describer is copied out and called after the lock is released, so it may register or
        // look up describers itself without deadlock.
        describer = found->second;
    }
    return describer(deployment);
}

} // namespace Tarvelo
