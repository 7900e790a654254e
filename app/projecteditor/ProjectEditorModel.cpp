/*
 * Backs a project editor window. It loads the project's Swift package off the main thread and
 * mirrors the stored project, plus the package's name and dependencies, into editable fields with
 * a dirty mark. Package reads in the editor go through loadAsync, which runs the loader on the
 * global queue and posts the result to the main queue; alive checks drop results for a destroyed
 * model, and reload generations drop stale ones. A save first reloads the package and rewrites
 * Package.swift, asking the user when the file changed on disk and keeping the changed text as a
 * numbered ".changed" copy. Only then does it change the store objects, and it puts them back if
 * the store save fails. Saves run one at a time: calls made meanwhile wait in waitingSaves_.
 * Project actions, template set-up and folder moves reload the package before they start
 * background tasks or change the project.
 */
#include "projecteditor/ProjectEditorModel.h"
#include "platform/ErrorSentence.h"

#include <atomic>

#include "TarveloLib/File.h"
#include "TarveloLib/FileReplacement.h"
#include "TarveloLib/RegularFile.h"
#include "TarveloLib/TarveloError.h"
#include "TarveloLib/TextUtilities.h"
#include "deploy/DeploymentSnapshot.h"
#include "deploy/ProjectDeploy.h"
#include "deploy/ProjectDeployments.h"
#include "package/PackageBuilds.h"
#include "package/PackageLoader.h"
#include "platform/GlobalQueue.h"
#include "platform/MainQueue.h"
#include "platform/UserDefaults.h"
#include "platform/ToolchainLocator.h"
#include "tasks/ShellCommand.h"
#include "store/CoreDataStack.h"
#include "store/Entities.h"
#include "tasks/BackgroundTask.h"

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <map>
#include <dirent.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvelo {

namespace {
// Manifest loads handed to the global queue and not yet back.
std::atomic<int> loadsInFlight{0};

// What a failed save of the editor's edits adds to its cause.
constexpr const char* kEditsKept = " The edits are kept in this window: save again once that is mended.";

// What a project and the settings of its deployments held before a save
// wrote into them. A save that fails puts it back, so the objects keep what
// the file holds (what Revert and "Don't Save" show, and what no other
// save writes unasked); the editor keeps the edits.
class StoredProject {
public:
    // Reads every field a save may overwrite before anything changes, so putBack can restore the
    // project exactly as the store held it.
    explicit StoredProject(const ProjectItem& item)
        : name_(item.projectName()), location_(item.projectLocation()), toolChain_(item.toolChain()),
          devPorts_(item.devPorts()), deployPorts_(item.deployPorts()), integrateXcode_(item.integrateXcode()),
          deployments_(item.deployments()) {
        // Each deployment's settings are paired with the handle retained() returns, which keeps it
        // reachable for putBack's isDeleted check.
        for (DeploymentItem* deployment : deployments_)
            settings_.emplace_back(deployment->retained(), deployment->deploymentData());
    }

    // Restores the scalar fields as read. Deployments deleted since the snapshot drop out of the
    // restored list, and their settings are not written back.
    void putBack(ProjectItem& item) const {
        item.setProjectName(name_);
        item.setProjectLocation(location_);
        item.setToolChain(toolChain_);
        item.setDevPorts(devPorts_);
        item.setDeployPorts(deployPorts_);
        item.setIntegrateXcode(integrateXcode_);
        // Only deployments still alive go back into the project's list; a deleted one would leave
        // a dangling member.
        std::vector<DeploymentItem*> live;
        for (DeploymentItem* deployment : deployments_) {
            if (!deployment->isDeleted())
                live.push_back(deployment);
        }
        item.setDeployments(live);
        // The handle is typed as ManagedObject, so it is cast back to DeploymentItem to restore
        // its settings.
        for (const auto& [object, data] : settings_) {
            if (!object->isDeleted())
                static_cast<DeploymentItem*>(object.get())->setDeploymentData(data);
        }
    }

private:
    // Each optional text field stays empty when the project had no value, and putBack then writes
    // that absence back.
    OptionalText name_, location_, toolChain_, devPorts_, deployPorts_;
    bool integrateXcode_;
    std::vector<DeploymentItem*> deployments_;
    std::vector<std::pair<std::shared_ptr<ManagedObject>, OptionalText>> settings_;
};

// Whether the project keeps an Xcode project: integration is ticked, or its
// folder holds a "<name>.xcodeproj" folder.
bool keepsXcodeProject(const ProjectItem& item) {
    // A ticked integration flag is enough: the folder is not read.
    if (item.integrateXcode())
        return true;
    if (!item.projectLocation())
        return false;
    // A folder that is missing or cannot be opened counts as holding no Xcode project.
    DIR* folder = ::opendir(item.projectLocation()->c_str());
    if (folder == nullptr)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        // ".xcodeproj" is 10 characters, so the size test requires at least one character of name
        // before it and a bare ".xcodeproj" entry is skipped.
        if (name.size() > 10 && name.ends_with(".xcodeproj")) {
            struct stat info {};
            const std::string path = *item.projectLocation() + "/" + name;
            // stat follows links, so a link to a folder counts; a plain file with that suffix does
            // not.
            if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
                found = true;
                break;
            }
        }
    }
    ::closedir(folder);
    return found;
}

// The upper bound on numbered copies that freeChangedCopyNumber and keepChangedManifest search.
constexpr int kMostChangedCopies = 1000;

// The name of the changed manifest's copy with the number (1: ".changed",
// then ".changed-2", ...).
std::string changedCopyPath(const std::string& path, int number) {
    // For example "/p/Package.swift" with 1 gives "/p/Package.swift.changed", and with 3 gives
    // "/p/Package.swift.changed-3".
    return path + ".changed" + (number == 1 ? "" : "-" + std::to_string(number));
}

// The first copy name nothing has yet, from `from` on; 0 when all are taken.
int freeChangedCopyNumber(const std::string& path, int from = 1) {
    // lstat fails for any reason but existence as well, and such a number is taken as free; a
    // dangling link still counts as taken because lstat does not follow it.
    for (int number = from; number <= kMostChangedCopies; ++number) {
        struct stat existing {};
        if (::lstat(changedCopyPath(path, number).c_str(), &existing) != 0)
            return number;
    }
    return 0;
}

// Keeps the manifest's text as another program left it beside it, under a
// name nothing has yet (the numbered one named to the user when it is still
// free, else the next free one): an earlier copy, or a file or link of the
// user's, is never replaced. Answers the copy's path.
std::string keepChangedManifest(const std::string& path, const std::string& text, int number) {
    // Starts at the number shown to the user, or the next free one above it. If commitIfAbsent
    // finds the name taken meanwhile, it searches again from the next number. Example: with 2
    // asked and another program creating ".changed-2" before the commit, it tries 3 (or the next
    // free one).
    for (number = freeChangedCopyNumber(path, std::max(number, 1)); number != 0;
         number = freeChangedCopyNumber(path, number + 1)) {
        const std::string copyPath = changedCopyPath(path, number);
        TarveloLib::FileReplacement copy =
            TarveloLib::FileReplacement::create(copyPath, TarveloLib::File::PermissionMode(0644));
        copy.write(text);
        if (copy.commitIfAbsent())
            return copyPath;
    }
    // Reached only when every number from the start up to 1000 is taken or lost its race.
    throw TarveloLib::TarveloError::fileError(EEXIST, "Can not keep a copy of " + path + ": " +
                                                          std::to_string(kMostChangedCopies) +
                                                          " copies are there already");
}

// Projects whose name stands in for their package's until the manifest is
// first read (an import while no manifest could be read names the project
// after its folder): project identifier -> {"name", "folder"} as given then.
constexpr const char* kNamesFromFolderKey = "projects.namesFromFolder";

// Keyed by the project's object ID as a URI, so each project holds at most one record; an absent
// name or folder is stored as an empty string.
void rememberNameFromFolder(const ProjectItem& item) {
    TarveloLib::JSONObject names = UserDefaults::dictionaryForKey(kNamesFromFolderKey);
    names[item.objectID().uriRepresentation()] = TarveloLib::JSONValue(
        TarveloLib::JSONObject{{"name", TarveloLib::JSONValue(item.projectName().value_or(""))},
                               {"folder", TarveloLib::JSONValue(item.projectLocation().value_or(""))}});
    UserDefaults::setValue(kNamesFromFolderKey, TarveloLib::JSONValue(std::move(names)));
}

