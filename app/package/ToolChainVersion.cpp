/*
 * Maps each toolchain to its text form through a table indexed by the toolchain's ordinal.
 * fromRawValue scans that table for an exact match, while toolChainVersion reads stored text
 * leniently and falls back to the default toolchain. stockBuildImages builds one image name per
 * toolchain on first use and hands out references to it; stockBuildImage strips the tag.
 */
#include "package/ToolChainVersion.h"

namespace Tarvelo {

namespace {
// Entries must stay in enum order, because the ordinal is the index: swift403 has ordinal 3 and so
// reads "4.0.3".
constexpr std::array<std::string_view, 6> kRawTexts{"3.0", "3.1", "4.0", "4.0.3", "4.1", "4.2.1"};
}

std::string ToolChainVersion::rawValue() const {
    return std::string(kRawTexts[static_cast<size_t>(ordinal())]);
}

std::optional<ToolChainVersion> ToolChainVersion::fromRawValue(std::string_view text) {
    for (ToolChainVersion candidate : allCases) {
        if (kRawTexts[static_cast<size_t>(candidate.ordinal())] == text)
            return candidate;
    }
    return std::nullopt;
}

ToolChainVersion toolChainVersion(std::string_view text) {
    if (text == "4.2" || text == "4.2.1")
        return ToolChainVersion::swift421;
    if (text == "4.1" || text == "4.1.0")
        return ToolChainVersion::swift41;
    // "4.0" gives swift403 here, yet fromRawValue("4.0") gives swift40, whose raw text is "4.0".
    if (text == "4.0" || text == "4.0.3")
        return ToolChainVersion::swift403;
    if (text == "4.0.0")
        return ToolChainVersion::swift40;
    if (text == "3.1" || text == "3.1.0")
        return ToolChainVersion::swift31;
    if (text == "3.0" || text == "3.0.2")
        return ToolChainVersion::swift30;
    return ToolChainVersion::defaultVersion;
}

const std::string& stockBuildImages(ToolChainVersion toolChain) {
    // Made once, on first use; static initialisation is thread-safe.
    static const std::array<std::string, 6> images = [] {
        std::array<std::string, 6> result;
        for (ToolChainVersion candidate : ToolChainVersion::allCases)
            result[static_cast<size_t>(candidate.ordinal())] = "wendlow/tarveloassistant:" + candidate.rawValue();
        return result;
    }();
    // The reference points into static storage and stays valid until the program ends.
    return images[static_cast<size_t>(toolChain.ordinal())];
}

std::string stockBuildImage(ToolChainVersion toolChain) {
    const std::string& image = stockBuildImages(toolChain);
    // Every image contains ':' before the raw text, so the cut keeps only the repository part.
    return image.substr(0, image.find(':'));
}

} // namespace Tarvelo
