/*
 * Decodes the JSON dump of a tools-4 manifest into a Swift4Package, throwing DecodingError on the
 * first key that is missing, null or of the wrong kind. A Container wraps one JSON object with its
 * coding path, and each decode function reads its record's keys in a fixed order through it, so
 * the key read first is the one reported. List elements extend the path with "Index N". Each error
 * keeps a kind, a subject, that path and a debug text, and renders them both as a description and
 * as a readable sentence. Lists the writer cannot reproduce are only noted through notedList and
 * never fail decoding.
 */
#include "package/Swift4PackageDecoder.h"

#include "TarveloLib/JSONReader.h"

namespace Tarvelo {

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

namespace {

// Only double quotes and backslashes are escaped, so a key a"b becomes "a\"b". Control characters
// pass through unchanged.
std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            result.push_back('\\');
        result.push_back(c);
    }
    return result + "\"";
}

// For example: typeMismatch("String", codingPath: ["products", "Index 0", "name"],
// debugDescription: "..."). An empty subject, as dataCorrupted has, leaves out the subject and its
// comma.
std::string describe(const std::string& kind, const std::string& subject, const std::vector<std::string>& path,
                     const std::string& debugDescription) {
    std::string text = kind + "(";
    if (!subject.empty())
        text += quoted(subject) + ", ";
    text += "codingPath: [";
    for (size_t i = 0; i < path.size(); ++i)
        text += (i > 0 ? ", " : "") + quoted(path[i]);
    return text + "], debugDescription: " + quoted(debugDescription) + ")";
}

// Integers and floating values both read as "a number".
const char* foundText(const JSONValue& value) {
    switch (value.kind()) {
    case JSONValue::Kind::null: return "null";
    case JSONValue::Kind::boolean: return "a boolean";
    case JSONValue::Kind::integer:
    case JSONValue::Kind::floating: return "a number";
    case JSONValue::Kind::string: return "a string";
    case JSONValue::Kind::array: return "an array";
    case JSONValue::Kind::object: return "a dictionary";
    }
    return "a value";
}

// One decoding position: the object being read and its coding path.
class Container {
public:
    // Holds a reference to the object rather than a copy, so a Container must not outlive the JSON
    // value it reads.
    Container(const JSONObject& object, std::vector<std::string> path) : object_(object), path_(std::move(path)) {}

    const std::vector<std::string>& path() const { return path_; }

    // The dereference does not fail on an empty optional, because with required set typed throws
    // instead of returning nullopt.
    std::string requiredString(const char* key) const { return *typed<std::string>(key, true, "String"); }
    std::optional<std::string> optionalString(const char* key) const { return typed<std::string>(key, false, "String"); }
    std::optional<bool> optionalBool(const char* key) const { return typed<bool>(key, false, "Bool"); }

    // A list of objects under a required (or optional) key, each handed to
    // `decode` with its own container.
    template <typename T, typename Decode>
    std::optional<std::vector<T>> objectList(const char* key, bool required, Decode decode) const {
        // The array is copied out of the value, and the elements handed to decode point into this
        // local copy. The Container passed to decode is therefore valid only during that call.
        std::optional<JSONArray> list = typed<JSONArray>(key, required, "Array<Any>");
        if (!list)
            return std::nullopt;
        std::vector<T> result;
        result.reserve(list->size());
        for (size_t index = 0; index < list->size(); ++index) {
            // Element paths look like ["targets", "Index 2"], which DecodingError::sentence
            // renders as targets[2].
            std::vector<std::string> elementPath = childPath(key);
            elementPath.push_back("Index " + std::to_string(index));
            const JSONValue& element = (*list)[index];
            if (!element.asObject())
                throw mismatch("Dictionary<String, Any>", elementPath, element);
            result.push_back(decode(Container(*element.asObject(), elementPath)));
        }
        return result;
    }

    // Unlike objectList, this has no optional form: a missing or null key throws through typed.
    std::vector<std::string> requiredStringList(const char* key) const {
        JSONArray list = *typed<JSONArray>(key, true, "Array<Any>");
        std::vector<std::string> result;
        for (size_t index = 0; index < list.size(); ++index) {
            if (!list[index].asString()) {
                std::vector<std::string> elementPath = childPath(key);
                elementPath.push_back("Index " + std::to_string(index));
                // A null element gets valueNotFound, while any other non-string gets typeMismatch.
                // The two cases therefore produce different error kinds and texts.
                if (list[index].isNull())
                    throw DecodingError::valueNotFound("String", elementPath, "Expected String but found null instead.");
                throw mismatch("String", elementPath, list[index]);
            }
            result.push_back(*list[index].asString());
        }
        return result;
    }

    const JSONValue* find(const char* key) const { return object_.find(key); }

    std::vector<std::string> childPath(const char* key) const {
        std::vector<std::string> path = path_;
        path.push_back(key);
        return path;
    }

private:
    static DecodingError mismatch(const std::string& type, const std::vector<std::string>& path, const JSONValue& found) {
        return DecodingError::typeMismatch(type, path,
                                           "Expected to decode " + type + " but found " + foundText(found) + " instead.");
    }

