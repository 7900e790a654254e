// Image names, the web framework and the build Dockerfile of a package.
#include "package/PackageBuilds.h"

#include "package/PackageLoader.h"
#include "package/Swift4Package.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/File.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/UTF8Encoding.h"
#include "TarveloLib/TextUtilities.h"

#include <algorithm>
#include <cstdint>

namespace Tarvelo {

namespace {

bool isSeparator(char c) {
    return c == '.' || c == '_' || c == '-';
}

bool fileExists(const std::string& path) {
    return TarveloLib::File(path).exists();
}

std::optional<std::string> readText(const std::string& path) {
    try {
        // Not blocking on a FIFO, refusing anything but a regular file.
        const std::string bytes = TarveloLib::readRegularFile(path);
        return TarveloLib::UTF8Encoding::encodeBytes(bytes.data(), bytes.size());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::string normalizedImageName(std::string_view packageName) {
    // Each character becomes one: kept when it is in [a-z0-9._-] after
    // lower-casing, "_" otherwise (a UTF-8 sequence counts once).
    std::string mapped;
    for (size_t i = 0; i < packageName.size(); ++i) {
        char c = packageName[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            if ((byte & 0xC0) != 0x80)
                mapped.push_back('_');
            continue;
        }
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || isSeparator(c);
        mapped.push_back(kept ? c : '_');
    }
    // Docker allows between two alphanumeric runs only ".", "_", "__" or
    // any number of "-".
    std::string result;
    size_t i = 0;
    while (i < mapped.size()) {
        if (!isSeparator(mapped[i])) {
            result.push_back(mapped[i++]);
            continue;
        }
        size_t end = i;
        while (end < mapped.size() && isSeparator(mapped[end]))
            ++end;
        const std::string run = mapped.substr(i, end - i);
        const bool atEnd = i == 0 || end == mapped.size();
        if (!atEnd) {
            const bool dashes = run.find_first_not_of('-') == std::string::npos;
            result += (run == "." || run == "_" || run == "__" || dashes) ? run : "_";
        }
        i = end;
    }
    if (!result.empty())
        return result;
    // A name without a letter or digit of its own (all Cyrillic, CJK,
    // emoji...) gets a stable name of its own from its UTF-8 bytes, so two
    // such projects never share a server folder, a unit or an image. Plain
    // ASCII names keep the bare "package" they always had.
    const bool ascii = std::all_of(packageName.begin(), packageName.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii)
        return "package";
    // Fixed for good, since deployed servers keep the name.
    return "package-" + TarveloLib::stableHashHex(packageName);
}

std::string SwiftPackage::normalizedName() const {
    return normalizedImageName(name());
}

std::string SwiftPackage::buildImageName() const {
    return "tarveloassistant/" + normalizedName();
}

std::string SwiftPackage::executableName() const {
    if (const auto* package = dynamic_cast<const Swift4Package*>(this)) {
        for (const Swift4Package::Product& product : package->products())
            if (product.productType == "executable" && !product.name.empty())
                return product.name;
    }
    return name();
}

SwiftPackage::WebFramework SwiftPackage::webFramework() const {
    const std::optional<std::string> text = readText(folderPath() + "/Package.swift");
    if (!text)
        return WebFramework::other;
    const std::string host = "https://" + PackageBuildSettings::frameworkRepositoryHost().value();
    if (TarveloLib::containsText(*text, host + "/vapor/vapor.git"))
        return WebFramework::vapor;
    if (TarveloLib::containsText(*text, host + "/IBM-Swift/Kitura.git"))
        return WebFramework::kitura;
    if (TarveloLib::containsText(*text, host + "/VeniceX/HTTPServer.git"))
        return WebFramework::zewo;
    return WebFramework::other;
}

namespace {

// The lines of the text, each attributed to the piece (start offset, origin)
// its first character belongs to.
std::vector<DockerfileLine> attributedLines(const std::string& text,
                                            const std::vector<std::pair<size_t, std::string>>& pieces) {
    std::vector<DockerfileLine> lines;
    size_t start = 0;
    size_t piece = 0;
    while (start < text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        while (piece + 1 < pieces.size() && pieces[piece + 1].first <= start)
            ++piece;
        lines.push_back({text.substr(start, end - start), pieces.empty() ? std::string() : pieces[piece].second});
        if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
}

} // namespace

DockerfileAssembly assembleDockerfile(const SwiftPackage& package) {
    DockerfileAssembly assembly;
    // Where each piece of the text begins and which dependency gave it.
    std::vector<std::pair<size_t, std::string>> pieces{{0, ""}};
    const std::string folder = package.folderPath();
    const std::string checkouts = folder + "/" + dependencyFolder(package.toolChain());
    if (!TarveloLib::Dir(checkouts).exists())
        return assembly;

    std::vector<std::string> entries;
    try {
        TarveloLib::Dir(checkouts).forEachEntry([&](const std::string& name) { entries.push_back(name); });
    } catch (const std::exception&) {
        return assembly;
    }
    // A fixed order keeps the text (and so the image) the same between runs.
    std::sort(entries.begin(), entries.end());
    std::vector<std::string> fragments;
    std::vector<std::string> plain;
    for (const std::string& entry : entries) {
        if (fileExists(checkouts + "/" + entry + "/" + dockerfileFragmentName))
            fragments.push_back(entry);
        else
            plain.push_back(entry);
    }

    std::string text;
    const std::string ownFragment = folder + "/" + dockerfileFragmentName;
    const bool hasOwnFragment = fileExists(ownFragment);
    if (hasOwnFragment) {
        const std::optional<std::string> own = readText(ownFragment);
        if (!own)
            return assembly;
        text = *own;
    } else {
        text = "FROM " + stockBuildImages(package.toolChain()) + "\n";
    }
    if (package.webFramework() == SwiftPackage::WebFramework::vapor)
        text += vaporAptSourceLines();

    bool addedLine = false;
    for (const std::string& entry : plain) {
        std::string checkout = checkouts + "/" + entry;
        while (checkout.size() > 1 && checkout.back() == '/')
            checkout.pop_back();
        std::unique_ptr<SwiftPackage> dependency;
        try {
            dependency = loadPackage(checkout, ToolChainVersion::latest);
        } catch (...) {
        }
        if (!dependency)
            continue;
        for (const PackageProvider& provider : dependency->providers()) {
            std::string providerName = provider.name;
            std::transform(providerName.begin(), providerName.end(), providerName.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
            if (providerName != "apt")
                continue;
            std::string names;
            for (const std::string& value : provider.values) {
                if (!isDebianPackageName(value)) {
                    assembly.skipped.push_back("Skipping the system package \"" + value + "\" of " +
                                               dependency->name() + ": not a Debian package name.");
                    continue;
                }
                names += " " + value;
            }
            if (names.empty())
                continue;
            pieces.emplace_back(text.size(), entry);
            text += "RUN apt-get -y update && apt-get install -y" + names + "\n";
            pieces.emplace_back(text.size(), "");
            addedLine = true;
        }
    }
    if (!addedLine && fragments.empty() && !hasOwnFragment)
        return assembly;

    std::vector<std::string> blocks;
    for (const std::string& entry : fragments) {
        const std::optional<std::string> fragment = readText(checkouts + "/" + entry + "/" + dockerfileFragmentName);
        if (!fragment)
            return DockerfileAssembly{std::nullopt, assembly.skipped, {}};
        blocks.push_back("# " + entry + dockerfileFragmentName + "\n" + *fragment);
    }
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i != 0)
            text += "\n";
        pieces.emplace_back(text.size(), fragments[i]);
        text += blocks[i];
    }
    // A fragment need not end its last line; the clean-up must not be glued
    // onto it.
    if (!text.empty() && text.back() != '\n')
        text += "\n";
    pieces.emplace_back(text.size(), "");
    text += "RUN rm -rf /var/lib/apt/lists/*\n";
    assembly.lines = attributedLines(text, pieces);
    assembly.text = std::move(text);
    return assembly;
}

std::optional<std::string> SwiftPackage::dockerfileText() const {
    return assembleDockerfile(*this).text;
}

} // namespace Tarvelo
