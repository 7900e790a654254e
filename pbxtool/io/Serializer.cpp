#include "io/Serializer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include "io/OpenStepReader.h"
#include "io/XMLPlistReader.h"

namespace pbxtool {

namespace {

constexpr std::array<bool, 256> makeBarePattern() {
    std::array<bool, 256> t{};
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    t['_'] = t['.'] = t['/'] = true;
    return t;
}
// Letters (either case), digits, underscore, period, slash.
constexpr std::array<bool, 256> kBarePattern = makeBarePattern();

// A text starting "//" would read back as a comment, so it is never bare.
bool startsAsComment(std::string_view text) { return text.size() >= 2 && text[0] == '/' && text[1] == '/'; }

std::string formatReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

std::string formatDate(const Date& date) {
    // "YYYY-MM-DD HH:MM:SS +0000"
    std::string iso = formatISO8601Date(date);
    return iso.substr(0, 10) + " " + iso.substr(11, 8) + " +0000";
}

std::string hexData(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out = "<";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0 && i % 4 == 0) out.push_back(' ');
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    out.push_back('>');
    return out;
}

// The plain text of a value that is neither list nor dictionary, as written
// inside the objects block. Sets `mayName` when the text may be an id.
std::string scalarText(const Value& v, bool& mayName) {
    mayName = true;
    switch (v.kind()) {
        case Value::Kind::string: return Serializer::quoted(*v.asString());
        case Value::Kind::integer: return Serializer::quoted(std::to_string(*v.asInteger()));
        case Value::Kind::real: return Serializer::quoted(formatReal(*v.asReal()));
        case Value::Kind::boolean: return *v.asBool() ? "1" : "0";
        case Value::Kind::date: return Serializer::quoted(formatDate(*v.asDate()));
        case Value::Kind::data: mayName = false; return hexData(v.asData()->bytes);
        default: mayName = false; return {};
    }
}

void tabs(std::string& out, std::size_t n) { out.append(n, '\t'); }

}  // namespace

std::string textFormToken(std::string_view text) {
    bool bare = !text.empty() && !startsAsComment(text) &&
                std::all_of(text.begin(), text.end(), [](char c) { return isOpenStepBareCharacter(c); });
    return bare ? std::string(text) : Serializer::quoted(text);
}

Serializer::Serializer(std::string name, const XCProjectFile& file) : projectName(std::move(name)), projectFile(file) {}

std::string Serializer::quoted(std::string_view text) {
    bool bare = !text.empty() && !startsAsComment(text);
    for (char c : text) {
        if (!kBarePattern[static_cast<unsigned char>(c)]) {
            bare = false;
            break;
        }
    }
    if (bare) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: out.push_back(c);
        }
    }
    out.push_back('"');
    return out;
}

// --- comments --------------------------------------------------------------

const Serializer::TargetMap& Serializer::targetsByConfigId() {
    if (!targetsByConfigId_) {
        TargetMap map;
        for (const auto& target : projectFile.project->targets()) {
            // A target without a list uses none.
            if (auto list = target->buildConfigurationList()) map.insert_or_assign(list->id(), target);
        }
        targetsByConfigId_ = std::move(map);
    }
    return *targetsByConfigId_;
}

const Serializer::PhaseMap& Serializer::buildPhaseByFileId() {
    if (!buildPhaseByFileId_) {
        PhaseMap map;
        for (const auto& phase : projectFile.allObjects->buildPhases())
            for (const auto& file : phase->files()) map.insert_or_assign(file->id(), phase);
        buildPhaseByFileId_ = std::move(map);
    }
    return *buildPhaseByFileId_;
}

