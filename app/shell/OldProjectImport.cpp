/*
 * Imports projects recorded by an earlier version in two steps. First, collect scans a folder's
 * .json files and keeps each one whose "projectLocation" is neither an existing project's location
 * nor a folder whose package fails to load. It also gathers one failure sentence per file that
 * threw, and failuresMessage folds these into a single text. Then insert creates project items at
 * the end of the "Projects" section, in name order, and saves once. knownProjectLocations supplies
 * the existing locations to both steps.
 */
#include "shell/OldProjectImport.h"
#include "platform/ErrorSentence.h"

#include "TarveloLib/Dir.h"
#include "TarveloLib/File.h"
#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONValue.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "package/PackageLoader.h"
#include "package/ToolChainVersion.h"
#include "store/Entities.h"

#include <algorithm>
#include <cstdio>

namespace Tarvelo {

// The package is loaded with the default toolchain version. When it does not load, the answer is
// no name, and collect then drops the file without recording a failure.
OldProjectImport::PackageNameLoader OldProjectImport::defaultLoader() {
    return [](const std::string& folder) -> std::optional<std::string> {
        std::unique_ptr<SwiftPackage> package = loadPackage(folder, ToolChainVersion::defaultVersion);
        if (!package)
            return std::nullopt;
        return package->name();
    };
}

// Deleted projects and projects without a location are left out, so their locations count as new.
std::set<std::string> OldProjectImport::knownProjectLocations(ManagedObjectContext& context) {
    std::set<std::string> locations;
    for (ProjectItem* project : fetchAllItems<ProjectItem>(context)) {
        if (!project->isDeleted() && project->projectLocation())
            locations.insert(*project->projectLocation());
    }
    return locations;
}

OldProjectImport::Collected OldProjectImport::collect(const std::string& folder,
                                                      const std::set<std::string>& knownLocations,
                                                      const PackageNameLoader& loader) {
    Collected collected;
    std::vector<std::string> names;
    try {
        TarveloLib::Dir dir(folder);
        // A missing folder ends the collection as not completed and with no failure sentence, so
        // failuresMessage answers an empty text for it.
        if (!dir.exists()) {
            collected.completed = false;
            return collected;
        }
        // Only entries ending in ".json" and not ending in '/' are read.
        dir.forEachEntry([&](const std::string& name) {
            if (!name.empty() && name.back() != '/' && TarveloLib::endsWithText(name, ".json"))
                names.push_back(name);
        });
    } catch (const std::exception& error) {
        collected.completed = false;
        collected.failures.push_back(failureSentence(folder, error));
        return collected;
    }
    const std::string prefix = TarveloLib::Dir(folder).path();
    for (const std::string& name : names) {
        const std::string path = prefix + name;
        try {
            TarveloLib::File file(path);
            TarveloLib::JSONValue value = TarveloLib::parseJSON(file.readAllText());
            const TarveloLib::JSONObject* object = value.asObject();
            // Files that are no JSON object, lack a string "projectLocation" or name a known
            // location are skipped silently. Only thrown errors become failures.
            if (object == nullptr)
                continue;
            const TarveloLib::JSONValue* location = object->find("projectLocation");
            if (location == nullptr || location->asString() == nullptr)
                continue;
            if (knownLocations.count(*location->asString()) != 0)
                continue;
            // The flag counts only when "xcodeIntegrate" is a JSON boolean inside an "extraData"
            // object. Any other shape leaves it false.
            bool integrate = false;
            if (const TarveloLib::JSONValue* extra = object->find("extraData")) {
                if (const TarveloLib::JSONObject* extraObject = extra->asObject()) {
                    if (const TarveloLib::JSONValue* flag = extraObject->find("xcodeIntegrate"))
                        integrate = flag->asBool() != nullptr && *flag->asBool();
                }
            }
            std::optional<std::string> packageName = loader(*location->asString());
            if (!packageName)
                continue;
            collected.projects.push_back(Candidate{*location->asString(), *packageName, integrate});
        } catch (const std::exception& error) {
            // Each failure is also printed and flushed at once, and the loop goes on with the next
            // file.
            std::string line = failureSentence(path, error);
            std::printf("Import of an old project skipped: %s\n", line.c_str());
            std::fflush(stdout);
            collected.failures.push_back(std::move(line));
        }
    }
    return collected;
}

std::string OldProjectImport::failuresMessage(const Collected& collected) {
    if (collected.failures.empty())
        return std::string();
    // With 13 failures, the message lists the first 10 and ends with "(and 3 more)".
    constexpr size_t shownFailures = 10;
    // When completed is false, the folder itself could not be read, so the heading says nothing
    // was imported.
    std::string message = collected.completed
                              ? "Some projects of the earlier version were not imported:"
                              : "The projects of the earlier version could not be imported:";
    for (size_t n = 0; n < collected.failures.size() && n < shownFailures; ++n)
        message += "\n" + endedAsSentence(collected.failures[n]);
    if (collected.failures.size() > shownFailures)
        message += "\n(and " + std::to_string(collected.failures.size() - shownFailures) + " more)";
    return message;
}

std::vector<ProjectItem*> OldProjectImport::insert(ManagedObjectContext& context, std::vector<Candidate> candidates,
                                                   const std::function<void()>& save) {
    std::vector<ProjectItem*> made;
    // Without a "Projects" section or without candidates, nothing is made and nothing is saved.
    SectionItem* section = SectionItem::projectsSection(context);
    if (section == nullptr || candidates.empty())
        return made;
    // The locations are read again here, so a location that became a project after collect ran is
    // not added a second time.
    std::set<std::string> known = knownProjectLocations(context);
    // The sort is stable, so candidates with equal names keep the order in which the files were
    // read.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
    for (const Candidate& candidate : candidates) {
        if (known.count(candidate.location) != 0)
            continue;
        ProjectItem* project = ProjectItem::makeForPackage(context, candidate.location, candidate.name);
        project->setModelIcon(std::string(projectIcon));
        project->setIntegrateXcode(candidate.integrateXcode);
        section->addModelItem(project);
        made.push_back(project);
    }
    // The save runs once, only when at least one project was made and a save function was given.
    if (!made.empty() && save)
        save();
    return made;
}

} // namespace Tarvelo
