// Work that starts at once on a thread of its own and produces one value or
// fails with an error.
//
//   auto sum = Promise<int>::initWithWork([] { return 2; });
//   auto next = sum->chain([](const Promise<int>::ValueFunction& value) { return value() + 1; });
//   std::optional<int> three = next->waitResult(0);   // 0 waits without limit
//
// Ownership: promises are shared objects (std::shared_ptr, made only by the
// factories below). Each promise made by initWithWork or initWithResolver
// makes one unregistered serial queue (one detached thread), held through a
// DestroyerOfQueues that every promise chained to it shares; the work and
// every chained closure run on that thread, one after another, in the order
// they were added. A closure waiting in the queue holds its promise. When the
// last promise of a chain is released the queue stops and the thread ends
// (after the closure it is running has returned). A timeout is no failure:
// the work goes on.
//
// Thread-safety: value and error are read and written only under the
// promise's event (a recursive lock); every settle broadcasts while holding
// it. Every method may be called from any thread, and any number of threads
// may wait on one promise. A closure running on a chain's thread must not wait
// for a promise of the same chain that was made after it (that promise's work
// cannot start while the thread is blocked): it would never return.
//
// T must be copyable: every wait and peek returns a copy of the value. Work
// without a value uses Promise<Unit>.
//
// Errors are std::exception_ptr: an error thrown by the work or a chained
// closure is stored and rethrown, the same exception object, to every caller
// of waitResult and peekResult. An error always wins over a value.
#pragma once

#include "TarveloThread/ThreadQueue.h"
#include "TarveloThread/Threading.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace TarveloThread {

// The value of a promise whose work produces nothing: Promise<Unit>.
struct Unit {
    bool operator==(const Unit&) const = default;
};

// A chained closure asked for its parent's value, and the parent had neither a
// value nor an error when its wait ended.
class BrokenPromise : public std::exception {
public:
    const char* what() const noexcept override;
};

namespace PromiseDetail {
template <typename R>
struct ValueOf {
    using type = std::decay_t<R>;
};
template <>
struct ValueOf<void> {
    using type = Unit;
};
} // namespace PromiseDetail

template <typename T>
class Promise : public std::enable_shared_from_this<Promise<T>> {
    static_assert(!std::is_void_v<T> && !std::is_reference_v<T>,
                  "a promise holds a value: use Promise<Unit> for work without one");

    struct Token {
        explicit Token() = default;
    };

public:
    using Pointer = std::shared_ptr<Promise<T>>;
    // What a chained closure receives: returns the parent's value (waiting
    // for it without limit), throws the parent's error, or throws
    // BrokenPromise. It may be called any number of times or not at all.
    using ValueFunction = std::function<T()>;

    // Only for the factories below.
    Promise(Token, std::shared_ptr<DestroyerOfQueues> queue) : queue_(std::move(queue)) {}
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    // Runs `work` (no arguments; returns T, or nothing for Promise<Unit>; may
    // throw) on the promise's own new thread; its value resolves the promise,
    // its error rejects it. Returns at once. Throws std::system_error when no
    // thread can be started.
    template <typename F>
    static Pointer initWithWork(F work) {
        Pointer promise = makeUnchained();
        promise->queue_->dispatch([promise, work = std::move(work)]() mutable { promise->settleWith(work); });
        return promise;
    }

    // Runs `resolver` with the new promise on the promise's own new thread;
    // the resolver (or whoever it hands the promise to) settles it with
    // resolve or reject, at once or later, from any thread. An error thrown by
    // the resolver rejects the promise. Returns at once.
    template <typename F>
    static Pointer initWithResolver(F resolver) {
        Pointer promise = makeUnchained();
        promise->queue_->dispatch([promise, resolver = std::move(resolver)]() mutable {
            try {
                resolver(promise);
            } catch (...) {
                promise->reject(std::current_exception());
            }
        });
        return promise;
    }

