/*
 * Test support for the project editor. A TaskRecorder collects background task starts, results and
 * output by task name, under one mutex. Helpers build a minimal package manifest, a JSON package
 * dump and local bare git repositories. EditorEnvironment sets the toolchain setting to a
 * temporary folder holding an empty PackageDescription library and opens a Core Data store there.
 * The recorder becomes a background task delegate once, on the first call to recorder(); each
 * environment calls it first so that later task events are recorded.
 */
#include "EditorFixture.h"

#include <gtest/gtest.h>

#include "platform/Settings.h"
#include "platform/ToolchainLocator.h"
#include "tasks/BackgroundTask.h"
#include "tasks/ShellCommand.h"

#include <sys/stat.h>

namespace EditorTesting {

using namespace Tarvelo;

// A restart clears the old result and output, so finished(), result() and output() reflect only
// the latest run. started_ keeps every start, which is what startCount() counts.
void TaskRecorder::taskStarted(const std::string& name) {
    std::lock_guard<std::mutex> guard(lock_);
    started_.push_back(name);
    results_.erase(name);
    output_.erase(name);
}

void TaskRecorder::taskFinished(const std::string& name, const TaskResult& result) {
    std::lock_guard<std::mutex> guard(lock_);
    // Stored as "success", or as "failure: " followed by the error description.
    results_[name] = result.isFailure() ? "failure: " + result.errorDescription() : "success";
}

void TaskRecorder::taskOutput(const std::string& name, const std::string& output) {
    std::lock_guard<std::mutex> guard(lock_);
    // Output chunks are appended in arrival order, giving the whole output since the last start.
    output_[name] += output;
}

bool TaskRecorder::started(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::find(started_.begin(), started_.end(), name) != started_.end();
}

size_t TaskRecorder::startCount(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(std::count(started_.begin(), started_.end(), name));
}

bool TaskRecorder::finished(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    return results_.count(name) != 0;
}

std::string TaskRecorder::result(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = results_.find(name);
    // An unknown or still-running name gives an empty string.
    return found == results_.end() ? "" : found->second;
}

std::string TaskRecorder::output(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = output_.find(name);
    return found == output_.end() ? "" : found->second;
}

TaskRecorder& recorder() {
    // The function-local static runs this lambda only once, so one recorder is made and registered
    // as a delegate, even across threads.
    static std::shared_ptr<TaskRecorder> shared = [] {
        auto made = std::make_shared<TaskRecorder>();
        BackgroundTask::addDelegate(made);
        return made;
    }();
    return *shared;
}

std::string manifest(const std::string& name) {
    return "// swift-tools-version:4.0\nimport PackageDescription\n\nlet package = Package(\n\tname: \"" + name +
           "\",\n\tdependencies: [\n\t]\n)\n";
}

// Each URL gets a range requirement from 1.0.0 to 2.0.0. Commas go only between entries, so
// {"a","b"} yields two objects joined by one comma, and an empty list yields "dependencies":[].
std::string dump(const std::string& name, const std::vector<std::string>& urls) {
    std::string dependencies;
    for (const std::string& url : urls) {
        if (!dependencies.empty())
            dependencies += ",";
        dependencies += R"({"url":")" + url +
                        R"(","requirement":{"type":"range","lowerBound":"1.0.0","upperBound":"2.0.0"}})";
    }
    return R"({"name":")" + name + R"(","products":[],"dependencies":[)" + dependencies + R"(],"targets":[]})" + "\n";
}

void git(const std::string& folder, const std::vector<std::string>& arguments) {
    try {
        // Fixed author and committer identities let commit work without any user git
        // configuration.
        ShellCommand::run("git", arguments, {{"GIT_AUTHOR_NAME", "T"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
                                             {"GIT_COMMITTER_NAME", "T"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}},
                          true, false, folder);
    } catch (const std::exception& error) {
        // This marks the test failed but keeps it running, so later git steps still run.
        ADD_FAILURE() << "git failed: " << error.what();
    }
}

std::string bareRepository(const std::string& root, const std::string& name,
                           const std::map<std::string, std::string>& files) {
    const std::string work = root + "/" + name + "-work";
    const std::string bare = root + "/" + name + ".git";
    ::mkdir(work.c_str(), 0755);
    git(work, {"init", "-q"});
    for (const auto& [file, text] : files)
        TestSupport::writeFile(work + "/" + file, text);
    git(work, {"add", "-A"});
    git(work, {"commit", "-q", "-m", "first"});
    git(root, {"clone", "-q", "--bare", work, bare});
    return "file://" + bare;
}

EditorEnvironment::EditorEnvironment() {
    // Registers the recorder before this environment can start any task.
    recorder();
    ToolchainLocator::registerSettings();
    const std::string toolchain = folder.file("toolchain");
    // The toolchain folder must contain this library path; the file itself is empty.
    TestSupport::writeFile(toolchain + "/usr/lib/swift/pm/4/libPackageDescription.so", "");
    Settings::setOverride("swift.toolchain.directory", toolchain);
    stack = std::make_unique<CoreDataStack>(folder.file("store/Model.sqlite"));
}

EditorEnvironment::~EditorEnvironment() {
    Settings::removeOverride("swift.toolchain.directory");
    // Runs work still queued on the main queue before the environment is destroyed.
    TestSupport::drainMainQueue();
}

void EditorEnvironment::answerDump(const std::string& text) const { home.setStandinAnswer("swift", text); }

std::string EditorEnvironment::packageFolder(const std::string& name) const {
    const std::string path = folder.file(name);
    // The manifest names the package and declares no dependencies.
    TestSupport::writeFile(path + "/Package.swift", manifest(name));
    return path;
}

} // namespace EditorTesting