std::optional<std::string> Serializer::comment(std::string_view id) {
    if (id == projectFile.project->id()) return std::string("Project object");
    const auto& table = projectFile.allObjects->dict;
    auto it = table.find(id);
    if (it == table.end()) return std::nullopt;
    PBXObject& object = *it->second;
    const PBXClass cls = object.classId();
    if (isSubclassOf(cls, PBXClass::PBXReference)) {
        auto& ref = static_cast<PBXReference&>(object);
        if (ref.name()) return ref.name();
        return ref.path();
    }
    if (isSubclassOf(cls, PBXClass::PBXTarget))
        return static_cast<PBXTarget&>(object).name();
    switch (cls) {
        case PBXClass::XCBuildConfiguration:
            return static_cast<XCBuildConfiguration&>(object).name();
        case PBXClass::PBXCopyFilesBuildPhase:
            return static_cast<PBXCopyFilesBuildPhase&>(object).name().value_or("CopyFiles");
        case PBXClass::PBXFrameworksBuildPhase: return std::string("Frameworks");
        case PBXClass::PBXHeadersBuildPhase: return std::string("Headers");
        case PBXClass::PBXResourcesBuildPhase: return std::string("Resources");
        case PBXClass::PBXShellScriptBuildPhase:
            return static_cast<PBXShellScriptBuildPhase&>(object).name().value_or("ShellScript");
        case PBXClass::PBXSourcesBuildPhase: return std::string("Sources");
        case PBXClass::PBXBuildFile:
            if (auto c = buildFileComment(static_cast<PBXBuildFile&>(object))) return c;
            break;
        case PBXClass::XCConfigurationList:
            return configurationListComment(static_cast<XCConfigurationList&>(object));
        default:
            break;
    }
    return object.isa();
}

std::optional<std::string> Serializer::buildFileComment(PBXBuildFile& buildFile) {
    const auto& phases = buildPhaseByFileId();
    auto it = phases.find(buildFile.id());
    if (it == phases.end()) return std::nullopt;
    auto phasePart = comment(it->second->id());
    if (!phasePart) return std::nullopt;
    auto fileRef = buildFile.fileRef();
    if (!fileRef) return "(null) in " + *phasePart;
    auto filePart = comment(fileRef->id());
    if (!filePart) return std::nullopt;
    return *filePart + " in " + *phasePart;
}

std::optional<std::string> Serializer::configurationListComment(XCConfigurationList& list) {
    const auto& targets = targetsByConfigId();
    auto it = targets.find(list.id());
    if (it == targets.end()) return "Build configuration list for PBXProject \"" + projectName + "\"";
    PBXNativeTarget& target = *it->second;
    // Without the target's isa or name the comment is left out, not made up.
    if (!target.isa() || !target.name()) return std::nullopt;
    return "Build configuration list for " + *target.isa() + " \"" + *target.name() + "\"";
}

void Serializer::appendComment(std::string& out, const std::optional<std::string>& comment) {
    if (!comment) return;
    out += " /* ";
    // A "*/" inside would end the comment early; the text form has no escape there.
    std::string_view c = *comment;
    std::size_t at;
    while ((at = c.find("*/")) != std::string_view::npos) {
        out.append(c.substr(0, at));
        out += "* /";
        c.remove_prefix(at + 2);
    }
    out.append(c);
    out += " */";
}

// --- rows and entries ------------------------------------------------------

void Serializer::appendRow(std::string& out, std::size_t indent, const std::string& isa, const std::string& id,
                           const Dict& dict, bool multiLine) {
    tabs(out, indent);
    out += textFormToken(id);
    appendComment(out, comment(id));
    if (multiLine) {
        out += " = {\n";
        tabs(out, indent + 1);
        out += "isa = ";
        out += textFormToken(isa);
        out += ";\n";
        for (const auto& [key, value] : dict)
            if (key != "isa") appendEntry(out, indent + 1, key, value, true);
        tabs(out, indent);
        out += "};\n";
    } else {
        out += " = {isa = ";
        out += textFormToken(isa);
        out += "; ";
        for (const auto& [key, value] : dict)
            if (key != "isa") appendEntry(out, 0, key, value, false);
        out += "};\n";
    }
}

void Serializer::appendEntry(std::string& out, std::size_t indent, std::string_view key, const Value& value,
                             bool multiLine) {
    if (multiLine) tabs(out, indent);
    out += quoted(key);
    if (const Array* list = value.asArray()) {
        out += " = (";
        if (multiLine) out += "\n";
        for (const Value& element : *list) appendElement(out, indent + 1, element, multiLine);
        if (multiLine) tabs(out, indent);
        out += multiLine ? ");\n" : "); ";
    } else if (const Dict* dict = value.asDict()) {
        out += " = {";
        if (multiLine) out += "\n";
        for (const auto& [k, v] : *dict) appendEntry(out, indent + 1, k, v, multiLine);
        if (multiLine) tabs(out, indent);
        out += multiLine ? "};\n" : "}; ";
    } else {
        out += " = ";
        bool mayName = false;
        std::string written = scalarText(value, mayName);
        out += written;
        if (mayName && key != "remoteGlobalIDString" && key != "TestTargetID") appendComment(out, comment(written));
        out += multiLine ? ";\n" : "; ";
    }
}

