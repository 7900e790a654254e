// libcurl and libcrypto are loaded at the first ECS request: without them a
// request ends with a sentence that says what to install, once, off the
// caller's thread, and nothing is sent.
#include "aliyun/AcsEncoding.h"
#include "aliyun/ECS.h"
#include "platform/SharedLibrary.h"
#include "support/TestSupport.h"

#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace Tarvelo;
using namespace Tarvelo::Aliyun;

namespace {

struct Outcome {
    std::mutex mutex;
    std::string text;
    std::atomic<int> calls{0};
    std::thread::id thread;
};

TEST(AliyunLibraries, AMissingLibraryEndsTheRequestWithASentence) {
    struct Case {
        const char* name;
        const char* missing;
        std::string sentence;
    } cases[] = {
        {"libcurl", "libcurl.so.4",
         "Network requests need the library libcurl.so.4, which could not be loaded (libcurl.so.4: cannot open "
         "shared object file: No such file or directory). Install the package libcurl4."},
        {"libcrypto", "libcrypto.so.3",
         "Alibaba Cloud requests need the library libcrypto.so.3, which could not be loaded (libcrypto.so.3: cannot "
         "open shared object file: No such file or directory). Install the package libssl3."},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SharedLibrary::makeUnavailableForTesting(row.missing);
        EXPECT_EQ(AcsTransport::librariesProblem(), row.sentence);
        AcsCredential credential;
        credential.key = "testid";
        credential.secret = "testsecret";
        auto outcome = std::make_shared<Outcome>();
        ECS::make(credential)->stopInstance("i-1", [outcome](bool ok, std::string message) {
            std::lock_guard<std::mutex> lock(outcome->mutex);
            outcome->text = std::string(ok ? "ok" : "failed") + "|" + message;
            outcome->thread = std::this_thread::get_id();
            ++outcome->calls;
        });
        ASSERT_TRUE(TestSupport::waitUntil([&] { return outcome->calls.load() > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(outcome->calls.load(), 1);
        std::lock_guard<std::mutex> lock(outcome->mutex);
        EXPECT_EQ(outcome->text, "failed|" + row.sentence);
        EXPECT_NE(outcome->thread, std::this_thread::get_id());
        SharedLibrary::makeUnavailableForTesting("");
    }
    // Loaded again once the library is there: signing works.
    EXPECT_EQ(AcsTransport::librariesProblem(), "");
    EXPECT_EQ(hmacSignature("testsecret&", "GET&%2F&"), hmacSignature("testsecret&", "GET&%2F&"));
}

TEST(AliyunLibraries, SigningWithoutLibcryptoThrowsTheSentence) {
    SharedLibrary::makeUnavailableForTesting("libcrypto.so.3");
    try {
        (void)hmacSignature("k&", "text");
        ADD_FAILURE() << "signed without libcrypto";
    } catch (const TarveloLib::TarveloError& error) {
        EXPECT_EQ(error.message().rfind("Alibaba Cloud requests need the library libcrypto.so.3", 0), 0u)
            << error.message();
    }
    SharedLibrary::makeUnavailableForTesting("");
    EXPECT_EQ(hmacSignature("testsecret&", "GET&%2F&").size(), 28u);
}

} // namespace
