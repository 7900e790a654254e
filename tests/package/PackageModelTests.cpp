/*
 * Tests the package models on their own. decodeSwift4Package turns a tools-4 dump into a
 * Swift4Package, or throws a DecodingError that carries a kind, subject, coding path and
 * description and is turned into a readable sentence. Swift4Package dependencies are translated to
 * and from the editor's SPMDependency entries, so saving what was read gives back the same
 * requirements. Targets, products, requirements and providers each produce a fixed manifest text,
 * and parts that this text cannot express are listed as unreproducible. Swift3Package answers
 * leniently from its raw dump, and isWritable combines the manifest text with those parts.
 */
#include <gtest/gtest.h>

#include "PackageFixtures.h"
#include "TarveloLib/JSONReader.h"
#include "package/PackageLoader.h"
#include "package/Swift3Package.h"
#include "package/Swift4Package.h"
#include "package/Swift4PackageDecoder.h"
#include "platform/ErrorSentence.h"

using namespace Tarvelo;
using TarveloLib::JSONObject;
using TarveloLib::JSONValue;
using PackageFixtures::fixtureText;
using Requirement = Swift4Package::Dependency::Requirement;
using TargetDependency = Swift4Package::Target::Dependency;

namespace {
// Text of the largest signed 64-bit value. Version ranges use it to mean any minor or any patch,
// and at the major position it leaves no next major.
const std::string kLargest = "9223372036854775807";

// Only the url and the version vary, and every entry is enabled.
SPMDependency dependencyWith(const std::string& url, std::optional<SPMDepVersionRange> version) {
    return SPMDependency("id", "name", url, "No Category", std::move(version), true, "");
}

SPMDepVersionRange depRange(const std::string& lower, const std::string& upper) {
    return SPMDepVersionRange(SPMDepVersion(lower), SPMDepVersion(upper));
}
} // namespace

// A row without an error kind must decode. Otherwise the kind, subject, coding path and
// description must all match, and array positions appear in the path as "Index N".
TEST(Swift4PackageDecoder, DecodesOrFailsLikeTheDecoder) {
    struct Row {
        const char* fixture;
        std::optional<DecodingError::Kind> error;
        std::string subject;
        std::vector<std::string> codingPath;
        std::string debugDescription;
    };
    const Row rows[] = {
        {"full.json", std::nullopt, "", {}, ""},
        {"system.json", std::nullopt, "", {}, ""},
        {"custom-layout.json", std::nullopt, "", {}, ""},
        {"product-without-type.json", DecodingError::Kind::keyNotFound, "product_type", {"products", "Index 0"},
         "No value associated with key \"product_type\"."},
        {"no-products.json", DecodingError::Kind::keyNotFound, "products", {}, "No value associated with key \"products\"."},
        {"revision-requirement.json", DecodingError::Kind::keyNotFound, "type", {}, "No valid value for \"type\" key."},
        {"unknown-target-dependency.json", DecodingError::Kind::keyNotFound, "type", {},
         "No valid value for \"type\" key."},
        {"sources-list.json", DecodingError::Kind::typeMismatch, "String", {"targets", "Index 0", "sources"},
         "Expected to decode String but found an array instead."},
        {"name-number.json", DecodingError::Kind::typeMismatch, "String", {"name"},
         "Expected to decode String but found a number instead."},
        {"name-null.json", DecodingError::Kind::valueNotFound, "String", {"name"},
         "Expected String value but found null instead."},
        {"range-without-upper.json", DecodingError::Kind::keyNotFound, "upperBound",
         {"dependencies", "Index 0", "requirement"}, "No value associated with key \"upperBound\"."},
        {"top-level-list.json", DecodingError::Kind::typeMismatch, "Dictionary<String, Any>", {},
         "Expected to decode Dictionary<String, Any> but found an array instead."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fixture);
        std::string text = fixtureText(std::string("dumps/") + row.fixture);
        ASSERT_FALSE(text.empty());
        if (!row.error) {
            EXPECT_NO_THROW(decodeSwift4Package(text));
            continue;
        }
        try {
            decodeSwift4Package(text);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), *row.error);
            EXPECT_EQ(error.subject(), row.subject);
            EXPECT_EQ(error.codingPath(), row.codingPath);
            EXPECT_EQ(error.debugDescription(), row.debugDescription);
            // People read where and why, not the decoder's textual form.
            const std::string sentence = errorSentence(error);
            EXPECT_EQ(sentence.rfind("The package manifest's description could not be read", 0), 0u) << sentence;
            EXPECT_NE(sentence.find(row.debugDescription), std::string::npos) << sentence;
            EXPECT_EQ(sentence.find("codingPath"), std::string::npos) << sentence;
            if (std::string(row.fixture) == "range-without-upper.json") {
                EXPECT_EQ(sentence, "The package manifest's description could not be read at "
                                    "\"dependencies[0].requirement\": No value associated with key \"upperBound\".");
            }
        }
    }
}

