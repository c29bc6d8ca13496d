// Reads the process arguments against the declared command tree.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/commands.h"

namespace velto {

// The parser decided how the process ends: help or version (status 0, standard output), or an
// argument error or missing command (status 2, standard error).
struct ParserExit {
    int status = 0;
    std::string text;
    bool to_stdout = false;
};

// `args[0]` names the program, as in argv.
std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args);

}  // namespace velto
