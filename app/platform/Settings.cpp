#include "platform/Settings.h"
#include "platform/FileErrorSentence.h"

#include "platform/FileProblems.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace Tarvelo {

namespace {

struct Store {
    std::mutex mutex;
    std::map<std::string, std::string> defaults;
    std::map<std::string, std::string> file;
    std::map<std::string, std::string> overrides;
    std::map<std::string, Settings::Range> ranges;
    // The settings file last loaded, named when a value is refused.
    std::string filePath;
    // The texts of every Key ever declared, each once; their addresses never
    // change.
    std::set<std::string> keyTexts;
};

const std::string* intern(Store& shared, std::string text) {
    return &*shared.keyTexts.insert(std::move(text)).first;
}

Store& store() {
    // Never destroyed: static Keys of other files may be read during exit.
    static auto* shared = new Store();
    return *shared;
}

std::optional<int64_t> readInt(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size())
        return std::nullopt;
    return static_cast<int64_t>(value);
}

std::optional<double> readDouble(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    errno = 0;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // A number beyond the double range reads as an infinity (outside every
    // range); "nan" is no number.
    if ((errno != 0 && errno != ERANGE) || end != text.c_str() + text.size() || std::isnan(value))
        return std::nullopt;
    return value;
}

std::optional<bool> readBool(std::string text) {
    text = TarveloLib::asciiLowercased(text);
    if (text == "true" || text == "yes" || text == "1")
        return true;
    if (text == "false" || text == "no" || text == "0")
        return false;
    return std::nullopt;
}

std::string rangeNumberText(double number) {
    if (number == static_cast<double>(static_cast<long long>(number)))
        return std::to_string(static_cast<long long>(number));
    std::string text = std::to_string(number);
    while (!text.empty() && text.back() == '0')
        text.pop_back();
    return text;
}

// The value of a ranged key when it reads as a number within the range;
// otherwise none, and the user hears of it once.
std::optional<double> numberInRange(const std::string& name, const std::string& text, Settings::Range range) {
    const std::optional<double> number = readDouble(text);
    if (number && *number >= range.minimum && *number <= range.maximum)
        return number;
    std::string file;
    {
        Store& shared = store();
        std::lock_guard<std::mutex> lock(shared.mutex);
        const bool fromFile = shared.overrides.count(name) == 0;
        file = fromFile && !shared.filePath.empty() ? " in " + TarveloLib::elidedForDisplay(shared.filePath)
                                                    : std::string(" (set for this run)");
    }
    const std::string shown = TarveloLib::elidedForDisplay(text, 60);
    FileProblems::report("The setting \"" + name + "\"" + file + " is \"" + shown + "\", " +
                         (number ? "outside" : "not a number in") + " its range " + rangeNumberText(range.minimum) +
                         " to " + rangeNumberText(range.maximum) + ". Its built-in value " +
                         *Settings::defaultValue(name) + " is used instead.");
    return std::nullopt;
}

} // namespace

Settings::Key::Key(std::string name, std::string defaultValue, Range range) : Key(std::move(name), std::move(defaultValue)) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.ranges.emplace(*name_, range);
}

std::optional<Settings::Range> Settings::rangeOf(const std::string& name) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto found = shared.ranges.find(name);
    if (found == shared.ranges.end())
        return std::nullopt;
    return found->second;
}

Settings::Key::Key(std::string name, std::string defaultValue) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    name_ = intern(shared, std::move(name));
    default_ = intern(shared, std::move(defaultValue));
    shared.defaults.emplace(*name_, *default_);
}

std::string Settings::Key::value() const {
    return Settings::value(*name_);
}

int64_t Settings::Key::intValue() const {
    const std::string text = value();
    if (std::optional<Range> range = rangeOf(*name_)) {
        const std::optional<double> number = numberInRange(*name_, text, *range);
        // A whole number within the range fits; a fraction is cut.
        if (number)
            return static_cast<int64_t>(*number);
        return readInt(*default_).value_or(0);
    }
    if (auto number = readInt(text))
        return *number;
    return readInt(*default_).value_or(0);
}

