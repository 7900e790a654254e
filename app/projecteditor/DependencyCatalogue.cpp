#include "projecteditor/DependencyCatalogue.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/DisplayText.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/PrivateFolder.h"
#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UUID.h"
#include "platform/ErrorSentence.h"
#include "platform/FileProblems.h"
#include "platform/PrivateFiles.h"
#include "platform/Settings.h"
#include "store/SupportDirectory.h"
#include "tasks/ShellCommand.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>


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

DependencyCatalogue::ShippedSource& shippedSource() {
    static DependencyCatalogue::ShippedSource source;
    return source;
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

void installShippedFiles(const std::string& folder) {
    DependencyCatalogue::ShippedSource source;
    {
        std::lock_guard<std::mutex> guard(shippedLock());
        source = shippedSource();
    }
    if (!source)
        return;
    for (const auto& [name, text] : source()) {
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

std::string realPathOf(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return {};
    std::string text(resolved);
    std::free(resolved);
    return text;
}

// git's environment for the catalogue folder: git never climbs above it to
// a repository of the user's (a home folder kept in git), and never waits
// for a password nobody can type.
ShellCommand::ExtraEnvironment gitEnvironmentFor(const std::string& folder) {
    return {{"GIT_CEILING_DIRECTORIES", TarveloLib::folderOfPath(realPathOf(folder))}, {"GIT_TERMINAL_PROMPT", "0"}};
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
            " s and was ended" + ShellCommand::whatWasEnded(error) + ". The limit is the setting \"" +
            timeLimitKey().name() + "\" (seconds, " + Settings::rangeText(kTimeLimitRange) + ") " +
            Settings::whereToSet() + ": check the network connection, or raise the setting for a slow one.");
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
        const std::string real = realPathOf(folder);
        return !real.empty() && realPathOf(top) == real &&
               gitAnswer(folder, {"config", "--get", "remote.origin.url"}) == address;
    } catch (const std::exception&) {
        return false;
    }
}

// Whether every entry of the folder is a shipped catalogue file with the
// shipped text (an empty folder too): what installShippedFiles left there.
bool holdsOnlyShippedFiles(const TarveloLib::Dir& folder) {
    DependencyCatalogue::ShippedSource source;
    {
        std::lock_guard<std::mutex> guard(shippedLock());
        source = shippedSource();
    }
    std::vector<std::pair<std::string, std::string>> shipped;
    if (source)
        shipped = source();
    try {
        folder.forEachEntry([&](const std::string& name) {
            const auto found = std::find_if(shipped.begin(), shipped.end(),
                                            [&](const auto& file) { return file.first == name; });
            struct stat info {};
            const std::string path = folder.path() + name;
            if (found == shipped.end() || ::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
                TarveloLib::readRegularFile(path) != found->second)
                throw NoBiggie();
        });
    } catch (...) {
        // An entry of another kind, or one that cannot be read.
        return false;
    }
    return true;
}

// Puts a fresh clone of the address where the folder is: cloned beside it
// first, so a failed clone leaves the folder as it was.
void replaceWithClone(const std::string& folder, const std::string& address) {
    const TarveloLib::PrivateFolder work = PrivateFiles::makeFolderBeside(folder);
    const std::string clone = work.path() + "/repository";
    const std::string previous = work.path() + "/previous";
    runGit({"clone", "--", address, clone}, {{"GIT_TERMINAL_PROMPT", "0"}}, work.path(),
           "from " + TarveloLib::elidedForDisplay(address));
    ::chmod(clone.c_str(), 0700);
    if (std::rename(folder.c_str(), previous.c_str()) != 0) {
        const int code = errno;
        throw TarveloLib::TarveloError::fileError(code, "The folder " + folder + " could not be moved aside: " +
                                                            std::strerror(code));
    }
    // The folder goes with the work folder once it is aside. It was looked
    // at before the clone, which may take minutes: what it holds now is
    // looked at again, and anything but the shipped entries (a file the
    // user put there meanwhile) is put back as it is.
    const auto putBack = [&]() -> std::string {
        if (std::rename(previous.c_str(), folder.c_str()) == 0)
            return " The folder was left as it is.";
        const std::string kept = folder + ".kept-" + TarveloLib::UUID::initRandom().text();
        if (std::rename(previous.c_str(), kept.c_str()) == 0)
            return " It could not be put back, so it was kept as " + kept + ".";
        return "";
    };
    if (!holdsOnlyShippedFiles(TarveloLib::Dir(previous + "/"))) {
        const std::string where = putBack();
        throw TarveloLib::TarveloError::apiError("the folder " + folder +
                                                 " was changed while the catalogue was being fetched." + where);
    }
    if (std::rename(clone.c_str(), folder.c_str()) != 0) {
        const int code = errno;
        const std::string where = putBack();
        throw TarveloLib::TarveloError::fileError(code, "The clone could not be moved to " + folder + ": " +
                                                            std::strerror(code) + "." + where);
    }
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

void DependencyCatalogue::warmUp() {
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
