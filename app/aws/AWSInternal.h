// Helpers shared by the operation files of the AWS client; not for callers.
#pragma once

#include "aws/AWSClient.h"

#include "TarveloLib/DisplayText.h"
#include "TarveloLib/JSONReader.h"

#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace Tarvelo::AWSInternal {

// The tool's answer as JSON; throws the reader's error (an empty answer is
// a syntax error).
inline TarveloLib::JSONValue parseAnswer(const std::string& output) {
    return TarveloLib::parseJSON(output);
}

// One wrapper per object element of the list under the key, in order;
// empty when the answer is not an object or the key holds no list.
template <typename Wrapper>
std::vector<Wrapper> wrappersUnder(const TarveloLib::JSONValue& answer, std::string_view key) {
    std::vector<Wrapper> result;
    const TarveloLib::JSONValue* list = answer.find(key);
    if (list == nullptr || !list->isArray())
        return result;
    for (const TarveloLib::JSONValue& element : *list->asArray())
        if (const TarveloLib::JSONObject* object = element.asObject())
            result.push_back(Wrapper(*object));
    return result;
}

// The text for a sentence, each control character written as \u followed by
// its four hex digits ("p\u0000 2") and each byte outside well-formed UTF-8
// as \x and two hex digits, so none is hidden or cuts the text.
inline std::string visibleText(std::string_view text) {
    return TarveloLib::visibleText(text);
}

// Names for a sentence, each quoted and shown as visibleText: "a", "b".
inline std::string quotedNames(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "\"" : ", \"") + visibleText(name) + "\"";
    return text;
}

// The printed form of a failure.
using AWSTypes::errorText;

// The printing style: the failure as one line on standard output.
inline void printError(const std::exception_ptr& error) {
    std::cout << errorText(error) << "\n" << std::flush;
}

// Runs `work`; its value, or its failure with the neutral value.
template <typename T, typename Work>
AWSTypes::Outcome<T> capture(Work&& work) {
    AWSTypes::Outcome<T> outcome;
    try {
        outcome.value = work();
    } catch (...) {
        outcome.error = std::current_exception();
        outcome.value = T{};
    }
    return outcome;
}

// A quiet describe: the wrappers under the key of the answer to the words
// (a call bounded by AWS::callTimeLimit()).
template <typename Wrapper>
AWSTypes::Outcome<std::vector<Wrapper>> quietList(std::vector<std::string> words, const AWS::EC2Credential& credential,
                                                  const std::string& region, std::string_view key) {
    return capture<std::vector<Wrapper>>([&] {
        std::string output = AWS::readWithTool(AWS::callArguments(std::move(words), credential, region));
        return wrappersUnder<Wrapper>(parseAnswer(output), key);
    });
}

} // namespace Tarvelo::AWSInternal
