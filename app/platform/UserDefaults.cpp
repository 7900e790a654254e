#include "platform/UserDefaults.h"
#include "platform/FileErrorSentence.h"

#include "platform/Settings.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/File.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TextUtilities.h"

#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "platform/FileProblems.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo::UserDefaults {
namespace {

// Declared before main, like every setting, so that a check of the settings
// file knows it.
const Settings::Key kPathSetting("userdefaults.path", "~/Library/Tarvelo/TarveloDivozuved/userdefaults.json",
                                 Settings::fileOrFolder);

const Settings::Key& pathSetting() {
    return kPathSetting;
}

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

// What stood at the path when the object was read or written, so a file
// replaced from outside (another instance, a user) is read again.
struct Signature {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const Signature&) const = default;
};

Signature signatureOf(const std::string& path) {
    struct stat info {};
    Signature signature;
    if (::stat(path.c_str(), &info) != 0)
        return signature;
    signature.exists = true;
    signature.device = info.st_dev;
    signature.inode = info.st_ino;
    signature.size = info.st_size;
    signature.modifiedNanoseconds = std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return signature;
}

// The file's object, read once and kept; guarded by lock().
struct Cache {
    bool loaded = false;
    std::string path;
    Signature signature;
    TarveloLib::JSONObject object;
    // False while a damaged file stands at the path that could not be kept
    // aside: writing would replace the only copy of the user's keys.
    bool writable = true;
};

Cache& cache() {
    static Cache shared;
    return shared;
}

// A file that could not be read: it is renamed to
// "<name>.damaged-<time>" so that nothing written later replaces it, and
// the user is told once. A link (a dotfiles manager keeps the file
// elsewhere) stays where it is and points where it pointed: neither it nor
// what it points to is moved or written, so nothing is saved until the
// user repairs it.
void setDamagedFileAside(Cache& state, const std::string& path, const std::string& why) {
    state.object.clear();
    const std::string shownPath = TarveloLib::elidedForDisplay(path);
    if (const std::optional<std::string> target = FileProblems::symbolicLinkTarget(path)) {
        state.writable = false;
        FileProblems::report("The remembered settings file " + shownPath + " is a symbolic link" +
                             (target->empty() ? std::string() : " to " + TarveloLib::elidedForDisplay(*target)) +
                             ", which could not be read: " + why +
                             ". The link and what it points to are left as they are, so remembered settings (window "
                             "places, choices) are not saved until it is repaired: mend the file it points to, or put "
                             "a file of its own in place of the link.");
        return;
    }
    const std::string aside = FileProblems::keepAside(path, true);
    if (!aside.empty()) {
        state.writable = true;
        FileProblems::report("The remembered settings file " + shownPath + " could not be read: " + why +
                             ". It was kept as " + TarveloLib::elidedForDisplay(aside) +
                             ", and remembered settings start afresh.");
    } else {
        const int error = errno;
        state.writable = false;
        FileProblems::report("The remembered settings file " + shownPath + " could not be read: " + why +
                             ". It could not be kept aside either (" + errnoWords(error).cause +
                             "), so no remembered settings are saved until it is repaired or removed.");
    }
}