    // A new promise of the closure's result (Unit when it returns nothing).
    // The closure receives a ValueFunction and runs on this promise's thread,
    // after this promise's work and every closure chained before it. Its
    // value resolves the new promise, its error rejects it.
    template <typename F>
    auto chain(F closure) {
        using U = typename PromiseValueOf<std::invoke_result_t<F&, const ValueFunction&>>::type;
        Pointer parent = this->shared_from_this();
        auto child = std::make_shared<Promise<U>>(typename Promise<U>::Token{}, queue_);
        queue_->dispatch([child, parent, closure = std::move(closure)]() mutable {
            ValueFunction value = [parent]() -> T {
                std::optional<T> result = parent->waitResult(0);
                if (!result) {
                    throw BrokenPromise();
                }
                return std::move(*result);
            };
            child->settleWith(closure, value);
        });
        return child;
    }

    // A new promise that carries this promise's value unchanged, or fails with
    // its error. On failure `handler` (receives the std::exception_ptr; may
    // throw) runs once on this promise's thread; an error it throws replaces
    // the original one. On success the handler is never called.
    template <typename H>
    Pointer onError(H handler) {
        return chain([handler = std::move(handler)](const ValueFunction& value) mutable -> T {
            try {
                return value();
            } catch (...) {
                std::exception_ptr error = std::current_exception();
                handler(error);
                std::rethrow_exception(error);
            }
        });
    }

    // Blocks until the promise is settled or `seconds` have passed (0 = no
    // limit; each wake-up that finds nothing waits the full time again).
    // Throws the stored error; otherwise returns the value, absent on timeout.
    // Nothing is consumed: later waits and peeks see the same result.
    std::optional<T> waitResult(double seconds) {
        return event_.doWithLock([&]() -> std::optional<T> {
            for (;;) {
                if (error_) {
                    std::rethrow_exception(error_);
                }
                if (value_) {
                    return value_;
                }
                if (!event_.wait(seconds)) {
                    if (error_) {
                        std::rethrow_exception(error_);
                    }
                    return value_;
                }
            }
        });
    }

    // Never blocks beyond taking the event's lock: throws the stored error,
    // otherwise returns the value (absent while the work runs).
    std::optional<T> peekResult() {
        return event_.doWithLock([&]() -> std::optional<T> {
            if (error_) {
                std::rethrow_exception(error_);
            }
            return value_;
        });
    }

    // Stores the value (replacing an earlier one) and wakes every waiter. A
    // stored error still hides it.
    void resolve(T value) {
        event_.doWithLock([&] {
            value_ = std::move(value);
            event_.broadcast();
        });
    }

    // Stores the error (replacing an earlier one) and wakes every waiter. A
    // null error is stored as BrokenPromise.
    void reject(std::exception_ptr error) {
        if (!error) {
            error = std::make_exception_ptr(BrokenPromise());
        }
        event_.doWithLock([&] {
            error_ = std::move(error);
            event_.broadcast();
        });
    }

    template <typename E, typename = std::enable_if_t<!std::is_same_v<std::decay_t<E>, std::exception_ptr>>>
    void reject(E&& error) {
        reject(std::make_exception_ptr(std::forward<E>(error)));
    }

private:
    template <typename>
    friend class Promise;

    template <typename R>
    using PromiseValueOf = PromiseDetail::ValueOf<R>;

    static Pointer makeUnchained() {
        auto queue = std::make_shared<DestroyerOfQueues>(Threading::getUnregisteredQueue(Threading::QueueType::serial));
        return std::make_shared<Promise<T>>(Token{}, std::move(queue));
    }

    // Calls the closure; its value resolves this promise, its error rejects it.
    template <typename F, typename... Arguments>
    void settleWith(F& closure, Arguments&... arguments) {
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F&, Arguments&...>>) {
                static_assert(std::is_same_v<T, Unit>, "work without a value needs Promise<Unit>");
                closure(arguments...);
                resolve(Unit{});
            } else {
                resolve(closure(arguments...));
            }
        } catch (...) {
            reject(std::current_exception());
        }
    }

    Threading::Event event_;
    const std::shared_ptr<DestroyerOfQueues> queue_;
    std::optional<T> value_;     // guarded by event_
    std::exception_ptr error_;   // guarded by event_
};

} // namespace TarveloThread
