#include "platform/Settings.h"
#include "platform/FileErrorSentence.h"

#include "platform/FileProblems.h"
#include "platform/PrivateFiles.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/FileReplacement.h"

#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

namespace {

using Values = std::map<std::string, std::string>;

// The three layers are immutable snapshots, each replaced whole under the
// lock: a reader takes the snapshots under the lock and looks them up outside
// it, so it never sees a layer half made nor holds up a reload.
struct Store {
    std::mutex mutex;
    std::shared_ptr<const Values> defaults = std::make_shared<const Values>();
    std::shared_ptr<const Settings::FileContents> file = std::make_shared<const Settings::FileContents>();
    std::shared_ptr<const Values> overrides = std::make_shared<const Values>();
    std::map<std::string, Settings::Range> ranges;
    std::set<std::string> prefixes;
    // The declared names whose value names a file or a folder.
    std::set<std::string> fileOrFolderNames;
    // What a value of a name needs to serve, where a check was declared.
    std::map<std::string, Settings::ValueCheck> valueChecks;
    // The texts of every Key ever declared, each once; their addresses never
    // change.
    std::set<std::string> keyTexts;
};

// A copy of `layer` changed by `change`, put in its place; call under the
// lock. Answers the replaced snapshot, to be let go after the lock.
template <typename Change>
std::shared_ptr<const Values> changed(std::shared_ptr<const Values>& layer, Change change) {
    auto copy = std::make_shared<Values>(*layer);
    change(*copy);
    std::shared_ptr<const Values> old = std::move(layer);
    layer = std::move(copy);
    return old;
}

const std::string* intern(Store& shared, std::string text) {
    return &*shared.keyTexts.insert(std::move(text)).first;
}

Store& store();

// The three layers as they stand, taken in one step.
struct Layers {
    std::shared_ptr<const Values> overrides;
    std::shared_ptr<const Settings::FileContents> file;
    std::shared_ptr<const Values> defaults;
};
Layers layers() {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return Layers{shared.overrides, shared.file, shared.defaults};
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
// otherwise none. A value set for the run is named to the user once; the
// file's values were checked when the file was read (SettingsCheck).
std::optional<double> numberInRange(const std::string& name, const std::string& text, Settings::Range range) {
    const std::optional<double> number = readDouble(text);
    if (number && *number >= range.minimum && *number <= range.maximum)
        return number;
    bool setForTheRun = false;
    {
        Store& shared = store();
        std::lock_guard<std::mutex> lock(shared.mutex);
        auto found = shared.overrides->find(name);
        setForTheRun = found != shared.overrides->end() && found->second == text;
    }
    if (!setForTheRun)
        return std::nullopt;
    const std::string shown = TarveloLib::elidedForDisplay(text, 60);
    FileProblems::report("The setting \"" + name + "\" (set for this run) is \"" + shown + "\", " +
                         (number ? "outside" : "not a number in") + " its range " + Settings::rangeText(range) +
                         ". Its built-in value " +
                         *Settings::defaultValue(name) + " is used instead.");
    return std::nullopt;
}

// A copy of the settings file kept aside earlier with exactly `bytes`, so
// that a file damaged the same way at each start or reading is kept once;
// "" when there is none.
std::string keptCopyWith(const std::string& path, const std::string& bytes) {
    const std::filesystem::path file(path);
    const std::string stem = file.filename().string() + ".damaged-";
    std::error_code error;
    std::filesystem::directory_iterator entries(file.parent_path(), error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        const std::filesystem::path candidate = entries->path();
        if (candidate.filename().string().rfind(stem, 0) != 0)
            continue;
        std::error_code sizeError;
        if (std::filesystem::file_size(candidate, sizeError) != bytes.size() || sizeError)
            continue;
        try {
            if (TarveloLib::readRegularFile(candidate.string(), Settings::largestFile) == bytes)
                return candidate.string();
        } catch (const TarveloLib::TarveloError&) {
        }
    }
    return {};
}

namespace Journal = TarveloLib::OwnershipJournal;

// Records a copy of the settings file just made as the application's own.
void recordCopy(const std::string& copy) {
    struct stat info {};
    if (::lstat(copy.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        Journal::record(Journal::Kind::keptCopy, copy, info, static_cast<std::int64_t>(std::time(nullptr)));
}

// Removes the application's own copies of the settings file at path beyond
// the newest `keep`, newest by the order the journal recorded them: only
// those the journal names, still the same file at that name. Records of
// copies gone since are forgotten. Answers the copies removed.
std::vector<std::string> removeOldestCopies(const std::string& path, size_t keep) {
    std::vector<std::string> removed;
    const std::string stem = TarveloLib::nameOfPath(path) + ".damaged-";
    struct stat folder {};
    if (::stat(TarveloLib::folderOfPath(path).c_str(), &folder) != 0)
        return removed;
    std::vector<Journal::Entry> ours;
    std::vector<std::string> gone;
    for (const Journal::Entry& entry : Journal::entries(Journal::Kind::keptCopy)) {
        if (!Journal::liesIn(entry, folder) || TarveloLib::nameOfPath(entry.path).rfind(stem, 0) != 0)
            continue;
        struct stat info {};
        if (::lstat(entry.path.c_str(), &info) != 0 || !Journal::sameIdentity(entry, info))
            gone.push_back(entry.id);
        else
            ours.push_back(entry);
    }
    Journal::forgetAll(gone);
    for (size_t i = 0; i + keep < ours.size(); ++i) {
        struct stat info {};
        if (::lstat(ours[i].path.c_str(), &info) == 0 && Journal::sameIdentity(ours[i], info) &&
            ::unlink(ours[i].path.c_str()) == 0) {
            removed.push_back(ours[i].path);
            Journal::forget(ours[i].id);
        }
    }
    return removed;
}

bool hasPrefixOf(const std::set<std::string>& prefixes, const std::string& name) {
    for (const std::string& prefix : prefixes)
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

} // namespace

Settings::Key::Key(std::string name, std::string defaultValue, Range range) : Key(std::move(name), std::move(defaultValue)) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.ranges.emplace(*name_, range);
}

Settings::Key::Key(std::string name, std::string defaultValue, FileOrFolder)
    : Key(std::move(name), std::move(defaultValue)) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.fileOrFolderNames.insert(*name_);
}

const Settings::Key& Settings::damagedCopiesKeptSetting() {
    static const Key key{"settings.damaged.keepCopies", "5", {1, 100}};
    return key;
}

bool Settings::namesFileOrFolder(const std::string& name) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.fileOrFolderNames.count(name) != 0;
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
    if (shared.defaults->count(*name_) == 0)
        changed(shared.defaults, [&](Values& values) { values.emplace(*name_, *default_); });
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

std::string Settings::rangeText(Range range) {
    return rangeNumberText(range.minimum) + " to " + rangeNumberText(range.maximum);
}

std::optional<double> Settings::readNumber(const std::string& text) {
    return readDouble(text);
}

void Settings::declarePrefix(const std::string& prefix) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.prefixes.insert(prefix);
}

std::vector<std::string> Settings::declaredPrefixes() {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return {shared.prefixes.begin(), shared.prefixes.end()};
}

bool Settings::isDeclared(const std::string& name) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.defaults->count(name) != 0 || hasPrefixOf(shared.prefixes, name);
}

