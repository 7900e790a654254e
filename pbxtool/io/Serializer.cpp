#include "io/Serializer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include "io/OpenStepReader.h"
#include "io/TextOut.h"
#include "io/XMLPlistReader.h"

namespace pbxtool {

namespace {

// The table is built at compile time and indexed by the byte as unsigned char. Every byte not set
// here, including all bytes from 0x80 up, forces quotes.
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

// An empty text has no bare form, so it is written as "". A text such as "a-b" is quoted because
// of the hyphen.
bool isBare(std::string_view text) {
    if (text.empty() || startsAsComment(text)) return false;
    for (char c : text)
        if (!kBarePattern[static_cast<unsigned char>(c)]) return false;
    return true;
}

// Characters needing no escape are copied in runs between escapes rather than one at a time. For
// a"b, the run "a" goes out, then \", then "b", giving "a\"b" in quotes. Other control characters
// and bytes from 0x80 up are copied as they are.
void appendQuoted(TextOut& out, std::string_view text) {
    if (isBare(text)) {
        out.append(text);
        return;
    }
    out.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char* escape = nullptr;
        switch (text[i]) {
            case '\\': escape = "\\\\"; break;
            case '"': escape = "\\\""; break;
            case '\n': escape = "\\n"; break;
            case '\r': escape = "\\r"; break;
            case '\t': escape = "\\t"; break;
            default: continue;
        }
        out.append(text.substr(run, i - run));
        out.append(escape);
        run = i + 1;
    }
    out.append(text.substr(run));
    out.push_back('"');
}


std::string formatReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Rebuilds the date from the ISO 8601 text: its first ten characters and the eight from index 11
// on, joined by a space and always marked +0000.
std::string formatDate(const Date& date) {
    // "YYYY-MM-DD HH:MM:SS +0000"
    std::string iso = formatISO8601Date(date);
    return iso.substr(0, 10) + " " + iso.substr(11, 8) + " +0000";
}

// Writes lower-case hex with a space after every four bytes. Six bytes 00 through 05 give
// <00010203 0405>, and no bytes give <>.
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

}  // namespace

// The plain text of a value that is neither list nor dictionary, as written
// inside the objects block. Returns whether the text may name an object.
bool Serializer::appendScalar(TextOut& out, const Value& v) {
    // Texts, numbers, booleans and dates report true, so the caller looks the written text up as
    // an id; data and the container kinds report false. Integers go through appendQuoted, so -5 is
    // quoted because of the hyphen while 42 stays bare. A real such as 1.5 stays bare, but 1e+20
    // is quoted.
    switch (v.kind()) {
        case Value::Kind::string: appendQuoted(out, *v.asString()); return true;
        case Value::Kind::integer: appendQuoted(out, std::to_string(*v.asInteger())); return true;
        case Value::Kind::real: appendQuoted(out, formatReal(*v.asReal())); return true;
        // This form writes booleans as 1 and 0.
        case Value::Kind::boolean: out += *v.asBool() ? "1" : "0"; return true;
        case Value::Kind::date: appendQuoted(out, formatDate(*v.asDate())); return true;
        case Value::Kind::data: out += hexData(v.asData()->bytes); return false;
        default: return false;
    }
}

namespace {

void tabs(TextOut& out, std::size_t n) { out.append(n, '\t'); }

}  // namespace

namespace {
// Ids, isa names and top-level entries are tested with the reader's own bare set instead of
// kBarePattern, so such a token is written bare exactly when the reader's character test accepts
// every character and it does not start as a comment.
bool isTextFormBare(std::string_view text) {
    return !text.empty() && !startsAsComment(text) &&
           std::all_of(text.begin(), text.end(), [](char c) { return isOpenStepBareCharacter(c); });
}
void appendToken(TextOut& out, std::string_view text) {
    if (isTextFormBare(text))
        out.append(text);
    else
        appendQuoted(out, text);
}
}  // namespace

// A capacity of the size plus two leaves room for the quotes; escapes may still grow it.
std::string textFormToken(std::string_view text) {
    TextOut out(text.size() + 2);
    appendToken(out, text);
    return out.take();
}

