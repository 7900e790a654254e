// Shared parts of the deployment tests: the task runner of the test support,
// with task names made unique per run.
#pragma once

#include "deploy/DeployerOfProjects.h"
#include "deploy/RemoteDeployment.h"
#include "support/TaskRunSupport.h"
#include "support/TestBasics.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace DeployTesting {

using namespace Tarvelo;
using TestSupport::splitLines;
using TestSupport::TaskLines;
using TestSupport::TaskRun;

// Runs the work as a task of the name (made unique with a counter, so the
// late second end that the task runner posts after a work that failed its
// task cannot reach the next run) and prefix, and waits for it.
inline TaskRun runTask(const std::string& baseName, const std::string& prefix,
                       const std::function<void(const std::string&, const std::string&)>& work) {
    static std::atomic<int> counter{0};
    return TestSupport::runTask(baseName + " " + std::to_string(++counter), prefix, work, std::chrono::seconds(120));
}

// A readable regular file standing in for an ssh private key (the
// deployment checks the key path before ssh is given it): "<folder>/<name>"
// in a folder of this test program's, made on first use. The stand-ins
// never read it.
inline std::string testKeyFile(const std::string& name) {
    // Under /tmp, not $TMPDIR: tests point that at a folder they check is
    // left empty.
    static const TestSupport::TemporaryFolder keys("tarvelo-keys", "/tmp");
    const std::string path = keys.file(name);
    TestSupport::writeFile(path, "not a key\n", 0600);
    return path;
}

// The options every ssh and scp step carries after its variant's own, with
// the default limits.
inline const std::vector<std::string>& peerTimeoutOptions() {
    static const std::vector<std::string> options{"-oConnectTimeout=30", "-oServerAliveInterval=15",
                                                  "-oServerAliveCountMax=4"};
    return options;
}

// A deployment's settings kept here in place of the store: the record a
// remote deployment keeps what it learns in. With failSaves, every save is
// refused as a store that cannot write would.
struct StoredSettings {
    std::shared_ptr<TarveloLib::JSONObject> info = std::make_shared<TarveloLib::JSONObject>();
    std::shared_ptr<bool> failSaves = std::make_shared<bool>(false);

    RemoteDeployment::DeploymentRecord record() const {
        return RemoteDeployment::DeploymentRecord(
            *info, [info = info, fail = failSaves](const std::function<void(TarveloLib::JSONObject&)>& change,
                                                   const std::string& what) {
                if (*fail)
                    throw DeploymentError(what + " could not be saved in the deployment's settings: disk full.");
                change(*info);
            });
    }
};

// An owner id, as the deployment settings of earlier runs hold one.
inline constexpr const char* testOwnerId = "5b0c8f0e-2f6a-4d1e-9c3b-7a8d9e0f1a2b";

} // namespace DeployTesting
