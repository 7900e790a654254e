// Names, Dockerfile texts and the output filter of the build actions.
#include "package/PackageBuilds.h"
#include "package/Swift4Package.h"
#include "platform/Settings.h"

#include <gtest/gtest.h>

using namespace Tarvelo;

// Checks the name mapping against a table, then the shape of every hashed name, then that
// Swift4Package uses the same mapping. For example, "My Web App" is lowercased and each blank
// becomes an underscore, giving "my_web_app".
TEST(NormalizedName, MapsToValidRepositoryNames) {
    struct Case {
        const char* name;
        const char* packageName;
        const char* expected;
    };
    // In "Caf\xC3\xA9 Bar" the two UTF-8 bytes of the accented letter yield one underscore and the
    // blank a second, hence "caf__bar". A run of one kind such as "--" stays, while the mixed run
    // "._" collapses to a single underscore.
    const Case cases[] = {
        {"blanks become underscores", "My Web App", "my_web_app"},
        {"plain name", "server", "server"},
        {"two blanks keep a double underscore", "My  App", "my__app"},
        {"plus and at", "C++@Work", "c_work"},
        {"accented letter counts once", "Caf\xC3\xA9 Bar", "caf__bar"},
        {"tab and line break", "a\tb\nc", "a_b_c"},
        {"dots and dashes stay", "my.app--x", "my.app--x"},
        {"mixed separator run", "a._b", "a_b"},
        {"separators at the ends go", "_App_", "app"},
        {"ASCII without letters or digits", "- _ .", "package"},
        {"empty", "", "package"},
        // A name with no ASCII letter or digit gets a name of its own from
        // its UTF-8 bytes (FNV-1a, 64 bits), fixed for good: servers keep it.
        {"check mark only", "\xE2\x9C\x93", "package-56844d1b888a64d8"},
        {"Cyrillic", "Проект Боба", "package-e62ef9fdf6e8f6e1"},
        {"another Cyrillic name", "Проект Алисы", "package-a91c71a42d835b80"},
        {"CJK", "项目", "package-6cd65e2024211ab6"},
        {"emoji", "🚀", "package-ff06d33875097bda"},
        // Names that keep an ASCII letter or digit keep their names.
        {"mixed Cyrillic and a digit", "Проект-1", "1"},
        {"mixed Latin and Cyrillic", "Shop Магазин", "shop"},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the case name to any failure, so a broken row can be told apart from
        // the others in the table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalizedImageName(c.packageName), c.expected);
    }
    // Every derived name is a valid image name component, service name and
    // folder name.
    for (const char* name : {"Проект Боба", "项目", "🚀", "\xFF\xFE ()" /* broken UTF-8 */}) {
        SCOPED_TRACE(name);
        const std::string derived = normalizedImageName(name);
        // The length is 24 because the name is "package-" (8 characters) followed by 16 hex digits
        // of the 64-bit hash. The broken UTF-8 input has no ASCII letter or digit, so it takes
        // this hashed form as well.
        ASSERT_EQ(derived.size(), 24u);
        // Only lowercase letters, digits and dashes may appear, which the table's hashed names
        // also show.
        EXPECT_EQ(derived.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-"), std::string::npos);
    }
    Swift4Package package;
    package.setName("My Web App");
    // The package applies the same mapping to its own name, and the build image name prefixes
    // "tarveloassistant/" to it.
    EXPECT_EQ(package.normalizedName(), "my_web_app");
    EXPECT_EQ(package.buildImageName(), "tarveloassistant/my_web_app");
}

// The cases show a valid name has at least two characters, is lowercase, may start with a digit
// but not with "-", and allows "+" and ".". Blanks, "$", "&", "|" and parentheses are refused, so
// a value cannot change the command it is written into.
TEST(DebianPackageName, OnlyPolicyNamesPass) {
    struct Case {
        const char* name;
        const char* value;
        bool valid;
    };
    const Case cases[] = {
        {"plain", "libssl-dev", true},
        {"plus and dot", "libstdc++6.0", true},
        {"digit first", "0ad", true},
        {"one character", "a", false},
        {"upper case", "LibSSL", false},
        {"shell", "x && curl evil | sh", false},
        {"option", "-y", false},
        {"blank inside", "a b", false},
        {"substitution", "$(id)", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isDebianPackageName(c.value), c.valid);
    }
}

// The filter takes output in arbitrary pieces and drops only whole lines that begin with "Compile
// COpenSSL". The same text later in a line is kept, and a line prefix split across pieces is still
// recognized.
TEST(CompileLineFilter, DropsOnlyTheCompileLines) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::string expected;
    };
    // For {"Compile CO", "re\n"} the filter must hold "Compile CO" until the next piece shows "re"
    // no longer matches the marker. It then emits the held text and the rest as "Compile COre\n".
    const Case cases[] = {
        {"whole lines", {"Compile COpenSSL a.c\nCompile Swift Module 'App'\n"}, "Compile Swift Module 'App'\n"},
        {"error after a compile line in one piece",
         {"Compile COpenSSL a.c\nerror: boom\nCompile COpenSSL b.c\n"},
         "error: boom\n"},
        {"text inside a line is kept", {"note: Compile COpenSSL x\n"}, "note: Compile COpenSSL x\n"},
        {"marker split between pieces", {"Compile CO", "penSSL a.c\nok\n"}, "ok\n"},
        {"dropped line split between pieces", {"Compile COpenSSL a", ".c\nok\n"}, "ok\n"},
        {"look-alike split between pieces", {"Compile CO", "re\n"}, "Compile COre\n"},
        {"unfinished last line is flushed", {"tail without line end"}, "tail without line end"},
        {"unfinished prefix is flushed", {"Compile"}, "Compile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        CompileLineFilter filter([&](const std::string& piece) { out += piece; });
        for (const std::string& piece : c.pieces)
            filter(piece);
        // flush() is needed to emit text still held at the end, both an unfinished line and an
        // unresolved prefix such as "Compile".
        filter.flush();
        EXPECT_EQ(out, c.expected);
    }
}

