#pragma once
// Writer of the Xcode text form of a project file: a header line, the
// top-level keys in order, and an "objects" block grouped by isa into
// commented sections, with a comment after every id that names something.
// One Serializer is made per write; the owner table must not change while
// it works. Its working memory for a whole project (the comment table, the
// rows in order, the text on its way out) comes from an arena of its own,
// so a large write touches a few blocks the process has used before
// instead of new heap memory.

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <memory_resource>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "io/Arena.h"
#include "io/PlistValue.h"
#include "model/XCProjectFile.h"

namespace pbxtool {

class TextOut;

// The project breaks a limit of the text form: an object without an isa
// text cannot be placed in a section. Nothing is written then. (A comment
// whose text needs a property the object lacks is left out instead.)
class SerializerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Serializer {
public:
    // Keys view the ids of the objects the maps name, and the values are
    // objects of the owner table: both alive while the serializer is. The
    // maps' memory comes from the serializer's arena.
    using TargetMap = std::pmr::unordered_map<std::string_view, PBXNativeTarget*, TextHash, std::equal_to<>>;
    using PhaseMap = std::pmr::unordered_map<std::string_view, PBXBuildPhase*, TextHash, std::equal_to<>>;

    Serializer(std::string projectName, const XCProjectFile& projectFile);

    const std::string projectName;
    const XCProjectFile& projectFile;

    // The whole text of the file, ending in "}" and one line feed.
    // Throws SerializerError.
    std::string text();
    // The same text handed to `sink` in pieces, in order.
    void writeText(const std::function<void(std::string_view)>& sink);

    // The lines of one object's row (without the row's own indentation).
    std::vector<std::string> objectLines(const std::string& isa, const std::string& id, const Dict& dict,
                                         bool multiLine);
    // The lines of one entry of a row.
    std::vector<std::string> valueLines(const std::string& key, const Value& value, bool multiLine);
    // The written form of a key or value inside the objects block: bare when
    // made only of letters, digits, "_", "." and "/", otherwise escaped and
    // in double quotes.
    static std::string quoted(std::string_view text);

    // The comment written after an id, or none.
    std::optional<std::string> comment(std::string_view id);

    // Configuration list id -> the listed target using it; computed once.
    const TargetMap& targetsByConfigId();
    // Build file id -> the build phase listing it; computed once.
    const PhaseMap& buildPhaseByFileId();

private:
    void appendRow(TextOut& out, std::size_t indent, std::string_view isa, std::string_view id,
                   std::optional<std::string_view> comment, const Dict& dict, bool multiLine);
    void appendEntry(TextOut& out, std::size_t indent, std::string_view key, const Value& value, bool multiLine);
    void appendElement(TextOut& out, std::size_t indent, const Value& element, bool multiLine);
    void appendCommentFor(TextOut& out, std::string_view id);
    static void appendCommentText(TextOut& out, std::string_view comment);
    static bool appendScalar(TextOut& out, const Value& value);
    void appendTopLevel(TextOut& out, std::string_view key, const Value& value);
    // The comment for an id as a view into the model, a constant or
    // `scratch` (for the comments made of parts).
    std::optional<std::string_view> commentView(std::string_view id, std::string& scratch);
    // The same for a registered object.
    std::optional<std::string_view> commentForObject(PBXObject& object, std::string& scratch);
    bool buildFileComment(PBXBuildFile& buildFile, std::string& scratch);
    bool configurationListComment(XCConfigurationList& list, std::string& scratch);

    // The comment of every registered object by id, each made once: an open
    // hash table whose slots point into one text holding each id followed by
    // its comment.
    class CommentTable {
    public:
        explicit CommentTable(std::pmr::memory_resource* memory) : slots_(memory), entries_(memory), text_(memory) {}
        // Room for `objects` ids with comments of about `textBytes` in all.
        void reserve(std::size_t objects, std::size_t textBytes);
        // Returns the entry, for commentInSlot.
        std::size_t add(std::string_view id, std::optional<std::string_view> comment);
        // None for an id the table lacks and for an object without a comment.
        std::optional<std::string_view> find(std::string_view id) const;
        std::optional<std::string_view> commentInSlot(std::size_t entry) const;

    private:
        // Entries in the order they were added; the index holds, per slot,
        // 32 bits of an id's hash and its entry's number plus one (0: free),
        // so only the index is cleared when the table is made.
        struct Entry {
            std::uint64_t offset;         // of the id in text_, its comment after it
            std::uint32_t idLength;
            std::uint32_t commentLength;  // kNoComment: none
        };
        static constexpr std::uint32_t kNoComment = 0xFFFFFFFF;
        struct Slot {
            std::uint32_t hash;
            std::uint32_t entry;
        };
        std::pmr::vector<Slot> slots_;
        std::pmr::vector<Entry> entries_;
        std::size_t mask_ = 0;
        std::pmr::string text_;
    };
    // The table, made on first need.
    const CommentTable& comments();
    // Makes the table from the objects in `order` (all of the owner table);
    // with `slots`, also the slot of each of them, in that order.
    void makeComments(const std::pmr::vector<PBXObject*>& order, std::pmr::vector<std::size_t>* slots);

    // Declared before everything that takes memory from it.
    Arena arena_;
    std::string scratch_;
    // How many comments are being made inside one another.
    int commentDepth_ = 0;
    // Which id lengths occur (the last bit stands for every longer one).
    std::bitset<128> idLengths_;
    CommentTable comments_{&arena_};
    bool commentsMade_ = false;
    std::optional<TargetMap> targetsByConfigId_;
    std::optional<PhaseMap> buildPhaseByFileId_;
};

// The written form of a row's opening id, a row's isa and the top-level keys
// and texts: bare when the text form reads it back bare, otherwise as
// Serializer::quoted writes it.
std::string textFormToken(std::string_view text);

}  // namespace pbxtool
