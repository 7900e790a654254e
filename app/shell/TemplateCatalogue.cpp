/*
 * Reads a template catalogue from JSON text. fromText parses the text into the top-level object.
 * sections() and templates() build wrapper objects from the nested arrays anew on every call, and
 * each accessor reads its field directly from the wrapped JSON object. Missing fields or fields of
 * the wrong type give fallbacks instead of errors.
 */
#include "shell/TemplateCatalogue.h"

#include "TarveloLib/JSONReader.h"

namespace Tarvelo {

namespace {

// A missing key and a non-string value both give the fallback. For example, "name": 3 reads as "".
std::string textOf(const TarveloLib::JSONObject& dict, const char* key, const char* fallback = "") {
    if (const TarveloLib::JSONValue* value = dict.find(key)) {
        if (const std::string* text = value->asString())
            return *text;
    }
    return fallback;
}

const TarveloLib::JSONArray* arrayOf(const TarveloLib::JSONObject& dict, const char* key) {
    const TarveloLib::JSONValue* value = dict.find(key);
    return value ? value->asArray() : nullptr;
}

// All or nothing: one element that is not an object empties the whole result. An array like
// [{...}, 3] gives {}, and a missing key or a non-array value also gives {}.
template <class T>
std::vector<T> objectsOf(const TarveloLib::JSONObject& dict, const char* key) {
    std::vector<T> result;
    const TarveloLib::JSONArray* array = arrayOf(dict, key);
    if (array == nullptr)
        return result;
    for (const TarveloLib::JSONValue& element : *array) {
        if (element.asObject() == nullptr)
            return {};
        result.push_back(T{*element.asObject()});
    }
    return result;
}

} // namespace

std::string CatalogueTemplate::name() const { return textOf(jsonDict, "name"); }
std::string CatalogueTemplate::icon() const { return textOf(jsonDict, "icon"); }
std::string CatalogueTemplate::templateDescription() const { return textOf(jsonDict, "description"); }
// When the template names no icon of its own, the fallback is the same icon text that
// OldProjectImport gives imported projects.
std::string CatalogueTemplate::projectIcon() const {
    return textOf(jsonDict, "project_icon", "tarvelo-project-icon-colour");
}
std::string CatalogueTemplate::url() const { return textOf(jsonDict, "url"); }

// Like objectsOf, a single non-string word discards the whole command. ["build", 1] gives {}, not
// ["build"].
std::vector<std::string> CatalogueTemplate::command() const {
    std::vector<std::string> words;
    const TarveloLib::JSONArray* array = arrayOf(jsonDict, "command");
    if (array == nullptr)
        return words;
    for (const TarveloLib::JSONValue& element : *array) {
        if (element.asString() == nullptr)
            return {};
        words.push_back(*element.asString());
    }
    return words;
}

std::string CatalogueSection::name() const { return textOf(jsonDict, "name"); }

std::vector<CatalogueTemplate> CatalogueSection::templates() const {
    return objectsOf<CatalogueTemplate>(jsonDict, "templates");
}

// Only the name and the description are lower-cased here; the words are compared exactly as given.
// The break keeps each template at most once, even when several words match it.
std::vector<CatalogueTemplate> CatalogueSection::templatesMatching(const FilterWords& words) const {
    std::vector<CatalogueTemplate> all = templates();
    if (words.empty())
        return all;
    std::vector<CatalogueTemplate> kept;
    for (CatalogueTemplate& entry : all) {
        const std::string name = lowercased(entry.name());
        const std::string description = lowercased(entry.templateDescription());
        for (const std::string& word : words) {
            if (name.find(word) != std::string::npos || description.find(word) != std::string::npos) {
                // Moving the entry out is fine because `all` is a local copy that is not read
                // again.
                kept.push_back(std::move(entry));
                break;
            }
        }
    }
    return kept;
}

// Any parse error that derives from std::exception, and any top-level value that is not an object,
// gives an empty catalogue, so the caller never sees an exception.
TemplateCatalogue TemplateCatalogue::fromText(const std::string& text) {
    try {
        TarveloLib::JSONValue value = TarveloLib::parseJSON(text);
        if (const TarveloLib::JSONObject* object = value.asObject())
            return TemplateCatalogue{*object};
    } catch (const std::exception&) {
    }
    return TemplateCatalogue{};
}

// The sections are rebuilt from the JSON on every call, so each caller gets fresh copies.
std::vector<CatalogueSection> TemplateCatalogue::sections() const {
    return objectsOf<CatalogueSection>(jsonDict, "sections");
}

} // namespace Tarvelo