// what() gives the textual form, which tests elsewhere keep out of printed output.
TEST(Swift4PackageDecoder, ErrorTextAndInvalidJSON) {
    try {
        decodeSwift4Package(fixtureText("dumps/revision-requirement.json"));
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_STREQ(error.what(),
                     "keyNotFound(\"type\", codingPath: [], debugDescription: \"No valid value for \\\"type\\\" key.\")");
    }
    // Empty text, text that is not JSON and a cut-off object all give the same dataCorrupted
    // error.
    for (const char* text : {"", "not json", "{\"name\""}) {
        SCOPED_TRACE(text);
        try {
            decodeSwift4Package(std::string(text));
            ADD_FAILURE();
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
            EXPECT_EQ(error.debugDescription(), "The given data was not valid JSON.");
        }
    }
}

// A dump decoded alone has no folder and the swift40 toolchain, since loadPackage fills in both.
TEST(Swift4PackageDecoder, FullDumpFields) {
    Swift4Package package = decodeSwift4Package(fixtureText("dumps/full.json"));
    EXPECT_EQ(package.folderPath(), "");
    EXPECT_EQ(package.toolChain(), ToolChainVersion::swift40);
    EXPECT_EQ(package.name(), "Hello");
    ASSERT_EQ(package.dependencies().size(), 3u);
    EXPECT_EQ(package.dependencies()[0].requirement, Requirement::range("3.0.0", "4.0.0"));
    EXPECT_EQ(package.dependencies()[1].requirement, Requirement::exact("1.2.3"));
    EXPECT_EQ(package.dependencies()[2].requirement, Requirement::branch("master"));
    ASSERT_EQ(package.targets().size(), 4u);
    EXPECT_EQ(package.targets()[0].dependencies[1].kind, TargetDependency::Kind::product);
    // A product dependency may have no package name.
    EXPECT_FALSE(package.targets()[0].dependencies[1].package.has_value());
    EXPECT_FALSE(package.targets()[2].isTest.has_value());
    ASSERT_EQ(package.products().size(), 3u);
    EXPECT_EQ(package.products()[1].productType, "library");
    EXPECT_EQ(package.products()[1].type, std::optional<std::string>("dynamic"));
    // A missing providers field reads as an empty list.
    EXPECT_FALSE(package.providersField().has_value());
    EXPECT_TRUE(package.providers().empty());
    EXPECT_TRUE(package.unreproducibleParts().empty());

    Swift4Package system = decodeSwift4Package(fixtureText("dumps/system.json"));
    EXPECT_EQ(system.pkgConfig(), std::optional<std::string>("libxml-2.0"));
    ASSERT_EQ(system.providers().size(), 2u);
    EXPECT_EQ(system.providers()[0], (PackageProvider{"apt", {"libxml2-dev"}}));
}

