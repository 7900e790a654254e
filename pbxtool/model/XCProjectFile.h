#pragma once
// One opened Xcode project: the root project object, the top-level
// dictionary, the form the file was read in and the owner table.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "io/AtomicFile.h"
#include "io/PlistFormat.h"
#include "io/PlistValue.h"
#include "model/PBXObject.h"
#include "model/ProjectFileError.h"

namespace pbxtool {

class Arena;

class XCProjectFile {
public:
    XCProjectFile();
    ~XCProjectFile();
    XCProjectFile(XCProjectFile&&) noexcept;
    // Takes the other file whole, its arena with it.
    XCProjectFile& operator=(XCProjectFile&& other) noexcept;

    // Where the model read from the text form keeps its texts, lists,
    // dictionaries and objects; everything below lives as long as it.
    std::shared_ptr<Arena> arena;
    // The root project, a separate object made from the root entry's
    // dictionary (the owner table holds another one, which is written).
    std::shared_ptr<PBXProject> project;
    // The top-level dictionary. The entries of "objects" are handed to the
    // owner table when the file is opened, so the "objects" key here holds an
    // empty dictionary; it only tells that the file has an objects block.
    Dict dict;
    PlistFormat format = PlistFormat::openStep;
    std::unique_ptr<AllObjects> allObjects;
    // The file open() read and which version of it: write() replaces that
    // file only while the path still names that version.
    std::filesystem::path readFrom;
    std::optional<FileIdentity> readIdentity;
    // The bytes open() read (held by the arena), and the file's permission
    // bits then; empty and 0 for a file made otherwise.
    std::string_view readBytes;
    unsigned readMode = 0;

    // Reads "<package>/project.pbxproj". Throws ProjectFileError
    // (missingPbxproj when the file cannot be read, changedWhileRead when
    // another program cut it short, extended, rewrote or replaced it during
    // the read, invalidData) or the property-list reader's PlistError.
    static XCProjectFile open(const std::filesystem::path& package);
    // Reads the bytes of a project file in any of the three forms, into
    // `arena` when one is given (a new one otherwise).
    static XCProjectFile parse(std::string_view bytes, std::shared_ptr<Arena> arena = nullptr);
    // Builds the model from a top-level dictionary whose memory `arena` (if
    // any) holds; the objects are made in it too. Throws ProjectFileError.
    static XCProjectFile create(Dict topLevel, PlistFormat format, std::shared_ptr<Arena> arena = nullptr);
    // The text before the first ".xcodeproj" in the last path component.
    // Throws ProjectFileError::notXcodeproj.
    static std::string packageName(const std::filesystem::path& package);

    // Writes "<package>/project.pbxproj" atomically in the given form (the
    // file's own form when none is given). Creates the package folder first.
    // Over the file open() read, only while it is still the version read:
    // otherwise throws FileReplacedError, leaving that file as it is and the
    // result beside it. Throws ProjectFileError, SerializerError or
    // FileWriteError.
    void write(const std::filesystem::path& package, std::optional<PlistFormat> format = std::nullopt) const;
    // The bytes "project.pbxproj" would hold, in the given form (the file's
    // own form when none is given).
    std::string data(const std::string& projectName, std::optional<PlistFormat> format = std::nullopt) const;

    // The top-level dictionary with "objects" made from the owner table, as
    // the XML and binary forms write it.
    Dict modelDictionary() const;
};

// Test seam: when set, called with the file's path after it is opened and
// checked ("opened") and after each piece read from it ("read"), so a test
// can change the file at exactly that point.
using ProjectReadHook = void (*)(const char* step, const std::filesystem::path& file);
void setProjectReadHookForTesting(ProjectReadHook hook);

// The full paths of the file references below a group (see XCProjectFile).
FullPathTable fullFilePaths(const std::shared_ptr<PBXGroup>& group, const std::string& prefix);

}  // namespace pbxtool
