// The project editor without its window: what the editor shows, the edits it
// holds until it saves, and what it does with them.
//
// Every edit (name, toolchain, Xcode flag, ports, deployments, dependencies)
// lives here until saveChanges; the store and "Package.swift" change only
// then. A save computes everything first and writes the manifest before it
// touches any store object, so a failed save leaves the store objects as
// they were. Project actions go on only after a successful save.
//
// Manifests are evaluated on the global queue (the busy callback counts the
// loads under way); results come back on the main queue. A reload started
// earlier than the latest one is dropped when it arrives, and while the
// editor holds unsaved edits a reload refreshes only what cannot be edited.
//
// Questions and messages go through the alert functions, so tests answer
// them. Main thread only (the package loads excepted, see above); callbacks
// queued for an editor that has gone do nothing.
#pragma once

#include "package/SwiftPackage.h"
#include "projecteditor/DependencyCatalogue.h"
#include "projecteditor/ProjectFolderSetup.h"
#include "projecteditor/ProjectTemplate.h"
#include "store/DeploymentType.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace Tarvelo {

class CoreDataStack;
class DeploymentItem;
class ManagedObject;
class ProjectItem;

// The project actions of the editor's menu and toolbar.
enum class ProjectAction {
    buildLocal,
    buildLinux,
    buildDeploymentImage,
    buildClean,
    runLocalTests,
    runLocalExe,
    runLinuxTests,
    runLinuxExe,
    xcodeRegenerate,
    xcodeIntegrate,
    projectDeploy,
};

struct ProjectActionRow {
    ProjectAction action;
    const char* taskName;
    bool saveCheck;
    bool projectToolChain;  // false: always 4.2.1
};
const std::vector<ProjectActionRow>& projectActionTable();
const ProjectActionRow& projectActionRow(ProjectAction action);

// A port token: decimal 0...65535 with an optional leading sign ("-0" is 0,
// "-1" is none); none for anything else.
std::optional<uint16_t> parsePortToken(const std::string& token);
// The accepted tokens as canonical texts, in order.
std::vector<std::string> acceptedPortTokens(const std::vector<std::string>& tokens);

// The texts of a version box for versions newest first: the newest one's
// major series ("3.x.x"), its minor series ("3.1.x"), then the versions.
std::vector<std::string> versionComboTexts(const std::vector<SPMDepVersion>& versions);

// The toolchain title the editor selects for a stored toolchain text.
std::string toolChainTitle(const std::optional<std::string>& storedToolChain);

class ProjectEditorModel {
public:
    explicit ProjectEditorModel(CoreDataStack& stack);
    ~ProjectEditorModel();
    ProjectEditorModel(const ProjectEditorModel&) = delete;
    ProjectEditorModel& operator=(const ProjectEditorModel&) = delete;

    // ---- seams -------------------------------------------------------------
    void setPackageLoader(PackageLoaderFunction loader) { loader_ = std::move(loader); }
    // A message alert with one button.
    std::function<void(const std::string& message)> showMessage;
    // A question alert; answers 1000 + the chosen button's position.
    std::function<int(const std::string& question, const std::string& text, const std::vector<std::string>& buttons)>
        askQuestion;
    // +1 when a package load starts, -1 when it ended (the busy indicator).
    std::function<void(int)> busy;
    // After every refresh and every change of the edited lists.
    std::function<void()> changed;
    // When the dirty flag changes.
    std::function<void(bool)> dirtyChanged;
    // Whether no Swift toolchain can be found (asked off the main thread
    // after a failed load); by default: no "swift" on the login shell's PATH
    // and none in the configured toolchain folder.
    std::function<bool()> toolchainMissing;
    // A line for the user while a task cannot start (a status message).
    std::function<void(const std::string&)> showStatus;

    // ---- the project -------------------------------------------------------
    ProjectItem* project() const;
    // Stores the project and reloads.
    void setProject(ProjectItem* project);
    // The project's folder, "" without project or folder.
    std::string taskPrefix() const;

    bool isDirty() const { return isDirty_; }
    void setDirty(bool dirty);
    bool isWritable() const { return isWritable_; }
    bool needsProjectGen() const { return needsProjectGen_; }
    void setNeedsProjectGen(bool value) { needsProjectGen_ = value; }

    enum class FolderState { package, notValid, notFound };
    FolderState folderState() const { return folderState_; }
    // The name followed by " (read only)" when not writable ("none" without name).
    std::string windowTitle() const;
    // The folder with " (not valid SPM)" or " (not found)" when it holds no
    // package, or with " (Package.swift not read: swift is missing)" when no
    // Swift toolchain was found to read it.
    std::string folderLabel() const;
    std::string projectIcon() const;
    const SwiftPackage* package() const { return package_.get(); }

    // Why the package's name and dependencies cannot be edited: "" when they
    // can (or before the first load); otherwise the reason the editor shows.
    std::string readOnlyReason() const;
    // Whether the last failed load found no Swift toolchain.
    bool isToolchainMissing() const { return toolchainMissing_; }
    // What the editor says when no toolchain is found: names the setting.
    static std::string missingToolchainMessage();

