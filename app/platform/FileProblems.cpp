#include "platform/FileProblems.h"

#include "TarveloLib/DisplayText.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdio>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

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

std::string damagedTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
    return text;
}

} // namespace

std::string keepAside(const std::string& path, bool move) {
    const std::string stem = path + ".damaged-" + damagedTimestamp();
    for (int n = 0; n <= 1000; ++n) {
        const std::string aside = n == 0 ? stem : stem + "-" + std::to_string(n);
        const int result = move ? ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE)
                                : ::link(path.c_str(), aside.c_str());
        if (result == 0)
            return aside;
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

namespace {

void tell(const std::string& whole, bool evenIfReported) {
    // Values of megabytes (a path, a setting) are cut: standard error and
    // the alert get a message people can read.
    const std::string message = TarveloLib::elidedValuesForDisplay(whole);
    State& shared = state();
    Handler handler;
    {
        std::lock_guard<std::mutex> guard(shared.mutex);
        const bool reportedBefore =
            std::find(shared.reported.begin(), shared.reported.end(), message) != shared.reported.end();
        if (reportedBefore && !evenIfReported)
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

} // namespace

void report(const std::string& message) {
    tell(message, false);
}

void reportEachTime(const std::string& message) {
    tell(message, true);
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