// Whether the project still has the name it was given while its manifest
// could not be read (neither renamed nor moved since); the record is dropped
// either way.
bool takeNameFromFolder(const ProjectItem& item) {
    // The record is looked up by the same URI key that rememberNameFromFolder writes.
    TarveloLib::JSONObject names = UserDefaults::dictionaryForKey(kNamesFromFolderKey);
    const std::string key = item.objectID().uriRepresentation();
    const TarveloLib::JSONValue* entry = names.find(key);
    if (entry == nullptr)
        return false;
    // A record that is not an object, or a field that is not a string, reads as nullopt, which
    // never equals a string, so such a record counts as changed.
    const TarveloLib::JSONObject* given = entry->asObject();
    auto textOf = [given](const char* field) -> std::optional<std::string> {
        const TarveloLib::JSONValue* value = given ? given->find(field) : nullptr;
        return value && value->asString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
    };
    // Compared through value_or(""), so a name absent then and now matches the empty string
    // recorded.
    const bool unchanged = textOf("name") == item.projectName().value_or("") &&
                           textOf("folder") == item.projectLocation().value_or("");
    names.erase(key);
    UserDefaults::setValue(kNamesFromFolderKey, TarveloLib::JSONValue(std::move(names)));
    return unchanged;
}
} // namespace

using TarveloLib::JSONArray;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;

// ---- tables and small helpers -----------------------------------------------

const std::vector<ProjectActionRow>& projectActionTable() {
    // Each row pairs an action with its task name and two flags; runAction reads the saveCheck
    // flag and loadAndStart the projectToolChain flag.
    static const std::vector<ProjectActionRow> table = {
        {ProjectAction::buildLocal, "Build Local", true, true},
        {ProjectAction::buildLinux, "Build Linux", true, true},
        {ProjectAction::buildDeploymentImage, "Build Deployment Image", true, true},
        {ProjectAction::projectDeploy, "Project Deploy", true, true},
        {ProjectAction::buildClean, "Project Clean", false, true},
        {ProjectAction::runLocalTests, "Run Local Tests", true, false},
        {ProjectAction::runLocalExe, "Run Local", true, false},
        {ProjectAction::runLinuxTests, "Run Linux Tests", true, false},
        {ProjectAction::runLinuxExe, "Run Linux Exe", true, false},
        {ProjectAction::xcodeRegenerate, "Regenerate Xcode Project", true, false},
        {ProjectAction::xcodeIntegrate, "Integrate Xcode Project", true, false},
    };
    return table;
}

// An action missing from the table falls back to the first row.
const ProjectActionRow& projectActionRow(ProjectAction action) {
    for (const ProjectActionRow& row : projectActionTable()) {
        if (row.action == action)
            return row;
    }
    return projectActionTable().front();
}

// Takes an optional sign, then decimal digits only. Examples: "+80" gives 80, "0080" gives 80,
// "-0" gives 0, while "-5", "", "+", "8a" and "65536" give nullopt.
std::optional<uint16_t> parsePortToken(const std::string& token) {
    size_t index = 0;
    bool negative = false;
    if (!token.empty() && (token[0] == '+' || token[0] == '-')) {
        negative = token[0] == '-';
        index = 1;
    }
    // A lone sign or an empty token has no digits.
    if (index >= token.size())
        return std::nullopt;
    uint32_t value = 0;
    for (; index < token.size(); ++index) {
        char c = token[index];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c - '0');
        // Checked after every digit, so the value never grows past 65535*10+9 and uint32_t cannot
        // overflow.
        if (value > 65535)
            return std::nullopt;
    }
    // A minus sign is accepted only on zero.
    if (negative && value != 0)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Normalizes each accepted token to its plain decimal form ("+080" becomes "80") and silently
// drops the rest.
std::vector<std::string> acceptedPortTokens(const std::vector<std::string>& tokens) {
    std::vector<std::string> accepted;
    for (const std::string& token : tokens) {
        if (std::optional<uint16_t> port = parsePortToken(token))
            accepted.push_back(std::to_string(*port));
    }
    return accepted;
}

// Takes the first version as the newest. Example: [2.3.1, 2.2.0] gives "2.x.x", "2.3.x", "2.3.1",
// "2.2.0". An empty list gives no entries, not even wildcards.
std::vector<std::string> versionComboTexts(const std::vector<SPMDepVersion>& versions) {
    std::vector<std::string> texts;
    if (versions.empty())
        return texts;
    const SPMDepVersion& newest = versions.front();
    texts.push_back(std::to_string(newest.majorNumber()) + ".x.x");
    texts.push_back(std::to_string(newest.majorNumber()) + "." + std::to_string(newest.minorNumber()) + ".x");
    for (const SPMDepVersion& version : versions)
        texts.push_back(version.string);
    return texts;
}

// A project with no toolchain stored shows the default version's raw value, the same title
// storeEdits compares against.
std::string toolChainTitle(const std::optional<std::string>& storedToolChain) {
    return (storedToolChain ? toolChainVersion(*storedToolChain) : ToolChainVersion::defaultVersion).rawValue();
}

// ---- the model --------------------------------------------------------------

ProjectEditorModel::ProjectEditorModel(CoreDataStack& stack)
    : stack_(stack), loader_([](const std::string& folder, ToolChainVersion toolChain) {
          return loadPackage(folder, toolChain);
      }) {}

ProjectEditorModel::~ProjectEditorModel() = default;

// The returned check turns false once the model, and the alive_ pointer it owns, is gone.
// Callbacks that capture this test it before touching members.
std::function<bool()> ProjectEditorModel::aliveCheck() const {
    std::weak_ptr<int> token = alive_;
    return [token] { return !token.expired(); };
}

// A model with no showMessage hook drops the text.
void ProjectEditorModel::message(const std::string& text) {
    if (showMessage)
        showMessage(text);
}

ProjectItem* ProjectEditorModel::project() const {
    // A deleted object, or one that is not a project, reads as no project, so every caller treats
    // it like an empty window.
    auto* item = dynamic_cast<ProjectItem*>(project_.get());
    return item && !item->isDeleted() ? item : nullptr;
}

void ProjectEditorModel::setProject(ProjectItem* project) {
    // Keeps the handle retained() returns, then reloads the package for the new project.
    project_ = project ? project->retained() : nullptr;
    updateFromProject();
}

// The project's folder serves as the prefix that ties background tasks to this project; it is
// empty when there is none.
std::string ProjectEditorModel::taskPrefix() const {
    ProjectItem* item = project();
    return item && item->projectLocation() ? *item->projectLocation() : "";
}

void ProjectEditorModel::setDirty(bool dirty) {
    // dirtyChanged fires only when the mark actually flips, never on a repeated value.
    bool was = isDirty_;
    isDirty_ = dirty;
    if (was != dirty && dirtyChanged)
        dirtyChanged(dirty);
}

ToolChainVersion ProjectEditorModel::projectToolChain() const {
    ProjectItem* item = project();
    // Falls back to the default version when no project or no toolchain is stored.
    return item && item->toolChain() ? toolChainVersion(*item->toolChain()) : ToolChainVersion::defaultVersion;
}

std::string ProjectEditorModel::windowTitle() const {
    ProjectItem* item = project();
    // Shows "none" when no project or no name is stored.
    std::string title = item && item->projectName() ? *item->projectName() : "none";
    if (!isWritable_)
        title += " (read only)";
    return title;
}

std::string ProjectEditorModel::folderLabel() const {
    std::string folder = taskPrefix();
    // folderState_ is set by refreshFromPackage; before the first load it holds whatever the
    // member started with.
    switch (folderState_) {
    case FolderState::package: return folder;
    case FolderState::notValid:
        // Without swift no manifest can be read, valid or not.
        return folder + (toolchainMissing_ ? " (Package.swift not read: swift is missing)" : " (not valid SPM)");
    case FolderState::notFound: return folder + " (not found)";
    }
    return folder;
}

std::string ProjectEditorModel::projectIcon() const {
    ProjectItem* item = project();
    return item && item->modelIcon() ? *item->modelIcon() : defaultProjectIcon;
}

