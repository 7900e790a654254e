// Feeds arbitrary text to the tools-4 dump decoder and to the version and
// range readers; the manifest texts of whatever decodes must be made without
// a crash or undefined behaviour (overflow in the version arithmetic).
#include <cstddef>
#include <cstdint>
#include <string>

#include "package/Swift4Package.h"
#include "package/Swift4PackageDecoder.h"
#include "package/SPMDepVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        Tarvelo::Swift4Package package = Tarvelo::decodeSwift4Package(text);
        (void)package.manifestTextAt(0);
        (void)package.unreproducibleParts();
        package.setSpmDependencies(package.spmDependencies());
        (void)package.manifestTextAt(0);
    } catch (const Tarvelo::DecodingError&) {
    }
    // The text as two bounds, split at its first line feed.
    size_t split = text.find('\n');
    std::string lower = text.substr(0, split);
    std::string upper = split == std::string::npos ? lower : text.substr(split + 1);
    Tarvelo::SPMDepVersionRange range{Tarvelo::SPMDepVersion(lower), Tarvelo::SPMDepVersion(upper)};
    (void)range.swift3ManifestArgument();
    std::string display = range.displayText();
    (void)Tarvelo::SPMDepVersionRange::fromWildcard(display).swift3ManifestArgument();
    (void)Tarvelo::SPMDepVersionRange::fromWildcard(text).displayText();
    bool less = range < Tarvelo::SPMDepVersionRange::fromWildcard(lower);
    (void)less;
    return 0;
}
