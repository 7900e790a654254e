#include "projecteditor/DependencyCatalogue.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "TarveloLib/UUID.h"
#include "platform/FileProblems.h"
#include "platform/Settings.h"
#include "store/SupportDirectory.h"
#include "tasks/ShellCommand.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sys/stat.h>


namespace Tarvelo {

namespace {

const Settings::Key kCatalogueAddress{DependencyCatalogue::addressSetting, ""};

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

bool folderIsEmpty(const TarveloLib::Dir& folder) {
    try {
        folder.forEachEntry([](const std::string&) { throw NoBiggie(); });
        return true;
    } catch (...) {
        return false;
    }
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

} // namespace

std::string DependencyCatalogue::repositoryAddress() { return kCatalogueAddress.value(); }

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
    if (address.empty()) {
        installShippedFiles(folder);
    } else if (!folderIsEmpty(TarveloLib::Dir(folder))) {
        try {
            ShellCommand::run("git", {"pull"}, {}, true, false, folder);
        } catch (const std::exception&) {
            // Best effort: the catalogue then shows what the folder holds.
        }
    } else {
        try {
            ShellCommand::run("git", {"clone", "--", address, folder});
        } catch (const std::exception&) {
        }
    }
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