// Each entry takes its name and id from the dump, with a fixed category and icon, and is disabled.
// An exact requirement gives equal bounds, and a branch gives its name as both bounds.
TEST(Swift4Package, DependenciesInTheEditorsShape) {
    Swift4Package package = decodeSwift4Package(fixtureText("dumps/full.json"));
    std::vector<SPMDependency> dependencies = package.spmDependencies();
    ASSERT_EQ(dependencies.size(), 3u);
    struct Row {
        std::string name, lower, upper;
    };
    const Row rows[] = {{"vapor", "3.0.0", "4.0.0"}, {"Pinned", "1.2.3", "1.2.3"}, {"Edge", "master", "master"}};
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(dependencies[i].name, rows[i].name);
        EXPECT_EQ(dependencies[i].id, rows[i].name);
        EXPECT_EQ(dependencies[i].category, "No Category");
        EXPECT_EQ(dependencies[i].icon, "gear_grey");
        EXPECT_FALSE(dependencies[i].enabled);
        ASSERT_TRUE(dependencies[i].version.has_value());
        EXPECT_EQ(dependencies[i].version->lower.string, rows[i].lower);
        EXPECT_EQ(dependencies[i].version->upper.string, rows[i].upper);
    }
    // Saving what was read gives the same requirements back.
    Swift4Package copy = package;
    copy.setSpmDependencies(dependencies);
    EXPECT_EQ(copy.dependencies(), package.dependencies());
}

