#include "TarveloLib/TarveloError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

using TarveloLib::TarveloError;

TEST(TarveloError, TextualFormsOfEveryCase) {
    struct Row {
        const char* name;
        TarveloError error;
        const char* expected;
    };
    const Row rows[] = {
        {"refusal", TarveloError::fileError(-1, "Can not overwrite existing file"),
         "fileError(-1, \"Can not overwrite existing file\")"},
        {"network", TarveloError::networkError(7, "down"), "networkError(7, \"down\")"},
        {"system with escapes", TarveloError::systemError(2, "a \"b\"\\c\nd\re\tf"),
         "systemError(2, \"a \\\"b\\\"\\\\c\\nd\\re\\tf\")"},
        {"api has no code", TarveloError::apiError("nope"), "apiError(\"nope\")"},
        {"empty message", TarveloError::systemError(0, ""), "systemError(0, \"\")"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.error.description(), row.expected);
        EXPECT_STREQ(row.error.what(), row.expected);
    }
}

TEST(TarveloError, RaisingFunctionsReadErrnoAndBuildTheMessage) {
    using Thrower = void (*)(const char*, const char*, int);
    struct Row {
        const char* name;
        Thrower raise;
        TarveloError::Kind kind;
    };
    const Row rows[] = {
        {"network", TarveloLib::throwNetworkError, TarveloError::Kind::networkError},
        {"file", TarveloLib::throwFileError, TarveloError::Kind::fileError},
        {"system", TarveloLib::throwSystemError, TarveloError::Kind::systemError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        errno = ENOENT;
        try {
            row.raise("File", "open(_:permissions:)", 246);
            FAIL() << "did not throw";
        } catch (const TarveloError& error) {
            EXPECT_EQ(error.kind(), row.kind);
            EXPECT_EQ(error.code(), ENOENT);
            EXPECT_EQ(error.message(), std::string(std::strerror(ENOENT)) + " File open(_:permissions:) 246");
        }
    }
}

TEST(TarveloError, LocalizedDescriptionNamesNeitherCodeNorMessage) {
    const auto error = TarveloError::fileError(13, "secret detail");
    const std::string text = TarveloError::localizedDescription();
    EXPECT_EQ(text.find("13"), std::string::npos);
    EXPECT_EQ(text.find("secret"), std::string::npos);
}