void Serializer::appendElement(std::string& out, std::size_t indent, const Value& element, bool multiLine) {
    if (multiLine) tabs(out, indent);
    if (const std::string* text = element.asString()) {
        out += quoted(*text);
        appendComment(out, comment(*text));
        out += multiLine ? ",\n" : ", ";
    } else if (const Dict* dict = element.asDict()) {
        out += "{";
        if (multiLine) out += "\n";
        for (const auto& [k, v] : *dict) appendEntry(out, indent + 1, k, v, multiLine);
        if (multiLine) tabs(out, indent);
        out += multiLine ? "},\n" : "}, ";
    } else if (const Array* list = element.asArray()) {
        out += "(";
        if (multiLine) out += "\n";
        for (const Value& e : *list) appendElement(out, indent + 1, e, multiLine);
        if (multiLine) tabs(out, indent);
        out += multiLine ? "),\n" : "), ";
    } else {
        bool mayName = false;
        out += scalarText(element, mayName);
        out += multiLine ? ",\n" : ", ";
    }
}

std::vector<std::string> Serializer::objectLines(const std::string& isa, const std::string& id, const Dict& dict,
                                                 bool multiLine) {
    std::string text;
    appendRow(text, 0, isa, id, dict, multiLine);
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::vector<std::string> Serializer::valueLines(const std::string& key, const Value& value, bool multiLine) {
    std::string text;
    appendEntry(text, 0, key, value, multiLine);
    if (!multiLine) return {text};
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// --- the whole text --------------------------------------------------------

void Serializer::appendTopLevel(std::string& out, const std::string& key, const Value& value) {
    out += "\t";
    out += textFormToken(key);
    if (const Dict* dict = value.asDict()) {
        out += " = {\n";
        for (const auto& [k, v] : *dict) appendEntry(out, 2, k, v, true);
        out += "\t};\n";
        return;
    }
    if (const Array* list = value.asArray()) {
        out += " = (\n";
        for (const Value& e : *list) appendElement(out, 2, e, true);
        out += "\t);\n";
        return;
    }
    out += " = ";
    switch (value.kind()) {
        case Value::Kind::string: out += textFormToken(*value.asString()); break;
        case Value::Kind::integer: out += std::to_string(*value.asInteger()); break;
        case Value::Kind::real: out += textFormToken(formatReal(*value.asReal())); break;
        case Value::Kind::boolean: out += *value.asBool() ? "1" : "0"; break;
        case Value::Kind::date: out += quoted(formatDate(*value.asDate())); break;
        case Value::Kind::data: out += hexData(value.asData()->bytes); break;
        default: break;
    }
    if (key == "rootObject") out += " /* Project object */";
    out += ";\n";
}

std::string Serializer::text() {
    // Group the objects by isa; every object needs one.
    std::map<std::string, std::vector<std::pair<const std::string*, PBXObject*>>> sections;
    std::size_t estimate = 64;
    for (const auto& [id, object] : projectFile.allObjects->dict) {
        const auto& isa = object->isa();
        if (!isa) throw SerializerError("The object \"" + id + "\" has no isa");
        sections[*isa].emplace_back(&id, object.get());
        estimate += 64 + 48 * object->dict().size();
    }
    for (auto& [isa, rows] : sections)
        std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });

    std::string out;
    out.reserve(estimate);
    out += "// !$*UTF8*$!\n{\n";
    for (const auto& [key, value] : projectFile.dict) {
        if (key != "objects") {
            appendTopLevel(out, key, value);
            continue;
        }
        out += "\tobjects = {\n";
        for (const auto& [isa, rows] : sections) {
            std::string header;
            appendComment(header, "Begin " + isa + " section");
            out += "\n";
            out += header.substr(1);
            out += "\n";
            const bool multiLine = !(isa == "PBXBuildFile" || isa == "PBXFileReference");
            for (const auto& [id, object] : rows) appendRow(out, 2, isa, *id, object->dict(), multiLine);
            std::string footer;
            appendComment(footer, "End " + isa + " section");
            out += footer.substr(1);
            out += "\n";
        }
        out += "\t};\n";
    }
    out += "}\n";
    return out;
}

}  // namespace pbxtool