namespace {
// Working memory of a write per object of the project: a comment table slot
// and a share of its text, and the object's place in the rows.
constexpr std::size_t kWorkingBytesPerObject = 160;
}  // namespace

// arena_ is sized at 160 bytes per object, or 0 when the file has no object table. The lookup
// maps, the row vectors and the output buffer of writeText() all draw from it.
Serializer::Serializer(std::string name, const XCProjectFile& file)
    : projectName(std::move(name)),
      projectFile(file),
      arena_(file.allObjects ? file.allObjects->dict.size() * kWorkingBytesPerObject : 0) {}

std::string Serializer::quoted(std::string_view text) {
    TextOut out(text.size() + 2);
    appendQuoted(out, text);
    return out.take();
}

// --- comments --------------------------------------------------------------

const Serializer::TargetMap& Serializer::targetsByConfigId() {
    // The map is built once, on the first call. A later target with the same list id replaces an
    // earlier one.
    if (!targetsByConfigId_) {
        TargetMap& map = targetsByConfigId_.emplace(&arena_);
        for (const auto& target : projectFile.project->targets()) {
            // A target without a list uses none.
            if (auto list = target->buildConfigurationList()) map.insert_or_assign(list->id(), target.get());
        }
    }
    return *targetsByConfigId_;
}

const Serializer::PhaseMap& Serializer::buildPhaseByFileId() {
    if (!buildPhaseByFileId_) {
        // A build file listed in more than one phase maps to the last phase visited.
        PhaseMap& map = buildPhaseByFileId_.emplace(&arena_);
        for (const auto& phase : projectFile.allObjects->buildPhases())
            for (const auto& file : phase->files()) map.insert_or_assign(file->id(), phase.get());
    }
    return *buildPhaseByFileId_;
}

// Returns an owned copy of commentView()'s text, for callers that keep it.
std::optional<std::string> Serializer::comment(std::string_view id) {
    std::string scratch;
    auto view = commentView(id, scratch);
    if (!view) return std::nullopt;
    return std::string(*view);
}

std::optional<std::string_view> Serializer::commentView(std::string_view id, std::string& scratch) {
    (void)scratch;
    // The project's own id is answered before the table is consulted, whether or not its length
    // was recorded.
    if (id == projectFile.project->id()) return std::string_view("Project object");
    // comments() builds the table on first use, which also fills idLengths_; the next test depends
    // on it.
    const CommentTable& table = comments();
    // Most values name no object; a text of a length no id has is not looked up.
    if (!idLengths_.test(std::min<std::size_t>(id.size(), idLengths_.size() - 1))) return std::nullopt;
    return table.find(id);
}

// --- the comment of every object, made once ----------------------------------

namespace {
std::uint64_t hashId(std::string_view id) { return std::hash<std::string_view>()(id); }
}  // namespace

// The slot count is the smallest power of two, at least 16, that is at least twice the object
// count. For example, 100 objects give 256 slots and mask 255, so at most half the slots fill as
// long as no more than `objects` ids are added. textBytes only presizes the shared text.
void Serializer::CommentTable::reserve(std::size_t objects, std::size_t textBytes) {
    std::size_t size = 16;
    while (size < objects * 2) size *= 2;
    slots_.assign(size, Slot{0, 0});
    entries_.clear();
    entries_.reserve(objects);
    mask_ = size - 1;
    text_.reserve(textBytes);
}

std::size_t Serializer::CommentTable::add(std::string_view id, std::optional<std::string_view> comment) {
    const std::uint64_t hash = hashId(id);
    // A length reaching kNoComment would be mistaken for the no-comment marker, and entry numbers
    // are stored plus one, so both are capped and overlong input throws.
    if (id.size() >= kNoComment || (comment && comment->size() >= kNoComment) || entries_.size() >= kNoComment - 1)
        throw std::length_error("comment table");
    Entry entry{text_.size(), static_cast<std::uint32_t>(id.size()), kNoComment};
    // The id and its comment side by side: a look-up reads one place.
    text_.append(id);
    if (comment) {
        entry.commentLength = static_cast<std::uint32_t>(comment->size());
        text_.append(*comment);
    }
    const std::size_t number = entries_.size();
    entries_.push_back(entry);
    // Uses linear probing from the slot picked by the low hash bits. A slot keeps the high 32 bits
    // of the hash as a quick filter, plus the entry number plus one, because 0 marks an empty
    // slot.
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        if (slots_[i].entry == 0) {
            slots_[i] = Slot{static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(number + 1)};
            return number;
        }
    }
}

