// A table row for resource records: the record and its whole expected value
// as small JSON text (member order is free).
#pragma once

#include "cloudformation/CloudFormationResource.h"

#include "TarveloLib/JSONReader.h"
#include "TarveloLib/JSONWriter.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

namespace Tarvelo::CloudFormationTests {

struct ResourceCase {
    const char* name;
    std::shared_ptr<CloudFormationResource> resource;
    const char* expected;
};

template <class Record, class... Args> std::shared_ptr<CloudFormationResource> make(Args&&... args) {
    return std::make_shared<Record>(std::forward<Args>(args)...);
}

// Each value equals its expected JSON and its text reads back as itself.
template <size_t N> void checkResourceCases(const ResourceCase (&cases)[N]) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto value = c.resource->value();
        EXPECT_EQ(value, TarveloLib::parseJSON(c.expected)) << TarveloLib::jsonText(value);
        EXPECT_EQ(TarveloLib::parseJSON(TarveloLib::jsonText(value)), value);
    }
}

} // namespace Tarvelo::CloudFormationTests