void ProjectEditorModel::projectNameEdited(const std::string& text) {
    ProjectItem* item = project();
    // Marks the editor dirty when the text differs from the stored name, or when there is nothing
    // to compare with. Typing the stored name back does not clear the mark.
    if (item == nullptr || !item->projectName() || *item->projectName() != text)
        setDirty(true);
    name = text;
}

// Counts the load in busy before queuing it; the count is given back on the main queue only while
// the model is alive.
void ProjectEditorModel::loadAsync(const std::string& folder, ToolChainVersion toolChain,
                                   std::function<void(std::unique_ptr<SwiftPackage>, std::exception_ptr)> done) {
    if (busy)
        busy(+1);
    auto alive = aliveCheck();
    PackageLoaderFunction loader = loader_;
    // A model with no toolchainMissing hook asks ProjectFolderSetup::swiftMissingNow.
    std::function<bool()> missingCheck = toolchainMissing;
    if (!missingCheck)
        missingCheck = ProjectFolderSetup::swiftMissingNow;
    // Raised on the calling thread and lowered on the global queue after posting, so loadsUnderWay
    // counts loads whose loader has not finished.
    ++loadsInFlight;
    // Everything captured is copied, and this is touched only inside the posted main-queue part,
    // behind the alive check.
    GlobalQueue::async([this, alive, loader, missingCheck, folder, toolChain, done] {
        // Read before the package, so that a change made while it loads
        // makes the two differ, never agree by chance.
        std::optional<ManifestReading> manifestText;
        try {
            manifestText = readManifest(folder + "/Package.swift");
        } catch (const std::exception&) {
            // No manifest to compare: the load reports what is wrong.
        }
        // Held in a shared_ptr so the copyable posted closure can carry it; done is handed its own
        // clone.
        std::shared_ptr<SwiftPackage> package;
        std::exception_ptr error;
        try {
            package = loader(folder, toolChain);
        } catch (...) {
            // Any exception, not only std::exception, becomes the error handed to done.
            error = std::current_exception();
        }
        bool missing = false;
        // The swift check runs only when no package came back although a manifest exists;
        // otherwise missing stays false.
        if (package == nullptr && TarveloLib::File(folder + "/Package.swift").exists())
            missing = missingCheck();
        // Runs on the main queue, where members may be written.
        MainQueue::post([this, alive, package, error, missing, done, manifestText] {
            if (!alive())
                return;
            if (busy)
                busy(-1);
            // Both fields are set before done runs, so the callback reads this load's results.
            toolchainMissing_ = missing;
            manifestReadByLoad_ = manifestText;
            // Each callback receives a separate clone, so the package it keeps is not shared with
            // the posted closure.
            done(package ? package->clone() : nullptr, error);
        });
        --loadsInFlight;
    });
}

std::string ProjectEditorModel::missingToolchainMessage() {
    return ToolchainLocator::missingSwiftMessage();
}

std::string ProjectEditorModel::readOnlyReason() const {
    // Empty until the first load arrives, and whenever the package can be written.
    if (!loaded_ || isWritable_)
        return "";
    switch (folderState_) {
    case FolderState::notFound:
        return "The project's folder was not found.";
    case FolderState::notValid:
        if (toolchainMissing_)
            return missingToolchainMessage();
        // Without swift, nothing can tell a bad manifest from a missing one, so that case is
        // answered first.
        if (!TarveloLib::File(taskPrefix() + "/Package.swift").exists())
            return "The folder holds no Package.swift.";
        return loadError_.empty() ? "Package.swift could not be loaded."
                                  : "Package.swift could not be loaded: " + loadError_;
    case FolderState::package:
        // The package loaded but its manifest file or folder refused write access in
        // refreshFromPackage.
        if (!manifestWritable_)
            return "Package.swift cannot be written here (no write permission), so the package's name and "
                   "dependencies cannot be changed.";
        // The manifest can be written but the package reports itself not writable.
        return "Package.swift holds parts this editor cannot write back (such as #if blocks or entries it does "
               "not know), so the package's name and dependencies cannot be changed here.";
    }
    return "";
}

// Read from any thread; the counter is atomic.
int ProjectEditorModel::loadsUnderWay() { return loadsInFlight.load(); }

void ProjectEditorModel::updateFromProject(std::function<void()> completion) {
    ProjectItem* item = project();
    if (item == nullptr || !item->projectLocation())
        return;
    // Only the newest reload applies its result. Example: reloads 5 and 6 are started; if 5
    // answers after 6 was started, its package is dropped but its completion still runs.
    const uint64_t generation = ++reloadGeneration_;
    loadAsync(*item->projectLocation(), projectToolChain(),
              [this, generation, completion](std::unique_ptr<SwiftPackage> package, std::exception_ptr error) {
                  if (generation == reloadGeneration_) {
                      // A project named after its folder at import takes the package's name now
                      // that the manifest was read.
                      if (package)
                          takePackageNameIfStandIn(*package);
                      loadError_ = error ? PackageTask::errorText(error) : "";
                      // Unsaved edits keep the dependencies of the text read before.
                      if (!isDirty_)
                          manifestShown_ = package ? manifestReadByLoad_ : std::nullopt;
                      refreshFromPackage(std::move(package));
                  }
                  if (completion)
                      completion();
              });
}

void ProjectEditorModel::takePackageNameIfStandIn(const SwiftPackage& package) {
    ProjectItem* item = project();
    if (item == nullptr || !takeNameFromFolder(*item))
        return;
    const std::string stored = item->projectName().value_or("none");
    // A name typed in this editor meanwhile is the user's.
    if (name != stored || item->projectName() == std::optional<std::string>(package.name()))
        return;
    // Saved at once. On failure the project object keeps the new name but the editor's fields keep
    // the old one.
    item->setProjectName(package.name());
    try {
        stack_.saveContext();
    } catch (const std::exception& error) {
        message(errorSentence(error));
        return;
    }
    // Both the shown name and the manifest baseline follow, so holdsManifestEdits sees no edit.
    name = package.name();
    manifestName_ = name;
}

// Used after a name is set on the project outside the edit flow; a failure is reported but not
// undone.
void ProjectEditorModel::saveNameTakenFromPackage() {
    try {
        stack_.saveContext();
    } catch (const std::exception& error) {
        // The name stays in the project and goes with the next save.
        message(errorSentence(error));
    }
}

// Only a change of the toolchain directory setting reloads; other settings are ignored.
void ProjectEditorModel::settingsChanged(const std::vector<std::string>& names) {
    // A toolchain set (or changed) while the editor is open: the manifest
    // may be readable now, or read by another swift.
    const std::string& toolchain = ToolchainLocator::toolchainDirectorySetting().name();
    if (std::find(names.begin(), names.end(), toolchain) != names.end())
        updateFromProject();
}

// Records the load's outcome in the state flags, then copies the stored and loaded values into the
// editable fields unless edits are pending.
void ProjectEditorModel::refreshFromPackage(std::unique_ptr<SwiftPackage> package) {
    ProjectItem* item = project();
    if (item == nullptr || !item->projectLocation())
        return;
    const std::string folder = *item->projectLocation();
    // Marks that a load has answered, which readOnlyReason needs before it gives any reason.
    loaded_ = true;
    if (package) {
        // Writing replaces Package.swift and keeps the first version beside it.
        manifestWritable_ = ::access((folder + "/Package.swift").c_str(), W_OK) == 0 && ::access(folder.c_str(), W_OK) == 0;
        // A writable file is not enough: the package itself must report that it can be written
        // back.
        isWritable_ = manifestWritable_ && package->isWritable();
        folderState_ = FolderState::package;
    } else {
        isWritable_ = false;
        // An existing folder that yields no package is notValid; a missing folder is notFound.
        folderState_ = TarveloLib::File(folder).exists() ? FolderState::notValid : FolderState::notFound;
    }
    // Unsaved edits stay: only what cannot be edited follows the reload.
    if (!isDirty_) {
        // The stored deployments become the edited list when nothing is pending.
        deployments = item->deployments();
        dependencies = package ? package->spmDependencies() : std::vector<SPMDependency>{};
        name = item->projectName() ? *item->projectName() : "none";
        // These baselines are what holdsManifestEdits compares the edits against.
        manifestDependencies_ = dependencies;
        manifestName_ = name;
        toolChain = toolChainTitle(item->toolChain());
        integrateXcode = item->integrateXcode();
        developmentPorts = item->developmentPorts();
        deploymentPorts = item->deploymentPorts();
    }
    // The package is replaced even while edits are pending; only the editable fields keep the
    // user's values.
    package_ = std::move(package);
    // Re-derives the catalogue rows and selection from dependencies, which may have just been
    // replaced.
    updateDependencyItems();
    if (changed)
        changed();
}

