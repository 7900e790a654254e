/*
 * Declares, in one pass at start, every setting whose key is otherwise built only when its area's
 * accessor first runs. Each entry of a constant table calls one or more accessors, and calling
 * them builds the function-local key objects, so their names and defaults exist before the
 * settings file is read and checked. Entries for the project editor, AWS and Aliyun areas are
 * present only when those areas are compiled in.
 */
#include "SettingsAtStart.h"

#include "package/Docker.h"
#include "package/PackageBuilds.h"
#include "package/PackageLoader.h"
#include "platform/SecretStore.h"
#include "platform/TerminalLauncher.h"
#include "platform/ToolchainLocator.h"
#include "platform/Workspace.h"
#include "projecteditor/DependencyCatalogue.h"
#include "shell/DockerSetup.h"
#include "shell/ShellSettings.h"

#if TARVELO_HAS_PROJECT_EDITOR_UI
#include "deploy/GoogleCloud.h"
#include "deploy/RemoteDeployment.h"
#include "deploy/SwiftRuntimeInstaller.h"
#endif
#if TARVELO_HAS_AWS
#include "aws/AWSConsole.h"
#endif
#if TARVELO_HAS_ALIYUN
#include "aliyun/AliProfile.h"
#endif

namespace Tarvelo {

void registerEverySetting() {
    // Settings declared at namespace scope register themselves before main;
    // these are declared on first use, by the area's accessor.
    using Declare = void (*)();
    // Captureless lambdas convert to plain function pointers, which lets one constexpr table hold
    // both member functions and wrapped calls.
    static constexpr Declare table[] = {
        &ToolchainLocator::registerSettings,
        &ShellSettings::registerSettings,
        [] { SecretStore::backendSetting(); },
        [] { SecretStore::filePathSetting(); },
        [] { SecretStore::damagedCopyKeepDaysSetting(); },
        [] { Settings::damagedCopiesKeptSetting(); },
        [] { TerminalLauncher::terminalSettingName(); },
        [] { Workspace::openCommandSettingName(); },
        [] { dockerInstallCommandSetting(); },
        [] { dockerStartCommandSetting(); },
        [] { PackageBuildSettings::frameworkRepositoryHost(); },
        [] { PackageBuildSettings::vaporAptRepositoryHost(); },
        [] { PackageBuildSettings::vaporAptKeyFingerprint(); },
        [] { PackageBuildSettings::pbxtoolPathSetting(); },
        [] { PackageBuildSettings::buildTimeLimit(); },
        [] {
            Docker::callTimeLimit();
            Docker::buildTimeLimit();
        },
        [] { manifestTimeLimitSetting(); },
        [] { DependencyCatalogue::gitTimeLimit(); },
#if TARVELO_HAS_PROJECT_EDITOR_UI
        [] { GoogleCloud::consoleAddress(); },
        [] { GoogleCloud::containerRegistryHost(); },
        [] { GoogleCloud::appEnginePreviewDomain(); },
        [] {
            GoogleCloud::callTimeLimit();
            GoogleCloud::uploadTimeLimit();
        },
        [] {
            RemoteDeployment::aptLockWaitSeconds();
            RemoteDeployment::sshConnectTimeoutSeconds();
            RemoteDeployment::sshAliveIntervalSeconds();
            RemoteDeployment::sshAliveCountMax();
            RemoteDeployment::stepTimeLimit();
        },
        [] {
            SwiftRuntimeSettings::downloadBaseAddress();
            // There is one checksum key per Swift version listed by swiftRepos(), so each is
            // declared by its version; the release value is not needed here.
            for (const auto& [version, release] : swiftRepos())
                SwiftRuntimeSettings::archiveSha256(version);
        },
#endif
#if TARVELO_HAS_AWS
        [] { AWSConsole::address(); },
#endif
#if TARVELO_HAS_ALIYUN
        [] {
            // Region image keys exist per region, so each region id is visited to declare its key.
            for (const std::string& region : Aliyun::AliProfile::regionIds())
                Aliyun::AliProfile::regionImage(region);
        },
#endif
    };
    // The accessors run in table order.
    for (Declare declare : table)
        declare();
}

} // namespace Tarvelo
