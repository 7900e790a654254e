/*
 * Reads the template catalogue out of a parsed JSON object. Each getter looks its key up in the
 * stored object on every call, so nothing is cached, and a missing or mistyped key gives a default
 * instead of an error. ProjectTemplateData is built from a file or a text and yields its sections;
 * each section yields its templates, and each template yields its texts and command words. Parse
 * and read failures end in an empty object, so callers get empty lists rather than exceptions.
 */
#include "projecteditor/ProjectTemplate.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/UTF8Encoding.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <cctype>

namespace Tarvelo {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// A missing key and a non-string value both give the fallback, e.g. "project_icon": 5 reads as
// defaultProjectIcon.
std::string textOf(const JSONObject& dict, const char* key, const char* fallback = "") {
    if (const JSONValue* value = dict.find(key)) {
        if (const auto* text = value->asString())
            return *text;
    }
    return fallback;
}

// Each object element is copied into T's single field. A missing key or non-array gives an empty
// list, and one non-object element discards the whole list, e.g. [{...}, 3] yields nothing.
template <class T>
std::vector<T> objectsOf(const JSONObject& dict, const char* key) {
    std::vector<T> result;
    const JSONValue* value = dict.find(key);
    const JSONArray* array = value ? value->asArray() : nullptr;
    if (array == nullptr)
        return result;
    for (const JSONValue& element : *array) {
        const JSONObject* object = element.asObject();
        if (object == nullptr)
            return {};
        result.push_back(T{*object});
    }
    return result;
}

// A plain substring test with no case folding: a word with an ASCII capital never matches
// lower-cased text.
bool containsAnyWord(const std::string& text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& word) { return text.find(word) != std::string::npos; });
}

} // namespace

std::string ProjectTemplate::name() const { return textOf(jsonDict, "name"); }
std::string ProjectTemplate::icon() const { return textOf(jsonDict, "icon"); }
std::string ProjectTemplate::templateDescription() const { return textOf(jsonDict, "description"); }
std::string ProjectTemplate::projectIcon() const { return textOf(jsonDict, "project_icon", defaultProjectIcon); }
std::string ProjectTemplate::url() const { return textOf(jsonDict, "url"); }

// Same all-or-nothing rule as objectsOf: ["swift", 1] gives no words, which reads as an empty
// command.
std::vector<std::string> ProjectTemplate::command() const {
    std::vector<std::string> words;
    const JSONValue* value = jsonDict.find("command");
    const JSONArray* array = value ? value->asArray() : nullptr;
    if (array == nullptr)
        return words;
    for (const JSONValue& element : *array) {
        const auto* text = element.asString();
        if (text == nullptr)
            return {};
        words.push_back(*text);
    }
    return words;
}

std::vector<ProjectTemplate> ProjectTemplateSection::templates() const {
    return objectsOf<ProjectTemplate>(jsonDict, "templates");
}

// The matches are moved out of the local copy; with no words, every template is returned
// unfiltered.
std::vector<ProjectTemplate> ProjectTemplateSection::templatesMatching(const std::vector<std::string>& words) const {
    std::vector<ProjectTemplate> all = templates();
    if (words.empty())
        return all;
    std::vector<ProjectTemplate> found;
    for (ProjectTemplate& entry : all) {
        if (containsAnyWord(TarveloLib::asciiLowercased(entry.name()), words) ||
            containsAnyWord(TarveloLib::asciiLowercased(entry.templateDescription()), words))
            found.push_back(std::move(entry));
    }
    return found;
}

// Malformed JSON (the caught exception) and a top-level array or scalar both give empty data,
// whose sections() is empty.
ProjectTemplateData ProjectTemplateData::initWithText(const std::string& text) {
    try {
        JSONValue value = TarveloLib::parseJSON(text);
        if (const JSONObject* object = value.asObject())
            return ProjectTemplateData{*object};
    } catch (const std::exception&) {
    }
    return ProjectTemplateData{};
}

// Any read or encoding exception also gives empty data.
ProjectTemplateData ProjectTemplateData::initWithFile(TarveloLib::File& file) {
    try {
        // Not blocking on a FIFO, refusing anything but a regular file.
        const std::string bytes = TarveloLib::readRegularFile(file.path());
        return initWithText(TarveloLib::UTF8Encoding::encodeBytes(bytes.data(), bytes.size()));
    } catch (const std::exception&) {
        return ProjectTemplateData{};
    }
}

std::vector<ProjectTemplateSection> ProjectTemplateData::sections() const {
    return objectsOf<ProjectTemplateSection>(jsonDict, "sections");
}

} // namespace Tarvelo