// Before reserve() there are no slots, so nothing is found. A probe stops at the first empty slot,
// and a matching high hash is confirmed by length and then by bytes. An id present without a
// comment answers nullopt, just like an unknown id.
std::optional<std::string_view> Serializer::CommentTable::find(std::string_view id) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint64_t hash = hashId(id);
    const auto high = static_cast<std::uint32_t>(hash >> 32);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (slot.entry == 0) return std::nullopt;
        if (slot.hash != high) continue;
        const Entry& entry = entries_[slot.entry - 1];
        if (entry.idLength != id.size()) continue;
        const char* at = text_.data() + entry.offset;
        if (std::memcmp(at, id.data(), id.size()) != 0) continue;
        if (entry.commentLength == kNoComment) return std::nullopt;
        return std::string_view(at + entry.idLength, entry.commentLength);
    }
}

// Gives direct access by the number add() returned, with no hashing; the number must come from
// this table's add().
std::optional<std::string_view> Serializer::CommentTable::commentInSlot(std::size_t number) const {
    const Entry& entry = entries_[number];
    if (entry.commentLength == kNoComment) return std::nullopt;
    return std::string_view(text_.data() + entry.offset + entry.idLength, entry.commentLength);
}

const Serializer::CommentTable& Serializer::comments() {
    // Builds in the object dictionary's own order and without slot numbers, so writeText() later
    // falls back to looking comments up by id.
    if (!commentsMade_) {
        std::pmr::vector<PBXObject*> order(&arena_);
        order.reserve(projectFile.allObjects->dict.size());
        for (const auto& entry : projectFile.allObjects->dict) order.push_back(entry.second.get());
        makeComments(order, nullptr);
    }
    return comments_;
}

void Serializer::makeComments(const std::pmr::vector<PBXObject*>& order, std::pmr::vector<std::size_t>* slots) {
    // The flag is set first, so comments() and writeText() never start a second build, even one
    // reached while this build runs.
    commentsMade_ = true;
    // An id of 24 characters and a comment of about as many.
    comments_.reserve(order.size(), order.size() * 48);
    if (slots) slots->reserve(order.size());
    std::string scratch;
    for (PBXObject* object : order) {
        std::string_view id = object->id();
        idLengths_.set(std::min<std::size_t>(id.size(), idLengths_.size() - 1));
        std::optional<std::string_view> comment;
        if (id == projectFile.project->id())
            comment = std::string_view("Project object");
        else
            comment = commentForObject(*object, scratch);
        // add() copies the comment text, so the scratch it may point into can be reused for the
        // next object.
        const std::size_t slot = comments_.add(id, comment);
        if (slots) slots->push_back(slot);
    }
}

