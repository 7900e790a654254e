/*
 * Reads the settings file at start and again after it changes, checks it with SettingsCheck, and
 * turns the results into one message for the user. reload reads the file aside, checks it, puts it
 * in place with one setFileContents call, then compares the declared values from before and after
 * to list what changed and which of those are read only at start. A test hook, kept under its own
 * mutex, runs first on each reload. message either rewrites the reading problem for a running
 * application or names the settings that wait for a restart, ahead of the check's findings.
 */
#include "platform/SettingsReload.h"

#include "platform/NotificationCenter.h"
#include "platform/Settings.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Tarvelo::SettingsReload {

const std::vector<std::string>& namesReadAtStart() {
    static const std::vector<std::string> names{"dependencies.catalogue.address", "store.path"};
    return names;
}

// A file that cannot be loaded returns its problem sentence and is not checked; otherwise the
// freshly loaded contents are checked, and "" means there is nothing to tell.
std::string loadAtStart(const std::string& path) {
    std::string problem;
    if (!Settings::loadFile(path, problem))
        return problem;
    return SettingsCheck::message(SettingsCheck::check(*Settings::fileContents()), path);
}

namespace {

std::mutex& hookLock() {
    static std::mutex mutex;
    return mutex;
}

std::function<void()>& reloadHook() {
    static std::function<void()> hook;
    return hook;
}

} // namespace

void setReloadHookForTesting(std::function<void()> hook) {
    std::lock_guard<std::mutex> locked(hookLock());
    reloadHook() = std::move(hook);
}

Outcome reload(const std::string& path) {
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // blocks does not keep setReloadHookForTesting waiting.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> locked(hookLock());
        hook = reloadHook();
    }
    if (hook)
        hook();
    Outcome outcome;
    outcome.path = path;
    // Read aside: until the new contents are complete, readers keep the old.
    std::optional<Settings::FileContents> contents = Settings::readFile(path, outcome.problem);
    // On a reading problem only path and problem are filled; changed stays empty, so nothing is
    // posted.
    if (!contents)
        return outcome;
    outcome.findings = SettingsCheck::check(*contents);
    // A name counts as changed when it is new in `after` or its value text differs; std::map
    // yields names in sorted order, which keeps `changed` sorted.
    const std::map<std::string, std::string> before = Settings::declaredValues();
    Settings::setFileContents(std::move(*contents));
    const std::map<std::string, std::string> after = Settings::declaredValues();
    for (const auto& [name, value] : after) {
        const auto was = before.find(name);
        if (was != before.end() && was->second == value)
            continue;
        outcome.changed.push_back(name);
        const auto& atStart = namesReadAtStart();
        if (std::find(atStart.begin(), atStart.end(), name) != atStart.end())
            outcome.awaitingRestart.push_back(name);
    }
    // Posted after the new contents are in place, so listeners that read the settings again see
    // the new values.
    if (!outcome.changed.empty())
        NotificationCenter::defaultCenter().post(changedNotification, outcome.changed);
    return outcome;
}

std::string message(const Outcome& outcome) {
    if (!outcome.problem.empty()) {
        // loadFile's sentence says what happens at start; here the values
        // read before stay.
        static constexpr std::string_view atStart = " The built-in settings are used instead.";
        // "X. The built-in settings are used instead." becomes "X. The settings read before stay
        // in use."; a problem without that ending just gets the new sentence.
        std::string text = outcome.problem;
        if (text.ends_with(atStart))
            text.erase(text.size() - atStart.size());
        return text + " The settings read before stay in use.";
    }
    const std::string found = SettingsCheck::message(outcome.findings, outcome.path);
    if (outcome.awaitingRestart.empty())
        return found;
    std::string names;
    // For ["a", "b", "c"] this builds "a", "b" and "c", each quoted; a single name gets no
    // separator.
    for (size_t i = 0; i < outcome.awaitingRestart.size(); ++i) {
        if (i > 0)
            names += i + 1 == outcome.awaitingRestart.size() ? " and " : ", ";
        names += "\"" + outcome.awaitingRestart[i] + "\"";
    }
    const bool one = outcome.awaitingRestart.size() == 1;
    std::string text = "The settings file changed. " + std::string(one ? "The setting " : "The settings ") + names +
                       (one ? " takes" : " take") + " effect only when the application is started again";
    // When some changed names are not read only at start, the sentence adds that those changes
    // already apply.
    text += outcome.changed.size() > outcome.awaitingRestart.size() ? "; the other changes are in effect now."
                                                                     : ".";
    if (!found.empty())
        text += "\n\n" + found;
    return text;
}

} // namespace Tarvelo::SettingsReload
