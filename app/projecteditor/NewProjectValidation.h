// The checks of the new project dialog, without the dialog: what the user
// typed, the chosen template's mode, and a probe of the folder.
//
// Thread safety: plain functions; the probe runs on the calling thread.
#pragma once

#include "package/SwiftPackage.h"

#include <functional>
#include <optional>
#include <string>

namespace Tarvelo {

// The three modes of the dialog, chosen by the template's exact name.
enum class NewProjectMode { import, customClone, templated };
NewProjectMode newProjectMode(const std::string& templateName);

// Whether the folder holds a package: true when one loads and also when
// loading fails (a manifest is there but could not be read); false only when
// the folder holds no manifest.
using PackageProbe = std::function<bool(const std::string& location)>;

// The probe made from the package loader with the default toolchain.
PackageProbe loadingPackageProbe();

struct NewProjectCheck {
    bool passed = false;
    // The warning to show; "" when passed, and also when no template is set
    // (the dialog then shows nothing new).
    std::string message;
};

// The dialog's checks in their order; the first that fails decides:
//   empty location, missing folder (a file is no folder; "~" expanded for
//   the test only), no template, package present or absent (the probe runs
//   once), empty or ill-formed name (template mode: letters, digits, "_" and
//   "-" only; custom clone: an https, ssh or file address, the scheme in
//   any case; an http:// or git:// one is refused as unauthenticated). The
//   name is ignored in import mode.
NewProjectCheck validateNewProject(const std::string& location, const std::string& name,
                                   const std::optional<NewProjectMode>& mode, const PackageProbe& probe);

// Package names the dialog accepts: one or more letters, digits, "_" or "-".
bool isValidPackageName(const std::string& name);

// The icon of a new project: the web framework's icon when the folder holds a
// package (kitura, vapor, zewo; otherwise "tarvelo-project-icon-colour"),
// the template's project icon when it holds none.
std::string newProjectIcon(const std::optional<SwiftPackage::WebFramework>& framework,
                           const std::string& templateProjectIcon);

namespace NewProjectMessages {
inline constexpr const char* emptyLocation = "You must enter a valid project location.";
inline constexpr const char* missingLocation = "The indicated project location does not exist.";
inline constexpr const char* noPackage = "No Package.swift file found at location.";
inline constexpr const char* packagePresent =
    "The location already contains a Package.swift file. Choose an empty directory.";
inline constexpr const char* emptyURL = "You must enter a valid git repository URL.";
inline constexpr const char* invalidURL =
    "The repository URL must be an https, ssh or file URL.";
// After the reason an http:// or git:// address is refused for
// (SPMDependency::unauthenticatedAddressReason), its first letter raised.
inline constexpr const char* useAuthenticatedURL = "Use the repository's https or ssh address.";
inline constexpr const char* emptyName = "You must enter a valid package name.";
inline constexpr const char* invalidName =
    "A package name may hold only letters, digits, \"_\" and \"-\".";
} // namespace NewProjectMessages

} // namespace Tarvelo
