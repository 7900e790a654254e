/*
 * Looks up and files access key secrets in the SecretStore: load fills a profile's missing secrets
 * on the calling thread, while loadAsync and storeAsync do their store work on the global queue
 * and post one answer to the main queue. A failure there becomes an error text in that answer.
 */
#include "aliyun/AliyunSecrets.h"
#include "platform/ErrorSentence.h"

#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"

#include <exception>

namespace Tarvelo::Aliyun::AliyunSecrets {

void load(AliProfile& profile, const SecretStore& store) {
    // Only keys still lacking a secret are looked up; store failures reach the caller.
    for (const std::string& id : profile.keyIdsWithoutSecret()) {
        if (std::optional<std::string> secret = store.lookup(kind, id))
            profile.fillSecret(id, *secret);
    }
}

void loadAsync(std::vector<std::string> ids, Loaded done) {
    GlobalQueue::async([ids = std::move(ids), done = std::move(done)] {
        std::vector<std::pair<std::string, std::string>> found;
        std::string error;
        try {
            // Opening the store inside the try reports a failure to open it like a failed look-up;
            // secrets found before a failure are still answered.
            const SecretStore store;
            for (const std::string& id : ids)
                if (std::optional<std::string> secret = store.lookup(kind, id))
                    found.emplace_back(id, *secret);
        } catch (const std::exception& failure) {
            error = std::string("The access key secrets could not be read: ") + errorSentence(failure);
        }
        MainQueue::post([done, found = std::move(found), error] { done(found, error); });
    });
}

void storeAsync(std::vector<std::pair<std::string, std::string>> secrets, std::function<void(std::string error)> done) {
    GlobalQueue::async([secrets = std::move(secrets), done = std::move(done)] {
        std::string error;
        try {
            const SecretStore store;
            for (const auto& [id, secret] : secrets) {
                try {
                    store.store(kind, id, secret);
                } catch (const std::exception& failure) {
                    // Rethrowing ends the loop at the first failing id and names it; earlier ids
                    // stay stored.
                    throw std::runtime_error("The secret of the access key " + id +
                                             " could not be stored: " + errorSentence(failure));
                }
            }
        } catch (const std::exception& failure) {
            error = errorSentence(failure);
        }
        // A null `done` gets no answer.
        if (done)
            MainQueue::post([done, error] { done(error); });
    });
}

} // namespace Tarvelo::Aliyun::AliyunSecrets
