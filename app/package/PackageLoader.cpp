/*
 * Loads the Swift package of a folder by running its manifest rather than parsing it. loadPackage
 * reads "Package.swift" as a regular file and converts it to UTF-8. It picks tools generation 3 or
 * 4 from the first non-empty line, writes a copy with the JSON-printing snippet into a private
 * folder, and runs swift on that copy, gathering standard output into dumpText. The generation
 * then selects the decoding: a Swift4Package from decodeSwift4Package, or a Swift3Package holding
 * the parsed JSON object. One time limit, read from a setting, covers both the toolchain lookup
 * and the swift run, and rethrowEndedEvaluation turns runner errors at its limits into sentences.
 */
#include "package/PackageLoader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/UTF8Encoding.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/PrivateFolder.h"
#include "package/Swift3Package.h"
#include "package/Swift4Package.h"
#include "package/Swift4PackageDecoder.h"
#include "platform/PrivateFiles.h"
#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "platform/ErrorSentence.h"
#include "tasks/CallLimit.h"
#include "tasks/ShellCommand.h"

namespace Tarvelo {

namespace {

// The first non-empty line of the text.
std::string_view firstNonEmptyLine(std::string_view text) {
    // start is the beginning of the current line and empty lines are skipped; for "\r\n\nabc" the
    // CR LF gives an empty line, the LF another, and "abc" is returned.
    size_t start = 0;
    while (start < text.size()) {
        size_t end = start;
        size_t next = text.size();
        while (end < text.size()) {
            unsigned char c = static_cast<unsigned char>(text[end]);
            if (c == '\n') {
                next = end + 1;
                break;
            }
            if (c == '\r') {
                // CR followed by LF is consumed as one break, so the LF does not start another
                // line.
                next = end + 1 < text.size() && text[end + 1] == '\n' ? end + 2 : end + 1;
                break;
            }
            // E2 80 A8 and E2 80 A9 are the UTF-8 forms of U+2028 and U+2029; both following bytes
            // must lie inside the text.
            if (c == 0xE2 && end + 2 < text.size() && static_cast<unsigned char>(text[end + 1]) == 0x80 &&
                (static_cast<unsigned char>(text[end + 2]) == 0xA8 || static_cast<unsigned char>(text[end + 2]) == 0xA9)) {
                next = end + 3;
                break;
            }
            ++end;
        }
        // A last line without a break leaves next at text.size(), so the outer loop ends after it.
        if (end > start)
            return text.substr(start, end - start);
        start = next;
    }
    // Empty text or text of only line breaks gives an empty view, which manifestToolsGeneration
    // reads as generation 3.
    return {};
}

constexpr Settings::Range kManifestTimeLimitRange{1, 86400};

// What the failure line on standard output shows of the output.
constexpr size_t kPrintedOutputLimit = 64 * 1024;

std::string printedOutput(const std::string& output) {
    if (output.size() <= kPrintedOutputLimit)
        return output;
    // For 70000 bytes of output this gives the first 65536 bytes followed by "... (70000 bytes in
    // all)".
    return output.substr(0, kPrintedOutputLimit) + "... (" + std::to_string(output.size()) + " bytes in all)";
}

// The runner's end of an evaluation at one of its limits, as a sentence for
// the user; the error unchanged otherwise.
void rethrowEndedEvaluation(const TarveloLib::TarveloError& error, const std::string& manifestPath,
                            std::chrono::milliseconds limit) {
    // Returning without throwing lets the caller's bare throw rethrow the original error
    // unchanged.
    if (error.kind() != TarveloLib::TarveloError::Kind::systemError)
        return;
    // A signal ending keeps the runner's code and program and only prefixes the manifest's path to
    // the message.
    if (ShellCommand::endedBySignal(error))
        throw TarveloLib::TarveloError::systemError(
            error.code(), "The manifest " + manifestPath + " could not be evaluated: " + error.message(),
            error.program());
    const std::string ended = ", so swift was ended" + ShellCommand::whatWasEnded(error);
    if (ShellCommand::endedAtTimeLimit(error)) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        throw TarveloLib::TarveloError::apiError(
            "The manifest " + manifestPath + " was still being evaluated by swift after " +
            std::to_string(seconds) + " s" + ended +
            ": a manifest that never finishes (an endless loop, a wait) cannot be read. The limit is " +
            Settings::limitSettingText(manifestTimeLimitSetting().name()) + "; raise it when a slow machine needs longer." + CallLimit::loginStartupNote());
    }
    // With the 16 MiB limit the sentence reads "more than 16 MB".
    if (error.code() == ShellCommand::outputLimitStatus)
        throw TarveloLib::TarveloError::apiError(
            "The manifest " + manifestPath + " printed more than " +
            std::to_string(manifestOutputLimit / (1024 * 1024)) + " MB while swift evaluated it" + ended +
            ": a manifest prints only its package's description, so this one cannot be read. Look for print "
            "calls or loops in it.");
}

} // namespace

