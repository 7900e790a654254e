#include "platform/UserDefaults.h"

#include "platform/Settings.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/TextUtilities.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace Tarvelo::UserDefaults {
namespace {

const Settings::Key& pathSetting() {
    static const Settings::Key key("userdefaults.path", "~/Library/Tarvelo/TarveloDivozuved/userdefaults.json");
    return key;
}

std::mutex& lock() {
    static std::mutex mutex;
    return mutex;
}

TarveloLib::JSONObject readObject(const std::string& path) {
    try {
        TarveloLib::File file(path);
        if (!file.exists())
            return {};
        TarveloLib::JSONValue value = TarveloLib::parseJSON(file.readAllText());
        if (const TarveloLib::JSONObject* object = value.asObject())
            return *object;
    } catch (const std::exception&) {
    }
    return {};
}

bool writeObject(const std::string& path, const TarveloLib::JSONObject& object) {
    const std::string folder = TarveloLib::pathDeletingLastComponent(path);
    try {
        TarveloLib::Dir(folder).create();
        std::string pattern = folder + "/.userdefaults-XXXXXX";
        int fd = ::mkstemp(pattern.data());
        if (fd < 0)
            return false;
        TarveloLib::File file(pattern, fd);
        try {
            std::string text;
            TarveloLib::appendJSONText(text, TarveloLib::JSONValue(object));
            file.writeString(text);
            file.close();
        } catch (...) {
            file.remove();
            return false;
        }
        if (::rename(pattern.c_str(), path.c_str()) != 0) {
            ::unlink(pattern.c_str());
            return false;
        }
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
    TarveloLib::JSONObject object = readObject(filePath());
    if (const TarveloLib::JSONValue* value = object.find(key))
        return *value;
    return std::nullopt;
}

bool setValue(const std::string& key, const TarveloLib::JSONValue& value) {
    std::lock_guard<std::mutex> guard(lock());
    const std::string path = filePath();
    TarveloLib::JSONObject object = readObject(path);
    object.set(key, value);
    return writeObject(path, object);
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
