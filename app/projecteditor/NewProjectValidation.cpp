/*
 * Turns the new project dialog's input into a pass or a warning without the dialog itself.
 * newProjectMode picks the mode from the template name, and validateNewProject runs its checks in
 * a fixed order, calling the package probe at most once. newProjectIcon picks the icon from the
 * web framework, if there is one.
 */
#include "projecteditor/NewProjectValidation.h"

#include "TarveloLib/Dir.h"
#include "package/PackageLoader.h"
#include "package/SPMDependency.h"
#include "projecteditor/ProjectTemplate.h"

#include <algorithm>
#include <optional>

namespace Tarvelo {

NewProjectMode newProjectMode(const std::string& templateName) {
    if (templateName == importTemplateName)
        return NewProjectMode::import;
    if (templateName == customRepositoryTemplateName)
        return NewProjectMode::customClone;
    return NewProjectMode::templated;
}

PackageProbe loadingPackageProbe() {
    return [](const std::string& location) {
        try {
            // The loader gets the path with its last character dropped, unless the path is only
            // one character long.
            std::string folder = TarveloLib::Dir(location).path();
            if (folder.size() > 1)
                folder.pop_back();
            return loadPackage(folder, ToolChainVersion::latest) != nullptr;
        } catch (...) {
            // Any throw counts as a package being present. A folder whose manifest could not be
            // read is then refused for a new template or clone, and accepted for import.
            return true;
        }
    };
}

bool isValidPackageName(const std::string& name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

NewProjectCheck validateNewProject(const std::string& location, const std::string& name,
                                   const std::optional<NewProjectMode>& mode, const PackageProbe& probe) {
    using namespace NewProjectMessages;
    auto fail = [](const char* message) { return NewProjectCheck{false, message}; };
    if (location.empty())
        return fail(emptyLocation);
    if (!TarveloLib::Dir(location).exists())
        return fail(missingLocation);
    // With no template, the check fails with an empty message, so the dialog shows no new warning.
    if (!mode)
        return NewProjectCheck{false, ""};
    // Without a probe the folder counts as holding no package, so import mode fails and the other
    // modes go on.
    const bool present = probe ? probe(location) : false;
    if (*mode == NewProjectMode::import)
        return present ? NewProjectCheck{true, ""} : fail(noPackage);
    if (present)
        return fail(packagePresent);
    if (*mode == NewProjectMode::customClone) {
        if (name.empty())
            return fail(emptyURL);
        if (std::optional<std::string> reason = SPMDependency::unauthenticatedAddressReason(name)) {
            (*reason)[0] = static_cast<char>((*reason)[0] - 'a' + 'A');
            return NewProjectCheck{false, *reason + ". " + useAuthenticatedURL};
        }
        if (!SPMDependency::isAcceptedRepositoryURL(SPMDependency::withLowercaseScheme(name)))
            return fail(invalidURL);
    } else {
        if (name.empty())
            return fail(emptyName);
        if (!isValidPackageName(name))
            return fail(invalidName);
    }
    return NewProjectCheck{true, ""};
}

std::string newProjectIcon(const std::optional<SwiftPackage::WebFramework>& framework,
                           const std::string& templateProjectIcon) {
    if (!framework)
        return templateProjectIcon;
    switch (*framework) {
    case SwiftPackage::WebFramework::kitura: return "kitura-project-icon-colour";
    case SwiftPackage::WebFramework::vapor: return "vapor-project-icon-colour";
    case SwiftPackage::WebFramework::zewo: return "zewo-project-icon-colour";
    // `other` falls through to the default project icon.
    case SwiftPackage::WebFramework::other: break;
    }
    return defaultProjectIcon;
}

} // namespace Tarvelo
