// pbxtool: adds the Linux build phase to the command-line tool targets of an
// Xcode project. See CommandLine.h.

#include <filesystem>
#include <iostream>
#include <system_error>

#include "CommandLine.h"

int main(int argc, char** argv) {
    pbxtool::Words words(argv, argv + argc);
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) cwd = ".";
    return pbxtool::runCommandLine(words, std::cout, cwd);
}
