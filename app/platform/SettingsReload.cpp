#include "platform/SettingsReload.h"

#include "platform/Settings.h"

#include <algorithm>
#include <map>
#include <string_view>

namespace Tarvelo::SettingsReload {

const std::vector<std::string>& namesReadAtStart() {
    static const std::vector<std::string> names{"dependencies.catalogue.address", "store.path"};
    return names;
}

namespace {

std::map<std::string, std::string> declaredValues() {
    std::map<std::string, std::string> values;
    for (const std::string& name : Settings::declaredNames())
        values.emplace(name, Settings::value(name));
    return values;
}

} // namespace

Outcome reload(const std::string& path) {
    Outcome outcome;
    const std::map<std::string, std::string> previousFile = Settings::fileValues();
    const std::map<std::string, std::string> before = declaredValues();
    if (!Settings::loadFile(path, outcome.problem)) {
        Settings::setFileValues(previousFile);
        return outcome;
    }
    const std::map<std::string, std::string> after = declaredValues();
    for (const auto& [name, value] : after) {
        const auto was = before.find(name);
        if (was != before.end() && was->second == value)
            continue;
        outcome.changed.push_back(name);
        const auto& atStart = namesReadAtStart();
        if (std::find(atStart.begin(), atStart.end(), name) != atStart.end())
            outcome.awaitingRestart.push_back(name);
    }
    return outcome;
}

std::string message(const Outcome& outcome) {
    if (!outcome.problem.empty()) {
        // loadFile's sentence says what happens at start; here the values
        // read before stay.
        static constexpr std::string_view atStart = " The built-in settings are used instead.";
        std::string text = outcome.problem;
        if (text.ends_with(atStart))
            text.erase(text.size() - atStart.size());
        return text + " The settings read before stay in use.";
    }
    if (outcome.awaitingRestart.empty())
        return {};
    std::string names;
    for (size_t i = 0; i < outcome.awaitingRestart.size(); ++i) {
        if (i > 0)
            names += i + 1 == outcome.awaitingRestart.size() ? " and " : ", ";
        names += "\"" + outcome.awaitingRestart[i] + "\"";
    }
    const bool one = outcome.awaitingRestart.size() == 1;
    std::string text = "The settings file changed. " + std::string(one ? "The setting " : "The settings ") + names +
                       (one ? " takes" : " take") + " effect only when the application is started again";
    text += outcome.changed.size() > outcome.awaitingRestart.size() ? "; the other changes are in effect now."
                                                                     : ".";
    return text;
}

} // namespace Tarvelo::SettingsReload