// Returns true only when the shown project itself was deleted; every other change is absorbed
// here.
bool ProjectEditorModel::objectsDidChange(const std::vector<ManagedObject*>& updated,
                                          const std::vector<ManagedObject*>& deleted) {
    ManagedObject* mine = project_.get();
    if (mine == nullptr)
        return false;
    if (std::find(deleted.begin(), deleted.end(), mine) != deleted.end())
        return true;
    // A deployment deleted in another window leaves the edited list too;
    // the other edits stay.
    const size_t listed = deployments.size();
    // Deployments deleted elsewhere are removed from the edited list; changed fires only if the
    // list shrank.
    deployments.erase(std::remove_if(deployments.begin(), deployments.end(),
                                     [&](DeploymentItem* deployment) {
                                         return std::find(deleted.begin(), deleted.end(),
                                                          static_cast<ManagedObject*>(deployment)) != deleted.end();
                                     }),
                      deployments.end());
    if (deployments.size() != listed && changed)
        changed();
    // An update of the project reloads it; unsaved edits survive because refreshFromPackage keeps
    // the fields while dirty.
    if (std::find(updated.begin(), updated.end(), mine) != updated.end())
        updateFromProject();
    return false;
}

// ---- saving -------------------------------------------------------------------

ProjectEditorModel::Edits ProjectEditorModel::currentEdits() const {
    // The fields are copied by value, so a later comparison with currentEdits can tell whether
    // anything changed since.
    return Edits{name, toolChain, integrateXcode, developmentPorts, deploymentPorts, deployments, dependencies};
}

// A save that arrives while another is under way queues its completion; startWaitingSaves answers
// it after the current save.
void ProjectEditorModel::saveChanges(std::function<void(bool)> completion) {
    if (saving_) {
        waitingSaves_.push_back(std::move(completion));
        return;
    }
    // finish holds completion by reference and is used only before this call returns.
    auto finish = [&completion](bool saved) {
        if (completion)
            completion(saved);
    };
    ProjectItem* item = project();
    // A clean editor, or one with no project, counts as saved without touching anything.
    if (!isDirty_ || item == nullptr)
        return finish(true);
    // A dependency without a version would be written as any 0.x release.
    if (isWritable_) {
        // Checked only when the manifest will be written, since only then are the dependencies
        // saved.
        if (const std::string missing = missingVersionMessage(); !missing.empty()) {
            message(missing);
            return finish(false);
        }
    }
    const Edits edits = currentEdits();
    // Read-only packages, or projects with no folder, save store fields only and skip the
    // manifest.
    if (!isWritable_ || !item->projectLocation()) {
        // The package turned read only (its manifest can no longer be read
        // or written) while it held unsaved dependencies or a new name:
        // saving the rest would clear the mark on what is not written.
        if (holdsManifestEdits(edits)) {
            const std::string reason = readOnlyReason();
            message("The package's edited name and dependencies cannot be written to Package.swift now, so "
                    "nothing was saved." + (reason.empty() ? std::string() : " " + reason) +
                    " Then save again, or choose Revert to Saved to drop these edits.");
            return finish(false);
        }
        // A null package means storeEdits takes no name from a manifest and starts no Linux clean.
        return finish(storeEdits(edits, nullptr));
    }

    // The manifest is read afresh (it may have changed on disk since the
    // editor loaded it) off the main thread; everything is worked out and
    // the manifest written before any store object changes, so a failure
    // leaves the store as it was.
    saving_ = true;
    // Held so the callback can tell whether another project is shown by the time the load answers.
    const std::shared_ptr<ManagedObject> saving = project_;
    // The package is loaded with the edited toolchain, not the stored one.
    const ToolChainVersion toolChainToLoad = edits.toolChain ? toolChainVersion(*edits.toolChain)
                                                             : ToolChainVersion::defaultVersion;
    loadAsync(*item->projectLocation(), toolChainToLoad,
              [this, saving, edits, completion](std::unique_ptr<SwiftPackage> package, std::exception_ptr error) {
                  // Cleared first, so a save queued from a completion starts instead of waiting
                  // forever.
                  saving_ = false;
                  bool saved = false;
                  if (project_ != saving || project() == nullptr) {
                      // Another project is shown now, or this one was deleted.
                  } else if (error) {
                      message(errorSentence(error));
                  } else if (package == nullptr) {
                      message("Could not read new Package.swift file.");
                  } else {
                      try {
                          // Reload in writeManifest's question changes what is saved.
                          Edits toStore = edits;
                          // false means the user cancelled; then nothing is stored and saved stays
                          // false.
                          if (writeManifest(toStore, *package))
                              saved = storeEdits(toStore, std::move(package));
                      } catch (const std::exception& failure) {
                          message(errorSentence(failure));
                      }
                  }
                  // Taken before completion runs, because completion may destroy the model; the
                  // waiting saves start only if it survived.
                  auto alive = aliveCheck();
                  if (completion)
                      completion(saved);
                  if (alive())
                      startWaitingSaves(saved);
              });
}

// Loops until the manifest is written, the user reloads, or the user cancels. A write that finds
// the file changed again sends the loop back to the question.
bool ProjectEditorModel::writeManifest(Edits& edits, SwiftPackage& package) {
    const std::string path = package.folderPath() + "/Package.swift";
    // What the package in hand was loaded from.
    const std::optional<ManifestReading> loadedFrom = manifestReadByLoad_;
    // The version the write may replace; none: whatever is there.
    std::optional<ManifestReading> expected = loadedFrom;
    // The version found changed that the user is asked about.
    std::optional<ManifestReading> changedOnDisk = loadedFrom;
    bool askedBefore = false;
    // Asks at once when the text shown in the editor differs from the text this load read, or when
    // this load read none. Example: the editor showed A and disk now holds B, so it asks.
    for (bool ask = manifestShown_ && (!loadedFrom || loadedFrom->text != manifestShown_->text);;) {
        if (ask) {
            // Changed by another program (a hand edit in a text editor) since
            // the editor read it: writing the editor's dependencies would
            // drop what was added there.
            const int copyNumber = freeChangedCopyNumber(path);
            const std::string copyName =
                TarveloLib::pathLastComponent(changedCopyPath(path, copyNumber == 0 ? 1 : copyNumber));
            const std::string text =
                std::string(askedBefore ? "Package.swift was changed again by another program while this editor "
                                          "was about to write it. "
                                        : "Package.swift was changed by another program since this editor read "
                                          "it. ") +
                "Reload it to take its name and dependencies in place of the ones edited here, or overwrite it "
                "with the ones edited here (the changed file is kept as " + copyName + ").";
            // Buttons answer from 1000 in order: 1000 Reload, 1001 Overwrite, 1002 Cancel. Without
            // an askQuestion hook the answer is Cancel.
            const int answer =
                askQuestion ? askQuestion("Package.swift Changed on Disk", text, {"Reload", "Overwrite", "Cancel"})
                            : 1002;
            // Any later question in this call uses the "changed again" wording.
            askedBefore = true;
            // Reload: the edits take the package's own name and dependencies. It returns true so
            // storeEdits still saves the other edits, with nothing written to the manifest.
            if (answer == 1000) {
                // The manifest stays as it is; the other edits are saved. A
                // save finds the file still differing from the package shown
                // and asks again until a reload has shown it.
                edits.name = package.name();
                edits.dependencies = package.spmDependencies();
                name = edits.name;
                dependencies = edits.dependencies;
                manifestName_ = edits.name;
                manifestDependencies_ = edits.dependencies;
                manifestShown_ = loadedFrom;
                updateDependencyItems();
                if (changed)
                    changed();
                return true;
            }
            // Cancel, and any answer besides Overwrite, stops with nothing written and nothing
            // stored.
            if (answer != 1001)
                return false;
            // When this load read no text there is nothing to keep, and the overwrite goes ahead
            // without a copy.
            if (changedOnDisk) {
                // The copy may land on a higher number than the one named in the question; the
                // user is told which.
                const std::string kept = keepChangedManifest(path, changedOnDisk->text, copyNumber);
                if (kept != changedCopyPath(path, copyNumber))
                    message("The changed Package.swift was kept as " + TarveloLib::pathLastComponent(kept) +
                            " (" + copyName + " had been taken meanwhile).");
            }
            // Written only over the version just kept.
            expected = changedOnDisk;
        }
        // The name is written as an escaped string literal, so any text will
        // do (the new-project name rule is for folders the dialog makes).
        // The package is renamed only when the user renamed the project (in
        // this editor, or in the new-project dialog whose set-up saves now);
        // otherwise it keeps its own name and the project takes it.
        const std::optional<std::string> storedName = project() ? project()->projectName() : std::nullopt;
        // The package is renamed when set-up asked for it or when the edited name differs from the
        // stored one; otherwise the project takes the package's name in storeEdits.
        if (nameGivenBySetup_ || edits.name != storedName.value_or("none"))
            package.setName(edits.name);
        package.setSpmDependencies(edits.dependencies);
        std::string wrote;
        std::string keptCopy;
        try {
            // writePackage writes only over the expected text. A different file throws
            // ManifestChangedError carrying what was found, and the loop asks again with that
            // text.
            wrote = package.writePackage(expected, &keptCopy);
        } catch (const ManifestChangedError& change) {
            // A copy writePackage kept before failing is still reported before the question.
            if (!keptCopy.empty())
                reportKeptManifest(keptCopy);
            changedOnDisk = change.found();
            ask = true;
            continue;
        }
        if (!keptCopy.empty())
            reportKeptManifest(keptCopy);
        // The set-up request is spent once a write succeeds.
        nameGivenBySetup_ = false;
        manifestName_ = edits.name;
        manifestDependencies_ = edits.dependencies;
        // What the editor shows is what it wrote; another program's save
        // right after the write is found by the next save.
        try {
            // Re-read so manifestShown_ is the disk's text. If it differs from what was written,
            // the written text is kept instead, so the next save finds the difference and asks.
            ManifestReading written = readManifest(path);
            if (written.text != wrote)
                written = ManifestReading{{}, std::move(wrote)};
            manifestShown_ = std::move(written);
        } catch (const std::exception&) {
            manifestShown_ = ManifestReading{{}, std::move(wrote)};
        }
        return true;
    }
}