const Settings::Key& manifestTimeLimitSetting() {
    // Built once on first use, with the default "300" and range-checked against
    // kManifestTimeLimitRange.
    static const Settings::Key key{"swift.manifest.timeLimit", "300", kManifestTimeLimitRange};
    return key;
}

std::chrono::milliseconds manifestTimeLimit() {
    // A setting value below 1 still yields one second, so swift is never given a zero limit from
    // here.
    return std::chrono::seconds(std::max<int64_t>(1, manifestTimeLimitSetting().intValue()));
}

int manifestToolsGeneration(std::string_view manifestText) {
    // Only ASCII A to Z are lowered, so "// Swift-Tools-Version:4.0" gives 4, while "//
    // swift-tools-version 4" without the colon gives 3.
    std::string line(firstNonEmptyLine(manifestText));
    for (char& c : line) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return line.find("swift-tools-version:") != std::string::npos ? 4 : 3;
}

std::unique_ptr<SwiftPackage> loadPackage(const std::string& folderPath, ToolChainVersion toolChain) {
    TarveloLib::File manifest(folderPath + "/Package.swift");
    if (!manifest.exists())
        return nullptr;

    std::string dumpText;
    std::optional<TarveloLib::PrivateFolder> copyFolder;
    // Resetting the optional ends the private folder's lifetime; it does nothing when no folder
    // was made yet, for example when reading the manifest failed.
    auto removeCopy = [&copyFolder] { copyFolder.reset(); };
    try {
        // Not blocking on a FIFO, refusing anything but a regular file.
        const std::string manifestBytes = TarveloLib::readRegularFile(manifest.path());
        const std::string manifestText =
            TarveloLib::UTF8Encoding::encodeBytes(manifestBytes.data(), manifestBytes.size());
        const int generation = manifestToolsGeneration(manifestText);

        copyFolder.emplace(PrivateFiles::makeFolder(PrivateFiles::packagePurpose));
        const std::string copyPath =
            copyFolder->writeUniqueFile("Package-", manifestText + std::string(packagePrintingSnippet));

        // The PATH's lookup counts within the evaluation's limit.
        const std::chrono::milliseconds limit = manifestTimeLimit();
        // Timing starts before the login-shell lookup so the time it takes is taken out of the
        // evaluation's share.
        const auto started = std::chrono::steady_clock::now();
        const std::string library = ToolchainLocator::packageDescriptionLibrary(
            ToolchainLocator::toolchainDirectory(ShellCommand::loginShellPath(limit)), generation);
        const auto spent =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        try {
            // With limit 300 s and a 2 s lookup, swift gets 298 s; a lookup longer than the limit
            // leaves zero. Output pieces are appended to dumpText, so the failure line can show
            // partial output.
            ShellCommand::run("swift",
                              {"-swift-version", std::to_string(generation), "-I", library, "-L", library,
                               "-lPackageDescription", copyPath},
                              {}, true, false, folderPath, [&dumpText](const std::string& piece) { dumpText += piece; },
                              std::max(limit - spent, std::chrono::milliseconds::zero()), manifestOutputLimit);
        } catch (const TarveloLib::TarveloError& error) {
            // Only time-limit, output-limit and signal endings are rewritten; any other error
            // reaches the bare throw as it was.
            rethrowEndedEvaluation(error, manifest.path(), limit);
            throw;
        }

        std::unique_ptr<SwiftPackage> result;
        if (generation == 4) {
            auto package = std::make_unique<Swift4Package>(decodeSwift4Package(dumpText));
            package->setFolderPath(folderPath);
            package->setToolChain(toolChain);
            result = std::move(package);
        } else {
            TarveloLib::JSONValue value = TarveloLib::parseJSON(dumpText);
            // Generation 3 needs a top-level JSON object; an array or any other value throws a
            // typeMismatch naming which it found.
            if (!value.asObject())
                throw DecodingError::typeMismatch(
                    "Dictionary<String, Any>", {},
                    std::string("Expected to decode Dictionary<String, Any> but found ") +
                        (value.asArray() ? "an array" : "a value of another kind") + " instead.");
            result = std::make_unique<Swift3Package>(folderPath, toolChain, std::move(*value.asObject()));
        }
        // The copy is removed before the result is handed back.
        removeCopy();
        return result;
    } catch (const std::exception&) {
        // The copy goes first, then the failure line; dumpText is empty when the failure came
        // before swift ran.
        removeCopy();
        std::string line =
            "Package dump failed: " + errorDetails(std::current_exception()) + "\nJSON Str: " + printedOutput(dumpText) +
            "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        // Flushed so the line reaches standard output before the exception travels further.
        std::fflush(stdout);
        throw;
    }
}

} // namespace Tarvelo