std::optional<std::string_view> Serializer::commentForObject(PBXObject& object, std::string& scratch) {
    // Answered before the depth guard, so the project always gets its comment.
    if (object.id() == projectFile.project->id()) return std::string_view("Project object");
    // A comment made of other comments goes at most this deep; any path
    // through references that would go further gets no comment.
    constexpr int kMaxCommentDepth = 4;
    // Deeper raises commentDepth_ for this call and lowers it on every return. A build file at
    // depth 1 looks up its phase and its file at depth 2; any chain of references deeper than four
    // yields no comment.
    if (commentDepth_ >= kMaxCommentDepth) return std::nullopt;
    struct Deeper {
        int& depth;
        explicit Deeper(int& d) : depth(d) { ++depth; }
        ~Deeper() { --depth; }
    } deeper(commentDepth_);
    const PBXClass cls = object.classId();
    auto view = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return std::string_view(*text);
    };
    // A reference uses its name, or its path when it has no name; with neither, it gets no
    // comment.
    if (isSubclassOf(cls, PBXClass::PBXReference)) {
        auto& ref = static_cast<PBXReference&>(object);
        if (ref.name()) return view(ref.name());
        return view(ref.path());
    }
    // A comment whose text needs a property the object lacks is left out.
    if (isSubclassOf(cls, PBXClass::PBXTarget)) return view(static_cast<PBXTarget&>(object).name());
    switch (cls) {
        case PBXClass::XCBuildConfiguration: return view(static_cast<XCBuildConfiguration&>(object).name());
        case PBXClass::PBXCopyFilesBuildPhase: {
            const auto& name = static_cast<PBXCopyFilesBuildPhase&>(object).name();
            // Named copy-files and script phases use their name; the other phases use the fixed
            // word.
            return name ? std::string_view(*name) : std::string_view("CopyFiles");
        }
        case PBXClass::PBXFrameworksBuildPhase: return std::string_view("Frameworks");
        case PBXClass::PBXHeadersBuildPhase: return std::string_view("Headers");
        case PBXClass::PBXResourcesBuildPhase: return std::string_view("Resources");
        case PBXClass::PBXShellScriptBuildPhase: {
            const auto& name = static_cast<PBXShellScriptBuildPhase&>(object).name();
            return name ? std::string_view(*name) : std::string_view("ShellScript");
        }
        case PBXClass::PBXSourcesBuildPhase: return std::string_view("Sources");
        case PBXClass::PBXBuildFile:
            // A build file whose parts can't be named falls through to its isa below.
            if (buildFileComment(static_cast<PBXBuildFile&>(object), scratch)) return std::string_view(scratch);
            break;
        case PBXClass::XCConfigurationList:
            if (configurationListComment(static_cast<XCConfigurationList&>(object), scratch))
                return std::string_view(scratch);
            // Unlike a build file, a configuration list that can't be named gets no comment at
            // all.
            return std::nullopt;
        default:
            break;
    }
    // Every other class is commented with its isa, and an object without an isa gets no comment.
    return view(object.isa());
}

bool Serializer::buildFileComment(PBXBuildFile& buildFile, std::string& scratch) {
    const auto& phases = buildPhaseByFileId();
    auto it = phases.find(buildFile.id());
    if (it == phases.end()) return false;
    std::string phaseScratch, fileScratch;
    // The phases come from the owner table, so they are the registered objects.
    auto phasePart = commentForObject(*it->second, phaseScratch);
    if (!phasePart) return false;
    auto fileRef = buildFile.fileRef();
    if (!fileRef) {
        // A build file without a fileRef still names its phase, as in "(null) in Sources".
        scratch.assign("(null) in ");
        scratch.append(*phasePart);
        return true;
    }
    // Only a registered reference names a file. An id that names an object of
    // another kind (a build file naming itself or another build file among
    // them) is an id that names no file: the build file keeps its isa.
    if (!fileRef->isRegistered()) return false;
    auto filePart = commentForObject(*fileRef, fileScratch);
    if (!filePart) return false;
    scratch.assign(*filePart);
    scratch.append(" in ");
    scratch.append(*phasePart);
    return true;
}

// A list that no target owns is taken as the project's, giving Build configuration list for
// PBXProject "App" with the given project name. A target's list names the target's isa and name
// instead.
bool Serializer::configurationListComment(XCConfigurationList& list, std::string& scratch) {
    const auto& targets = targetsByConfigId();
    auto it = targets.find(list.id());
    if (it == targets.end()) {
        scratch = "Build configuration list for PBXProject \"" + projectName + "\"";
        return true;
    }
    PBXNativeTarget& target = *it->second;
    // Without the target's isa or name the comment is left out, not made up.
    if (!target.isa() || !target.name()) return false;
    scratch = "Build configuration list for " + *target.isa() + " \"" + *target.name() + "\"";
    return true;
}

void Serializer::appendCommentFor(TextOut& out, std::string_view id) {
    auto view = commentView(id, scratch_);
    if (view) appendCommentText(out, *view);
}

