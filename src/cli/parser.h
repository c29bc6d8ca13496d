// Reads the process arguments against the declared command tree.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/commands.h"
#include "cli/matches.h"
#include "cli/tree.h"
#include "core/result.h"
#include "core/shown.h"

namespace velto {

// The parser decided how the process ends: help or version (status 0, standard output), or an
// argument error or missing command (status 2, standard error).
struct ParserExit {
    int status = 0;
    Shown text;
    bool to_stdout = false;
};

// `args[0]` names the program, as in argv.
std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args);

namespace cli {

// The parse alone: matches by argument id, or how the process ends. `args[0]` is skipped.
std::variant<Matches, ParserExit> parse_matches(const Command& root,
                                                const std::vector<std::string>& args);

// The usage line after "Usage: ", e.g. "velto create [OPTIONS] [NAME]". `path` is the command's
// full name ("velto deploy up").
std::string usage_line(const Command& command, const std::string& path);

// The generated help; `long_form` is `--help`, otherwise `-h`.
std::string render_help(const Command& command, const std::string& path, bool long_form);

// The `help` subcommand that every command with subcommands has, as the parser shows it.
Command help_subcommand_tree();

// How errors name an argument: "--limit <LIMIT>", "--yes", "<CALL_ID>", "[TARGET]".
std::string arg_display(const Arg& arg);

// An argument error in the parser's layout: "error: {message}", tips, usage, closing hint.
Shown render_error(const Shown& message, const std::vector<Shown>& tips, const std::string* usage);

// The mechanical mapping of the root matches into the records. Its error text is an argument
// error to be shown with the root's usage.
Result<Cli> commands_from_matches(const Matches& root);
Result<OrgCommand> org_command_from_matches(const Matches& org);

}  // namespace cli
}  // namespace velto
