#pragma once
// "integrate <project>": adds to every command-line tool target of an Xcode
// project a shell-script build phase running "./buildlinux", and writes the
// project back in the Xcode text form when it added one.

#include <filesystem>
#include <string>

#include "CommandLine.h"
#include "model/XCProjectFile.h"

namespace pbxtool {

struct IntegrateXcodeProj {
    static constexpr const char* kScriptName = "buildlinux";
    static constexpr const char* kToolProductType = "com.apple.product-type.tool";
    static constexpr const char* kPhaseIdPrefix = "_ScriptPhase_";

    // Consumes the project path; ends the run with status 1 on any failure.
    static HandleResult handle(const Words& words, std::size_t index, CommandContext& context);

    // Integrates one project; ends the run with status 1 on failure. First
    // removes what an earlier run that did not end normally left of its new
    // project file (removeLeftTemporaryFiles), one line on `context.out`
    // for each file removed, and one for each file with an earlier version's
    // mark, which stays.
    static void integrate(const std::string& projectPath, CommandContext& context);

    // Adds the phase to every tool target of an opened project that lacks it
    // and returns how many phases were added. Targets that cannot take one
    // are reported on `context.out` and skipped.
    static std::size_t addBuildPhases(XCProjectFile& file, CommandContext& context);

    // The id of the phase for a target name: the prefix and the name, with
    // characters the text form cannot hold bare replaced by "_", and a
    // number added when a different object already has that id.
    static std::string phaseId(const std::string& targetName, const AllObjects& allObjects);
    // The dictionary of the new phase.
    static Dict phaseDictionary();
};

}  // namespace pbxtool
