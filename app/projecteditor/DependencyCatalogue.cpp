#include "projecteditor/DependencyCatalogue.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/PrivateFolder.h"
#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/OwnershipJournal.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UUID.h"
#include "platform/ErrorSentence.h"
#include "platform/FileProblems.h"
#include "platform/PrivateFiles.h"
#include "platform/Settings.h"
#include "store/SupportDirectory.h"
#include "tasks/CallLimit.h"
#include "tasks/GitConfinement.h"
#include "tasks/ShellCommand.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>


namespace Tarvelo {

namespace {

const Settings::Key kCatalogueAddress{DependencyCatalogue::addressSetting, ""};
constexpr Settings::Range kTimeLimitRange{1, 86400};

const Settings::Key& timeLimitKey() {
    static const Settings::Key key{DependencyCatalogue::timeLimitSetting, "900", kTimeLimitRange};
    return key;
}

std::mutex& catalogueLock() {
    static std::mutex lock;
    return lock;
}

DependencyList& sharedCatalogue() {
    static DependencyList list;
    return list;
}

std::mutex& shippedLock() {
    static std::mutex lock;
    return lock;
}

using ShippedFiles = std::vector<std::pair<std::string, std::string>>;

DependencyCatalogue::ShippedSource& shippedSource() {
    static DependencyCatalogue::ShippedSource source;
    return source;
}

DependencyCatalogue::SwapHook& swapHook() {
    static DependencyCatalogue::SwapHook hook;
    return hook;
}

void swapStep(DependencyCatalogue::SwapStep step, const std::string& aside) {
    if (swapHook())
        swapHook()(step, aside);
}

bool containsAny(const std::string& text, const std::vector<std::string>& words) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& word) { return text.find(word) != std::string::npos; });
}

// Catalogue files are the application's own: owner-only whatever the umask
// (their addresses are handed to git).
constexpr std::uint16_t catalogueFileMode = 0600;

void openCatalogueFileForWriting(TarveloLib::File& file) {
    file.open(TarveloLib::File::OpenMode::truncate, TarveloLib::File::PermissionMode(catalogueFileMode));
    ::fchmod(file.fd(), catalogueFileMode);
}

// A shipped file name is used as a plain name inside the folder.
bool isPlainJSONName(const std::string& name) {
    return TarveloLib::endsWithText(name, ".json") && name.find('/') == std::string::npos && name[0] != '.';
}

// The catalogue files that ship with the application (name, text); none
// without a source.
ShippedFiles shippedFiles() {
    DependencyCatalogue::ShippedSource source;
    {
        std::lock_guard<std::mutex> guard(shippedLock());
        source = shippedSource();
    }
    return source ? source() : ShippedFiles{};
}

void installShippedFiles(const std::string& folder) {
    for (const auto& [name, text] : shippedFiles()) {
        if (!isPlainJSONName(name))
            continue;
        TarveloLib::File file(folder + name);
        if (file.exists())
            continue;
        try {
            openCatalogueFileForWriting(file);
            file.writeString(text);
        } catch (const std::exception&) {
            // An entry that cannot be written is simply not offered.
        }
    }
}

std::string withoutFinalSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// git's environment for the catalogue folder: git never climbs above it to
// a repository of the user's (a home folder kept in git), and never waits
// for a password nobody can type.
ShellCommand::ExtraEnvironment gitEnvironmentFor(const std::string& folder) {
    ShellCommand::ExtraEnvironment environment = GitConfinement::confinedTo(folder);
    environment["GIT_TERMINAL_PROMPT"] = "0";
    return environment;
}

// The most a git call whose output is its answer (a folder, an address:
// one line) may print before it is ended.
constexpr size_t kGitAnswerLimit = 1024 * 1024;

