/*
 * Keeps observers in a map keyed by rising ids under one mutex, each handler behind a shared
 * pointer. post either delivers at once on the main thread or queues one main-queue job that calls
 * deliver. deliver snapshots the matching ids, then looks each one up again before calling its
 * handler unlocked.
 */
#include "platform/NotificationCenter.h"

#include "platform/MainQueue.h"

#include <memory>
#include <vector>

namespace Tarvelo {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: jobs still queued at exit may reach it.
    static auto* center = new NotificationCenter();
    return *center;
}

ObserverToken NotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Ids start at 1, so a default-made token (id 0) never matches an entry.
    uint64_t id = nextId_++;
    // Held through a shared pointer so deliver can call the handler after releasing the lock, even
    // if the observer is removed meanwhile.
    observers_.emplace(id, Entry{name, std::make_shared<Handler>(std::move(handler))});
    return ObserverToken{id};
}

void NotificationCenter::removeObserver(ObserverToken token) {
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.erase(token.id);
}

size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const auto& [id, entry] : observers_)
        if (entry.name == name)
            ++count;
    return count;
}

void NotificationCenter::post(const std::string& name, std::any object) {
    if (MainQueue::isMainThread()) {
        deliver(Notification{name, std::move(object)});
        return;
    }
    // The queued closure copies only this pointer, not the carried object.
    auto notification = std::make_shared<Notification>(Notification{name, std::move(object)});
    MainQueue::post([this, notification] { deliver(*notification); });
}

void NotificationCenter::deliver(const Notification& notification) {
    std::vector<uint64_t> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Observers added while this delivery runs are not in the list and miss this notification.
        for (const auto& [id, entry] : observers_)
            if (entry.name == notification.name)
                ids.push_back(id);
    }
    for (uint64_t id : ids) {
        std::shared_ptr<Handler> handler;
        {
            // An earlier handler may have removed this observer.
            std::lock_guard<std::mutex> lock(mutex_);
            auto found = observers_.find(id);
            if (found == observers_.end())
                continue;
            handler = found->second.handler;
        }
        (*handler)(notification);
    }
}

void notificationTextHandler(const Notification& notification, const std::function<void(const std::string&)>& handler) {
    // The pointer form of any_cast answers null unless the object is exactly a std::string, so an
    // object holding a const char* gives "".
    if (const std::string* text = std::any_cast<std::string>(&notification.object)) {
        handler(*text);
        return;
    }
    handler(std::string());
}

void notificationObjectHandler(const Notification& notification, const std::function<void(const std::any&)>& handler) {
    handler(notification.object);
}

} // namespace Tarvelo
