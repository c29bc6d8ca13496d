#include "cli/parser.h"

namespace velto {

std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args) {
    if (args.size() >= 2 && (args[1] == "--version" || args[1] == "-v" || args[1] == "-V")) {
        return ParserExit{0, "velto 0.54.0\n", true};
    }
    return ParserExit{2, "error: the command line parser is not available yet\n", false};
}

}  // namespace velto