namespace {

std::string layeredValue(const std::string& name) {
    const auto [overrides, file, defaults] = layers();
    if (auto found = overrides->find(name); found != overrides->end())
        return found->second;
    if (auto found = file->values.find(name); found != file->values.end())
        return found->second;
    if (auto found = defaults->find(name); found != defaults->end())
        return found->second;
    return std::string();
}

// The value as callers read it: a setting that names a file or a folder has
// its leading "~" expanded. Only a value that begins with "~" asks whether
// it names a path.
std::string withHomeExpanded(const std::string& name, const std::string& text) {
    if (!text.empty() && text.front() == '~' && Settings::namesFileOrFolder(name))
        return TarveloLib::detail::expandingTilde(text);
    return text;
}

} // namespace

std::string Settings::value(const std::string& name) {
    return withHomeExpanded(name, layeredValue(name));
}

std::optional<std::string> Settings::writtenValue(const std::string& name) {
    const auto [overrides, file, defaults] = layers();
    if (auto found = overrides->find(name); found != overrides->end())
        return found->second;
    if (auto found = file->values.find(name); found != file->values.end())
        return found->second;
    return std::nullopt;
}

void Settings::declareValueCheck(const std::string& name, ValueCheck check) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.valueChecks.emplace(name, std::move(check));
}

