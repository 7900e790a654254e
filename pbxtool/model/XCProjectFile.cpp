#include "model/XCProjectFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "io/Arena.h"
#include "io/AtomicFile.h"
#include "io/PlistReader.h"
#include "io/PlistWriter.h"
#include "io/Serializer.h"

namespace pbxtool {

namespace {

// The model of a text-form project takes about this many times the bytes of
// the file; the arena's first block is sized by it.
constexpr std::size_t kModelBytesPerFileByte = 6;

// Bytes asked of the system per read() call; the test seam runs after each.
constexpr std::size_t kProjectReadChunk = std::size_t(1) << 20;

ProjectReadHook gProjectReadHook = nullptr;

void projectReadStep(const char* step, const std::filesystem::path& file) {
    if (gProjectReadHook) gProjectReadHook(step, file);
}

class ProjectFileDescriptor {
public:
    explicit ProjectFileDescriptor(int fd) : fd_(fd) {}
    ~ProjectFileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    ProjectFileDescriptor(const ProjectFileDescriptor&) = delete;
    ProjectFileDescriptor& operator=(const ProjectFileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The system's text for an errno, as words inside a sentence.
std::string systemReason(int error) {
    std::string text = std::strerror(error);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

// What stands at a path that is no regular file, with its article.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

bool sameModificationTime(const struct stat& a, const struct stat& b) {
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// Reads `size` bytes and then one more, which must not be there. Returns how
// many of the `size` bytes came, or -1 on a read error; `grew` tells whether
// the extra byte came.
ssize_t readExactly(int fd, char* buffer, std::size_t size, bool& grew, const std::filesystem::path& file) {
    std::size_t done = 0;
    grew = false;
    // The buffer holds one byte more than `size`: the probe for growth.
    while (done <= size) {
        const std::size_t want = done < size ? std::min(kProjectReadChunk, size - done) : 1;
        const ssize_t n = ::read(fd, buffer + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
        projectReadStep("read", file);
    }
    if (done > size) {
        grew = true;
        done = size;
    }
    return static_cast<ssize_t>(done);
}

}  // namespace

void setProjectReadHookForTesting(ProjectReadHook hook) { gProjectReadHook = hook; }

XCProjectFile XCProjectFile::open(const std::filesystem::path& package) {
    const auto file = package / "project.pbxproj";
    const auto unreadable = [](int error) {
        return ProjectFileError(ProjectFileError::Case::missingPbxproj, systemReason(error));
    };
    const auto changed = [] { return ProjectFileError(ProjectFileError::Case::changedWhileRead); };
    // Not blocking, so that a FIFO under the name is refused at once.
    ProjectFileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) throw unreadable(errno);
    struct stat before;
    if (::fstat(fd.get(), &before) != 0) throw unreadable(errno);
    if (!S_ISREG(before.st_mode) || before.st_size < 0)
        throw ProjectFileError(ProjectFileError::Case::missingPbxproj,
                               std::string("it is ") + kindOf(before.st_mode) + ", not a regular file");
    projectReadStep("opened", file);
    // The file is copied into the arena rather than mapped: another program
    // may cut the file short at any moment (an editor saving in place), and
    // a mapped page past the new end would kill the process with SIGBUS
    // wherever the model or the writer touched it. A copy can only come out
    // short, which the checks below catch.
    const std::size_t size = static_cast<std::size_t>(before.st_size);
    auto arena = std::make_shared<Arena>(size * (kModelBytesPerFileByte + 1));
    char* buffer = static_cast<char*>(arena->allocate(size + 1, 1));
    bool grew = false;
    const ssize_t got = readExactly(fd.get(), buffer, size, grew, file);
    if (got < 0) throw unreadable(errno);
    // Shorter, longer or rewritten since it was opened: the bytes read may
    // mix two versions, and nothing built from them may be written back.
    struct stat after;
    if (::fstat(fd.get(), &after) != 0) throw unreadable(errno);
    if (static_cast<std::size_t>(got) != size || grew || after.st_size != before.st_size ||
        !sameModificationTime(before, after))
        throw changed();
    // Saved by another program as a new file renamed over the name: what was
    // read is no longer the project, and nothing built from it may replace
    // the new one.
    const std::optional<FileIdentity> named = fileIdentity(file);
    if (!named || !(*named == FileIdentity::of(after))) throw changed();
    XCProjectFile opened = parse(std::string_view(buffer, size), std::move(arena));
    opened.readFrom = file;
    opened.readIdentity = named;
    // The readers only look at the bytes, so they are still those read.
    opened.readBytes = std::string_view(buffer, size);
    opened.readMode = static_cast<unsigned>(after.st_mode & 07777);
    return opened;
}

XCProjectFile::XCProjectFile() = default;
XCProjectFile::~XCProjectFile() = default;
XCProjectFile::XCProjectFile(XCProjectFile&&) noexcept = default;

XCProjectFile& XCProjectFile::operator=(XCProjectFile&& other) noexcept {
    // Member by member, the dictionary would be copied into this file's old
    // arena, which goes with the old owner table.
    if (this != &other) {
        this->~XCProjectFile();
        new (this) XCProjectFile(std::move(other));
    }
    return *this;
}

XCProjectFile XCProjectFile::parse(std::string_view bytes, std::shared_ptr<Arena> arena) {
    if (!arena) arena = std::make_shared<Arena>(bytes.size() * kModelBytesPerFileByte);
    PlistDocument doc = readPlist(bytes, arena.get());
    Dict* top = doc.value.asDict();
    if (!top) throw ProjectFileError(ProjectFileError::Case::invalidData, "its top level is not a dictionary");
    // `arena` stays held here until the dictionary handed over is gone too.
    return create(std::move(*top), doc.format, arena);
}

XCProjectFile XCProjectFile::create(Dict topLevel, PlistFormat format, std::shared_ptr<Arena> arena) {
    const auto invalid = [](std::string reason) {
        return ProjectFileError(ProjectFileError::Case::invalidData, std::move(reason));
    };
    XCProjectFile file;
    file.arena = arena;
    file.allObjects = std::make_unique<AllObjects>(std::move(arena));
    file.dict = std::move(topLevel);
    file.format = format;

    Value* objectsValue = file.dict.find("objects");
    if (!objectsValue || !objectsValue->isDict()) throw invalid("it has no \"objects\" dictionary");
    Dict& objects = *objectsValue->asDict();
    for (const auto& entry : objects)
        if (!entry.second.isDict())
            throw invalid("its object \"" + std::string(std::string_view(entry.first)) + "\" is not a dictionary");
    AllObjects& all = *file.allObjects;
    all.dict.reserve(objects.size());
    for (auto& [id, value] : objects) {
        all.registerObject(all.makeObject(std::string(id), std::move(*value.asDict())));
    }
    *objectsValue = Value(Dict());

    const Value* root = file.dict.find("rootObject");
    if (!root || !root->isString()) throw invalid("it has no \"rootObject\" text");
    auto rootObject = all.registered(*root->asString());
    if (!rootObject)
        throw invalid("its root object \"" + std::string(std::string_view(*root->asString())) + "\" is not among its objects");
    file.project = std::make_shared<PBXProject>(rootObject->id(), rootObject->dict(), &all);

    auto mainGroup = file.project->mainGroup();
    if (!mainGroup) throw invalid("its project has no main group");
    all.fullFilePaths = fullFilePaths(mainGroup, "");
    return file;
}

FullPathTable fullFilePaths(const std::shared_ptr<PBXGroup>& group, const std::string& prefix) {
    // Depth first, each group's own file references before its subgroups,
    // so later entries replace earlier ones as a recursive merge would. Each
    // group is walked once, which also ends the walk in cyclic groups.
    FullPathTable result;
    struct Frame {
        std::shared_ptr<PBXGroup> group;
        std::string prefix;
    };
    std::vector<Frame> stack;
    stack.push_back({group, prefix});
    std::unordered_set<std::string> visited;
    while (!stack.empty()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        if (!visited.insert(frame.group->id()).second) continue;
        PBXGroup& g = *frame.group;
        for (const auto& file : g.fileRefs()) {
            const auto& p = file->path() ? file->path() : file->name();
            const auto& tree = file->sourceTree();
            // A reference without a path or a known source tree gets no entry.
            if (!p || !tree) continue;
            switch (tree->kind) {
                case SourceTree::Kind::absolute:
                    result.insert_or_assign(file->id(), Path::absolute(*p));
                    break;
                case SourceTree::Kind::relativeTo:
                    result.insert_or_assign(file->id(), Path::relativeTo(tree->folder, *p));
                    break;
                case SourceTree::Kind::group: {
                    const auto& groupTree = g.sourceTree();
                    if (!groupTree) break;
                    std::string joined = frame.prefix + "/" + *p;
                    if (groupTree->kind == SourceTree::Kind::group)
                        result.insert_or_assign(file->id(), Path::relativeTo(SourceTreeFolder::SourceRoot, joined));
                    else if (groupTree->kind == SourceTree::Kind::absolute)
                        result.insert_or_assign(file->id(), Path::absolute(joined));
                    else
                        result.insert_or_assign(file->id(), Path::relativeTo(groupTree->folder, joined));
                    break;
                }
            }
        }
        const auto& subGroups = g.subGroups();
        for (auto it = subGroups.rbegin(); it != subGroups.rend(); ++it) {
            const auto& sub = *it;
            if (!sub->path()) {
                stack.push_back({sub, frame.prefix});
                continue;
            }
            const auto& tree = sub->sourceTree();
            // A subgroup with a path but no known source tree is not walked.
            if (!tree) continue;
            if (tree->kind == SourceTree::Kind::group)
                stack.push_back({sub, frame.prefix + "/" + *sub->path()});
            else
                stack.push_back({sub, *sub->path()});
        }
    }
    return result;
}

std::string XCProjectFile::packageName(const std::filesystem::path& package) {
    std::string text = package.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::size_t slash = text.rfind('/');
    std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    if (last.empty() || last == "/") throw ProjectFileError(ProjectFileError::Case::notXcodeproj);
    std::size_t at = last.find(".xcodeproj");
    if (at == std::string::npos) throw ProjectFileError(ProjectFileError::Case::notXcodeproj);
    return last.substr(0, at);
}

Dict XCProjectFile::modelDictionary() const {
    Dict top = dict;
    if (Value* objects = top.find("objects")) {
        std::vector<Dict::Entry> entries;
        entries.reserve(allObjects->dict.size());
        for (const auto& [id, object] : allObjects->dict) entries.emplace_back(std::string(id), Value(object->dict()));
        *objects = Value(Dict::fromEntries(std::move(entries)));
    }
    return top;
}

std::string XCProjectFile::data(const std::string& projectName, std::optional<PlistFormat> format) const {
    switch (format.value_or(this->format)) {
        case PlistFormat::openStep: return Serializer(projectName, *this).text();
        case PlistFormat::xml: return writeXMLPlist(Value(modelDictionary()));
        case PlistFormat::binary: return writeBinaryPlist(Value(modelDictionary()));
    }
    return {};
}

void XCProjectFile::write(const std::filesystem::path& package, std::optional<PlistFormat> format) const {
    std::error_code ec;
    std::filesystem::create_directories(package, ec);
    if (ec) throw FileWriteError("Could not create folder " + package.string() + ": " + ec.message());
    std::string name = packageName(package);
    const std::filesystem::path file = package / "project.pbxproj";
    std::optional<FileIdentity> expected;
    if (readIdentity && std::filesystem::equivalent(file, readFrom, ec)) expected = readIdentity;
    if (readIdentity && !expected && file.lexically_normal() == readFrom.lexically_normal()) expected = readIdentity;
    if (format.value_or(this->format) == PlistFormat::openStep) {
        // Streamed: the text of a large project never sits in memory whole.
        // A refusal of the serializer leaves the old file untouched.
        Serializer serializer(name, *this);
        AtomicFileWriter writer(file);
        serializer.writeText([&](std::string_view piece) { writer.write(piece); });
        writer.commit(expected);
        return;
    }
    std::string bytes = data(name, format);
    writeFileAtomically(file, bytes, expected);
}

}  // namespace pbxtool
