#include "IntegrateXcodeProj.h"

#include <exception>
#include <string>
#include <unistd.h>

#include "io/AtomicFile.h"
#include "io/KeepOriginal.h"
#include "io/Serializer.h"
#include "io/OpenStepReader.h"
#include "io/PlistError.h"
#include "model/ProjectFileError.h"

namespace pbxtool {

namespace {

std::filesystem::path resolve(const std::string& word, const CommandContext& context) {
    std::filesystem::path p(word);
    return p.is_absolute() ? p : context.workingDirectory / p;
}

// The existence test: files and folders alike pass.
bool exists(const std::string& word, const CommandContext& context) {
    if (word.empty()) return false;
    return ::access(resolve(word, context).c_str(), F_OK) == 0;
}

std::string scriptText() { return std::string("./") + IntegrateXcodeProj::kScriptName; }

bool hasPhase(PBXTarget& target) {
    for (const auto& phase : target.buildPhases()) {
        if (auto script = objectAs<PBXShellScriptBuildPhase>(phase)) {
            if (script->shellScript() && *script->shellScript() == scriptText()) return true;
        }
    }
    return false;
}

// Whether some tool target lacks the phase (so that integrate writes).
bool lacksPhase(XCProjectFile& file) {
    for (const auto& target : file.project->targets()) {
        if (target->productType() && *target->productType() == IntegrateXcodeProj::kToolProductType &&
            !hasPhase(*target))
            return true;
    }
    return false;
}

// Whether rewriting the file from its model, as read, gives back exactly the
// bytes read: then a rewrite after adding phases keeps every line there and
// only adds lines. Also true when the file cannot be written in the text
// form at all (no project name, a model the serializer refuses): the write
// fails then and replaces nothing.
bool rewriteKeepsEveryLine(XCProjectFile& file, const std::filesystem::path& package) {
    std::string name;
    try {
        name = XCProjectFile::packageName(package);
    } catch (const ProjectFileError&) {
        return true;
    }
    if (file.format != PlistFormat::openStep) return false;
    std::string_view left = file.readBytes;
    bool same = true;
    try {
        Serializer serializer(name, file);
        serializer.writeText([&](std::string_view piece) {
            if (!same) return;
            if (piece.size() > left.size() || left.substr(0, piece.size()) != piece)
                same = false;
            else
                left.remove_prefix(piece.size());
        });
    } catch (const SerializerError&) {
        return true;
    }
    return same && left.empty();
}

[[noreturn]] void failWithUsage(const char* message, CommandContext& context) {
    context.out << message << "\n";
    printUsage(context);
    throw ExitRequest{1};
}

}  // namespace

HandleResult IntegrateXcodeProj::handle(const Words& words, std::size_t index, CommandContext& context) {
    if (index >= words.size()) failWithUsage("Project name must be given.", context);
    const std::string& project = words[index];
    if (!exists(project, context)) failWithUsage("Existing project name must be given.", context);
    if (!exists(kScriptName, context)) {
        std::string message = std::string("A build script named ") + kScriptName + " does not exist at the present location.";
        failWithUsage(message.c_str(), context);
    }
    integrate(project, context);
    return {words, index + 1};
}

Dict IntegrateXcodeProj::phaseDictionary() {
    Dict d;
    d.set("isa", Value("PBXShellScriptBuildPhase"));
    d.set("shellPath", Value("/bin/sh"));
    d.set("runOnlyForDeploymentPostProcessing", Value("0"));
    d.set("shellScript", Value(scriptText()));
    return d;
}

std::string IntegrateXcodeProj::phaseId(const std::string& targetName, const AllObjects& allObjects) {
    std::string base = kPhaseIdPrefix;
    for (std::size_t i = 0; i < targetName.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(targetName[i]);
        if (c >= 0x80) {
            // One "_" per character, not per byte.
            if ((c & 0xC0) != 0x80) base.push_back('_');
        } else {
            base.push_back(isOpenStepBareCharacter(static_cast<char>(c)) ? static_cast<char>(c) : '_');
        }
    }
    // An object already under the id is replaced only by an equal phase.
    const Dict wanted = phaseDictionary();
    std::string candidate = base;
    for (unsigned n = 2;; ++n) {
        auto existing = allObjects.registered(candidate);
        if (!existing || existing->dict() == wanted) return candidate;
        candidate = base + "_" + std::to_string(n);
    }
}

std::size_t IntegrateXcodeProj::addBuildPhases(XCProjectFile& file, CommandContext& context) {
    AllObjects& all = *file.allObjects;
    std::vector<std::shared_ptr<PBXNativeTarget>> lacking;
    for (const auto& target : file.project->targets()) {
        if (target->productType() && *target->productType() == kToolProductType && !hasPhase(*target))
            lacking.push_back(target);
    }
    std::size_t added = 0;
    for (const auto& target : lacking) {
        if (!target->name()) {
            context.out << "Skipping the tool target " << target->id() << ": it has no name.\n";
            continue;
        }
        // The change must reach the object that is written: the registered one.
        auto registered = all.registered(target->id());
        if (!registered) {
            context.out << "Skipping the tool target " << *target->name() << ": the project has no object "
                        << target->id() << ".\n";
            continue;
        }
        Value* list = registered->dict().find("buildPhases");
        if (list && !list->isArrayOfStrings()) {
            context.out << "Skipping the tool target " << *target->name()
                        << ": its buildPhases entry is not a list of ids.\n";
            continue;
        }
        std::string id = phaseId(*target->name(), all);
        auto phase = makeObject<PBXShellScriptBuildPhase>(id, phaseDictionary(), &all);
        auto phases = target->buildPhases();
        phases.push_back(phase);
        target->setBuildPhases(std::move(phases));
        if (list)
            list->asArray()->push_back(Value(id));
        else
            registered->dict().set("buildPhases", Value(Array{Value(id)}));
        all.registerObject(phase);
        ++added;
    }
    return added;
}

void IntegrateXcodeProj::integrate(const std::string& projectPath, CommandContext& context) {
    const std::filesystem::path package = resolve(projectPath, context);
    // What a run that did not end normally left of its new project file.
    std::vector<std::filesystem::path> undated;
    for (const std::filesystem::path& removed : removeLeftTemporaryFiles(package / "project.pbxproj", &undated))
        context.out << "Removed " << removed.string()
                    << ", a temporary file left by an earlier run that did not end normally.\n";
    for (const std::filesystem::path& left : undated)
        context.out << "Left " << left.string()
                    << " in place: it looks like a temporary file an earlier version left, or a copy of one. "
                       "Remove it if you do not need it.\n";
    XCProjectFile file;
    // The line after the first names the file and the reader's own reason:
    // the kind of fault and where it lies (a line and column, or a byte
    // offset) when the reader knows it.
    const std::string projectFile = (package / "project.pbxproj").string();
    try {
        file = XCProjectFile::open(package);
    } catch (const ProjectFileError& error) {
        context.out << "Could not open Xcode project file.\n";
        switch (error.errorCase()) {
        case ProjectFileError::Case::changedWhileRead:
            // Cured by running again once the other program is done with it.
            context.out << error.description() << "; nothing was written.\n";
            break;
        case ProjectFileError::Case::invalidData:
            context.out << projectFile << " is not an Xcode project file: "
                        << (error.reason().empty() ? error.description() : error.reason()) << ".\n";
            break;
        default:
            context.out << projectFile << " could not be read: "
                        << (error.reason().empty() ? error.description() : error.reason()) << ".\n";
            break;
        }
        throw ExitRequest{1};
    } catch (const PlistError& error) {
        context.out << "Could not open Xcode project file.\n"
                    << projectFile << " is not a property list this tool can read: " << error.what() << ".\n";
        throw ExitRequest{1};
    } catch (const std::exception& error) {
        context.out << "Could not open Xcode project file.\n" << projectFile << " could not be read: " << error.what()
                    << ".\n";
        throw ExitRequest{1};
    }
    // Nothing to add: the file is not written and nothing is kept.
    if (!lacksPhase(file)) return;
    const bool keepsEveryLine = rewriteKeepsEveryLine(file, package);
    if (addBuildPhases(file, context) == 0) return;
    try {
        // The rewrite keeps only what the model holds: a text of the user's
        // own (comments, layout, another property-list form) is kept first.
        if (!keepsEveryLine) {
            const std::filesystem::path kept =
                keepOriginalText(package / "project.pbxproj", file.readBytes, static_cast<mode_t>(file.readMode));
            if (!kept.empty())
                context.out << (std::filesystem::path(projectPath) / "project.pbxproj").string()
                            << " as it was is kept in " << (std::filesystem::path(projectPath) / kept.filename()).string()
                            << ".\n";
        }
        file.write(package, PlistFormat::openStep);
    } catch (const std::exception& error) {
        context.out << "Error thrown while writing modified project: " << error.what() << "\n";
        throw ExitRequest{1};
    }
}

}  // namespace pbxtool
