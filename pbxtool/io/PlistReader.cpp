/*
 * Picks the form of a property list from its first bytes and hands the bytes to the matching
 * reader. It returns the value together with the form it found, so a caller can tell which form
 * the input used.
 */
#include "io/PlistReader.h"

#include "io/BinaryPlistReader.h"
#include "io/OpenStepReader.h"
#include "io/XMLPlistReader.h"

namespace pbxtool {

const char* plistFormatName(PlistFormat format) {
    switch (format) {
        case PlistFormat::openStep: return "OpenStep";
        case PlistFormat::xml: return "XML";
        case PlistFormat::binary: return "binary";
    }
    // Reached only for a value outside the three enumerators.
    return "unknown";
}

PlistFormat detectPlistFormat(std::string_view bytes) {
    if (bytes.substr(0, 8) == "bplist00") return PlistFormat::binary;
    std::size_t i = 0;
    // A UTF-8 byte-order mark is skipped before the white space. A leading "<!--" also counts as
    // XML, so an XML file that opens with a comment is not read as the text form.
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\n' || bytes[i] == '\r')) ++i;
    std::string_view rest = bytes.substr(i);
    if (rest.substr(0, 5) == "<?xml" || rest.substr(0, 9) == "<!DOCTYPE" || rest.substr(0, 6) == "<plist" ||
        rest.substr(0, 4) == "<!--")
        return PlistFormat::xml;
    return PlistFormat::openStep;
}

PlistDocument readPlist(std::string_view bytes, std::pmr::memory_resource* resource) {
    PlistDocument doc;
    doc.format = detectPlistFormat(bytes);
    switch (doc.format) {
        case PlistFormat::binary: doc.value = readBinaryPlist(bytes); break;
        case PlistFormat::xml: doc.value = readXMLPlist(bytes); break;
        // Only this branch uses `resource`.
        case PlistFormat::openStep: doc.value = readOpenStepPlistInto(bytes, resource); break;
    }
    return doc;
}

}  // namespace pbxtool