    // ---- the edits ---------------------------------------------------------
    std::string name;
    std::optional<std::string> toolChain;  // the selected title
    bool integrateXcode = false;
    std::vector<uint16_t> developmentPorts;
    std::vector<uint16_t> deploymentPorts;
    std::vector<DeploymentItem*> deployments;
    std::vector<SPMDependency> dependencies;

    // Marks the editor dirty when the name differs from the project's.
    void projectNameEdited(const std::string& text);

    // ---- deployments (the edited list; stored on save) -------------------
    // Appends the configuration and marks the editor dirty.
    void addExistingDeployment(DeploymentItem* deployment);
    // Removes every occurrence of the entries at the positions (out of
    // range ones are ignored) and marks the editor dirty, also when there
    // were none.
    void removeDeploymentsAt(const std::vector<size_t>& positions);
    // Stores and saves a new configuration of the type at once (see
    // deploy/ProjectDeployments.h), appends it to the edited list and marks
    // the editor dirty. Null (and nothing changed) without a "Deployments"
    // section.
    DeploymentItem* createProjectDeployment(DeploymentType type);

    // ---- loading -----------------------------------------------------------
    // Loads the package on the global queue, refreshes on the main queue,
    // then calls the completion (also when a newer reload made this one's
    // result stale). Nothing without project or folder.
    void updateFromProject(std::function<void()> completion = nullptr);
    // Fills the editor from the project and the package (none: not a package).
    void refreshFromPackage(std::unique_ptr<SwiftPackage> package);
    // Settings that changed (their names): a changed toolchain setting
    // reloads, so a manifest that could not be read without swift is read
    // now.
    void settingsChanged(const std::vector<std::string>& names);
    // Store changes: the project changed (reload) or was deleted (answers true:
    // the editor should close); a deployment deleted elsewhere leaves the
    // edited list of deployments.
    bool objectsDidChange(const std::vector<ManagedObject*>& updated, const std::vector<ManagedObject*>& deleted);

    // ---- saving ------------------------------------------------------------
    // Saves the edits without holding up the main thread. What needs no
    // manifest is checked at once: a refusal is told, and the completion
    // hears false before this returns. A writable package's manifest is then
    // loaded on the global queue (the busy callback counts it), and when it
    // returns the manifest is written and the store saved, on the main queue.
    // The edits are taken as they stand when the save starts; edits made
    // while it runs stay unsaved and keep the editor dirty. A save asked for
    // while one runs starts when that one has ended.
    //
    // The completion (main queue) hears whether the edits were saved (true
    // also when there was nothing to save). On a failure the user has seen
    // why, the editor stays dirty and no store object has changed. An editor
    // that goes while its save loads saves nothing.
    void saveChanges(std::function<void(bool saved)> completion = nullptr);
    bool isSaving() const { return saving_; }
    // Before an action: `proceed` hears true when it may go on (clean,
    // read-only, saved or reverted), false on Cancel or a failed save. Asks
    // at once; after "Save" it is called when the save has ended.
    void writeSaveCheck(std::function<void(bool proceed)> proceed);
    void revertToSaved();

    // Moves the project to another package folder, loaded off the main thread;
    // the completion hears whether it moved.
    void moveProject(const std::string& folder, std::function<void(bool)> completion = nullptr);

    // ---- project actions ---------------------------------------------------
    // Runs the action's save check, loads the package off the main thread and
    // starts its task under the project's folder as prefix. False when the
    // action stopped at once (no project, or Cancel); an action waiting for
    // its save goes on only when the save succeeded.
    bool runAction(ProjectAction action);

    // "<task> is already running for <project>." for the project whose
    // folder is the prefix ("<task> is already running." for other tasks).
    std::string alreadyRunningMessage(const std::string& taskName, const std::string& prefix) const;

    // ---- the new project's folder ----------------------------------------
    void applyTemplate(const ProjectTemplate& chosen);
    void instantiateTemplate(const ProjectTemplate& chosen);

    // ---- dependencies ------------------------------------------------------
    // The available list's state: the search result (none while no search is
    // active), the open categories and the addresses shown faded.
    std::optional<DependencyList> filteredCategories;
    std::set<std::string> expandedCategories;
    std::vector<std::string> selectedDeps;
    DependencyList shownList() const;
    std::vector<SPMDependency> shownDependencies() const { return DependencyCatalogue::allEntries(shownList()); }
    void search(const std::string& text);
    void endSearch();

