// Opening a project file: the owner table, the object model's typed
// properties and lookups, full file paths and the reader's errors.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "io/PlistError.h"
#include "model/XCProjectFile.h"

using namespace pbxtool;
using pbxtool::testing::TempDir;
using pbxtool::testing::writeFile;

namespace {

// A project whose main group MAIN lists `children`, with extra objects.
std::string project(const std::string& children, const std::string& objects, const std::string& mainTree = "\"<group>\"") {
    // Builds a minimal text-form project: ROOT names MAIN as its main group, and MAIN lists
    // `children` with the given sourceTree. `objects` is spliced verbatim into the objects
    // dictionary, so each entry must end with ';'. T1 is listed as a target but exists only if
    // `objects` defines it.
    return "// !$*UTF8*$!\n{\n archiveVersion = 1;\n objects = {\n"
           "  ROOT = {isa = PBXProject; buildConfigurationList = LIST; developmentRegion = English; "
           "hasScannedForEncodings = 0; knownRegions = (en); mainGroup = MAIN; targets = (T1); };\n"
           "  MAIN = {isa = PBXGroup; children = (" + children + "); sourceTree = " + mainTree + "; };\n" +
           objects + " };\n rootObject = ROOT;\n}\n";
}

// Gives the kind and message of the first reader error, or "" when parsing succeeds. Any other
// exception escapes and fails the calling test.
std::string errorOfParse(const std::string& text) {
    try {
        XCProjectFile::parse(text);
    } catch (const ProjectFileError& e) {
        return std::string("ProjectFileError: ") + e.description();
    } catch (const PlistError& e) {
        return std::string("PlistError: ") + e.what();
    }
    return "";
}

}  // namespace

TEST(XCProjectFile, RefusesWhatIsNoProject) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    };
    // Every shape mismatch below, unlike a syntax error, yields this one message.
    const std::string invalid = "ProjectFileError: Data in .pbxproj file not in expected format";
    // "{ a = " is six characters long, so column 7 is just past the end of the text. The last case
    // opens although G is never defined: mainGroup need only be a text.
    const std::vector<Case> cases = {
        {"no property list", "{ a = ", "PlistError: Unexpected end of text, a value was expected at line 1, column 7"},
        {"top level is a list", "(a, b)", invalid},
        {"top level is a text", "hello", invalid},
        {"objects missing", "{rootObject = R;}", invalid},
        {"objects is a list", "{objects = (); rootObject = R;}", invalid},
        {"an object that is no dictionary", "{objects = {R = {isa = PBXProject;}; X = text;}; rootObject = R;}", invalid},
        {"rootObject missing", "{objects = {R = {isa = PBXProject; mainGroup = G;}; G = {isa = PBXGroup;};};}", invalid},
        {"rootObject not a text", "{objects = {R = {isa = PBXProject;};}; rootObject = (R);}", invalid},
        {"root entry missing", "{objects = {G = {isa = PBXGroup;};}; rootObject = R;}", invalid},
        {"mainGroup missing", "{objects = {R = {isa = PBXProject;};}; rootObject = R;}", invalid},
        {"mainGroup not a text", "{objects = {R = {isa = PBXProject; mainGroup = (G);};}; rootObject = R;}", invalid},
        {"a minimal project opens", "{objects = {R = {isa = PBXProject; mainGroup = G;};}; rootObject = R;}", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorOfParse(c.text), c.error);
    }
}

TEST(XCProjectFile, OpenNeedsAReadableProjectFile) {
    TempDir dir;
    // Four broken package shapes and one folder without the .xcodeproj ending.
    writeFile(dir / "Plain.xcodeproj", "not a folder");
    std::filesystem::create_directories(dir / "Empty.xcodeproj");
    std::filesystem::create_directories(dir / "Odd.xcodeproj" / "project.pbxproj");
    writeFile(dir / "AnyName" / "project.pbxproj", project("", ""));
    struct Case {
        const char* name;
        std::string package;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"missing package", "Missing.xcodeproj", false},
        {"package is a file", "Plain.xcodeproj", false},
        {"package without project.pbxproj", "Empty.xcodeproj", false},
        {"project.pbxproj is a folder", "Odd.xcodeproj", false},
        {"a folder of any name opens", "AnyName", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that opens must be expected to open; a case that throws must raise missingPbxproj
        // with its fixed message. Any other exception type escapes the loop.
        try {
            XCProjectFile file = XCProjectFile::open(dir / c.package);
            EXPECT_TRUE(c.opens);
        } catch (const ProjectFileError& e) {
            EXPECT_FALSE(c.opens);
            EXPECT_EQ(e.errorCase(), ProjectFileError::Case::missingPbxproj);
            EXPECT_STREQ(e.description(), "project.pbxproj file missing");
        }
    }
}