// Reports the kept copy as a finished background task under the project's prefix. When that task
// cannot begin, the line is shown as a message instead.
void ProjectEditorModel::reportKeptManifest(const std::string& copyPath) {
    static constexpr const char* kTaskName = "Save Package.swift";
    const std::string line = "Package.swift as it was is kept in " + TarveloLib::pathLastComponent(copyPath) + ".";
    const std::string prefix = taskPrefix();
    if (!BackgroundTask::begin(nullptr, kTaskName, prefix)) {
        message(line);
        return;
    }
    BackgroundTask::reportProgress(line, false, kTaskName, prefix);
    BackgroundTask::reportFinished(TaskResult::success(), kTaskName, prefix);
}

bool ProjectEditorModel::holdsManifestEdits(const Edits& edits) const {
    // Compares the name, then each dependency's address and version pairwise in order, so a
    // reordered list counts as an edit.
    if (edits.name != manifestName_ || edits.dependencies.size() != manifestDependencies_.size())
        return true;
    // What the manifest holds of a dependency: its address and its versions.
    for (size_t index = 0; index < edits.dependencies.size(); ++index)
        if (edits.dependencies[index].url != manifestDependencies_[index].url ||
            edits.dependencies[index].version != manifestDependencies_[index].version)
            return true;
    return false;
}

// Does nothing while a save is under way or none is waiting.
void ProjectEditorModel::startWaitingSaves(bool lastSaved) {
    if (saving_ || waitingSaves_.empty())
        return;
    // The waiting completions move into the lambda and are answered together.
    auto answerAll = [waiting = std::move(waitingSaves_)](bool saved) {
        for (const auto& completion : waiting) {
            if (completion)
                completion(saved);
        }
    };
    // The moved-from vector is cleared so it is empty in a known state for saves queued later.
    waitingSaves_.clear();
    if (!lastSaved)
        return answerAll(false);  // the user has seen why; the same save would fail the same way
    // One more save runs for all the waiting callers, and its result answers each of them.
    saveChanges(std::move(answerAll));
}

// Applies the edits to the project and its deployments, then saves the store; a failure restores
// the snapshot and reports the cause plus kEditsKept.
bool ProjectEditorModel::storeEdits(const Edits& edits, std::shared_ptr<SwiftPackage> written) {
    ProjectItem* item = project();
    if (item == nullptr)
        return false;
    // A project with no toolchain stored builds with the default one: the
    // editor showing (and saving) that default changes nothing to clean.
    const bool toolChainChanged = toolChainTitle(edits.toolChain) != toolChainTitle(item->toolChain());
    // Taken before any change, so putBack restores what the store held.
    const StoredProject stored(*item);
    std::vector<DeploymentItem*> removed;
    // A stored deployment absent from the edited list is removed.
    for (DeploymentItem* stored : item->deployments()) {
        if (std::find(edits.deployments.begin(), edits.deployments.end(), stored) == edits.deployments.end())
            removed.push_back(stored);
    }
    std::vector<DeploymentItem*> added;
    // An edited deployment not stored yet is added once, even when listed twice.
    for (DeploymentItem* edited : edits.deployments) {
        const auto& stored = item->deployments();
        if (std::find(stored.begin(), stored.end(), edited) == stored.end() &&
            std::find(added.begin(), added.end(), edited) == added.end())
            added.push_back(edited);
    }
    item->removeDeployments(removed);
    item->addDeployments(added);
    item->setToolChain(edits.toolChain);
    item->setIntegrateXcode(edits.integrateXcode);
    // A written package's name replaces the project's when they differ.
    if (written && item->projectName() != std::optional<std::string>(written->name()))
        item->setProjectName(written->name());
    item->setDevelopmentPorts(edits.developmentPorts);
    item->setDeploymentPorts(edits.deploymentPorts);
    try {
        stack_.saveContext();
    } catch (const std::exception& error) {
        // The objects return to the stored state while the editor's fields and dirty mark stay, so
        // the edits can be saved again.
        stored.putBack(*item);
        message(errorSentence(error) + kEditsKept);
        return false;
    }

    // A changed toolchain cleans the Linux build output, and only after the store save succeeded
    // and the manifest was written.
    if (written && toolChainChanged) {
        BackgroundTask::run(
            nullptr, [written](const std::string& taskName, const std::string& prefix) { written->cleanLinux(taskName, prefix); },
            "Clean Linux", taskPrefix());
    }
    // Edits made while the manifest loaded are not saved yet.
    if (currentEdits() == edits)
        setDirty(false);
    // Only a project that keeps an Xcode project has one to bring up to date.
    if (needsProjectGen_ && !keepsXcodeProject(*item))
        needsProjectGen_ = false;
    // Posted rather than run here, so the Xcode task starts after this save has returned and the
    // reload below has begun.
    if (needsProjectGen_) {
        needsProjectGen_ = false;
        // An integrated project runs the integrate action, which also regenerates; otherwise it
        // only regenerates.
        const ProjectAction action = item->integrateXcode() ? ProjectAction::xcodeIntegrate : ProjectAction::xcodeRegenerate;
        auto alive = aliveCheck();
        MainQueue::post([this, alive, action] {
            if (alive())
                runAction(action);
        });
    }
    // Reloads so the fields and package follow what was just stored.
    updateFromProject();
    return true;
}

// A clean editor, or a read-only one, proceeds without asking.
void ProjectEditorModel::writeSaveCheck(std::function<void(bool)> proceed) {
    if (!isDirty_ || !isWritable_)
        return proceed(true);
    int answer = askQuestion ? askQuestion("Save Package Changes?",
                                           "This package has unsaved changes. Would you like to cancel this task, "
                                           "revert, or save the changes?",
                                           {"Save", "Revert", "Cancel"})
                             : 1002;
    // Save: proceed gets the save's result, possibly later, once the manifest load answers.
    if (answer == 1000)
        return saveChanges(std::move(proceed));
    if (answer == 1001) {
        // Revert: the edits are dropped and the task proceeds at once.
        revertToSaved();
        return proceed(true);
    }
    // Cancel, and an absent askQuestion hook, stop the task.
    proceed(false);
}