// An entry with no version becomes the range 0.0.0 to 1.0.0. Equal bounds become exact when they
// are a three-part version with an optional non-empty pre-release and at most one build part, or a
// 40-digit hex revision, and become a branch otherwise. Unequal bounds become a range, except that
// an upper bound of 2 with the largest minor and patch turns into 3.0.0. The largest major has no
// next major, so that range stays as given.
TEST(Swift4Package, DependencyFromEditorEntry) {
    const std::string revision = "0123456789abcdefABCDEF0123456789abcdef01";
    struct Row {
        const char* name;
        std::optional<SPMDepVersionRange> version;
        Requirement expected;
    };
    const Row rows[] = {
        {"no version", std::nullopt, Requirement::range("0.0.0", "1.0.0")},
        {"equal three-part bounds", depRange("1.2.3", "1.2.3"), Requirement::exact("1.2.3")},
        {"pre-release", depRange("3.0.0-beta.1", "3.0.0-beta.1"), Requirement::exact("3.0.0-beta.1")},
        {"revision", depRange(revision, revision), Requirement::exact(revision)},
        {"39 hex digits", depRange(revision.substr(1), revision.substr(1)), Requirement::branch(revision.substr(1))},
        {"branch", depRange("master", "master"), Requirement::branch("master")},
        {"two-part", depRange("4.2", "4.2"), Requirement::branch("4.2")},
        {"pre-release and build", depRange("1.0.0-rc.1+b-7", "1.0.0-rc.1+b-7"), Requirement::exact("1.0.0-rc.1+b-7")},
        {"empty pre-release", depRange("1.0.0-", "1.0.0-"), Requirement::branch("1.0.0-")},
        {"second plus", depRange("1.0.0+a+b", "1.0.0+a+b"), Requirement::branch("1.0.0+a+b")},
        {"huge pre-release", depRange("1.0.0-" + std::string(100000, 'a'), "1.0.0-" + std::string(100000, 'a')),
         Requirement::exact("1.0.0-" + std::string(100000, 'a'))},
        {"NUL after the version", depRange(std::string("1.0.0\0", 6), std::string("1.0.0\0", 6)),
         Requirement::branch(std::string("1.0.0\0", 6))},
        {"zero", depRange("0.0.0", "0.0.0"), Requirement::exact("0.0.0")},
        {"any minor", depRange("2.0.0", "2." + kLargest + "." + kLargest), Requirement::range("2.0.0", "3.0.0")},
        {"any patch", depRange("2.1.0", "2.1." + kLargest), Requirement::range("2.1.0", "2.1." + kLargest)},
        {"plain range", depRange("1.2.3", "2.0.0"), Requirement::range("1.2.3", "2.0.0")},
        {"largest major", depRange(kLargest + ".0.0", kLargest + "." + kLargest + "." + kLargest),
         Requirement::range(kLargest + ".0.0", kLargest + "." + kLargest + "." + kLargest)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The url passes through unchanged in every row.
        Swift4Package::Dependency dependency =
            Swift4Package::Dependency::fromSPMDependency(dependencyWith("https://x/A.git", row.version));
        EXPECT_EQ(dependency.url, "https://x/A.git");
        EXPECT_EQ(dependency.requirement, row.expected);
    }
}

TEST(Swift4Package, RecordTexts) {
    // Builds a target from only the fields that decide its manifest text.
    auto target = [](const char* name, std::vector<TargetDependency> dependencies, std::optional<bool> isTest,
                     std::optional<std::string> type) {
        Swift4Package::Target result;
        result.name = name;
        result.dependencies = std::move(dependencies);
        result.isTest = isTest;
        result.type = std::move(type);
        return result;
    };
    TargetDependency byName{TargetDependency::Kind::byName, "Kit", std::nullopt};
    TargetDependency onTarget{TargetDependency::Kind::target, "App", std::nullopt};
    TargetDependency product{TargetDependency::Kind::product, "NIO", std::string("swift-nio")};
    struct Row {
        const char* name;
        std::string text;
        std::string expected;
    };
    Swift4Package::Product executable{"Hello", "executable", {"Hello"}, std::string("dynamic")};
    Swift4Package::Product dynamic{"Kit", "library", {"Kit", "KitCore"}, std::string("dynamic")};
    Swift4Package::Product staticLibrary{"Kit", "library", {"Kit"}, std::string("static")};
    Swift4Package::Product plain{"Kit", "whatever", {}, std::nullopt};
    // A type of "test" or "regular" wins over isTest, and isTest alone decides otherwise. A
    // by-name dependency is written as a bare string, and a product dependency as .product without
    // its package. An executable ignores its type, and a library writes the type only when it is
    // dynamic. An unknown product type is written as .library.
    const Row rows[] = {
        {"test target by type", target("AppTests", {onTarget}, false, "test").manifestText(),
         R"(.testTarget(name: "AppTests", dependencies: [.target(name: "App")]))"},
        {"regular beats isTest", target("App", {byName, product}, true, "regular").manifestText(),
         R"(.target(name: "App", dependencies: ["Kit", .product(name: "NIO")]))"},
        {"neither", target("App", {}, std::nullopt, std::nullopt).manifestText(), R"(.target(name: "App", dependencies: []))"},
        {"isTest alone", target("T", {}, true, std::nullopt).manifestText(), R"(.testTarget(name: "T", dependencies: []))"},
        {"executable", executable.manifestText(), R"(.executable(name: "Hello", targets: ["Hello"]))"},
        {"dynamic library", dynamic.manifestText(), R"(.library(name: "Kit", type: .dynamic, targets: ["Kit", "KitCore"]))"},
        {"static library", staticLibrary.manifestText(), R"(.library(name: "Kit", targets: ["Kit"]))"},
        {"other product type", plain.manifestText(), R"(.library(name: "Kit", targets: []))"},
        {"range", Requirement::range("1.0.0", "2.0.0").manifestText(), R"("1.0.0"..<"2.0.0")"},
        {"exact", Requirement::exact("1.2.3").manifestText(), R"(.exact("1.2.3"))"},
        {"branch", Requirement::branch("master").manifestText(), R"(.branch("master"))"},
        {"dependency", (Swift4Package::Dependency{"https://x/A.git", Requirement::exact("1.2.3")}).manifestText(),
         R"(.package(url: "https://x/A.git", .exact("1.2.3")))"},
        {"provider", (PackageProvider{"apt", {"libssl-dev", "uuid-dev"}}).manifestText(),
         R"(.apt(["libssl-dev", "uuid-dev"]))"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.text, row.expected);
    }
}

TEST(Swift4Package, IsTestTarget) {
    struct Row {
        std::optional<std::string> type;
        std::optional<bool> isTest;
        bool expected;
    };
    // When the type is "test" or "regular" it decides. For no type or for "system", isTest
    // decides, and a missing isTest counts as false.
    const Row rows[] = {
        {"test", false, true},         {"regular", true, false},       {std::nullopt, std::nullopt, false},
        {std::nullopt, true, true},    {"system", true, true},         {"system", std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type.value_or("(none)") + " " + (row.isTest ? (*row.isTest ? "true" : "false") : "(none)"));
        Swift4Package::Target target;
        target.type = row.type;
        target.isTest = row.isTest;
        EXPECT_EQ(target.isTestTarget(), row.expected);
    }
}

// custom-layout.json holds fields that the written manifest text cannot express. These are listed
// per target in the order shown, followed by the package-level fields.
TEST(Swift4Package, FieldsTheWriterCannotReproduce) {
    Swift4Package package = decodeSwift4Package(fixtureText("dumps/custom-layout.json"));
    std::vector<std::string> expected = {
        "target CLib: path",        "target CLib: publicHeadersPath", "target CLib: sources",
        "target CLib: exclude",     "target CZlib: type system",      "target App: package of product NIO",
        "cLanguageStandard",        "swiftLanguageVersions",
    };
    EXPECT_EQ(package.unreproducibleParts(), expected);

    // A provider name and a product type that contain manifest syntax are each reported, which
    // gives two parts in all.
    Swift4Package odd;
    odd.setProviders(std::vector<PackageProvider>{{"apt([\"x\"]), .brew", {"y"}}});
    odd.setProducts({Swift4Package::Product{"P", "library", {"P"}, std::string("dynamic, targets: [])")}});
    EXPECT_EQ(odd.unreproducibleParts().size(), 2u);
}

// A dependency with no version object has no version range, and only the provider whose value is a
// string is read. The tools-3 writer has no providers, so any provider makes the package
// unreproducible.
TEST(Swift3Package, AnswersFromItsDump) {
    JSONObject dump{{"name", "Old"},
                    {"dependencies",
                     TarveloLib::JSONArray{JSONObject{{"url", "https://github.com/org/Kitten.git"},
                                                      {"version", JSONObject{{"lowerBound", "1.0.0"}, {"upperBound", "2.0.0"}}}},
                                           JSONObject{{"url", "https://github.com/org/Plain.git"}}}},
                    {"providers", TarveloLib::JSONArray{JSONObject{{"name", "apt"}, {"value", "libxml2-dev"}},
                                                        JSONObject{{"name", "brew"}, {"value", TarveloLib::JSONArray{"x"}}}}}};
    Swift3Package package("/p", ToolChainVersion::swift31, dump);
    EXPECT_EQ(package.name(), "Old");
    std::vector<SPMDependency> dependencies = package.spmDependencies();
    ASSERT_EQ(dependencies.size(), 2u);
    EXPECT_EQ(dependencies[0].name, "Kitten");
    EXPECT_EQ(dependencies[0].version->upper.string, "2.0.0");
    EXPECT_FALSE(dependencies[1].version.has_value());
    ASSERT_EQ(package.providers().size(), 1u);
    EXPECT_EQ(package.providers()[0], (PackageProvider{"apt", {"libxml2-dev"}}));
    // The tools-3 writer has no providers: such a package is not written.
    EXPECT_EQ(package.unreproducibleParts(), std::vector<std::string>{"providers"});
    EXPECT_TRUE(Swift3Package("/p", ToolChainVersion::swift31, JSONObject{{"name", "Bare"}}).unreproducibleParts().empty());

    package.setName("New");
    package.setSpmDependencies({dependencies[1]});
    EXPECT_EQ(package.name(), "New");
    EXPECT_EQ(typedValue(package.dump(), "name", ""), "New");
    ASSERT_EQ(package.spmDependencies().size(), 1u);
    EXPECT_EQ(package.spmDependencies()[0].url, "https://github.com/org/Plain.git");
}

TEST(Swift3Package, MissingOrMistypedDumpEntries) {
    struct Row {
        const char* name;
        JSONObject dump;
        size_t dependencies;
        size_t providers;
    };
    // A missing or mistyped entry gives empty answers. A list holding even one non-dictionary
    // element gives nothing, not just its valid elements.
    const Row rows[] = {
        {"empty", JSONObject{}, 0, 0},
        {"not lists", JSONObject{{"dependencies", "x"}, {"providers", JSONObject{}}, {"name", 3}}, 0, 0},
        {"a list with a non-dictionary",
         JSONObject{{"dependencies", TarveloLib::JSONArray{JSONObject{{"url", "u"}}, "x"}},
                    {"providers", TarveloLib::JSONArray{JSONObject{{"name", "apt"}, {"value", "a"}}, 1}}},
         0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Swift3Package package("/p", ToolChainVersion::swift30, row.dump);
        EXPECT_EQ(package.name(), "");
        EXPECT_EQ(package.spmDependencies().size(), row.dependencies);
        EXPECT_EQ(package.providers().size(), row.providers);
    }
    // Naming an empty dump adds only the name key, and its manifest text is tools 3.
    Swift3Package unnamed("/p", ToolChainVersion::swift30, JSONObject{});
    unnamed.setName("Named");
    EXPECT_EQ(unnamed.dump(), (JSONObject{{"name", "Named"}}));
    EXPECT_EQ(manifestToolsGeneration(unnamed.manifestTextAt(0)), 3);
}

TEST(SwiftPackage, ResolveSubcommand) {
    // Every tools-3 toolchain uses fetch, and every other toolchain uses resolve.
    for (ToolChainVersion toolChain : ToolChainVersion::allCases) {
        SCOPED_TRACE(toolChain.rawValue());
        Swift3Package package("/p", toolChain, JSONObject{});
        EXPECT_EQ(package.resolveSubcommand(), toolChain.isTools3() ? "fetch" : "resolve");
    }
}

TEST(SwiftPackage, Writability) {
    TestSupport::TemporaryFolder folder;
    struct Row {
        const char* name;
        std::optional<std::string> manifest;  // none: no Package.swift
        int generation;
        std::string dumpOrFixture;  // tools 3: dump JSON text; tools 4: fixture name
        bool expected;
    };
    // A missing manifest, any #if (for tools 3 even one inside a comment) or any unreproducible
    // part makes a package unwritable. For tools 3, an exclude key or a targets list also does. A
    // targets value that is not a list, or an exclude that is an object, does not.
    const Row rows[] = {
        {"tools 4 plain", "// swift-tools-version:4.0\nlet package = Package(name: \"A\")\n", 4, "full.json", true},
        {"tools 4 with #if", "// swift-tools-version:4.0\n#if os(Linux)\n#endif\n", 4, "full.json", false},
        {"tools 4 no manifest", std::nullopt, 4, "full.json", false},
        {"tools 4 custom layout", "// swift-tools-version:4.0\n", 4, "custom-layout.json", false},
        {"tools 3 plain", "import PackageDescription\n", 3, R"({"name":"A","targets":[]})", true},
        {"tools 3 #if in a comment", "// #if we ever\nimport PackageDescription\n", 3, R"({"name":"A"})", false},
        {"tools 3 exclude", "import PackageDescription\n", 3, R"({"name":"A","exclude":["x"]})", false},
        {"tools 3 targets", "import PackageDescription\n", 3, R"({"targets":[{"name":"A"}]})", false},
        {"tools 3 targets not a list", "import PackageDescription\n", 3, R"({"targets":"A","exclude":{}})", true},
        {"tools 3 no manifest", std::nullopt, 3, R"({})", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without a manifest and writes one only if it has text.
        std::string path = folder.file("Package.swift");
        ::unlink(path.c_str());
        if (row.manifest)
            TestSupport::writeFile(path, *row.manifest);
        std::unique_ptr<SwiftPackage> package;
        if (row.generation == 4) {
            auto four = std::make_unique<Swift4Package>(decodeSwift4Package(fixtureText("dumps/" + row.dumpOrFixture)));
            // A decoded package has an empty folder path, so it is pointed at the folder holding
            // the manifest.
            four->setFolderPath(folder.path());
            package = std::move(four);
        } else {
            package = std::make_unique<Swift3Package>(folder.path(), ToolChainVersion::swift31,
                                                      *TarveloLib::parseJSON(row.dumpOrFixture).asObject());
        }
        EXPECT_EQ(package->isWritable(), row.expected);
    }
    // A manifest that cannot be read is not writable.
    std::string path = folder.file("Package.swift");
    ::unlink(path.c_str());
    ::mkdir(path.c_str(), 0755);
    // Package.swift exists here as a folder, which cannot be read as a manifest.
    Swift3Package unreadable(folder.path(), ToolChainVersion::swift31, JSONObject{});
    EXPECT_FALSE(unreadable.isWritable());
    ::rmdir(path.c_str());
}