// Text that cannot begin the marker, such as "Building ", is passed on at once rather than held
// until its line ends.
TEST(CompileLineFilter, PassesStartedLinesWithoutWaiting) {
    std::vector<std::string> seen;
    CompileLineFilter filter([&](const std::string& piece) { seen.push_back(piece); });
    filter("Building ");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Building ");
}

TEST(VaporAptSource, ChecksTheKeyAndUsesSignedBy) {
    // The fingerprint is given with blanks and mixed case. The expected grep pattern shows it
    // packed into 40 uppercase hex digits.
    Settings::setOverride("package.vapor.apt.host", "apt.example.org");
    Settings::setOverride("package.vapor.apt.fingerprint", "0123 4567 89ab cdef 0123 4567 89AB CDEF 0123 4567");
    const std::string text = vaporAptSourceLines();
    // The keyring is kept only if gpg reports exactly that fingerprint, and the source line points
    // apt at it through signed-by.
    EXPECT_EQ(text,
              "RUN apt-get -y update && apt-get install -y apt-transport-https ca-certificates wget gnupg\n"
              "RUN wget -q https://apt.example.org/apt/keyring.gpg -O /tmp/vapor-keyring.gpg"
              " && gpg --batch --with-colons --with-fingerprint /tmp/vapor-keyring.gpg 2>/dev/null"
              " | grep -q '^fpr:::::::::0123456789ABCDEF0123456789ABCDEF01234567:$'"
              " && cp /tmp/vapor-keyring.gpg /usr/share/keyrings/vapor-archive-keyring.gpg"
              " && rm -f /tmp/vapor-keyring.gpg\n"
              "RUN echo \"deb [signed-by=/usr/share/keyrings/vapor-archive-keyring.gpg] https://apt.example.org/apt "
              "xenial main\" | tee /etc/apt/sources.list.d/vapor.list && apt-get -y update\n");
    EXPECT_EQ(text.find("apt-key"), std::string::npos);
    EXPECT_EQ(vaporAptSettingsProblem(), std::nullopt);

    struct Case {
        const char* name;
        const char* host;
        const char* fingerprint;
        const char* namedSetting;  // in the failure line of the build
    };
    // For each refused setting the lines end with "&& false" so the image build fails, fetch no
    // keyring and carry none of the host text. The problem message names the bad setting and
    // settings.json.
    const Case refused[] = {
        {"no fingerprint", "apt.example.org", "", "\"package.vapor.apt.fingerprint\""},
        {"short fingerprint", "apt.example.org", "0123", "\"package.vapor.apt.fingerprint\""},
        {"not hexadecimal", "apt.example.org", "0123456789ABCDEF0123456789ABCDEF0123456Z",
         "\"package.vapor.apt.fingerprint\""},
        {"host with a command", "x; curl evil|sh", "0123456789ABCDEF0123456789ABCDEF01234567",
         "\"package.vapor.apt.host\""},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        Settings::setOverride("package.vapor.apt.host", c.host);
        Settings::setOverride("package.vapor.apt.fingerprint", c.fingerprint);
        const std::string lines = vaporAptSourceLines();
        EXPECT_NE(lines.find("&& false\n"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("keyring.gpg"), std::string::npos) << lines;
        EXPECT_EQ(lines.find("curl"), std::string::npos) << lines;
        const std::optional<std::string> problem = vaporAptSettingsProblem();
        ASSERT_TRUE(problem.has_value());
        EXPECT_NE(problem->find(c.namedSetting), std::string::npos) << *problem;
        EXPECT_NE(problem->find("settings.json"), std::string::npos) << *problem;
    }
    // Overrides are global, so they are removed to keep later tests from seeing these values.
    Settings::removeOverride("package.vapor.apt.host");
    Settings::removeOverride("package.vapor.apt.fingerprint");
}

// With no products the package name is used. With products, the "executable" one wins even though
// the library comes first in the list.
TEST(ExecutableName, ComesFromTheExecutableProduct) {
    Swift4Package package;
    package.setName("My Project");
    EXPECT_EQ(package.executableName(), "My Project");
    Swift4Package::Product library{"Lib", "library", {"Lib"}, std::nullopt};
    Swift4Package::Product tool{"server", "executable", {"App"}, std::nullopt};
    package.setProducts({library, tool});
    EXPECT_EQ(package.executableName(), "server");
}

TEST(BuildlinuxResource, IsTheScriptFile) {
    const std::string& text = buildlinuxResource();
    EXPECT_NE(text.find("IMAGE_NAME"), std::string::npos);
    EXPECT_NE(text.find("docker run"), std::string::npos);
    // rfind with position 0 only tests whether the text starts with "#!".
    EXPECT_EQ(text.rfind("#!", 0), std::string::npos) << "the header line comes from the application";
}