// Clears the mark first, so the reload replaces the editable fields instead of keeping them.
void ProjectEditorModel::revertToSaved() {
    if (!isDirty_)
        return;
    setDirty(false);
    updateFromProject();
}

// Moves the project to folder only when the folder holds a loadable package; completion gets
// whether the move was stored.
void ProjectEditorModel::moveProject(const std::string& folder, std::function<void(bool)> completion) {
    ProjectItem* item = project();
    if (item == nullptr) {
        if (completion)
            completion(false);
        return;
    }
    // The new folder is loaded with the project's toolchain before anything is changed.
    loadAsync(folder, projectToolChain(), [this, folder, completion](std::unique_ptr<SwiftPackage> package,
                                                                     std::exception_ptr error) {
        ProjectItem* item = project();
        bool moved = false;
        if (item == nullptr) {
        } else if (error) {
            message("The Package.swift file could not be parsed.");
        } else if (package == nullptr) {
            message("The directory was not a valid Swift package.");
        } else {
            const std::optional<std::string> old = item->projectLocation();
            // Snapshot for putBack if the store save fails.
            const StoredProject stored(*item);
            for (DeploymentItem* deployment : item->deployments()) {
                JSONObject info = deployment->deploymentInfo();
                JSONValue* instances = info.find("instances");
                JSONArray* list = instances ? instances->asArray() : nullptr;
                // Deployments with no "instances" array, or one holding a non-object entry, are
                // left untouched.
                if (list == nullptr ||
                    !std::all_of(list->begin(), list->end(), [](const JSONValue& v) { return v.asObject() != nullptr; }))
                    continue;
                // The instance that ran the project from its old folder
                // follows it to the new one. A deployment lists a project
                // once; a stray second entry of the old folder stays and the
                // deployment's editor drops it when it next matches its
                // instances to its projects.
                for (JSONValue& entry : *list) {
                    // The first instance whose ProjectId equals the old folder path is pointed at
                    // the new folder.
                    JSONValue* projectId = entry.asObject()->find("ProjectId");
                    if (old && projectId && projectId->asString() && *projectId->asString() == *old) {
                        *projectId = JSONValue(folder);
                        break;
                    }
                }
                try {
                    // A deployment whose info cannot be set keeps its old info, and the move goes
                    // on.
                    deployment->setDeploymentInfo(info);
                } catch (const std::exception&) {
                }
            }
            item->setProjectLocation(folder);
            // The project takes the package's name at its new folder.
            item->setProjectName(package->name());
            try {
                stack_.saveContext();
                // A stored move counts as a save: the dirty mark is cleared so the reload shows
                // the stored state.
                setDirty(false);
                moved = true;
            } catch (const std::exception& error) {
                // Not moved: the project stays at its folder as stored.
                stored.putBack(*item);
                message(errorSentence(error) + " The project stays at " + old.value_or("its folder") +
                        "; move it again once that is mended.");
            }
            // Reloads whether or not the store save succeeded, so the fields match the stored
            // folder.
            updateFromProject();
        }
        if (completion)
            completion(moved);
    });
}

// ---- project actions ----------------------------------------------------------

bool ProjectEditorModel::runAction(ProjectAction action) {
    // Starts the action's task; returns false when there is no project or the save question
    // stopped it at once.
    const ProjectActionRow& row = projectActionRow(action);
    ProjectItem* item = project();
    if (item == nullptr || !item->projectLocation())
        return false;
    // Rows without the save check load and start with no question.
    if (!row.saveCheck) {
        loadAndStart(row);
        return true;
    }
    // The check answers at once unless it saves; only an answer given at
    // once can be returned.
    auto returned = std::make_shared<bool>(false);
    auto stoppedAtOnce = std::make_shared<bool>(false);
    auto alive = aliveCheck();
    writeSaveCheck([this, alive, row, returned, stoppedAtOnce](bool proceed) {
        if (!proceed) {
            *stoppedAtOnce = !*returned;
            return;
        }
        if (alive())
            loadAndStart(row);
    });
    *returned = true;
    return !*stoppedAtOnce;
}

void ProjectEditorModel::loadAndStart(const ProjectActionRow& row) {
    ProjectItem* item = project();
    if (item == nullptr || !item->projectLocation())
        return;
    // Rows that do not build with the project's toolchain load with the latest one.
    const ToolChainVersion toolChain = row.projectToolChain ? projectToolChain() : ToolChainVersion::latest;
    const std::string folder = *item->projectLocation();
    loadAsync(folder, toolChain, [this, row, folder](std::unique_ptr<SwiftPackage> package, std::exception_ptr error) {
        // A loaded package starts the task; deploy goes through startDeploy, every other action
        // through startTask.
        if (package) {
            if (row.action == ProjectAction::projectDeploy)
                startDeploy(std::shared_ptr<SwiftPackage>(std::move(package)));
            else
                startTask(row, std::shared_ptr<SwiftPackage>(std::move(package)));
            return;
        }
        // Nothing starts: say why, where the user looks.
        const std::string action = row.taskName;
        if (toolchainMissing_)
            message(action + " cannot start. " + missingToolchainMessage());
        else if (!TarveloLib::File(folder + "/Package.swift").exists())
            message(action + " cannot start: " + folder + " holds no Package.swift.");
        else
            message(action + " cannot start: Package.swift could not be loaded" +
                    (error ? ": " + PackageTask::errorText(error) : std::string(".")));
    });
}

// Starts a deployment whose Linux release build uses this package.
void ProjectEditorModel::startDeploy(std::shared_ptr<SwiftPackage> package) {
    ProjectItem* item = project();
    if (item == nullptr)
        return;
    // The deployers read this copy only: store objects stay on the main thread.
    ProjectSnapshot snapshot = ProjectSnapshot::of(*item);
    startProjectDeploy(
        std::move(snapshot),
        [package](const std::string& name, const std::string& prefix) { package->buildLinuxRelease(name, prefix); },
        [this](const std::string& text) { message(text); });
}

// Adds an existing deployment to the edited list only; the store changes at the next save.
void ProjectEditorModel::addExistingDeployment(DeploymentItem* deployment) {
    if (deployment == nullptr)
        return;
    deployments.push_back(deployment);
    setDirty(true);
    if (changed)
        changed();
}

// Out-of-range positions are skipped. Every entry equal to a removed one goes, and the editor is
// marked dirty even when nothing was removed.
void ProjectEditorModel::removeDeploymentsAt(const std::vector<size_t>& positions) {
    std::vector<DeploymentItem*> removed;
    for (size_t position : positions)
        if (position < deployments.size())
            removed.push_back(deployments[position]);
    deployments.erase(std::remove_if(deployments.begin(), deployments.end(),
                                     [&](DeploymentItem* entry) {
                                         return std::find(removed.begin(), removed.end(), entry) != removed.end();
                                     }),
                      deployments.end());
    setDirty(true);
    if (changed)
        changed();
}

// A failing store save is reported through the callback while the new deployment stays; null means
// none was created.
DeploymentItem* ProjectEditorModel::createProjectDeployment(DeploymentType type) {
    // The creator is given the callback that reports a failing store save with that note.
    DeploymentItem* created = Tarvelo::createProjectDeployment(stack_, type, [this](const std::exception& error) {
        message(errorSentence(error) + " The new configuration is kept and goes with the next save.");
    });
    if (created == nullptr)
        return nullptr;
    deployments.push_back(created);
    setDirty(true);
    if (changed)
        changed();
    return created;
}

// The default prefix belongs to no project. Otherwise a project whose folder equals the prefix
// names it, falling back to the folder's last path component.
std::string ProjectEditorModel::alreadyRunningMessage(const std::string& taskName, const std::string& prefix) const {
    if (prefix == BackgroundTask::defaultPrefix)
        return taskName + " is already running.";
    std::string project = TarveloLib::pathLastComponent(prefix);
    // The first stored project at that folder with a name wins.
    for (ProjectItem* candidate : ProjectItem::items(stack_.context())) {
        if (candidate->projectLocation() == std::optional<std::string>(prefix) && candidate->projectName()) {
            project = *candidate->projectName();
            break;
        }
    }
    return taskName + " is already running for " + project + ".";
}