double Settings::Key::doubleValue() const {
    const std::string text = value();
    if (std::optional<Range> range = rangeOf(*name_)) {
        if (std::optional<double> number = numberInRange(*name_, text, *range))
            return *number;
        return readDouble(*default_).value_or(0.0);
    }
    if (auto number = readDouble(text); number && std::isfinite(*number))
        return *number;
    return readDouble(*default_).value_or(0.0);
}

bool Settings::Key::boolValue() const {
    if (auto flag = readBool(value()))
        return *flag;
    return readBool(*default_).value_or(false);
}

std::string Settings::value(const std::string& name) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    for (const auto* layer : {&shared.overrides, &shared.file, &shared.defaults}) {
        auto found = layer->find(name);
        if (found != layer->end())
            return found->second;
    }
    return std::string();
}

std::optional<std::string> Settings::defaultValue(const std::string& name) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto found = shared.defaults.find(name);
    if (found == shared.defaults.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> Settings::declaredNames() {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    std::vector<std::string> names;
    for (const auto& [name, value] : shared.defaults)
        names.push_back(name);
    return names;
}

void Settings::setOverride(const std::string& name, const std::string& value) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.overrides[name] = value;
}

void Settings::removeOverride(const std::string& name) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.overrides.erase(name);
}

void Settings::clearOverrides() {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.overrides.clear();
}

void Settings::setFileValues(std::map<std::string, std::string> values) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.file = std::move(values);
}

std::map<std::string, std::string> Settings::fileValues() {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.file;
}

bool Settings::loadFile(const std::string& path) {
    std::string problem;
    return loadFile(path, problem);
}

bool Settings::loadFile(const std::string& path, std::string& problem) {
    problem.clear();
    {
        Store& shared = store();
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.filePath = path;
    }
    auto refuse = [&](const std::string& why) {
        setFileValues({});
        problem = "The settings file " + TarveloLib::elidedForDisplay(path) + " could not be used: " + why +
                  ". The built-in settings are used instead.";
        return false;
    };
    std::string text;
    try {
        text = TarveloLib::readRegularFile(path);
    } catch (const TarveloLib::TarveloError& error) {
        if (error.code() == ENOENT) {
            setFileValues({});  // no settings file: the normal case
            return true;
        }
        if (error.code() == -1)
            return refuse("it is not a regular file");
        return refuse("it could not be read (" + errnoWords(error.code()).cause + ")");
    }
    std::map<std::string, std::string> values;
    try {
        TarveloLib::JSONValue root = TarveloLib::parseJSON(TarveloLib::skipByteOrderMark(text));
        const TarveloLib::JSONObject* object = root.asObject();
        if (object == nullptr)
            return refuse("it does not hold a JSON object");
        for (const auto& [name, value] : object->entries()) {
            if (const auto* textValue = value.asString()) {
                values[name] = *textValue;
            } else if (value.isDouble() && !std::isfinite(*value.asDouble())) {
                // 1e400: no number this program holds. The key keeps its
                // built-in value; the file's other settings stay.
                FileProblems::report("The setting \"" + TarveloLib::elidedForDisplay(name, 200) + "\" in " +
                                     TarveloLib::elidedForDisplay(path) +
                                     " is a number out of the range this application can hold. Its built-in value " +
                                     TarveloLib::elidedForDisplay(Settings::defaultValue(name).value_or("(none)"), 200) +
                                     " is used instead.");
            } else if (value.isBool() || value.isInteger() || value.isDouble()) {
                values[name] = TarveloLib::jsonText(value);
            }
        }
    } catch (const TarveloLib::JSONConversionError&) {
        return refuse("it is not valid JSON");
    }
    setFileValues(std::move(values));
    return true;
}

} // namespace Tarvelo