    template <typename T>
    std::optional<T> typed(const char* key, bool required, const char* typeName) const {
        const JSONValue* value = object_.find(key);
        // For an optional key, missing and null both give nullopt. A present value of the wrong
        // kind still throws below, even when the key is optional.
        if (!value || value->isNull()) {
            if (!required)
                return std::nullopt;
            // A missing key reports the container's own path, since the key is not part of it. A
            // null value reports the child path that includes the key.
            if (!value)
                throw DecodingError::keyNotFound(key, path_,
                                                 std::string("No value associated with key ") + quoted(key) + ".");
            throw DecodingError::valueNotFound(typeName, childPath(key),
                                               std::string("Expected ") + typeName + " value but found null instead.");
        }
        // This is the value's content as T, or null when the value holds another kind.
        const auto* content = TarveloLib::detail::JSONKindOf<T>::get(*value);
        if (!content)
            throw mismatch(typeName, childPath(key), *value);
        return *content;
    }

    const JSONObject& object_;
    std::vector<std::string> path_;
};

// The path is empty, so the sentence names no location for an unrecognised "type".
DecodingError unknownType() {
    return DecodingError::keyNotFound("type", {}, "No valid value for \"type\" key.");
}

Swift4Package::Dependency::Requirement decodeRequirement(const Container& container) {
    using Requirement = Swift4Package::Dependency::Requirement;
    std::string type = container.requiredString("type");
    if (type == "range") {
        // Read into a variable first because the order in which function arguments are evaluated
        // is unspecified. This way a missing lowerBound is always reported before a missing
        // upperBound.
        std::string lower = container.requiredString("lowerBound");
        return Requirement::range(std::move(lower), container.requiredString("upperBound"));
    }
    if (type == "exact")
        return Requirement::exact(container.requiredString("identifier"));
    if (type == "branch")
        return Requirement::branch(container.requiredString("identifier"));
    throw unknownType();
}

Swift4Package::Dependency decodeDependency(const Container& container) {
    Swift4Package::Dependency dependency;
    dependency.url = container.requiredString("url");
    // Checked here rather than through typed, so that null reports the expected type "Requirement"
    // while a non-dictionary value reports "Dictionary<String, Any>".
    const JSONValue* requirement = container.find("requirement");
    if (!requirement)
        throw DecodingError::keyNotFound("requirement", container.path(), "No value associated with key \"requirement\".");
    if (!requirement->asObject()) {
        if (requirement->isNull())
            throw DecodingError::valueNotFound("Requirement", container.childPath("requirement"),
                                               "Expected Requirement value but found null instead.");
        throw DecodingError::typeMismatch("Dictionary<String, Any>", container.childPath("requirement"),
                                          std::string("Expected to decode Dictionary<String, Any> but found ") +
                                              foundText(*requirement) + " instead.");
    }
    dependency.requirement = decodeRequirement(Container(*requirement->asObject(), container.childPath("requirement")));
    return dependency;
}

Swift4Package::Target::Dependency decodeTargetDependency(const Container& container) {
    using TargetDependency = Swift4Package::Target::Dependency;
    // The type is read before the name, so an unrecognised type is reported even when the name is
    // missing.
    std::string type = container.requiredString("type");
    TargetDependency dependency;
    if (type == "byname")
        dependency.kind = TargetDependency::Kind::byName;
    else if (type == "target")
        dependency.kind = TargetDependency::Kind::target;
    else if (type == "product")
        dependency.kind = TargetDependency::Kind::product;
    else
        throw unknownType();
    dependency.name = container.requiredString("name");
    // Only a product dependency reads "package". For other kinds the key is ignored and package
    // stays empty.
    if (dependency.kind == TargetDependency::Kind::product)
        dependency.package = container.optionalString("package");
    return dependency;
}

// The texts of a list the writer does not reproduce; only whether it holds
// anything matters.
std::vector<std::string> notedList(const JSONValue* value) {
    // Accepts any shape without throwing. Missing or null gives an empty list; an array gives one
    // text per element, "" for non-strings; any other single value gives one entry. For example,
    // "exclude": 5 yields [""], which still counts as present.
    std::vector<std::string> result;
    if (!value || value->isNull())
        return result;
    if (const JSONArray* list = value->asArray()) {
        for (const JSONValue& element : *list)
            result.push_back(element.asString() ? element.asString()->str() : std::string());
        return result;
    }
    result.push_back(value->asString() ? value->asString()->str() : std::string());
    return result;
}

Swift4Package::Target decodeTarget(const Container& container) {
    Swift4Package::Target target;
    target.name = container.requiredString("name");
    target.dependencies = *container.objectList<Swift4Package::Target::Dependency>("dependencies", true, decodeTargetDependency);
    target.path = container.optionalString("path");
    target.publicHeadersPath = container.optionalString("publicHeadersPath");
    target.sources = container.optionalString("sources");
    target.isTest = container.optionalBool("isTest");
    target.type = container.optionalString("type");
    // exclude goes through notedList, not a typed read, so an unusual exclude value never fails
    // decoding.
    target.exclude = notedList(container.find("exclude"));
    return target;
}