    // Adds the addresses the project lacks; false when none was new.
    bool dependenciesAdded(const std::vector<std::string>& urls);
    // Removes every dependency with one of the addresses (writable packages
    // only); answers the removed addresses.
    std::vector<std::string> removeDependencies(const std::vector<std::string>& urls);
    // A version box's text for the first dependency with the address; a
    // blank text changes nothing.
    void versionChanged(const std::string& url, const std::string& text);
    // Whether the repository's version listing found any version (no tags
    // and a failed listing alike find none), and why the listing failed ("":
    // it did not fail; the repository has no version tags).
    void versionsListed(const std::string& url, bool found, const std::string& failure = "");
    // The dependencies without a version whose listing found none, in order.
    std::vector<const SPMDependency*> dependenciesWithoutReadableVersions() const;
    // Why no versions were read from the repository, as a sentence: the
    // listing's failure, or that the repository has no version tags.
    std::string unreadableVersionsReason(const std::string& url) const;
    // The message under the dependency list: one line per reason naming the
    // dependencies without a version whose listing found none, then how to
    // go on; "" when there are none.
    std::string unreadableVersionsMessage() const;
    // Why the dependencies cannot be saved yet: "" when every one has a
    // version; otherwise names the first without one and asks for a version.
    std::string missingVersionMessage() const;
    // Takes categories and icons from the catalogue, writes catalogue files
    // for unknown addresses, and sets selectedDeps.
    void updateDependencyItems();

    // Manifest loads still running on the global queue, of every editor.
    static int loadsUnderWay();

private:
    // The edits a save writes, taken when it starts.
    struct Edits {
        std::string name;
        std::optional<std::string> toolChain;
        bool integrateXcode = false;
        std::vector<uint16_t> developmentPorts;
        std::vector<uint16_t> deploymentPorts;
        std::vector<DeploymentItem*> deployments;
        std::vector<SPMDependency> dependencies;
        bool operator==(const Edits&) const = default;
    };
    Edits currentEdits() const;
    // Writes the edits into the store (after the manifest, when there is
    // one) and saves it; answers whether it saved.
    bool storeEdits(const Edits& edits, std::shared_ptr<SwiftPackage> written);
    // Saves the project's name as its package gives it (a new project's
    // set-up); a failure is said (the name goes with the next save).
    void saveNameTakenFromPackage();
    // The save's manifest step: writes the edits into the freshly read
    // package, first asking when the manifest changed on disk since the
    // editor read it, and again whenever it is found changed right before
    // the new file takes its place. Answers whether the save goes on to the
    // store.
    bool writeManifest(Edits& edits, SwiftPackage& package);
    // Names the copy a manifest write kept of the text it replaced, as the
    // output of a short task "Save Package.swift" (in a message when that
    // task is running for another project right now).
    void reportKeptManifest(const std::string& copyPath);
    // The saves asked for while one ran: after a failed save they fail
    // too (the user has seen why); otherwise they save what is left.
    void startWaitingSaves(bool lastSaved);
    void loadAndStart(const ProjectActionRow& row);
    void startTask(const ProjectActionRow& row, std::shared_ptr<SwiftPackage> package);
    void startDeploy(std::shared_ptr<SwiftPackage> package);
    void loadAsync(const std::string& folder, ToolChainVersion toolChain,
                   std::function<void(std::unique_ptr<SwiftPackage>, std::exception_ptr)> done);
    std::function<bool()> aliveCheck() const;
    // The first reading of the manifest of a project imported while it could
    // not be read: the project takes the package's name, unless the user has
    // renamed it since.
    void takePackageNameIfStandIn(const SwiftPackage& package);
    ToolChainVersion projectToolChain() const;
    void message(const std::string& text);

    CoreDataStack& stack_;
    std::shared_ptr<ManagedObject> project_;
    PackageLoaderFunction loader_;
    std::unique_ptr<SwiftPackage> package_;
    bool isDirty_ = false;
    bool isWritable_ = false;
    bool needsProjectGen_ = false;
    // The next manifest write takes the project's name: it was given in the
    // new-project dialog for the package its set-up made.
    bool nameGivenBySetup_ = false;
    FolderState folderState_ = FolderState::notFound;
    bool loaded_ = false;
    bool manifestWritable_ = true;
    bool toolchainMissing_ = false;
    bool toolchainAlertShown_ = false;
    std::string loadError_;
    // Addresses whose listing found no versions, with the listing's failure.
    std::map<std::string, std::string> versionsUnreadable_;
    uint64_t reloadGeneration_ = 0;
    bool saving_ = false;
    std::vector<std::function<void(bool)>> waitingSaves_;
    // The manifest as the load being handed over read it, just before it
    // loaded the package (none when it could not be read); set on the main
    // queue right before that load's completion runs.
    std::optional<ManifestReading> manifestReadByLoad_;
    // The name and the dependencies as the manifest last shown or written
    // holds them: what a save would have to write to Package.swift is what
    // differs from these.
    std::string manifestName_;
    std::vector<SPMDependency> manifestDependencies_;
    // Whether the edits hold a name or dependencies that only a manifest
    // write can store.
    bool holdsManifestEdits(const Edits& edits) const;
    // The manifest the editor's name and dependencies come from: a save that
    // finds another text on disk asks before writing over it, and the write
    // replaces the file only while it is still the version last read.
    std::optional<ManifestReading> manifestShown_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace Tarvelo
