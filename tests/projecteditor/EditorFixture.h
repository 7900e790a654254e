// Shared set-up of the project editor's integration tests: a test home with
// the stand-in swift first on PATH, a toolchain folder, a store file of its
// own, a manual main queue, local git repositories and a recorder of task
// events.
#pragma once

#include "store/CoreDataStack.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTaskDelegate.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace EditorTesting {

// Every task's output and result, as the tasks window would see them.
class TaskRecorder : public Tarvelo::BackgroundTaskDelegate {
public:
    void taskStarted(const std::string& name) override;
    void taskFinished(const std::string& name, const Tarvelo::TaskResult& result) override;
    void taskOutput(const std::string& name, const std::string& output) override;

    bool started(const std::string& name) const;
    // How many runs of that name started.
    size_t startCount(const std::string& name) const;
    bool finished(const std::string& name) const;
    // "success" or "failure: <description>"; "" while running.
    std::string result(const std::string& name) const;
    std::string output(const std::string& name) const;

private:
    mutable std::mutex lock_;
    std::vector<std::string> started_;
    std::map<std::string, std::string> results_;
    std::map<std::string, std::string> output_;
};

// The one recorder of the process (task delegates are never removed).
TaskRecorder& recorder();

// A tools-4 manifest of a package of that name.
std::string manifest(const std::string& name);
// The stand-in's dump of a package of that name with those dependency urls
// (each requiring 1.0.0 up to the next major).
std::string dump(const std::string& name, const std::vector<std::string>& urls = {});

// Runs git with the arguments in the folder; fails the test on an error.
void git(const std::string& folder, const std::vector<std::string>& arguments);

// A bare repository at <root>/<name>.git holding one commit with the files;
// answers its file:// address.
std::string bareRepository(const std::string& root, const std::string& name,
                           const std::map<std::string, std::string>& files);

class EditorEnvironment {
public:
    EditorEnvironment();
    ~EditorEnvironment();

    Tarvelo::TestSupport::TestHome home;
    Tarvelo::TestSupport::TemporaryFolder folder;
    Tarvelo::TestSupport::ScopedManualMainQueue mainQueue;
    std::unique_ptr<Tarvelo::CoreDataStack> stack;

    // What the stand-in swift prints for the next manifests.
    void answerDump(const std::string& text) const;
    // A project folder with a manifest.
    std::string packageFolder(const std::string& name) const;
};

} // namespace EditorTesting