// The same project stored in three forms: each keeps its own form tag but gives the same root, one
// target named Tool, and 11 objects.
TEST(XCProjectFile, RecordsTheFormItWasReadIn) {
    struct Case {
        const char* fixture;
        PlistFormat format;
    };
    for (const Case& c : {Case{"Tool.pbxproj", PlistFormat::openStep}, Case{"Tool.xml.pbxproj", PlistFormat::xml},
                          Case{"Tool.binary.pbxproj", PlistFormat::binary}}) {
        SCOPED_TRACE(c.fixture);
        XCProjectFile file = XCProjectFile::parse(pbxtool::testing::fixture(c.fixture));
        EXPECT_EQ(file.format, c.format);
        EXPECT_EQ(file.project->id(), "OBJ_1");
        ASSERT_EQ(file.project->targets().size(), 1u);
        EXPECT_EQ(file.project->targets()[0]->name(), "Tool");
        EXPECT_EQ(file.allObjects->dict.size(), 11u);
    }
}

// Only an exact isa text picks a class. PBXTarget, a lowercase name, a missing isa or a
// list-valued isa all give the base PBXObject.
TEST(AllObjects, MakesTheClassTheIsaNames) {
    XCProjectFile file = XCProjectFile::parse(project("", R"P(
        T1 = {isa = PBXNativeTarget; name = T;};
        T2 = {isa = PBXTarget;};
        T3 = {isa = pbxgroup;};
        T4 = {name = none;};
        T5 = {isa = (PBXGroup);};
        T6 = {isa = PBXVariantGroup;};
        T7 = {isa = XCVersionGroup;};
        T8 = {isa = PBXShellScriptBuildPhase;};
    )P"));
    struct Case {
        const char* id;
        PBXClass cls;
    };
    const std::vector<Case> cases = {
        {"ROOT", PBXClass::PBXProject},      {"MAIN", PBXClass::PBXGroup},
        {"T1", PBXClass::PBXNativeTarget},   {"T2", PBXClass::PBXObject},
        {"T3", PBXClass::PBXObject},         {"T4", PBXClass::PBXObject},
        {"T5", PBXClass::PBXObject},         {"T6", PBXClass::PBXVariantGroup},
        {"T7", PBXClass::XCVersionGroup},    {"T8", PBXClass::PBXShellScriptBuildPhase},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto object = file.allObjects->registered(c.id);
        ASSERT_TRUE(object);
        EXPECT_EQ(object->classId(), c.cls);
    }
    // XCVersionGroup is not counted as a group, while PBXVariantGroup is a PBXReference.
    EXPECT_FALSE(isSubclassOf(PBXClass::XCVersionGroup, PBXClass::PBXGroup));
    EXPECT_TRUE(isSubclassOf(PBXClass::PBXVariantGroup, PBXClass::PBXReference));
    // The root project is an object of its own with an equal dictionary.
    EXPECT_NE(file.project.get(), file.allObjects->registered("ROOT").get());
    EXPECT_EQ(file.project->dict(), file.allObjects->registered("ROOT")->dict());
}

// object<T> never gives null, as each lookup below shows.
TEST(AllObjects, ObjectAlwaysGivesTheExpectedClass) {
    XCProjectFile file = XCProjectFile::parse(project("", "A = {isa = PBXAggregateTarget; name = Agg;};"));
    AllObjects& all = *file.allObjects;
    const std::size_t count = all.dict.size();

    // An unknown id gives an empty placeholder with that id, and the table size shows it is not
    // registered.
    auto missing = all.object<PBXReference>("NOPE");
    EXPECT_EQ(missing->id(), "NOPE");
    EXPECT_TRUE(missing->dict().empty());
    EXPECT_EQ(missing->name(), std::nullopt);
    EXPECT_EQ(all.dict.size(), count);

    // Asked for a class the registered object is not, the lookup makes a separate object from the
    // same entry. It reads the same name, Agg, but a change to its dictionary is not seen by the
    // registered one.
    auto asNative = all.object<PBXNativeTarget>("A");
    auto registered = all.registered("A");
    EXPECT_NE(asNative.get(), registered.get());
    EXPECT_EQ(asNative->classId(), PBXClass::PBXNativeTarget);
    EXPECT_EQ(asNative->name(), "Agg");
    asNative->dict().set("name", Value("Changed"));
    EXPECT_EQ(*registered->dict().find("name"), Value("Agg"));

    // Asked as PBXTarget, the registered aggregate target itself comes back, the same pointer as
    // registered("A").
    auto asTarget = all.object<PBXTarget>("A");
    EXPECT_EQ(asTarget.get(), registered.get());
}

TEST(PBXObject, TypedLookupsGiveNoneForOtherKinds) {
    // Entries of each kind, so every typed getter below is tried on values it accepts and on
    // values it refuses.
    Dict d = Dict::fromEntries({
        {"one", Value("1")},
        {"zero", Value("0")},
        {"word", Value("YES")},
        {"number", Value(std::int64_t{1})},
        {"texts", Value(Array{Value("a"), Value("b")})},
        {"mixed", Value(Array{Value("a"), Value(std::int64_t{2})})},
        {"ref", Value("X")},
        {"refs", Value(Array{Value("X"), Value("X")})},
    });
    AllObjects all;
    // X is registered as a file reference so that references to "X" resolve to it; O below is
    // built directly and never registered.
    all.registerObject(all.makeObject("X", Dict::fromEntries({{"isa", Value("PBXFileReference")}})));
    PBXObject object("O", d, &all);

    // Only the texts "1" and "0" read as booleans: "YES", an integer and a missing key give no
    // value.
    EXPECT_EQ(object.boolean("one"), true);
    EXPECT_EQ(object.boolean("zero"), false);
    EXPECT_EQ(object.boolean("word"), std::nullopt);
    EXPECT_EQ(object.boolean("number"), std::nullopt);
    EXPECT_EQ(object.boolean("missing"), std::nullopt);
    EXPECT_EQ(object.string("one"), "1");
    EXPECT_EQ(object.string("texts"), std::nullopt);
    // strings() needs a list made only of texts; a single number in the list, or a plain text,
    // gives no value.
    EXPECT_EQ(object.strings("texts"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(object.strings("mixed"), std::nullopt);
    EXPECT_EQ(object.strings("one"), std::nullopt);
    // A missing key or a list gives nullptr from optionalObject, and a list holding a number gives
    // no objects.
    EXPECT_EQ(object.optionalObject<PBXReference>("missing"), nullptr);
    EXPECT_EQ(object.optionalObject<PBXReference>("texts"), nullptr);
    EXPECT_EQ(object.object<PBXReference>("ref").get(), all.registered("X").get());
    EXPECT_EQ(object.objects<PBXReference>("mixed").size(), 0u);
    EXPECT_EQ(object.objects<PBXReference>("one").size(), 0u);
    // An id listed twice resolves to the same registered object twice, not to two copies.
    auto refs = object.objects<PBXFileReference>("refs");
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0].get(), refs[1].get());
}

TEST(PBXObject, CachedPropertiesReadTheDictionaryOnce) {
    // T1 lists P1 twice; P2 belongs to no target.
    XCProjectFile file = XCProjectFile::parse(project("", R"P(
        T1 = {isa = PBXNativeTarget; name = Tool; buildPhases = (P1, P1); productType = "com.apple.product-type.tool";};
        P1 = {isa = PBXSourcesBuildPhase; files = F;};
        P2 = {isa = PBXShellScriptBuildPhase; shellScript = x;};
    )P"));
    auto target = std::static_pointer_cast<PBXNativeTarget>(file.allObjects->registered("T1"));
    // Both entries for P1 resolve to one object.
    ASSERT_EQ(target->buildPhases().size(), 2u);
    EXPECT_EQ(target->buildPhases()[0].get(), target->buildPhases()[1].get());
    // Changing the dictionary after the read is not seen by the property.
    target->dict().find("buildPhases")->asArray()->push_back(Value("P2"));
    EXPECT_EQ(target->buildPhases().size(), 2u);
    // A written property changes the model, not the dictionary.
    target->setName(std::string("Other"));
    EXPECT_EQ(target->name(), "Other");
    EXPECT_EQ(*target->dict().find("name"), Value("Tool"));
    // "files" holding a text, or a list with a number, is an empty list.
    EXPECT_TRUE(target->buildPhases()[0]->files().empty());
    // P3 is built directly, outside the table, with a files list whose second entry is a number.
    PBXBuildPhase withNumber("P3", Dict::fromEntries({{"files", Value(Array{Value("F1"), Value(std::int64_t{3})})}}),
                             file.allObjects.get());
    EXPECT_TRUE(withNumber.files().empty());
    // Build phases among all objects include the one no target lists, once each.
    EXPECT_EQ(file.allObjects->buildPhases().size(), 2u);
}

TEST(PBXProject, RequiredPropertiesHaveNoValueWhenMissing) {
    AllObjects all;
    // Each property is missing or of the wrong kind, except mainGroup.
    PBXProject p("R",
                 Dict::fromEntries({{"mainGroup", Value("G")},
                                    {"hasScannedForEncodings", Value(std::int64_t{1})},
                                    {"knownRegions", Value(Array{Value("en"), Value(std::int64_t{1})})}}),
                 &all);
    // A missing text, the integer 1, and a list holding a number each give no value; a missing
    // list reference gives nullptr and missing targets an empty list.
    EXPECT_EQ(p.developmentRegion(), std::nullopt);
    EXPECT_EQ(p.hasScannedForEncodings(), std::nullopt);
    EXPECT_EQ(p.knownRegions(), std::nullopt);
    EXPECT_EQ(p.buildConfigurationList(), nullptr);
    EXPECT_TRUE(p.targets().empty());
    // G is not registered, yet mainGroup still gives an object carrying its id, like the
    // placeholder for an unknown id.
    EXPECT_EQ(p.mainGroup()->id(), "G");
    PBXProject yes("R", Dict::fromEntries({{"hasScannedForEncodings", Value("YES")}}), &all);
    EXPECT_EQ(yes.hasScannedForEncodings(), std::nullopt);
}

TEST(PBXReference, SourceTreeFromText) {
    struct Case {
        const char* text;
        std::optional<SourceTree> tree;
    };
    // Matching is exact and case-sensitive: "<Group>", a build-setting reference and the empty
    // text give no tree.
    const std::vector<Case> cases = {
        {"<absolute>", SourceTree::absolute()},
        {"<group>", SourceTree::group()},
        {"SOURCE_ROOT", SourceTree::relativeTo(SourceTreeFolder::SourceRoot)},
        {"BUILT_PRODUCTS_DIR", SourceTree::relativeTo(SourceTreeFolder::BuildProductsDir)},
        {"DEVELOPER_DIR", SourceTree::relativeTo(SourceTreeFolder::DeveloperDir)},
        {"SDKROOT", SourceTree::relativeTo(SourceTreeFolder::SDKRoot)},
        {"<Group>", std::nullopt},
        {"$(SRCROOT)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SourceTree::fromText(c.text), c.tree);
        // The reference's sourceTree() agrees with SourceTree::fromText for every text.
        AllObjects all;
        PBXReference ref("R", Dict::fromEntries({{"sourceTree", Value(c.text)}}), &all);
        EXPECT_EQ(ref.sourceTree(), c.tree);
    }
}

TEST(PBXGroup, ChildrenAreSortedIntoGroupsAndFileReferences) {
    // MAIN lists seven children, one of them the unknown id NOPE.
    XCProjectFile file = XCProjectFile::parse(project("F, V, G2, VG, PX, NOPE, R", R"P(
        F = {isa = PBXFileReference; path = a.swift; sourceTree = "<group>";};
        V = {isa = PBXVariantGroup; name = Strings; sourceTree = "<group>";};
        G2 = {isa = PBXGroup; sourceTree = "<group>";};
        VG = {isa = XCVersionGroup; path = m.xcdatamodeld; sourceTree = "<group>";};
        PX = {isa = PBXReferenceProxy; path = lib.a; sourceTree = BUILT_PRODUCTS_DIR;};
        R = {isa = PBXReference; path = r;};
    )P"));
    auto main = file.project->mainGroup();
    // The children keep their listed order, and the unknown id sits at place 5 as an empty
    // placeholder with no path.
    ASSERT_EQ(main->children().size(), 7u);
    EXPECT_EQ(main->children()[5]->id(), "NOPE");
    EXPECT_TRUE(main->children()[5]->dict().empty());
    EXPECT_EQ(main->children()[5]->path(), std::nullopt);
    // subGroups keeps V and G2 but not VG, which is no PBXGroup. fileRefs keeps only F: not the
    // proxy PX, the plain reference R or the placeholder NOPE.
    std::vector<std::string> groups, files;
    for (const auto& g : main->subGroups()) groups.push_back(g->id());
    for (const auto& f : main->fileRefs()) files.push_back(f->id());
    EXPECT_EQ(groups, (std::vector<std::string>{"V", "G2"}));
    EXPECT_EQ(files, (std::vector<std::string>{"F"}));
}

TEST(XCProjectFile, FullFilePaths) {
    // Each case below traces a reference through its enclosing groups, MAIN included, to a full
    // path.
    XCProjectFile file = XCProjectFile::parse(project("A, B, C, SUB, ROOTED, NOPATH, ABSG, NOTREE, NONAME", R"P(
        A = {isa = PBXFileReference; path = a.swift; sourceTree = "<group>";};
        B = {isa = PBXFileReference; path = /usr/b; sourceTree = "<absolute>";};
        C = {isa = PBXFileReference; name = Tool; sourceTree = BUILT_PRODUCTS_DIR;};
        SUB = {isa = PBXGroup; path = Sources; sourceTree = "<group>"; children = (D, DEEP);};
        D = {isa = PBXFileReference; path = d.swift; sourceTree = "<group>";};
        DEEP = {isa = PBXGroup; path = Inner; sourceTree = "<group>"; children = (E);};
        E = {isa = PBXFileReference; path = e.swift; sourceTree = "<group>";};
        ROOTED = {isa = PBXGroup; path = Pkg; sourceTree = SOURCE_ROOT; children = (G);};
        G = {isa = PBXFileReference; path = g.swift; sourceTree = "<group>";};
        NOPATH = {isa = PBXGroup; sourceTree = "<group>"; children = (H);};
        H = {isa = PBXFileReference; path = h.swift; sourceTree = "<group>";};
        ABSG = {isa = PBXGroup; path = /abs; sourceTree = "<absolute>"; children = (I);};
        I = {isa = PBXFileReference; path = i.swift; sourceTree = "<group>";};
        NOTREE = {isa = PBXFileReference; path = x.swift; sourceTree = "$(SRCROOT)";};
        NONAME = {isa = PBXFileReference; sourceTree = "<group>";};
    )P"));
    const auto& paths = file.allObjects->fullFilePaths;
    struct Case {
        const char* id;
        std::optional<Path> path;
    };
    // MAIN has no path, so A becomes "/a.swift" under the source root and D, inside SUB, becomes
    // "/Sources/d.swift". A group rooted at SOURCE_ROOT starts afresh, so G is "Pkg/g.swift"
    // without a leading slash. A group without a path adds nothing, so H is "/h.swift". An
    // absolute group gives I "/abs/i.swift", and C with only a name uses it. An unknown tree or no
    // path or name at all gives no path.
    const std::vector<Case> cases = {
        {"A", Path::relativeTo(SourceTreeFolder::SourceRoot, "/a.swift")},
        {"B", Path::absolute("/usr/b")},
        {"C", Path::relativeTo(SourceTreeFolder::BuildProductsDir, "Tool")},
        {"D", Path::relativeTo(SourceTreeFolder::SourceRoot, "/Sources/d.swift")},
        {"E", Path::relativeTo(SourceTreeFolder::SourceRoot, "/Sources/Inner/e.swift")},
        {"G", Path::relativeTo(SourceTreeFolder::SourceRoot, "Pkg/g.swift")},
        {"H", Path::relativeTo(SourceTreeFolder::SourceRoot, "/h.swift")},
        {"I", Path::absolute("/abs/i.swift")},
        {"NOTREE", std::nullopt},
        {"NONAME", std::nullopt},
    };
    // Each reference is looked up both in the table of full paths (absence means no path) and
    // through its own fullPath(); both must agree.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto it = paths.find(c.id);
        std::optional<Path> found;
        if (it != paths.end()) found = it->second;
        EXPECT_EQ(found, c.path);
        auto ref = file.allObjects->object<PBXFileReference>(c.id);
        EXPECT_EQ(ref->fullPath(), c.path);
    }
}

TEST(XCProjectFile, CyclicGroupsEndTheWalk) {
    // LOOP lists itself, and BACK lists MAIN and LOOP, so the group graph has cycles.
    XCProjectFile file = XCProjectFile::parse(project("LOOP", R"P(
        LOOP = {isa = PBXGroup; path = L; sourceTree = "<group>"; children = (LOOP, BACK, F);};
        BACK = {isa = PBXGroup; sourceTree = "<group>"; children = (MAIN, LOOP);};
        F = {isa = PBXFileReference; path = f; sourceTree = "<group>";};
    )P"));
    // The walk still ends, and F, reached through LOOP, gets "/L/f", with L added only once.
    EXPECT_EQ(file.allObjects->fullFilePaths.at("F"), Path::relativeTo(SourceTreeFolder::SourceRoot, "/L/f"));
}

TEST(XCProjectFile, PackageName) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
    };
    // A trailing slash is ignored. The name is cut at the first ".xcodeproj", so
    // "A.xcodeproj.xcodeproj" and "A.xcodeproj-old" both give "A" and ".xcodeproj" gives "".
    // Uppercase, no ending, a path inside a package and "/" give no name.
    const std::vector<Case> cases = {
        {"/work/Tool.xcodeproj", "Tool"},
        {"Tool.xcodeproj", "Tool"},
        {"/work/Tool.xcodeproj/", "Tool"},
        {"/work/A.xcodeproj.xcodeproj", "A"},
        {"/work/A.xcodeproj-old", "A"},
        {"/work/.xcodeproj", ""},
        {"/work/Tool.XCODEPROJ", std::nullopt},
        {"/work/Tool", std::nullopt},
        {"/Tool.xcodeproj/inner", std::nullopt},
        {"/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Either an empty result or a thrown "not a package" error counts as having no name.
        try {
            EXPECT_EQ(XCProjectFile::packageName(c.path), c.name);
        } catch (const ProjectFileError& e) {
            EXPECT_EQ(c.name, std::nullopt);
            EXPECT_STREQ(e.description(), "Path is not a .xcodeproj package");
        }
    }
}

TEST(AllObjects, RegisteringUnderAnIdReplacesTheObject) {
    AllObjects all;
    all.registerObject(all.makeObject(std::string("SAME"), Dict::fromEntries({{"isa", Value("PBXGroup")}})));
    auto replacement = all.makeObject(std::string("SAME"), Dict::fromEntries({{"isa", Value("PBXFileReference")}}));
    all.registerObject(replacement);
    // With the caller's pointer dropped, finding the object below shows the table holds the
    // replacement itself.
    replacement.reset();  // the table is now the only owner
    ASSERT_EQ(all.dict.size(), 1u);
    // The id is built as a new string, so the lookup goes by content.
    auto found = all.registered(std::string("SA") + "ME");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->classId(), PBXClass::PBXFileReference);
    // Replacing leaves one entry, still keyed "SAME".
    EXPECT_EQ(all.dict.begin()->first, "SAME");
}

TEST(AllObjects, ManyObjectsStayFoundInTheOrderTheyCame) {
    // Registered without room made first, so the table grows many times;
    // ids of one length differing in any place, and one replaced midway.
    AllObjects all;
    std::vector<std::string> ids;
    for (int i = 0; i < 1500; ++i) {
        // Each id is 24 'A's with one place changed: i % 24 picks the place and 'B' + i / 24 the
        // letter. For i = 25, place 1 gets 'C', giving "AC" followed by 22 'A's, so every i gives
        // a different id.
        std::string id(24, 'A');
        id[static_cast<std::size_t>(i) % 24] = static_cast<char>('B' + i / 24);
        ids.push_back(id);
        all.registerObject(all.makeObject(id, Dict::fromEntries({{"isa", Value("PBXGroup")}})));
        // Midway, ids[3] is registered again as a file reference.
        if (i == 700)
            all.registerObject(all.makeObject(ids[3], Dict::fromEntries({{"isa", Value("PBXFileReference")}})));
    }
    ASSERT_EQ(all.dict.size(), ids.size());
    std::size_t place = 0;
    // Iteration follows first registration, so the replaced ids[3] keeps place 3.
    for (const auto& [id, object] : all.dict) {
        ASSERT_LT(place, ids.size());
        EXPECT_EQ(id, ids[place]);
        EXPECT_EQ(object->id(), ids[place]);
        EXPECT_TRUE(object->isRegistered());
        ++place;
    }
    for (const std::string& id : ids) {
        auto found = all.registered(std::string(id));
        ASSERT_TRUE(found) << id;
        EXPECT_EQ(found->id(), id);
        EXPECT_EQ(found->classId(), id == ids[3] ? PBXClass::PBXFileReference : PBXClass::PBXGroup) << id;
    }
    // No id is all 'A's, since each has one letter from 'B' on.
    EXPECT_FALSE(all.registered(std::string(24, 'A')));
    // A 23-character prefix of a real id is not found: lookups need the whole id.
    EXPECT_FALSE(all.registered(ids[0].substr(0, 23)));
}

TEST(XCProjectFile, AFileTakenOverAnotherKeepsItsOwnMemory) {
    // Each opened file lives in its own arena; assigning one file over
    // another (as the integrate command does) must leave nothing of the new
    // one in the old one's memory, which goes with it.
    const std::string first = project("F1", "  F1 = {isa = PBXFileReference; path = one.swift; sourceTree = \"<group>\"; };\n");
    const std::string second = project("F2", "  F2 = {isa = PBXFileReference; path = two.swift; sourceTree = \"<group>\"; };\n");
    XCProjectFile file = XCProjectFile::parse(first);
    file = XCProjectFile::parse(second);
    // A text differing only by a trailing space is parsed into yet another arena, replacing the
    // second.
    file = XCProjectFile::parse(second + " ");
    // Nothing of the first file's objects survives the assignments.
    EXPECT_EQ(file.allObjects->registered("F1"), nullptr);
    {
        // Objects live no longer than their file.
        auto f2 = objectAs<PBXFileReference>(file.allObjects->registered("F2"));
        ASSERT_TRUE(f2);
        EXPECT_EQ(f2->path(), "two.swift");
        EXPECT_EQ(f2->fullPath(), Path::relativeTo(SourceTreeFolder::SourceRoot, "/two.swift"));
    }
    // The dictionary survives a move of the whole file, as the move below shows.
    EXPECT_NE(file.dict.find("rootObject"), nullptr);
    XCProjectFile moved(std::move(file));
    EXPECT_EQ(*moved.dict.find("rootObject")->asString(), "ROOT");
}

namespace {

// What another program does to the project file while it is read, and at
// which step of the read (the nth "read" piece, or right after "opened").
struct ChangeDuringRead {
    // step names the hook point to match, nth the match on which to act, change the action (null
    // only counts), and seen the number of matches so far.
    const char* step = "";
    int nth = 1;
    void (*change)(const std::filesystem::path& file) = nullptr;
    int seen = 0;
};
// A global, because the hook is a plain function pointer with no room for state of its own.
ChangeDuringRead gChangeDuringRead;

void changeAtStep(const char* step, const std::filesystem::path& file) {
    ChangeDuringRead& c = gChangeDuringRead;
    // Only calls for the chosen step are counted, and the change runs once, exactly when the count
    // reaches nth.
    if (std::string(step) == c.step && ++c.seen == c.nth && c.change) c.change(file);
}

void cutToNothingDuringRead(const std::filesystem::path& file) { ASSERT_EQ(::truncate(file.c_str(), 0), 0); }

void cutInHalfDuringRead(const std::filesystem::path& file) {
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(std::filesystem::file_size(file) / 2)), 0);
}

void extendDuringRead(const std::filesystem::path& file) {
    std::ofstream(file, std::ios::binary | std::ios::app) << "/* more */\n";
}

// Same length, other bytes, a later modification time (a rewrite within
// the file system's clock tick would otherwise keep the old one).
void rewriteInPlaceDuringRead(const std::filesystem::path& file) {
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    std::fstream(file, std::ios::binary | std::ios::in | std::ios::out) << "// other";
    // The access time is kept, and the modification time moves one second on, so the change shows
    // even when the clock tick has not moved.
    const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 1, st.st_mtim.tv_nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Saved by another program the safe way: a new file renamed over the name,
// while the old one is still being read through its descriptor.
void replaceByRenameDuringRead(const std::filesystem::path& file) {
    // The new file is made in the same folder, so the rename swaps the name in one step while the
    // old file is still open.
    const auto other = file.parent_path() / "other.tmp";
    std::ofstream(other, std::ios::binary) << "// saved by another program\n";
    ASSERT_EQ(::rename(other.c_str(), file.c_str()), 0);
}

// A text-form project of more than a megabyte: more than one piece to read.
std::string largeProjectText() {
    // 20000 file references plus ROOT and MAIN give 20002 objects, as checked below.
    std::string children, objects;
    for (int i = 0; i < 20000; ++i) {
        const std::string id = "F" + std::to_string(i);
        children += id + ", ";
        objects += "  " + id + " = {isa = PBXFileReference; path = Source" + std::to_string(i) +
                   ".swift; sourceTree = \"<group>\"; };\n";
    }
    return project(children, objects);
}

}  // namespace

TEST(XCProjectFile, AFileChangedWhileItIsReadIsRefused) {
    TempDir dir;
    const std::string text = largeProjectText();
    ASSERT_GT(text.size(), std::size_t(1) << 20) << "the read should take more than one piece";
    const auto file = dir / "Big.xcodeproj" / "project.pbxproj";
    struct Case {
        const char* name;
        const char* step;
        int nth;
        void (*change)(const std::filesystem::path&);
    };
    // Pieces of 2^20 bytes, rounded up: for 1,400,000 bytes, (1,400,000 + 1,048,575) >> 20 = 2.
    const int pieces = static_cast<int>((text.size() + (1 << 20) - 1) >> 20);
    const std::vector<Case> cases = {
        {"left alone", "read", 1, nullptr},
        {"cut to nothing once opened", "opened", 1, &cutToNothingDuringRead},
        {"cut in half after the first piece", "read", 1, &cutInHalfDuringRead},
        {"cut in half after the last piece", "read", pieces, &cutInHalfDuringRead},
        {"extended during the read", "read", 1, &extendDuringRead},
        {"extended after the last piece", "read", pieces, &extendDuringRead},
        {"rewritten in place, same length", "read", 1, &rewriteInPlaceDuringRead},
        {"replaced by rename", "read", 1, &replaceByRenameDuringRead},
        {"replaced by rename after the last piece", "read", pieces, &replaceByRenameDuringRead},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(file, text);
        // seen starts at 0 for every case, so counts do not carry over between cases.
        gChangeDuringRead = {c.step, c.nth, c.change, 0};
        // The hook is installed only around this open and removed after it, so other reads run
        // without it.
        setProjectReadHookForTesting(&changeAtStep);
        try {
            XCProjectFile opened = XCProjectFile::open(dir / "Big.xcodeproj");
            // Only the case with no change may open, and then every object must be there.
            EXPECT_EQ(c.change, nullptr) << "opened a file that changed while it was read";
            EXPECT_EQ(opened.allObjects->dict.size(), 20002u);
        } catch (const ProjectFileError& e) {
            EXPECT_NE(c.change, nullptr) << e.description();
            EXPECT_EQ(e.errorCase(), ProjectFileError::Case::changedWhileRead);
            EXPECT_STREQ(e.description(), "project.pbxproj was changed by another program while it was being read");
        }
        setProjectReadHookForTesting(nullptr);
        // The step must actually have been reached; otherwise a refusal or a clean open would
        // prove nothing about the change.
        EXPECT_GE(gChangeDuringRead.seen, c.nth) << "the read never reached the step";
    }
}
