/*
 * Runs each command word through its handler in turn; a handler may swap the word list and chooses
 * where reading resumes. An unknown word stops the run with the usage line and status 1, while a
 * thrown ExitRequest from any handler stops it with that request's status.
 */
#include "CommandLine.h"

#include "IntegrateXcodeProj.h"

namespace pbxtool {

static_assert(CommandHandler<Help>);
static_assert(CommandHandler<IntegrateXcodeProj>);

HandleResult Help::handle(const Words&, std::size_t, CommandContext& context) {
    printUsage(context);
    // The throw skips any words after "help"; runCommandLine catches it and returns 0.
    throw ExitRequest{0};
}

const std::map<std::string, HandlerFunction>& commandHandlers() {
    static const std::map<std::string, HandlerFunction> table = {
        {"integrate", &IntegrateXcodeProj::handle},
        {"help", &Help::handle},
    };
    return table;
}

void printUsage(CommandContext& context) {
    context.out << "Usage: " << context.programPath << " integrate [xcode-project]\n";
}

int runCommandLine(const Words& arguments, std::ostream& out, const std::filesystem::path& workingDirectory) {
    CommandContext context{out, arguments.empty() ? std::string() : arguments[0], workingDirectory};
    Words words = arguments;
    // Word 0 is the program path, so reading starts at word 1; an empty list runs nothing and
    // returns 0.
    std::size_t index = words.empty() ? 0 : 1;
    const auto& handlers = commandHandlers();
    int status = 0;
    try {
        while (index < words.size()) {
            const std::string& word = words[index];
            ++index;
            auto it = handlers.find(word);
            if (it == handlers.end()) {
                printUsage(context);
                status = 1;
                break;
            }
            HandleResult next = it->second(words, index, context);
            words = std::move(next.words);
            // The clamp lets a handler return an index past its list and simply end the loop. For
            // example, ["pbxtool", "integrate", "P"] returns index 3 of 3.
            index = std::min(next.index, words.size());
        }
    } catch (const ExitRequest& exit) {
        status = exit.status;
    }
    out.flush();
    return status;
}

}  // namespace pbxtool