// Brings the cache up to date with the file at the path. Called under lock().
Cache& loadedCache(const std::string& path) {
    Cache& state = cache();
    const Signature now = signatureOf(path);
    if (state.loaded && state.path == path && state.signature == now)
        return state;
    state.loaded = true;
    state.path = path;
    state.object.clear();
    state.writable = true;
    if (path.size() >= PATH_MAX) {
        // Refused as what it is, before any file call fails on it.
        state.writable = false;
        FileProblems::report("The remembered settings path (setting \"userdefaults.path\") is " +
                             std::to_string(path.size()) + " characters long, more than the system allows (" +
                             std::to_string(PATH_MAX - 1) + "): " + TarveloLib::elidedForDisplay(path) +
                             ". Remembered settings are not saved until it is shortened.");
        state.signature = Signature();
        return state;
    }
    std::string text;
    try {
        text = TarveloLib::readRegularFile(path, largestFile);
    } catch (const TarveloLib::TarveloError& error) {
        if (error.code() == EFBIG) {
            setDamagedFileAside(state, path,
                                "it is larger than " + std::to_string(largestFile) +
                                    " bytes, far more than remembered settings take");
        } else if (error.code() != ENOENT) {
            setDamagedFileAside(state, path,
                                error.code() == -1 ? std::string("it is not a regular file")
                                                   : "it could not be opened (" + errnoWords(error.code()).cause + ")");
        }
        state.signature = signatureOf(path);
        return state;
    }
    const std::string_view body = TarveloLib::skipByteOrderMark(text);
    if (body.find_first_not_of(" \t\n\r\v\f") != std::string_view::npos) {
        try {
            TarveloLib::JSONValue value = TarveloLib::parseJSON(body);
            if (TarveloLib::JSONObject* object = value.asObject())
                state.object = std::move(*object);
            else
                setDamagedFileAside(state, path, "it does not hold a JSON object");
        } catch (const TarveloLib::JSONConversionError&) {
            setDamagedFileAside(state, path, "it is not valid JSON");
        }
    }
    state.signature = signatureOf(path);
    return state;
}

// A link at the path (a dotfiles manager keeps the file elsewhere) is read
// through but never replaced by a plain file: the write is refused and the
// user told once where it points and what to do.
bool refusedAsALink(const std::string& path) {
    const std::optional<std::string> target = FileProblems::symbolicLinkTarget(path);
    if (!target)
        return false;
    FileProblems::report("The remembered settings file " + TarveloLib::elidedForDisplay(path) +
                         " is a symbolic link" +
                         (target->empty() ? std::string() : " to " + TarveloLib::elidedForDisplay(*target)) +
                         "; it is left as it is, so remembered settings (window places, choices) are not saved. "
                         "Put a file of its own in place of the link (or set \"userdefaults.path\" to the file it "
                         "points to) to have them saved.");
    return true;
}

bool writeObject(const std::string& path, const TarveloLib::JSONObject& object) {
    if (refusedAsALink(path))
        return false;
    try {
        TarveloLib::Dir(TarveloLib::pathDeletingLastComponent(path)).create();
        std::string text;
        TarveloLib::appendJSONText(text, TarveloLib::JSONValue(object));
        TarveloLib::replaceFileContents(path, text, TarveloLib::File::PermissionMode(0600));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string filePath() {
    return TarveloLib::File(pathSetting().value()).path();
}

std::optional<TarveloLib::JSONValue> valueForKey(const std::string& key) {
    std::lock_guard<std::mutex> guard(lock());
    const Cache& state = loadedCache(filePath());
    if (const TarveloLib::JSONValue* value = state.object.find(key))
        return *value;
    return std::nullopt;
}

bool setValue(const std::string& key, const TarveloLib::JSONValue& value) {
    std::lock_guard<std::mutex> guard(lock());
    const std::string path = filePath();
    Cache& state = loadedCache(path);
    if (!state.writable)
        return false;
    TarveloLib::JSONObject object = state.object;
    object.set(key, value);
    if (!writeObject(path, object))
        return false;
    state.object = std::move(object);
    state.signature = signatureOf(path);
    return true;
}

bool boolForKey(const std::string& key) {
    std::optional<TarveloLib::JSONValue> value = valueForKey(key);
    return value && value->asBool() && *value->asBool();
}

bool setBool(const std::string& key, bool value) {
    return setValue(key, TarveloLib::JSONValue(value));
}

TarveloLib::JSONObject dictionaryForKey(const std::string& key) {
    std::optional<TarveloLib::JSONValue> value = valueForKey(key);
    if (value && value->asObject())
        return *value->asObject();
    return {};
}

} // namespace Tarvelo::UserDefaults
