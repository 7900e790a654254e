#include "package/WrittenManifests.h"

#include <mutex>
#include <sys/stat.h>
#include <vector>

#include <openssl/evp.h>

#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/RegularFile.h"
#include "platform/PrivateFiles.h"

namespace Tarvelo::WrittenManifests {

namespace {

// One line per manifest, least recently written first:
// <sha256 hex> TAB <size> TAB <real path> LF. A path holding a line feed is
// never recorded.
struct Entry {
    std::string hash;
    std::string size;
    std::string path;
};

// Far more than mostEntries lines of paths could take; a bigger file is not
// the application's and reads as no record.
constexpr std::size_t kLargestRecord = 4u << 20;

std::mutex recordLock;

std::vector<Entry> readEntries() {
    std::vector<Entry> entries;
    std::string text;
    try {
        text = TarveloLib::readRegularFile(recordPath(), kLargestRecord);
    } catch (const std::exception&) {
        return entries;
    }
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break;  // a torn last line is not an entry
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t first = line.find('\t');
        const std::size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos || first != 64)
            continue;
        entries.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return entries;
}

} // namespace

std::string recordPath() {
    return PrivateFiles::supportFolder() + "/manifests.written";
}

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return "";
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0xf];
    }
    return hex;
}

bool wroteThere(const std::string& realPath, const std::string& text) {
    try {
        const std::string hash = sha256Hex(text);
        if (hash.empty())
            return false;
        std::lock_guard<std::mutex> guard(recordLock);
        for (const Entry& entry : readEntries()) {
            if (entry.path == realPath)
                return entry.hash == hash && entry.size == std::to_string(text.size());
        }
    } catch (const std::exception&) {
    }
    return false;
}

void remember(const std::string& realPath, const std::string& text) {
    if (realPath.empty() || realPath.find('\n') != std::string::npos)
        return;
    try {
        const std::string hash = sha256Hex(text);
        if (hash.empty())
            return;
        struct stat folder {};
        if (::stat(PrivateFiles::supportFolder().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode))
            return;
        std::lock_guard<std::mutex> guard(recordLock);
        std::vector<Entry> entries = readEntries();
        std::vector<Entry> kept;
        for (Entry& entry : entries) {
            if (entry.path != realPath)
                kept.push_back(std::move(entry));
        }
        kept.push_back({hash, std::to_string(text.size()), realPath});
        const std::size_t from = kept.size() > mostEntries ? kept.size() - mostEntries : 0;
        std::string written;
        for (std::size_t i = from; i < kept.size(); ++i)
            written += kept[i].hash + "\t" + kept[i].size + "\t" + kept[i].path + "\n";
        TarveloLib::replaceFileContents(recordPath(), written, TarveloLib::File::PermissionMode(0600));
    } catch (const std::exception&) {
        // Not recorded: the next save keeps a copy of this text, which is
        // only one copy too many.
    }
}

} // namespace Tarvelo::WrittenManifests