void Serializer::appendCommentText(TextOut& out, std::string_view c) {
    out += " /* ";
    // A "*/" inside would end the comment early; the text form has no escape there.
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

void Serializer::appendRow(TextOut& out, std::size_t indent, std::string_view isa, std::string_view id,
                           std::optional<std::string_view> comment, const Dict& dict, bool multiLine) {
    tabs(out, indent);
    // Ids use the reader's bare set, while entry keys below go through appendQuoted and
    // kBarePattern.
    appendToken(out, id);
    if (comment) appendCommentText(out, *comment);
    // A multi-line row puts each entry on its own line, one tab deeper. A single-line row puts
    // everything after "{isa = X; " on the same line. isa is written first and skipped in the
    // sorted walk, so it never appears twice.
    if (multiLine) {
        out += " = {\n";
        tabs(out, indent + 1);
        out += "isa = ";
        appendToken(out, isa);
        out += ";\n";
        for (const auto& [key, value] : dict)
            if (key != "isa") appendEntry(out, indent + 1, key, value, true);
        tabs(out, indent);
        out += "};\n";
    } else {
        out += " = {isa = ";
        appendToken(out, isa);
        out += "; ";
        for (const auto& [key, value] : dict)
            if (key != "isa") appendEntry(out, 0, key, value, false);
        out += "};\n";
    }
}

void Serializer::appendEntry(TextOut& out, std::size_t indent, std::string_view key, const Value& value,
                             bool multiLine) {
    if (multiLine) tabs(out, indent);
    // Nested lists and dictionaries keep the row's layout. In the single-line form they are
    // separated by "; " and ", " instead of newlines.
    appendQuoted(out, key);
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
        const std::size_t start = out.size();
        const bool mayName = appendScalar(out, value);
        // These two keys never get a comment, even when their value matches an object id.
        if (mayName && key != "remoteGlobalIDString" && key != "TestTargetID") {
            // The comment is looked up with the written form; the view is
            // used before anything more is appended.
            appendCommentFor(out, out.view(start));
        }
        out += multiLine ? ";\n" : "; ";
    }
}

void Serializer::appendElement(TextOut& out, std::size_t indent, const Value& element, bool multiLine) {
    if (multiLine) tabs(out, indent);
    // A text element is looked up by its raw text, not its written form. Other scalars in lists
    // get no comment.
    if (const String* text = element.asString()) {
        appendQuoted(out, *text);
        appendCommentFor(out, *text);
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
        appendScalar(out, element);
        out += multiLine ? ",\n" : ", ";
    }
}