void ProjectEditorModel::startTask(const ProjectActionRow& row, std::shared_ptr<SwiftPackage> package) {
    ProjectItem* item = project();
    std::vector<std::pair<uint16_t, uint16_t>> ports;
    if (item) {
        // Each development port is mapped to the same port for runLinuxExe.
        for (uint16_t port : item->developmentPorts())
            ports.emplace_back(port, port);
    }
    const ProjectAction action = row.action;
    // The work runs as a background task and holds only copies: the package, the action and the
    // port pairs.
    BackgroundTask::Work work = [package, action, ports](const std::string& name, const std::string& prefix) {
        // "Success." is reported only while the task is still listed as running.
        auto stillRunning = [&] { return BackgroundTask::runningTasks().contains(name); };
        switch (action) {
        case ProjectAction::buildLocal: package->buildLocal(name, prefix); break;
        case ProjectAction::buildLinux: package->buildLinux(name, prefix); break;
        case ProjectAction::buildDeploymentImage:
            package->buildDeploymentImage(name, prefix);
            if (stillRunning())
                BackgroundTask::reportProgress("Success.", false, name, prefix);
            break;
        case ProjectAction::buildClean:
            // Both halves run; a failure of either fails the task.
            package->cleanProject(name, prefix);
            break;
        case ProjectAction::runLocalTests: package->runLocalTests(name, prefix); break;
        case ProjectAction::runLocalExe: package->runLocal(name, prefix); break;
        case ProjectAction::runLinuxTests: package->runLinuxTests(name, prefix); break;
        case ProjectAction::runLinuxExe: package->runLinuxExe(ports, name, prefix); break;
        case ProjectAction::xcodeRegenerate: package->regenerateXcodeProject(name, prefix); break;
        case ProjectAction::xcodeIntegrate:
            package->regenerateXcodeProject(name, prefix);
            package->integrateXcodeProject(name, prefix);
            break;
        // Deploy never reaches here: loadAndStart hands it to startDeploy.
        case ProjectAction::projectDeploy: break;  // started by startDeploy
        }
    };
    // One task of a name runs at a time, for every project: a second one is
    // refused, and the user is told which project holds it.
    if (std::optional<std::string> holder = BackgroundTask::takenBy(row.taskName)) {
        // holder is the prefix of the project running that task.
        const std::string text = alreadyRunningMessage(row.taskName, *holder);
        if (showStatus)
            showStatus(text);
        else
            message(text);
        return;
    }
    // The task is tied to this project's folder.
    BackgroundTask::run(nullptr, work, row.taskName, taskPrefix());
}

// ---- the new project's folder -----------------------------------------------

void ProjectEditorModel::applyTemplate(const ProjectTemplate& chosen) {
    // Sets up a new project's folder from the chosen template. An import reads the existing
    // package first, and every other template reloads and then instantiates.
    ProjectItem* item = project();
    if (item == nullptr || !item->projectLocation())
        return;
    // Any template but import reloads, then instantiates.
    if (chosen.name() != importTemplateName) {
        updateFromProject([this, chosen] { instantiateTemplate(chosen); });
        return;
    }
    loadAsync(*item->projectLocation(), ToolChainVersion::latest,
              [this, chosen](std::unique_ptr<SwiftPackage> package, std::exception_ptr error) {
                  ProjectItem* item = project();
                  if (item == nullptr)
                      return;
                  // No package and no error means the folder is not a package at all.
                  if (!package && !error) {
                      message(ProjectFolderSetup::importNotAPackageMessage);
                      return;
                  }
                  // A readable package names the project at once.
                  if (package) {
                      item->setProjectName(package->name());
                      saveNameTakenFromPackage();
                  } else {
                      // Not read (no swift, a manifest that fails): the name
                      // given stands in until the manifest is first read.
                      rememberNameFromFolder(*item);
                  }
                  // Import also goes on to instantiation, after a reload.
                  updateFromProject([this, chosen] { instantiateTemplate(chosen); });
              });
}

// Every path ends in a save with needsProjectGen_ set, so the Xcode task starts once the project
// is stored and keeps an Xcode project.
void ProjectEditorModel::instantiateTemplate(const ProjectTemplate& chosen) {
    ProjectItem* item = project();
    if (item == nullptr || !item->projectLocation())
        return;
    // Set first so the save that ends each path brings the Xcode project up to date.
    needsProjectGen_ = true;
    const std::string folder = *item->projectLocation();
    PackageLoaderFunction loader = loader_;
    const ProjectFolderSetup::SwiftMissingCheck swiftMissing = toolchainMissing;
    auto alive = aliveCheck();
    // After a clone or a command: reload, then save, which writes the name
    // into a writable manifest and starts the Xcode task.
    auto saveWhenLoaded = [this, alive] {
        MainQueue::post([this, alive] {
            if (!alive())
                return;
            updateFromProject([this] {
                // Forces the project's name into the manifest on this save, even though it equals
                // the stored name.
                nameGivenBySetup_ = true;
                setDirty(true);
                saveChanges();
            });
        });
    };

    // For a custom repository the project's name field holds the address to clone.
    if (chosen.name() == customRepositoryTemplateName) {
        const std::string address = item->projectName().value_or("");
        BackgroundTask::run(
            nullptr,
            [this, alive, folder, address, loader, swiftMissing](const std::string& taskName,
                                                                 const std::string& prefix) {
                std::shared_ptr<SwiftPackage> package =
                    ProjectFolderSetup::cloneRepository(folder, ProjectFolderSetup::addressWithSuffix(address), false,
                                                        taskName, prefix, loader, swiftMissing);
                // A failed clone ends here; the task has reported the failure itself.
                if (!package)
                    return;
                const std::string packageName = package->name();
                MainQueue::post([this, alive, packageName] {
                    if (!alive() || project() == nullptr)
                        return;
                    // The cloned package's name replaces the address that stood in as the name.
                    project()->setProjectName(packageName);
                    saveNameTakenFromPackage();
                    updateFromProject([this] {
                        nameGivenBySetup_ = true;
                        setDirty(true);
                        saveChanges();
                    });
                });
            },
            ProjectFolderSetup::cloneTaskName(address), folder);
        return;
    }
    // A template with an address reloads first, then clones it into the project's folder.
    if (!chosen.url().empty()) {
        const std::string address = chosen.url();
        updateFromProject([this, folder, address, loader, swiftMissing, saveWhenLoaded] {
            BackgroundTask::run(
                nullptr,
                [folder, address, loader, swiftMissing, saveWhenLoaded](const std::string& taskName,
                                                                        const std::string& prefix) {
                    if (ProjectFolderSetup::cloneRepository(folder, ProjectFolderSetup::addressWithSuffix(address), true,
                                                            taskName, prefix, loader, swiftMissing))
                        saveWhenLoaded();
                },
                ProjectFolderSetup::cloneTaskName(address), taskPrefix());
        });
        return;
    }
    // A command template runs its command in the folder, then reloads and saves.
    if (!chosen.command().empty()) {
        const std::vector<std::string> command = chosen.command();
        BackgroundTask::run(
            nullptr,
            [folder, command, loader, swiftMissing, saveWhenLoaded](const std::string& taskName,
                                                                    const std::string& prefix) {
                if (ProjectFolderSetup::runTemplateCommand(folder, command, taskName, prefix, loader, swiftMissing))
                    saveWhenLoaded();
            },
            ProjectFolderSetup::templateTaskName(chosen.name()), folder);
        return;
    }
    // A template with neither address nor command only saves the project.
    setDirty(true);
    saveChanges();
}

// ---- dependencies -------------------------------------------------------------

DependencyList ProjectEditorModel::shownList() const {
    // While a search is active the filtered list is shown instead of the catalogue.
    return filteredCategories ? *filteredCategories : DependencyCatalogue::catalogue();
}

void ProjectEditorModel::search(const std::string& text) {
    // The filter records, in expandedCategories, the categories it expands.
    filteredCategories = DependencyCatalogue::filter(DependencyCatalogue::catalogue(), text, &expandedCategories);
    if (changed)
        changed();
}

void ProjectEditorModel::endSearch() {
    filteredCategories.reset();
    if (changed)
        changed();
}

