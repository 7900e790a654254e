#pragma once
// pbxtool's command line: the entry walks its words from left to right, looks
// each command word up in a fixed table and hands control to that command's
// handler, which may consume further words. Every message is one line on
// the output stream (standard output); nothing goes to standard error.

#include <concepts>
#include <cstddef>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace pbxtool {

using Words = std::vector<std::string>;

// What a run of pbxtool sees of its process: where messages go, word 0 as
// started (for the usage line) and the working directory that relative
// paths are taken from.
struct CommandContext {
    std::ostream& out;
    std::string programPath;
    std::filesystem::path workingDirectory;
};

// Thrown by a handler to end the run with an exit status.
struct ExitRequest {
    int status;
};

struct HandleResult {
    Words words;
    std::size_t index;
};

// The contract of a command: one type-level operation, called with the whole
// word list and the index after the command word; returns the word list to
// go on with and the index of the next word to interpret.
template <typename T>
concept CommandHandler = requires(const Words& words, std::size_t index, CommandContext& context) {
    { T::handle(words, index, context) } -> std::same_as<HandleResult>;
};

// "help": prints the usage line and ends with status 0.
struct Help {
    static HandleResult handle(const Words& words, std::size_t index, CommandContext& context);
};

using HandlerFunction = HandleResult (*)(const Words&, std::size_t, CommandContext&);

// "integrate" and "help"; matched exactly.
const std::map<std::string, HandlerFunction>& commandHandlers();

// "Usage: <word 0 as started> integrate [xcode-project]"
void printUsage(CommandContext& context);

// Runs the whole command line (word 0 first) and returns the exit status.
int runCommandLine(const Words& arguments, std::ostream& out, const std::filesystem::path& workingDirectory);

}  // namespace pbxtool
