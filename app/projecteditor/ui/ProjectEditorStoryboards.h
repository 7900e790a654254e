// Registers the project editor's windows by name: "ProjectEditor" (a
// ProjectEditorWindowController holding a ProjectEditorViewController) and
// "templateProjectDetails" (the new project dialog), hands the shipped
// dependency catalogue to the catalogue, and starts the catalogue's warm-up
// on the global queue. Call once, on the main thread, after the shared
// storyboards are registered.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace Tarvelo {

void registerProjectEditorStoryboards();

// The shipped catalogue files (":/dependencies/*.json") as (name, text).
std::vector<std::pair<std::string, std::string>> shippedDependencyFiles();

} // namespace Tarvelo
