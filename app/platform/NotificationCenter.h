// Named notifications carrying one object, heard by observers on the main
// queue (see MainQueue.h).
//
// An observer registers for one name and gets a token; removing the token
// stops delivery at once, also of notifications already posted but not yet
// delivered. A notification posted on the main thread is delivered there
// before post returns, to the observers registered at that moment; one posted
// on another thread is handed to the main queue as one job and delivered
// there, in posting order, to the observers still registered when the job
// runs. Observers of one name hear it in the order they registered.
//
// Thread safety: every member may be called from any thread; handlers run on
// the main thread only, never under the centre's lock (a handler may add or
// remove observers and post).
#pragma once

#include <any>
#include <memory>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace Tarvelo {

struct Notification {
    std::string name;
    // The object carried; empty when the notification has none.
    std::any object;
};

// Identifies one registration. A default-made token identifies nothing.
struct ObserverToken {
    uint64_t id = 0;
    explicit operator bool() const { return id != 0; }
    bool operator==(const ObserverToken&) const = default;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    // The one centre of the process.
    static NotificationCenter& defaultCenter();

    NotificationCenter() = default;
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    ObserverToken addObserver(const std::string& name, Handler handler);

    // Unknown or already removed tokens are ignored.
    void removeObserver(ObserverToken token);

    void post(const std::string& name, std::any object = {});

    // Observers currently registered for the name.
    size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        std::string name;
        std::shared_ptr<Handler> handler;
    };

    void deliver(const Notification& notification);

    mutable std::mutex mutex_;
    uint64_t nextId_ = 1;
    std::map<uint64_t, Entry> observers_;  // ordered by id = registration order
};

// Calls the handler once with the notification's object when it is text,
// and with "" when the object is missing or of another kind.
void notificationTextHandler(const Notification& notification, const std::function<void(const std::string&)>& handler);

// Calls the handler once with the notification's object unchanged (an empty
// std::any when there is none).
void notificationObjectHandler(const Notification& notification, const std::function<void(const std::any&)>& handler);

} // namespace Tarvelo
