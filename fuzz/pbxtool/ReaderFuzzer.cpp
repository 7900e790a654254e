// Feeds arbitrary bytes to each property-list reader and, when they form a
// project, to the model, the integrate step and the text-form writer. A
// project read from the text form must read back from what is written as the
// same model.

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string_view>

#include "IntegrateXcodeProj.h"
#include "io/BinaryPlistReader.h"
#include "io/OpenStepReader.h"
#include "io/PlistError.h"
#include "io/PlistReader.h"
#include "io/PlistWriter.h"
#include "io/Serializer.h"
#include "io/XMLPlistReader.h"
#include "model/XCProjectFile.h"

using namespace pbxtool;

namespace {

template <typename Read>
void tryRead(Read read, std::string_view bytes) {
    try {
        Value v = read(bytes);
        // Whatever was read can be written in the other forms and read back.
        if (readBinaryPlist(writeBinaryPlist(v)).kind() != v.kind()) __builtin_trap();
        (void)writeXMLPlist(v);
    } catch (const PlistError&) {
    }
}

void exerciseProject(std::string_view bytes) {
    XCProjectFile file;
    try {
        file = XCProjectFile::parse(bytes);
    } catch (const std::exception&) {
        return;
    }
    std::ostringstream out;
    CommandContext context{out, "pbxtool", "/"};
    IntegrateXcodeProj::addBuildPhases(file, context);
    std::string text;
    try {
        text = Serializer("Fuzz", file).text();
    } catch (const SerializerError&) {
        return;
    }
    if (file.format != PlistFormat::openStep) return;
    // The text form holds texts, lists, dictionaries and data only, so a
    // project read from it must survive a round trip unchanged.
    XCProjectFile again = XCProjectFile::parse(text);
    if (!(again.modelDictionary() == file.modelDictionary())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    tryRead(readOpenStepPlist, bytes);
    tryRead(readXMLPlist, bytes);
    tryRead(readBinaryPlist, bytes);
    exerciseProject(bytes);
    return 0;
}