// Runs git in `folder` under the catalogue's time limit. At the limit git is
// ended with everything it started, and the error is a sentence naming the
// call, where it reached (`reaching`: "from <address>", "in <folder>") and
// the setting. A call with a handler (its output is its answer) is ended
// likewise once it printed more than kGitAnswerLimit; a git ended by a
// signal fails with a sentence naming the call.
void runGit(const std::vector<std::string>& arguments, const ShellCommand::ExtraEnvironment& environment,
            const std::string& folder, const std::string& reaching,
            const ShellCommand::OutputHandler& handler = nullptr) {
    const std::chrono::milliseconds limit = DependencyCatalogue::gitTimeLimit();
    const std::string call = "\"git " + arguments.front() + "\"";
    try {
        ShellCommand::run("git", arguments, environment, true, false, folder, handler, limit,
                          handler ? std::optional<size_t>(kGitAnswerLimit) : std::nullopt);
    } catch (const TarveloLib::TarveloError& error) {
        if (ShellCommand::endedAtOutputLimit(error))
            throw TarveloLib::TarveloError::apiError(call + " printed more than " +
                                                     std::to_string(kGitAnswerLimit / (1024 * 1024)) + " MB " +
                                                     reaching + " and was ended" + ShellCommand::whatWasEnded(error) +
                                                     ": its answer is one line.");
        if (ShellCommand::endedBySignal(error))
            throw TarveloLib::TarveloError::systemError(error.code(), call + " " + reaching + " failed: " +
                                                                          error.message(),
                                                        error.program());
        if (!ShellCommand::endedAtTimeLimit(error))
            throw;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        throw TarveloLib::TarveloError::apiError(
            call + " gave no complete answer " + reaching + " within " + std::to_string(seconds) +
            " s and was ended" + ShellCommand::whatWasEnded(error) + ". The limit is " +
            Settings::limitSettingText(timeLimitKey().name()) + ": check the network connection, or raise the setting for a slow one." +
            CallLimit::loginStartupNote());
    }
}

