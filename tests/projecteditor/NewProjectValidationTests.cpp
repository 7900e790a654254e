/*
 * Checks the pure helpers behind the new-project dialog: the mode picked from a template name, the
 * order in which a new project's location and typed text are validated, and the icon shown for a
 * project. validateNewProject is driven by a table. Each row gives the inputs, what the package
 * probe answers, and the expected pass, message and number of probe calls. The probe is a lambda
 * that counts its calls, so each row also shows whether the failing check came before or after the
 * package probe.
 */
#include <gtest/gtest.h>

#include "projecteditor/NewProjectValidation.h"
#include "support/TestSupport.h"

#include <cstdlib>

using namespace Tarvelo;
using namespace Tarvelo::NewProjectMessages;

// Only the exact spelling picks import or clone: the lower-case "import existing package" falls
// back to a templated project, like any other template name.
TEST(NewProjectMode, ChosenByTheExactName) {
    EXPECT_EQ(newProjectMode("Import Existing Package"), NewProjectMode::import);
    EXPECT_EQ(newProjectMode("Custom Repository URL"), NewProjectMode::customClone);
    EXPECT_EQ(newProjectMode("import existing package"), NewProjectMode::templated);
    EXPECT_EQ(newProjectMode("Vapor"), NewProjectMode::templated);
}

// Rows follow the order the checks run in. The location comes first (empty, missing, a file), then
// the absence of a template, then the package probe, then the checks on the text for the chosen
// mode. A probes count of 0 shows the row failed before the probe ran.
TEST(ValidateNewProject, ChecksInOrder) {
    TestSupport::TemporaryFolder folder;
    TestSupport::writeFile(folder.file("plain-file"), "x");
    // HOME may be unset; "/" then stands for a home that ~ cannot be expanded into, and the last
    // row expects the check to fail in that case.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    const auto T = NewProjectMode::templated;
    const auto I = NewProjectMode::import;
    const auto C = NewProjectMode::customClone;
    struct Row {
        const char* name;
        std::string location;
        std::string text;
        // No value: no template was chosen, which fails without a message.
        std::optional<NewProjectMode> mode;
        bool packagePresent;
        bool passes;
        std::string error;
        int probes;
    };
    const Row rows[] = {
        {"empty location before an empty name", "", "", T, false, false, emptyLocation, 0},
        {"missing folder", folder.file("nope"), "App", T, false, false, missingLocation, 0},
        {"a file is no folder", folder.file("plain-file"), "App", T, false, false, missingLocation, 0},
        {"no template: silent", folder.path(), "App", std::nullopt, false, false, "", 0},
        {"import without package", folder.path(), "", I, false, false, noPackage, 1},
        {"import with package and empty name", folder.path(), "", I, true, true, "", 1},
        {"template on a package (also a broken one)", folder.path(), "App", T, true, false, packagePresent, 1},
        {"clone on a package", folder.path(), "https://h/r.git", C, true, false, packagePresent, 1},
        {"clone with empty address", folder.path(), "", C, false, false, emptyURL, 1},
        {"clone with an option for an address", folder.path(), "--upload-pack=x", C, false, false, invalidURL, 1},
        {"clone with an http address", folder.path(), "http://h/r.git", C, false, false,
         "An http:// address is not authenticated, so anyone on the way could change what is fetched. Use the "
         "repository's https or ssh address.", 1},
        {"clone with a git:// address", folder.path(), "git://h/r.git", C, false, false,
         "A git:// address is not authenticated, so anyone on the way could change what is fetched. Use the "
         "repository's https or ssh address.", 1},
        {"clone with GIT:// in capitals", folder.path(), "GIT://h/r.git", C, false, false,
         "A git:// address is not authenticated, so anyone on the way could change what is fetched. Use the "
         "repository's https or ssh address.", 1},
        {"clone with HTTPS in capitals", folder.path(), "HTTPS://h/r.git", C, false, true, "", 1},
        {"clone with a scheme git has no transport for", folder.path(), "ftp://h/r.git", C, false, false, invalidURL, 1},
        {"clone with an https address", folder.path(), "https://h/r", C, false, true, "", 1},
        {"clone with a file address", folder.path(), "file:///srv/r.git", C, false, true, "", 1},
        {"clone with an ssh address", folder.path(), "ssh://git@h/r.git", C, false, true, "", 1},
        {"template with empty name", folder.path(), "", T, false, false, emptyName, 1},
        {"template name with a quote", folder.path(), "My\"App", T, false, false, invalidName, 1},
        {"template name with a blank", folder.path(), "My App", T, false, false, invalidName, 1},
        {"template name with an interpolation", folder.path(), "A\\(x)", T, false, false, invalidName, 1},
        {"template name of letters, digits, _ and -", folder.path(), "My_App-2", T, false, true, "", 1},
        {"home folder through ~", "~", "App", T, false, home != "/", "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        int probes = 0;
        // The probe receives the folder, ignores it, answers the row's packagePresent and counts
        // each call.
        NewProjectCheck check = validateNewProject(row.location, row.text, row.mode, [&](const std::string&) {
            ++probes;
            return row.packagePresent;
        });
        EXPECT_EQ(check.passed, row.passes);
        // For the ~ row only pass or fail is compared: its message and probe count depend on the
        // machine's home folder.
        if (row.location != "~") {
            EXPECT_EQ(check.message, row.error);
            EXPECT_EQ(probes, row.probes);
        }
    }
}

// A known framework gets its own colour icon and other gets the application's. With no framework,
// the template's icon text passes through unchanged.
TEST(NewProjectIcon, FrameworkOrTemplateIcon) {
    using F = SwiftPackage::WebFramework;
    EXPECT_EQ(newProjectIcon(F::kitura, "t"), "kitura-project-icon-colour");
    EXPECT_EQ(newProjectIcon(F::vapor, "t"), "vapor-project-icon-colour");
    EXPECT_EQ(newProjectIcon(F::zewo, "t"), "zewo-project-icon-colour");
    EXPECT_EQ(newProjectIcon(F::other, "t"), "tarvelo-project-icon-colour");
    EXPECT_EQ(newProjectIcon(std::nullopt, "t"), "t");
}
