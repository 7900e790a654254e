// Libraries loaded on first use: a missing library or function becomes a
// sentence naming the library, what needs it and the package to install;
// the Secret Service back end without libsecret is simply unusable (the
// secret store keeps to its file).
#include "platform/SecretServiceBackend.h"
#include "platform/SharedLibrary.h"
#include "platform/URLLoading.h"

#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using Tarvelo::SharedLibrary;

namespace {

struct MathApi {
    static constexpr SharedLibrary::Description library{"libm.so.6", "Tests of loading", "libc6"};
    explicit MathApi(const SharedLibrary& loaded) : cosine(loaded.function<double (*)(double)>("cos")) {}
    double (*cosine)(double);
};

struct MissingApi {
    static constexpr SharedLibrary::Description library{"libtarvelo-missing.so.7", "Tests of loading",
                                                        "tarvelo-missing7"};
    explicit MissingApi(const SharedLibrary& loaded) : function(loaded.address("anything")) {}
    void* function;
};

struct LackingApi {
    static constexpr SharedLibrary::Description library{"libm.so.6", "Tests of loading", "libc6"};
    explicit LackingApi(const SharedLibrary& loaded) : function(loaded.address("tarvelo_no_such_function")) {}
    void* function;
};

// The sentence api() threw, or "" when it loaded.
std::string failure(const std::function<void()>& load) {
    try {
        load();
        return "";
    } catch (const TarveloLib::TarveloError& error) {
        EXPECT_EQ(error.kind(), TarveloLib::TarveloError::Kind::apiError);
        return error.message();
    }
}

TEST(SharedLibrary, LoadsOnFirstUseAndTurnsWhatIsMissingIntoASentence) {
    struct Case {
        const char* name;
        std::function<void()> load;
        std::string sentence;  // "" when it loads
    } cases[] = {
        {"a library that is there", [] { EXPECT_EQ(SharedLibrary::api<MathApi>().cosine(0.0), 1.0); }, ""},
        {"a library that is not there", [] { (void)SharedLibrary::api<MissingApi>(); },
         "Tests of loading need the library libtarvelo-missing.so.7, which could not be loaded "
         "(libtarvelo-missing.so.7: cannot open shared object file: No such file or directory). Install the "
         "package tarvelo-missing7."},
        {"a function the library lacks", [] { (void)SharedLibrary::api<LackingApi>(); },
         "Tests of loading need the library libm.so.6, which could not be loaded (/lib/x86_64-linux-gnu/libm.so.6: "
         "undefined symbol: tarvelo_no_such_function). Install the package libc6."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string first = failure(row.load);
        if (row.sentence.find("undefined symbol") != std::string::npos) {
            // The loader names the file by the path it found.
            EXPECT_EQ(first.rfind("Tests of loading need the library libm.so.6, which could not be loaded (", 0), 0u)
                << first;
            EXPECT_NE(first.find("libm.so.6: undefined symbol: tarvelo_no_such_function). Install the package libc6."),
                      std::string::npos)
                << first;
        } else {
            EXPECT_EQ(first, row.sentence);
        }
        // A failure is tried again, and fails the same way.
        EXPECT_EQ(failure(row.load), first);
    }
}

TEST(SharedLibrary, ALibraryMadeUnavailableIsRefusedEvenWhenLoaded) {
    EXPECT_EQ(SharedLibrary::api<MathApi>().cosine(0.0), 1.0);
    SharedLibrary::makeUnavailableForTesting("libm.so.6");
    EXPECT_EQ(failure([] { (void)SharedLibrary::api<MathApi>(); }),
              "Tests of loading need the library libm.so.6, which could not be loaded (libm.so.6: cannot open shared "
              "object file: No such file or directory). Install the package libc6.");
    // Code that runs after a load keeps what was loaded.
    ASSERT_NE(SharedLibrary::loaded<MathApi>(), nullptr);
    SharedLibrary::makeUnavailableForTesting("");
    EXPECT_EQ(SharedLibrary::api<MathApi>().cosine(0.0), 1.0);
}

TEST(SharedLibrary, WithoutLibsecretTheSecretServiceIsUnusableAndSaysWhy) {
    SharedLibrary::makeUnavailableForTesting("libsecret-1.so.0");
    EXPECT_FALSE(Tarvelo::SecretServiceBackend::usable());
    const std::string sentence = failure([] { Tarvelo::SecretServiceBackend::store("k", "1", "s"); });
    SharedLibrary::makeUnavailableForTesting("");
    // (A build without libsecret's headers says so in its own words.)
    EXPECT_NE(sentence.find("libsecret"), std::string::npos) << sentence;
}

TEST(SharedLibrary, WithoutLibcurlLoadingAURLAnswersTheSentence) {
    SharedLibrary::makeUnavailableForTesting("libcurl.so.4");
    const Tarvelo::URLLoading::Answer answer = Tarvelo::URLLoading::load("http://127.0.0.1:9/");
    SharedLibrary::makeUnavailableForTesting("");
    EXPECT_FALSE(answer.loaded);
    EXPECT_EQ(answer.error, "Network requests need the library libcurl.so.4, which could not be loaded (libcurl.so.4: "
                            "cannot open shared object file: No such file or directory). Install the package libcurl4.");
}

} // namespace