// Keys are read in the order name, targets, type, product_type, which decides which fault is
// reported when several exist.
Swift4Package::Product decodeProduct(const Container& container) {
    Swift4Package::Product product;
    product.name = container.requiredString("name");
    product.targets = container.requiredStringList("targets");
    product.type = container.optionalString("type");
    product.productType = container.requiredString("product_type");
    return product;
}

PackageProvider decodeProvider(const Container& container) {
    PackageProvider provider;
    provider.name = container.requiredString("name");
    provider.values = container.requiredStringList("values");
    return provider;
}

} // namespace

// For example, ["products", "Index 0", "name"] becomes "products[0].name", and a path starting
// with ["Index 2"] becomes "[2]". A non-index key gets a dot only when something precedes it.
std::string DecodingError::sentence() const {
    // "products[0].name": list positions come as "Index N".
    std::string where;
    for (const std::string& key : codingPath_) {
        if (key.rfind("Index ", 0) == 0)
            where += "[" + key.substr(6) + "]";
        else
            where += (where.empty() ? "" : ".") + key;
    }
    std::string text = "The package manifest's description could not be read";
    if (!where.empty())
        text += " at \"" + where + "\"";
    // An empty debug text is replaced by "it is damaged", so the sentence never ends in a bare
    // colon.
    return endedAsSentence(text + ": " + (debugDescription_.empty() ? std::string("it is damaged") : debugDescription_));
}

DecodingError::DecodingError(Kind kind, std::string subject, std::vector<std::string> codingPath,
                             std::string debugDescription)
    : kind_(kind), subject_(std::move(subject)), codingPath_(std::move(codingPath)),
      debugDescription_(std::move(debugDescription)) {
    // Indexed by the Kind value, so these names must follow the order of Kind's enumerators.
    static const char* const names[] = {"typeMismatch", "valueNotFound", "keyNotFound", "dataCorrupted"};
    description_ = describe(names[static_cast<int>(kind_)], subject_, codingPath_, debugDescription_);
}

DecodingError DecodingError::typeMismatch(std::string expectedType, std::vector<std::string> codingPath,
                                          std::string debugDescription) {
    return DecodingError(Kind::typeMismatch, std::move(expectedType), std::move(codingPath), std::move(debugDescription));
}

DecodingError DecodingError::valueNotFound(std::string expectedType, std::vector<std::string> codingPath,
                                           std::string debugDescription) {
    return DecodingError(Kind::valueNotFound, std::move(expectedType), std::move(codingPath), std::move(debugDescription));
}

DecodingError DecodingError::keyNotFound(std::string key, std::vector<std::string> codingPath,
                                         std::string debugDescription) {
    return DecodingError(Kind::keyNotFound, std::move(key), std::move(codingPath), std::move(debugDescription));
}

DecodingError DecodingError::dataCorrupted(std::vector<std::string> codingPath, std::string debugDescription) {
    return DecodingError(Kind::dataCorrupted, "", std::move(codingPath), std::move(debugDescription));
}

// The top level must be a dictionary. Any other JSON value throws typeMismatch with an empty path.
Swift4Package decodeSwift4Package(const JSONValue& dump) {
    if (!dump.asObject())
        throw DecodingError::typeMismatch("Dictionary<String, Any>", {},
                                          std::string("Expected to decode Dictionary<String, Any> but found ") +
                                              foundText(dump) + " instead.");
    Container container(*dump.asObject(), {});
    // providers is optional, so an absent key stays nullopt, separate from an empty list.
    // swiftLanguageVersions counts as set only when notedList finds at least one entry, so an
    // empty array counts as unset.
    Swift4Package package;
    package.setName(container.requiredString("name"));
    package.setDependencies(*container.objectList<Swift4Package::Dependency>("dependencies", true, decodeDependency));
    package.setTargets(*container.objectList<Swift4Package::Target>("targets", true, decodeTarget));
    package.setProducts(*container.objectList<Swift4Package::Product>("products", true, decodeProduct));
    package.setCLanguageStandard(container.optionalString("cLanguageStandard"));
    package.setCxxLanguageStandard(container.optionalString("cxxLanguageStandard"));
    package.setPkgConfig(container.optionalString("pkgConfig"));
    package.setProviders(container.objectList<PackageProvider>("providers", false, decodeProvider));
    package.setSetsSwiftLanguageVersions(!notedList(container.find("swiftLanguageVersions")).empty());
    return package;
}

Swift4Package decodeSwift4Package(const std::string& dumpText) {
    JSONValue value;
    // JSON syntax errors from the parser are rethrown as dataCorrupted with an empty path, so
    // callers catch only DecodingError.
    try {
        value = TarveloLib::parseJSON(dumpText);
    } catch (const TarveloLib::JSONConversionError&) {
        throw DecodingError::dataCorrupted({}, "The given data was not valid JSON.");
    }
    return decodeSwift4Package(value);
}

} // namespace Tarvelo
