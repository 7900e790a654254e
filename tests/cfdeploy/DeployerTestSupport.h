// What the CloudFormation deployer tests share: a scope that holds a running
// task, a project folder and a run whose uploads are recorded instead of
// reaching S3, with helpers for build facts and instance entries.
#pragma once

#include "cloudformation/deployer/CloudFormationDeployer.h"
#include "cloudformation/deployer/StackInstances.h"
#include "deploy/ServiceFile.h"
#include "support/TestSupport.h"
#include "tasks/BackgroundTask.h"

#include "TarveloLib/JSONReader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvelo::CloudFormationDeployer {

// Holds a background task for its whole life: the constructor begins it under a numbered name and
// the destructor waits for the run's uploads, reports success and drains the main queue. Tests
// fill run through resetRun, with uploads only recorded.
class MachineScope {
public:
    // A process-wide counter gives each scope its own task name, so scopes made one after another
    // never share a task.
    MachineScope() : taskName_("CloudFormation machine test " + std::to_string(++counter())) {
        BackgroundTask::begin(nullptr, taskName_);
        resetRun();
    }
    // Uploads are settled before the task is reported finished, so every upload chain has ended by
    // then; draining the main queue then handles what the end posted.
    virtual ~MachineScope() {
        settleUploads();
        BackgroundTask::reportFinished(TaskResult::success(), taskName_);
        TestSupport::drainMainQueue();
    }
    // Not copyable: the upload lambdas in run capture this, so a copy's run would still record
    // into the original.
    MachineScope(const MachineScope&) = delete;
    MachineScope& operator=(const MachineScope&) = delete;

    TestSupport::ScopedManualMainQueue mainQueue;
    TestSupport::TemporaryFolder project{"tarvelo-project"};
    StackRun run;
    // Uploads whose local path ends in this text fail.
    std::string failingUpload;

    // Settles the previous run's uploads first, since assigning a new StackRun drops the promises
    // that hold them; then fills a run for eu-west-1 with a test credential and bucket, the
    // default task prefix, VPC and two public subnets given as template references.
    void resetRun() {
        settleUploads();
        run = StackRun();
        run.region = "eu-west-1";
        run.credential.name = "test";
        run.bucket = "tarvelo-deployed-test";
        run.taskName = taskName_;
        run.taskPrefix = BackgroundTask::defaultPrefix;
        run.network.vpc = CloudFormationTerminal::reference("VPC");
        run.publicSubnets = {CloudFormationTerminal::reference("PublicSubnet0"),
                             CloudFormationTerminal::reference("PublicSubnet1")};
        // copy and sync ignore region, credential and the last two arguments; each records one
        // line such as "copy <local> <destination>" and succeeds unless local ends with
        // failingUpload.
        run.uploads.copy = [this](const std::string&, const AWS::EC2Credential&, const std::string& local,
                                  const std::string& destination, const std::string&, const std::string&) {
            return record("copy " + local + " " + destination, local);
        };
        run.uploads.sync = [this](const std::string&, const AWS::EC2Credential&, const std::string& local,
                                  const std::string& destination, const std::string&, const std::string&) {
            return record("sync " + local + " " + destination, local);
        };
        // The project's instance entry is keyed by the project folder's path, the same ProjectId
        // that settings() writes.
        run.instancesByProject[project.path()] = settings();
        // recorded_ is cleared under the mutex because the upload lambdas may record from other
        // threads.
        std::lock_guard<std::mutex> guard(mutex_);
        recorded_.clear();
    }

    // Build facts for a project: the given ports, libraries and remote pre-commands as JSON
    // arrays, one executable named like the project, toolchain 4.0.3 and one apt dependency. An
    // empty root means the scope's project folder.
    BuildFacts facts(const std::string& name, const std::vector<int64_t>& ports,
                     const std::vector<std::string>& libraries = {}, const std::vector<std::string>& preCommands = {},
                     std::string root = "") const {
        using TarveloLib::JSONArray;
        using TarveloLib::JSONValue;
        JSONArray portValues, libraryValues, commandValues;
        for (int64_t port : ports)
            portValues.emplace_back(port);
        for (const std::string& library : libraries)
            libraryValues.emplace_back(library);
        for (const std::string& command : preCommands)
            commandValues.emplace_back(command);
        BuildFacts facts;
        facts.set("projectName", JSONValue(name));
        facts.set("projectRoot", JSONValue(root.empty() ? project.path() : root));
        facts.set("projectPorts", JSONValue(std::move(portValues)));
        facts.set("libraries", JSONValue(std::move(libraryValues)));
        facts.set("executables", JSONValue(JSONArray{JSONValue(name)}));
        facts.set("toolchain", JSONValue("4.0.3"));
        facts.set("remotePreCommands", JSONValue(std::move(commandValues)));
        facts.set("aptDependencies", JSONValue(JSONArray{JSONValue("libcurl4")}));
        return facts;
    }

    // One instance entry for a t2.nano on port 8080; an empty root means the scope's project
    // folder, matching what facts() reports by default.
    AWS::EC2Instance settings(const std::string& name = "api_server", std::string root = "") const {
        using TarveloLib::JSONArray;
        using TarveloLib::JSONValue;
        TarveloLib::JSONObject entry;
        entry.set("ProjectId", JSONValue(root.empty() ? project.path() : root));
        entry.set("InstanceName", JSONValue(name));
        entry.set("InstanceType", JSONValue("t2.nano"));
        entry.set("InstancePorts", JSONValue(JSONArray{JSONValue(8080)}));
        return AWS::EC2Instance(entry);
    }

    void writeProjectFile(const std::string& relative, const std::string& content) const {
        TestSupport::writeFile(project.file(relative), content);
    }

    // Returns a copy taken under the lock, so the caller can read it while uploads go on.
    std::vector<std::string> uploads() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return recorded_;
    }

    // Waits for every upload chain the run started.
    void settleUploads() {
        for (const UploadPromise& promise : run.uploadPromises) {
            try {
                // A failure of the chain is swallowed: only its end is waited for.
                promise->waitResult(0);
            } catch (...) {
            }
        }
    }

private:
    // A function-local static, shared by every scope in the process.
    static int& counter() {
        static int value = 0;
        return value;
    }

    // Records the call, then answers whether the upload succeeds. With failingUpload "bin/api",
    // local "/p/bin/api" (10 characters) ends with those 7 characters and fails; "api" is shorter
    // than 7 and succeeds, as does everything while failingUpload is empty.
    bool record(const std::string& call, const std::string& local) {
        std::lock_guard<std::mutex> guard(mutex_);
        recorded_.push_back(call);
        return failingUpload.empty() || local.size() < failingUpload.size() ||
               local.compare(local.size() - failingUpload.size(), failingUpload.size(), failingUpload) != 0;
    }

    std::string taskName_;
    mutable std::mutex mutex_;
    std::vector<std::string> recorded_;
};

// A gtest fixture that is also a MachineScope; Scope names the scope type for tests that need it.
class MachineFixture : public ::testing::Test, public MachineScope {
public:
    using Scope = MachineScope;
};

} // namespace Tarvelo::CloudFormationDeployer
