#include "platform/FileProblems.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace Tarvelo::FileProblems {
namespace {

struct State {
    std::mutex mutex;
    std::vector<std::string> reported;
    std::vector<std::string> waiting;
    Handler handler;
};

State& state() {
    // Never destroyed: files may be read while the process exits.
    static auto* shared = new State();
    return *shared;
}

} // namespace

void report(const std::string& message) {
    State& shared = state();
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        if (std::find(shared.reported.begin(), shared.reported.end(), message) != shared.reported.end())
            return;
        shared.reported.push_back(message);
        if (!shared.handler) {
            shared.waiting.push_back(message);
        } else {
            handler = shared.handler;
        }
    }
    std::fprintf(stderr, "%s\n", message.c_str());
    if (handler)
        handler(message);
}

void setHandler(Handler handler) {
    State& shared = state();
    std::vector<std::string> waiting;
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        shared.handler = handler;
        if (handler)
            waiting.swap(shared.waiting);
    }
    for (const std::string& message : waiting)
        handler(message);
}

std::vector<std::string> reported() {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    return shared.reported;
}

void reset() {
    State& shared = state();
    std::lock_guard<std::mutex> guard(shared.mutex);
    shared.reported.clear();
    shared.waiting.clear();
}

} // namespace Tarvelo::FileProblems
