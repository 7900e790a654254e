/*
 * Keeps the cached profile list up to date by running each read on the global queue and posting
 * its answer back to the main queue. refresh() either starts a read or marks that one should
 * follow. Each read and each accept() takes a new generation number. finished() clears the running
 * flag, starts any queued read, and stores the answer only if its number is still the latest.
 * store() is the one place that replaces the list and calls the listener.
 */
#include "aws/AWSCredentialsCache.h"

#include "aws/AWSClient.h"
#include "platform/ErrorSentence.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"

#include <exception>
#include <utility>

namespace Tarvelo {

std::shared_ptr<AWSCredentialsCache> AWSCredentialsCache::make() {
    // make_shared cannot reach the private constructor, so plain new is used; shared_ptr ownership
    // is what weak_from_this() in startRead() needs.
    return std::shared_ptr<AWSCredentialsCache>(new AWSCredentialsCache());
}

void AWSCredentialsCache::refresh() {
    MainQueue::assertMainThread("AWSCredentialsCache::refresh");
    if (reading_) {
        readAgain_ = true;
        return;
    }
    startRead();
}

void AWSCredentialsCache::startRead() {
    reading_ = true;
    readAgain_ = false;
    // Example: read 1 takes generation 1, then accept() raises it to 2, so read 1's answer
    // compares 1 with 2 and is dropped.
    const std::uint64_t generation = ++generation_;
    std::weak_ptr<AWSCredentialsCache> weak = weak_from_this();
    GlobalQueue::async([weak, generation] {
        std::vector<AWSTypes::EC2Credential> credentials;
        std::string failure;
        try {
            // Profiles refused by name are told of beside those listed.
            std::vector<std::string> refused;
            credentials = AWS::readAWSCredentialsOrThrow(&refused);
            for (const std::string& sentence : refused)
                failure += (failure.empty() ? "" : " ") + sentence;
        } catch (const std::exception& error) {
            failure = errorSentence(error);
            if (failure.empty())
                failure = "The AWS credentials file " + AWS::credentialsFilePath() + " could not be read.";
        }
        MainQueue::post([weak, generation, credentials = std::move(credentials), failure = std::move(failure)]() mutable {
            if (std::shared_ptr<AWSCredentialsCache> self = weak.lock())
                self->finished(generation, std::move(credentials), std::move(failure));
        });
    });
}

void AWSCredentialsCache::finished(std::uint64_t generation, std::vector<AWSTypes::EC2Credential> credentials,
                                   std::string failure) {
    // A list accepted while the read ran is newer than what it found; the
    // read it may have queued still runs.
    const bool current = generation == generation_;
    reading_ = false;
    // startRead() sets reading_ again before store() calls the listener, so a refresh() from the
    // listener is queued instead of running a second read in parallel.
    if (readAgain_)
        startRead();
    if (current)
        store(std::move(credentials), std::move(failure));
}

void AWSCredentialsCache::accept(std::vector<AWSTypes::EC2Credential> credentials) {
    MainQueue::assertMainThread("AWSCredentialsCache::accept");
    ++generation_;
    store(std::move(credentials), std::string());
}

void AWSCredentialsCache::store(std::vector<AWSTypes::EC2Credential> credentials, std::string failure) {
    credentials_ = std::move(credentials);
    failure_ = std::move(failure);
    hasRead_ = true;
    // The listener may refresh or drop the cache's last owner: it runs last
    // and on a copy.
    if (std::function<void()> listener = listener_)
        listener();
}

std::optional<AWSTypes::EC2Credential> AWSCredentialsCache::credential(const std::string& name) const {
    for (const AWSTypes::EC2Credential& credential : credentials_)
        if (credential.name == name)
            return credential;
    return std::nullopt;
}

} // namespace Tarvelo