std::string Settings::valueProblem(const std::string& name, const std::string& written) {
    ValueCheck check;
    {
        Store& shared = store();
        std::lock_guard<std::mutex> lock(shared.mutex);
        auto found = shared.valueChecks.find(name);
        if (found == shared.valueChecks.end())
            return {};
        check = found->second;
    }
    // Run outside the lock: a check may read other settings.
    return check ? check(withHomeExpanded(name, written)) : std::string();
}

std::string Settings::filePath() {
    const std::string read = fileContents()->path;
    if (!read.empty())
        return read;
    // Before the file layer was read from anywhere: the settings file beside
    // the other support files.
    return PrivateFiles::supportFolder() + "/" + fileName;
}

std::string Settings::whereToSet() {
    return "in the settings file " + TarveloLib::elidedForDisplay(filePath());
}

std::string Settings::limitSettingText(const std::string& name) {
    const std::optional<Range> range = rangeOf(name);
    return "the setting \"" + name + "\" (seconds" + (range ? ", " + rangeText(*range) : std::string()) + ") " +
           whereToSet();
}

std::optional<std::string> Settings::defaultValue(const std::string& name) {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto found = shared.defaults->find(name);
    if (found == shared.defaults->end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> Settings::declaredNames() {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    std::vector<std::string> names;
    for (const auto& [name, value] : *shared.defaults)
        names.push_back(name);
    return names;
}

std::map<std::string, std::string> Settings::declaredValues() {
    const auto [overrides, file, defaults] = layers();
    Values values;
    for (const auto& [name, builtIn] : *defaults) {
        if (auto found = overrides->find(name); found != overrides->end())
            values.emplace_hint(values.end(), name, found->second);
        else if (auto inFile = file->values.find(name); inFile != file->values.end())
            values.emplace_hint(values.end(), name, inFile->second);
        else
            values.emplace_hint(values.end(), name, builtIn);
    }
    for (auto& [name, text] : values)
        text = withHomeExpanded(name, text);
    return values;
}

void Settings::setOverride(const std::string& name, const std::string& value) {
    Store& shared = store();
    std::shared_ptr<const Values> old;
    std::lock_guard<std::mutex> lock(shared.mutex);
    old = changed(shared.overrides, [&](Values& values) { values[name] = value; });
}

void Settings::removeOverride(const std::string& name) {
    Store& shared = store();
    std::shared_ptr<const Values> old;
    std::lock_guard<std::mutex> lock(shared.mutex);
    old = changed(shared.overrides, [&](Values& values) { values.erase(name); });
}

void Settings::clearOverrides() {
    Store& shared = store();
    std::shared_ptr<const Values> old;
    std::lock_guard<std::mutex> lock(shared.mutex);
    old = changed(shared.overrides, [](Values& values) { values.clear(); });
}

void Settings::setFileContents(FileContents contents) {
    // Made aside, swapped in under the lock: the old contents go after the
    // lock is left, and a reader holding none never waits for a reload.
    std::shared_ptr<const FileContents> made = std::make_shared<const FileContents>(std::move(contents));
    Store& shared = store();
    {
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.file.swap(made);
    }
}

void Settings::setFileValues(std::map<std::string, std::string> values) {
    FileContents contents;
    for (const auto& [name, value] : values)
        contents.entries.push_back({name, FileEntry::Kind::text, value});
    contents.values = std::move(values);
    setFileContents(std::move(contents));
}

std::shared_ptr<const Settings::FileContents> Settings::fileContents() {
    Store& shared = store();
    std::lock_guard<std::mutex> lock(shared.mutex);
    return shared.file;
}

std::map<std::string, std::string> Settings::fileValues() {
    return fileContents()->values;
}

bool Settings::loadFile(const std::string& path) {
    std::string problem;
    return loadFile(path, problem);
}

bool Settings::loadFile(const std::string& path, std::string& problem) {
    std::optional<FileContents> contents = readFile(path, problem);
    if (!contents) {
        FileContents none;
        none.path = path;
        setFileContents(std::move(none));
        return false;
    }
    setFileContents(std::move(*contents));
    return true;
}

std::optional<Settings::FileContents> Settings::readFile(const std::string& path, std::string& problem) {
    problem.clear();
    // `kept`: what became of a damaged file's text, as a sentence.
    auto refuse = [&](const std::string& why, const std::string& kept = "") -> std::optional<FileContents> {
        problem = "The settings file " + TarveloLib::elidedForDisplay(path) + " could not be used: " + why + "." +
                  kept + " The built-in settings are used instead.";
        return std::nullopt;
    };
    FileContents contents;
    contents.path = path;
    std::string text;
    try {
        text = TarveloLib::readRegularFile(path, largestFile);
    } catch (const TarveloLib::TarveloError& error) {
        if (error.code() == ENOENT)
            return contents;  // no settings file: the normal case
        if (error.code() == -1)
            return refuse("it is not a regular file");
        if (error.code() == EFBIG)
            return refuse("it is larger than " + std::to_string(largestFile) +
                          " bytes, far more than any settings file holds. Check that it is the right file");
        return refuse("it could not be read (" + errnoWords(error.code()).cause + ")");
    }
    // Damaged text is the user's work: a copy of the text read is kept
    // before it is refused, so an edit that went wrong can be taken back
    // whatever happens to the file next (a link's copy lies beside the link).
    auto refuseDamaged = [&](const std::string& why) -> std::optional<FileContents> {
        if (text.find_first_not_of(" \t\n\r") == std::string::npos)
            return refuse(why);  // nothing written in it yet: nothing to keep
        std::string copy = keptCopyWith(path, text);
        std::vector<std::string> removed;
        int keep = 0;
        int error = 0;
        if (copy.empty()) {
            copy = FileProblems::keepCopyOf(path, text);
            error = errno;
            if (!copy.empty()) {
                recordCopy(copy);
                keep = damagedCopiesKeptSetting().intValue();
                removed = removeOldestCopies(path, static_cast<size_t>(keep));
            }
        }
        std::string kept = copy.empty() ? " No copy of it could be kept (" + errnoWords(error).cause + ")."
                                        : " A copy of it was kept as " + TarveloLib::elidedForDisplay(copy) + ".";
        if (!removed.empty()) {
            std::vector<std::string> shown;
            for (const std::string& each : removed)
                shown.push_back(TarveloLib::elidedForDisplay(each));
            kept += std::string(removed.size() == 1 ? " The oldest copy kept before, " : " The oldest copies kept before, ") +
                    TarveloLib::joined(shown, ", ") + (removed.size() == 1 ? ", was" : ", were") +
                    " removed: at most " + std::to_string(keep) +
                    " are kept (setting \"" + damagedCopiesKeptSetting().name() + "\").";
        }
        return refuse(why, kept);
    };
    try {
        TarveloLib::JSONValue root = TarveloLib::parseJSON(TarveloLib::skipByteOrderMark(text));
        const TarveloLib::JSONObject* object = root.asObject();
        if (object == nullptr)
            return refuseDamaged("it does not hold a JSON object");
        contents.entries.reserve(object->size());
        for (const auto& [name, value] : object->entries()) {
            FileEntry entry;
            entry.name = name;
            if (const auto* textValue = value.asString()) {
                entry.kind = FileEntry::Kind::text;
                entry.value = *textValue;
            } else if (value.isDouble() && !std::isfinite(*value.asDouble())) {
                // 1e400: no number this program holds. The key keeps its
                // built-in value; the file's other settings stay.
                entry.kind = FileEntry::Kind::numberTooLarge;
            } else if (value.isInteger() || value.isDouble()) {
                entry.kind = FileEntry::Kind::number;
                entry.value = TarveloLib::jsonText(value);
            } else if (value.isBool()) {
                entry.kind = FileEntry::Kind::flag;
                entry.value = TarveloLib::jsonText(value);
            } else if (value.isNull()) {
                entry.kind = FileEntry::Kind::null;
            } else {
                entry.kind = value.isArray() ? FileEntry::Kind::list : FileEntry::Kind::object;
            }
            if (entry.value)
                contents.values[entry.name] = *entry.value;
            contents.entries.push_back(std::move(entry));
        }
    } catch (const TarveloLib::JSONConversionError&) {
        return refuseDamaged("it is not valid JSON");
    }
    return contents;
}

} // namespace Tarvelo