// Renders one row at indent 0 and splits it at newlines. The row text always ends with a newline,
// so no empty last line appears.
std::vector<std::string> Serializer::objectLines(const std::string& isa, const std::string& id, const Dict& dict,
                                                 bool multiLine) {
    TextOut out;
    appendRow(out, 0, isa, id, commentView(id, scratch_), dict, multiLine);
    const std::string text = out.take();
    std::vector<std::string> lines;
    std::size_t start = 0, nl;
    while ((nl = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

std::vector<std::string> Serializer::valueLines(const std::string& key, const Value& value, bool multiLine) {
    TextOut out;
    appendEntry(out, 0, key, value, multiLine);
    const std::string text = out.take();
    // The single-line form has no newline, so it is returned whole, trailing "; " included.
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

void Serializer::appendTopLevel(TextOut& out, std::string_view key, const Value& value) {
    // Top-level entries sit one tab in and their contents two. Unlike appendScalar, integers go
    // unquoted and texts use the reader's bare set.
    out += "\t";
    appendToken(out, key);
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
        case Value::Kind::string: appendToken(out, *value.asString()); break;
        case Value::Kind::integer: out += std::to_string(*value.asInteger()); break;
        case Value::Kind::real: appendToken(out, formatReal(*value.asReal())); break;
        case Value::Kind::boolean: out += *value.asBool() ? "1" : "0"; break;
        case Value::Kind::date: appendQuoted(out, formatDate(*value.asDate())); break;
        case Value::Kind::data: out += hexData(value.asData()->bytes); break;
        default: break;
    }
    // The rootObject value gets the project comment without a table look-up.
    if (key == "rootObject") out += " /* Project object */";
    out += ";\n";
}

void Serializer::writeText(const std::function<void(std::string_view)>& sink) {
    // Group the objects by isa; every object needs one. Each row is sorted
    // by a view of its id, so comparing two rows reads only their ids.
    using Row = std::pair<std::string_view, PBXObject*>;
    std::pmr::map<std::string_view, std::pmr::vector<Row>> sections(&arena_);
    // The size estimate is 64 bytes plus 96 per object and 64 per property, and it only presizes
    // the buffer, up to two pieces.
    std::size_t estimate = 64;
    for (const auto& [id, object] : projectFile.allObjects->dict) {
        const auto isa = object->isaView();
        // This is thrown before anything reaches the sink.
        if (!isa) throw SerializerError("The object \"" + std::string(id) + "\" has no isa");
        // The map orders sections by isa in byte order; each section's rows are sorted by id next.
        sections[*isa].emplace_back(id, object.get());
        estimate += 96 + 64 * object->dict().size();
    }
    std::pmr::vector<PBXObject*> order(&arena_);
    order.reserve(projectFile.allObjects->dict.size());
    for (auto& [isa, rows] : sections) {
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.first < b.first; });
        for (const Row& row : rows) order.push_back(row.second);
    }
    // Every object's comment is made once, in the order the rows are
    // written; a row finds its own by its slot.
    std::pmr::vector<std::size_t> slots(&arena_);
    // If the comments were made earlier, through comment() or commentView(), slots stays empty and
    // each row looks its comment up by id.
    if (!commentsMade_) makeComments(order, &slots);

    // The text goes to the sink in pieces of about a megabyte.
    constexpr std::size_t kPiece = std::size_t(1) << 20;
    TextOut out(std::min(estimate, 2 * kPiece), &arena_);
    out += "// !$*UTF8*$!\n{\n";
    // Top-level keys come out in the dictionary's byte order, with the objects block at the place
    // of its key.
    for (const auto& [key, value] : projectFile.dict) {
        if (key != "objects") {
            appendTopLevel(out, key, value);
            continue;
        }
        out += "\tobjects = {\n";
        std::size_t row = 0;
        for (const auto& [isa, rows] : sections) {
            TextOut header;
            appendCommentText(header, "Begin " + std::string(isa) + " section");
            out += "\n";
            // The header's leading space is dropped, and each section starts after a blank line.
            out += header.view(1);
            out += "\n";
            // Only build files and file references are written one per line.
            const bool multiLine = !(isa == "PBXBuildFile" || isa == "PBXFileReference");
            for (const auto& [id, object] : rows) {
                std::optional<std::string_view> comment;
                if (!slots.empty())
                    comment = comments_.commentInSlot(slots[row]);
                else
                    comment = commentView(id, scratch_);
                ++row;
                appendRow(out, 2, isa, id, comment, object->dict(), multiLine);
                if (out.size() >= kPiece) {
                    // The view is good only during the call, since the buffer is cleared right
                    // after.
                    sink(out.view());
                    out.clear();
                }
            }
            TextOut footer;
            appendCommentText(footer, "End " + std::string(isa) + " section");
            out += footer.view(1);
            out += "\n";
        }
        out += "\t};\n";
    }
    out += "}\n";
    // The remainder goes out in a final call, so the sink is called at least once, even for an
    // empty object table.
    sink(out.view());
}

std::string Serializer::text() {
    // Gathered in pieces and joined once, so a large text is not copied
    // again at every growth.
    std::vector<std::string> pieces;
    std::size_t total = 0;
    writeText([&](std::string_view piece) {
        // Each piece is copied, because its view dies when writeText clears its buffer.
        pieces.emplace_back(piece);
        total += piece.size();
    });
    std::string text;
    text.reserve(total);
    for (const auto& piece : pieces) text += piece;
    return text;
}

}  // namespace pbxtool