// Adds a dependency for each address not already in the edited list; returns whether any was
// added.
bool ProjectEditorModel::dependenciesAdded(const std::vector<std::string>& urls) {
    // A package whose manifest cannot be written takes no edits it would drop.
    if (!isWritable_)
        return false;
    std::vector<SPMDependency> added;
    for (const std::string& url : urls) {
        bool known = std::any_of(dependencies.begin(), dependencies.end(),
                                 [&](const SPMDependency& dependency) { return dependency.url == url; });
        if (!known)
            added.push_back(SPMDependency::initWithDictionary(JSONObject{{"url", JSONValue(url)}}));
    }
    if (added.empty())
        return false;
    dependencies.insert(dependencies.end(), added.begin(), added.end());
    updateDependencyItems();
    setDirty(true);
    // A changed dependency list brings the Xcode project up to date after the next save.
    needsProjectGen_ = true;
    if (changed)
        changed();
    return true;
}

// Returns the given addresses as given, whether or not each was in the list.
std::vector<std::string> ProjectEditorModel::removeDependencies(const std::vector<std::string>& urls) {
    if (!isWritable_ || urls.empty())
        return {};
    auto isRemoved = [&](const std::string& url) { return std::find(urls.begin(), urls.end(), url) != urls.end(); };
    // Removed addresses also leave the selection.
    selectedDeps.erase(std::remove_if(selectedDeps.begin(), selectedDeps.end(), isRemoved), selectedDeps.end());
    dependencies.erase(std::remove_if(dependencies.begin(), dependencies.end(),
                                      [&](const SPMDependency& dependency) { return isRemoved(dependency.url); }),
                       dependencies.end());
    updateDependencyItems();
    setDirty(true);
    needsProjectGen_ = true;
    if (changed)
        changed();
    return urls;
}

// Does nothing when the package is read-only or the address is not in the list; changed is not
// fired here.
void ProjectEditorModel::versionChanged(const std::string& url, const std::string& text) {
    if (!isWritable_)
        return;
    auto found = std::find_if(dependencies.begin(), dependencies.end(),
                              [&](const SPMDependency& dependency) { return dependency.url == url; });
    if (found == dependencies.end())
        return;
    // The trimmed text becomes a wildcard version range, and the dependency is rebuilt with it and
    // the flag set.
    const std::string chosen = TarveloLib::trimmed(text);
    if (chosen.empty())
        return;  // an empty box is no version (it would be a branch named "")
    *found = SPMDependency(found->id, found->name, found->url, found->category, SPMDepVersionRange::fromWildcard(chosen),
                           true, found->icon);
    // A version change also marks the Xcode project for regeneration after the next save.
    setDirty(true);
    needsProjectGen_ = true;
}

// A successful listing clears the recorded failure; a failure is stored with its text, which may
// be empty.
void ProjectEditorModel::versionsListed(const std::string& url, bool found, const std::string& failure) {
    if (found)
        versionsUnreadable_.erase(url);
    else
        versionsUnreadable_[url] = failure;
}

// With no recorded failure text the reason is the lack of version tags.
std::string ProjectEditorModel::unreadableVersionsReason(const std::string& url) const {
    auto unreadable = versionsUnreadable_.find(url);
    if (unreadable == versionsUnreadable_.end() || unreadable->second.empty())
        return "The repository has no version tags such as 1.2.3.";
    return endedAsSentence(unreadable->second);
}

std::string ProjectEditorModel::unreadableVersionsMessage() const {
    // Dependencies that failed alike (git missing, no network) share a line.
    std::vector<std::pair<std::string, std::vector<std::string>>> byReason;
    for (const SPMDependency* dependency : dependenciesWithoutReadableVersions()) {
        const std::string reason = unreadableVersionsReason(dependency->url);
        // Groups keep the order in which each reason first appears. Example: A and B both without
        // git and C without tags give two lines, "A and B" then "C".
        auto group = std::find_if(byReason.begin(), byReason.end(),
                                  [&](const auto& entry) { return entry.first == reason; });
        if (group == byReason.end())
            group = byReason.insert(byReason.end(), {reason, {}});
        // A dependency with no name is listed by its address.
        group->second.push_back(dependency->name.empty() ? dependency->url : dependency->name);
    }
    if (byReason.empty())
        return "";
    std::string text;
    for (const auto& [reason, names] : byReason) {
        text += "No versions could be read for " + TarveloLib::joinedAsList(names, "and") + ": " + reason + "\n";
    }
    return text + "Type the version to use in its box, such as 1.2.3 or 1.x.x.";
}

// Lists only dependencies with no version whose listing failed, not those still being read.
std::vector<const SPMDependency*> ProjectEditorModel::dependenciesWithoutReadableVersions() const {
    std::vector<const SPMDependency*> result;
    for (const SPMDependency& dependency : dependencies)
        if (!dependency.version && versionsUnreadable_.count(dependency.url) != 0)
            result.push_back(&dependency);
    return result;
}

// Looks only at the first dependency with no version; its listing state picks between the "could
// not be read" and "still being read" texts.
std::string ProjectEditorModel::missingVersionMessage() const {
    auto unversioned = std::find_if(dependencies.begin(), dependencies.end(),
                                    [](const SPMDependency& dependency) { return !dependency.version; });
    if (unversioned == dependencies.end())
        return "";
    const std::string name = unversioned->name.empty() ? unversioned->url : unversioned->name;
    if (versionsUnreadable_.count(unversioned->url) != 0)
        return "No versions could be read for " + name + " (" + unversioned->url +
               "). Type the version to use in its box, such as 1.2.3 or 1.x.x, then save again.";
    return "The versions of " + name + " are still being read. Choose one in its box once they are listed, "
           "or type one such as 1.2.3 or 1.x.x, then save again.";
}

// Rebuilds each dependency's category and icon from the shown list, adds any unknown address to
// the catalogue, and resets the selection.
void ProjectEditorModel::updateDependencyItems() {
    DependencyList shown = shownList();
    // Maps each shown address to its section and its row within that section.
    std::map<std::string, std::pair<size_t, size_t>> positions;
    for (size_t section = 0; section < shown.size(); ++section) {
        for (size_t index = 0; index < shown[section].second.size(); ++index)
            positions[shown[section].second[index].url] = {section, index};
    }
    // Every catalogue address, including those a search hides, so hidden entries are not added
    // again.
    std::set<std::string> everyAddress;
    for (const SPMDependency& entry : DependencyCatalogue::allEntries(DependencyCatalogue::catalogue()))
        everyAddress.insert(entry.url);

    std::vector<std::string> selected;
    std::vector<SPMDependency> newEntries;
    for (SPMDependency& dependency : dependencies) {
        selected.push_back(dependency.url);
        auto position = positions.find(dependency.url);
        // Shown entries give the dependency its category and icon, or "gear_grey" when the entry
        // has none.
        if (position != positions.end()) {
            const SPMDependency& entry = shown[position->second.first].second[position->second.second];
            dependency = SPMDependency(dependency.id, dependency.name, dependency.url, entry.category,
                                       dependency.version, false, entry.icon.empty() ? "gear_grey" : entry.icon);
        } else if (everyAddress.count(dependency.url) == 0) {
            SPMDependency entry(DependencyCatalogue::newEntryId(),
                                TarveloLib::pathLastComponent(TarveloLib::pathDeletingExtension(dependency.url)),
                                dependency.url, SPMDependency::defaultCategory, dependency.version, true, "");
            newEntries.push_back(entry);
            positions[entry.url] = {SIZE_MAX, 0};
            everyAddress.insert(entry.url);
            // A failing catalogue write is ignored; the entry still appears in the list.
            try {
                DependencyCatalogue::writeCatalogueEntry(entry);
            } catch (const std::exception&) {
            }
        }
    }
    // New entries join the default category's section, which is created when the shown list has
    // none.
    if (!newEntries.empty()) {
        auto noCategory = std::find_if(shown.begin(), shown.end(), [](const DependencyCategory& pair) {
            return pair.first == SPMDependency::defaultCategory;
        });
        if (noCategory != shown.end())
            noCategory->second.insert(noCategory->second.end(), newEntries.begin(), newEntries.end());
        else
            shown.emplace_back(SPMDependency::defaultCategory, newEntries);
        // While a search is active the new entries go into the filtered list; otherwise the
        // catalogue itself is replaced.
        if (filteredCategories)
            filteredCategories = shown;
        else
            DependencyCatalogue::setCatalogue(shown);
    }
    // The selection becomes every edited address, in list order.
    selectedDeps = selected;
}

} // namespace Tarvelo