std::string gitAnswer(const std::string& folder, const std::vector<std::string>& arguments) {
    std::string text;
    runGit(arguments, gitEnvironmentFor(folder), folder, "in " + TarveloLib::elidedForDisplay(folder),
           [&](const std::string& piece) { text += piece; });
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Whether the folder is the top of a repository of its own whose remote is
// the catalogue's address: the application's clone, and the only place a
// pull runs.
bool isCatalogueClone(const std::string& folder, const std::string& address) {
    try {
        const std::string top = gitAnswer(folder, {"rev-parse", "--show-toplevel"});
        const std::string real = GitConfinement::realPathOf(folder);
        return !real.empty() && GitConfinement::realPathOf(top) == real &&
               gitAnswer(folder, {"config", "--get", "remote.origin.url"}) == address;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether the entry of the folder (a path ending in "/") is a regular file
// holding the shipped text of its name.
bool isShippedFile(const std::string& folder, const std::string& name, const ShippedFiles& shipped) {
    const auto found =
        std::find_if(shipped.begin(), shipped.end(), [&](const auto& file) { return file.first == name; });
    struct stat info {};
    const std::string path = folder + name;
    try {
        return found != shipped.end() && ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
               TarveloLib::readRegularFile(path) == found->second;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether every entry of the folder is a shipped catalogue file with the
// shipped text (an empty folder too): what installShippedFiles left there.
// `claimed`: the folder carries the mark of a claim, which is passed over.
bool holdsOnlyShippedFiles(const TarveloLib::Dir& folder, bool claimed = false) {
    const ShippedFiles shipped = shippedFiles();
    try {
        folder.forEachEntry([&](const std::string& name) {
            if (claimed && name == TarveloLib::kPrivateFolderMark)
                return;
            if (!isShippedFile(folder.path(), name, shipped))
                throw NoBiggie();
        });
    } catch (...) {
        // An entry of another kind, or one that cannot be read.
        return false;
    }
    return true;
}

namespace Journal = TarveloLib::OwnershipJournal;

// Removes what the swap set aside at `aside` (claimed: `claimFd` holds its
// lock) once the clone took its place: the shipped entries, then the mark,
// the folder and its record, in that order, so that a stop at any point
// leaves the rest claimed for the next start. Anything else in it (put there
// since it was looked at) stays, and so does the folder, no longer claimed:
// it is the user's. Answers whether the folder went. Closes claimFd.
bool removeSetAside(int claimFd, const std::string& aside) {
    const ShippedFiles shipped = shippedFiles();
    bool othersInIt = false;
    try {
        TarveloLib::Dir(aside + "/").forEachEntry([&](const std::string& name) {
            if (name == TarveloLib::kPrivateFolderMark)
                return;
            if (!isShippedFile(aside + "/", name, shipped) || ::unlinkat(claimFd, name.c_str(), 0) != 0)
                othersInIt = true;
        });
    } catch (const std::exception&) {
        othersInIt = true;
    }
    if (othersInIt) {
        TarveloLib::releaseFolderClaim(claimFd);
        return false;
    }
    struct stat info {};
    const bool known = ::fstat(claimFd, &info) == 0;
    ::unlinkat(claimFd, TarveloLib::kPrivateFolderMark, 0);
    const bool removed = ::rmdir(aside.c_str()) == 0;
    if (removed && known)
        Journal::forgetIdentity(Journal::Kind::claimedFolder, info.st_dev, info.st_ino);
    ::close(claimFd);
    return removed;
}

// What the user is told of a folder set aside that holds more than the
// shipped entries once the clone is in the folder's place.
std::string keptAsideSentence(const std::string& folder, const std::string& aside) {
    return "What the dependency catalogue folder " + folder + " held before the catalogue was fetched is kept as " +
           aside + ": it holds files that are not the shipped catalogue's. Move what you need from it, then remove "
           "it.";
}

// The folder of a claim's record in `parent`, found by its device and inode
// wherever it was moved there; "" when none is.
std::string claimedFolderIn(const std::string& parent, const Journal::Entry& entry) {
    std::string found;
    try {
        TarveloLib::Dir(parent + "/").forEachEntry([&](const std::string& name) {
            struct stat info {};
            const std::string path = parent + "/" + withoutFinalSlash(name);
            if (found.empty() && ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                Journal::sameIdentity(entry, info))
                found = path;
        });
    } catch (const std::exception&) {
    }
    return found;
}

// Settles what a run that ended during the swap left (its claim on the
// folder, recorded in the journal and found by its device and inode): a
// folder never moved, or put back, only loses the claim; one set aside is put
// back when the folder's place is free (or holds an empty folder, made
// since); otherwise the clone took its place, and what was set aside goes
// when it holds only the shipped entries, or is kept beside and named.
void settleClaimLeftBySwap(const std::string& folder) {
    const std::string parent = TarveloLib::folderOfPath(folder);
    for (const Journal::Entry& entry : Journal::entries(Journal::Kind::claimedFolder)) {
        if (entry.path != folder)
            continue;
        const std::string found = claimedFolderIn(parent, entry);
        if (found.empty())
            continue;  // gone: the start's sweep forgets the record
        const int fd = ::open(found.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !Journal::sameIdentity(entry, info) || !Journal::heldByNobody(fd, entry)) {
            ::close(fd);
            continue;
        }
        if (found == folder || ::rename(found.c_str(), folder.c_str()) == 0) {
            TarveloLib::releaseFolderClaim(fd);
        } else if (removeSetAside(fd, found)) {
            PrivateFiles::reportRemoved({found});
        } else {
            FileProblems::report(keptAsideSentence(folder, found));
        }
    }
}

// Earlier versions set the folder aside inside the work folder beside it
// ("<work>/previous"), which a start's sweep removes whole: what a run of
// theirs that ended there left is taken out before the sweep, put back when
// the folder's place is free, or else kept beside and named unless it holds
// only the shipped entries (left to the sweep).
void takeOutOfEarlierWorkFolders(const std::string& folder) {
    const TarveloLib::TemporarySiblingPlace place = TarveloLib::temporarySiblingPlace(folder);
    struct stat parent {};
    if (::stat(place.folder.c_str(), &parent) != 0)
        return;
    for (const Journal::Entry& entry : Journal::entries(Journal::Kind::privateFolder)) {
        if (!Journal::liesIn(entry, parent) || TarveloLib::nameOfPath(entry.path).rfind(place.prefix, 0) != 0)
            continue;
        const int fd = ::open(entry.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat info {};
        struct stat previousInfo {};
        const std::string previous = entry.path + "/previous";
        if (::fstat(fd, &info) == 0 && Journal::sameIdentity(entry, info) && Journal::heldByNobody(fd, entry) &&
            ::fstatat(fd, "previous", &previousInfo, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(previousInfo.st_mode) &&
            ::rename(previous.c_str(), folder.c_str()) != 0 &&
            !holdsOnlyShippedFiles(TarveloLib::Dir(previous + "/"))) {
            const std::string aside = folder + ".previous-" + TarveloLib::UUID::initRandom().text();
            if (::rename(previous.c_str(), aside.c_str()) == 0)
                FileProblems::report(keptAsideSentence(folder, aside));
        }
        ::close(fd);
    }
}

// Closes a claim's descriptor when the swap stops early, leaving the claim
// recorded for the next start to settle.
struct ClaimHolder {
    int fd = -1;
    ~ClaimHolder() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Puts a fresh clone of the address where the folder is: cloned beside it
// first, so a failed clone leaves the folder as it was.
void replaceWithClone(const std::string& folder, const std::string& address) {
    const TarveloLib::PrivateFolder work = PrivateFiles::makeFolderBeside(folder);
    const std::string clone = work.path() + "/repository";
    runGit({"clone", "--", address, clone}, {{"GIT_TERMINAL_PROMPT", "0"}}, work.path(),
           "from " + TarveloLib::elidedForDisplay(address));
    ::chmod(clone.c_str(), 0700);
    // The folder is set aside beside itself, never into the work folder
    // (which a start's sweep removes whole), and claimed (locked, recorded)
    // before it moves: whatever a run that ends in between leaves, the next
    // start puts back or names (settleClaimLeftBySwap).
    const std::string aside = folder + ".previous-" + TarveloLib::UUID::initRandom().text();
    ClaimHolder claim;
    claim.fd = TarveloLib::claimFolder(folder);
    if (claim.fd < 0) {
        const int code = errno;
        throw TarveloLib::TarveloError::fileError(code, "The folder " + folder + " could not be set aside: " +
                                                            std::strerror(code));
    }
    swapStep(DependencyCatalogue::SwapStep::movingAside, aside);
    if (std::rename(folder.c_str(), aside.c_str()) != 0) {
        const int code = errno;
        TarveloLib::releaseFolderClaim(std::exchange(claim.fd, -1));
        throw TarveloLib::TarveloError::fileError(code, "The folder " + folder + " could not be moved aside: " +
                                                            std::strerror(code));
    }
    swapStep(DependencyCatalogue::SwapStep::movedAside, aside);
    // It was looked at before the clone, which may take minutes: what it
    // holds now is looked at again, and anything but the shipped entries (a
    // file the user put there meanwhile) is put back as it is.
    const auto putBack = [&]() -> std::string {
        swapStep(DependencyCatalogue::SwapStep::puttingBack, aside);
        const bool back = std::rename(aside.c_str(), folder.c_str()) == 0;
        if (back)
            swapStep(DependencyCatalogue::SwapStep::putBack, aside);
        TarveloLib::releaseFolderClaim(std::exchange(claim.fd, -1));
        return back ? " The folder was left as it is." : " It could not be put back, so it was kept as " + aside + ".";
    };
    if (!holdsOnlyShippedFiles(TarveloLib::Dir(aside + "/"), true)) {
        const std::string where = putBack();
        throw TarveloLib::TarveloError::apiError("the folder " + folder +
                                                 " was changed while the catalogue was being fetched." + where);
    }
    swapStep(DependencyCatalogue::SwapStep::movingCloneIn, aside);
    if (std::rename(clone.c_str(), folder.c_str()) != 0) {
        const int code = errno;
        const std::string where = putBack();
        throw TarveloLib::TarveloError::fileError(code, "The clone could not be moved to " + folder + ": " +
                                                            std::strerror(code) + "." + where);
    }
    swapStep(DependencyCatalogue::SwapStep::movedCloneIn, aside);
    struct stat left {};
    if (!removeSetAside(std::exchange(claim.fd, -1), aside) && ::lstat(aside.c_str(), &left) == 0)
        FileProblems::reportEachTime(keptAsideSentence(folder, aside));
}

// The failure's sentence, ended by a full stop.
std::string endedSentence(const std::exception& error) {
    return endedAsSentence(TarveloLib::trimmed(errorSentence(error)));
}

void fetchCatalogue(const std::string& folderPath, const std::string& address) {
    const std::string folder = withoutFinalSlash(folderPath);
    const std::string shownAddress = TarveloLib::elidedForDisplay(address);
    if (isCatalogueClone(folder, address)) {
        try {
            runGit({"pull"}, gitEnvironmentFor(folder), folder, "from " + shownAddress);
        } catch (const std::exception& error) {
            FileProblems::reportEachTime("The dependency catalogue could not be updated from " + shownAddress + ": " +
                                         endedSentence(error) + " It shows the entries it held before.");
        }
        return;
    }
    if (!holdsOnlyShippedFiles(TarveloLib::Dir(folderPath))) {
        FileProblems::reportEachTime(
            "The dependency catalogue folder " + TarveloLib::elidedForDisplay(folder) +
            " holds files that are not a clone of " + shownAddress +
            ", so it is left as it is and the catalogue is not fetched. Move the folder aside to fetch the "
            "catalogue again.");
        return;
    }
    try {
        replaceWithClone(folder, address);
    } catch (const std::exception& error) {
        FileProblems::reportEachTime("The dependency catalogue could not be fetched from " + shownAddress + ": " +
                                     endedSentence(error) + " It shows the entries it held before.");
    }
}

} // namespace

std::string DependencyCatalogue::repositoryAddress() { return kCatalogueAddress.value(); }

std::chrono::milliseconds DependencyCatalogue::gitTimeLimit() {
    return std::chrono::seconds(std::max<int64_t>(1, timeLimitKey().intValue()));
}

DependencyList DependencyCatalogue::catalogue() {
    std::lock_guard<std::mutex> guard(catalogueLock());
    return sharedCatalogue();
}

void DependencyCatalogue::setCatalogue(DependencyList catalogue) {
    std::lock_guard<std::mutex> guard(catalogueLock());
    sharedCatalogue().swap(catalogue);
}

std::string DependencyCatalogue::folderPath() { return SupportDirectory::dir(SupportDirectory::dependencies).path(); }

DependencyList DependencyCatalogue::loadFolder(const std::string& folder) {
    TarveloLib::Dir dir(folder);
    DependencyList list;
    try {
        dir.forEachEntry([&](const std::string& name) {
            if (!TarveloLib::endsWithText(name, ".json"))
                return;
            const std::string path = dir.path() + name;
            std::string text;
            try {
                text = TarveloLib::readRegularFile(path);
            } catch (const TarveloLib::TarveloError& error) {
                // A FIFO, device or folder is refused without waiting on it.
                if (error.code() == -1)
                    FileProblems::report("The dependency catalogue entry " + path +
                                         " is not a regular file and is skipped.");
                return;
            }
            try {
                TarveloLib::JSONValue value = TarveloLib::parseJSON(TarveloLib::skipByteOrderMark(text));
                const TarveloLib::JSONObject* object = value.asObject();
                if (object == nullptr)
                    return;
                SPMDependency entry = SPMDependency::initWithDictionary(*object);
                auto found = std::find_if(list.begin(), list.end(),
                                          [&](const DependencyCategory& pair) { return pair.first == entry.category; });
                if (found == list.end())
                    list.emplace_back(entry.category, std::vector<SPMDependency>{entry});
                else
                    found->second.push_back(entry);
            } catch (const std::exception&) {
                // An unreadable or malformed file is skipped.
            }
        });
    } catch (const std::exception&) {
        return {};
    }
    return list;
}

void DependencyCatalogue::loadAvailableDependencies() { setCatalogue(loadFolder(folderPath())); }

void DependencyCatalogue::addEntry(const SPMDependency& entry) {
    std::lock_guard<std::mutex> guard(catalogueLock());
    DependencyList& list = sharedCatalogue();
    auto found = std::find_if(list.begin(), list.end(),
                              [&](const DependencyCategory& pair) { return pair.first == entry.category; });
    if (found == list.end()) {
        list.emplace_back(entry.category, std::vector<SPMDependency>{entry});
        return;
    }
    auto same = std::find_if(found->second.begin(), found->second.end(),
                             [&](const SPMDependency& known) { return known.id == entry.id; });
    if (same == found->second.end())
        found->second.push_back(entry);
    else
        *same = entry;
}

void DependencyCatalogue::settleLeftSwap() {
    const std::string folder = withoutFinalSlash(folderPath());
    takeOutOfEarlierWorkFolders(folder);
    settleClaimLeftBySwap(folder);
}

void DependencyCatalogue::warmUp() {
    settleLeftSwap();
    const std::string folder = folderPath();
    const std::string address = repositoryAddress();
    if (address.empty())
        installShippedFiles(folder);
    else
        fetchCatalogue(folder, address);
    loadAvailableDependencies();
}

bool DependencyCatalogue::initiallizeInitialDeps() {
    static std::once_flag once;
    std::call_once(once, [] { warmUp(); });
    return true;
}

void DependencyCatalogue::writeCatalogueEntry(const SPMDependency& entry) {
    const std::string text = TarveloLib::jsonText(entry.jsonDictionary());
    TarveloLib::File file(folderPath() + entry.id + ".json");
    openCatalogueFileForWriting(file);
    file.writeString(text);
}

std::string DependencyCatalogue::newEntryId() {
    std::string text = TarveloLib::UUID::initRandom().text();
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

void DependencyCatalogue::setSwapHookForTesting(SwapHook hook) {
    swapHook() = std::move(hook);
}

void DependencyCatalogue::setShippedSource(ShippedSource source) {
    std::lock_guard<std::mutex> guard(shippedLock());
    shippedSource() = std::move(source);
}

DependencyList DependencyCatalogue::filter(const DependencyList& catalogue, const std::string& text,
                                           std::set<std::string>* found) {
    std::vector<std::string> words;
    {
        std::string piece;
        for (char c : text) {
            if (c == ' ') {
                if (!piece.empty())
                    words.push_back(TarveloLib::asciiLowercased(piece));
                piece.clear();
            } else {
                piece.push_back(c);
            }
        }
        if (!piece.empty())
            words.push_back(TarveloLib::asciiLowercased(piece));
    }
    DependencyList result;
    if (words.empty())
        return result;
    for (const auto& [category, entries] : catalogue) {
        std::vector<SPMDependency> matching;
        for (const SPMDependency& entry : entries) {
            if (containsAny(TarveloLib::asciiLowercased(entry.name), words)) {
                matching.push_back(entry);
                continue;
            }
            std::string address = TarveloLib::replacingAll(entry.url, "https://", "");
            address = TarveloLib::replacingAll(address, "http://", "");
            address = TarveloLib::replacingAll(address, "/", " ");
            if (containsAny(TarveloLib::asciiLowercased(address), words))
                matching.push_back(entry);
        }
        if (!matching.empty())
            result.emplace_back(category, std::move(matching));
        else if (containsAny(TarveloLib::asciiLowercased(category), words))
            result.emplace_back(category, std::vector<SPMDependency>{});
        else
            continue;
        if (found)
            found->insert(category);
    }
    return result;
}

std::vector<SPMDependency> DependencyCatalogue::allEntries(const DependencyList& list) {
    std::vector<SPMDependency> all;
    for (const auto& pair : list)
        all.insert(all.end(), pair.second.begin(), pair.second.end());
    return all;
}

} // namespace Tarvelo
