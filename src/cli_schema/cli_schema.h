// The command tree exported as one JSON document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/tree.h"
#include "core/result.h"

namespace velto {

struct ChoiceSchema {
    std::string name;
    std::optional<std::string> help;
};

struct ArgSchema {
    std::string name;
    std::optional<std::string> short_name;
    std::optional<std::string> long_name;
    std::string kind;  // "positional", "passthrough", "flag" or "option"
    bool repeatable = false;
    std::optional<std::string> value;
    std::vector<ChoiceSchema> choices;
    std::string required;  // "yes", "no" or "non_interactive"
    std::optional<std::string> default_value;
    std::optional<std::string> heading;
    std::string help;
};

struct CommandSchema {
    std::string path;
    std::optional<std::string> about;
    std::optional<std::string> long_about;
    std::vector<std::string> aliases;
    std::vector<ArgSchema> args;
    std::vector<CommandSchema> subcommands;
};

enum class RequirementTag { None, Required, Optional };

// Reads one bracket group's inner text as a help tag; true (and the results updated) when it
// is one.
bool parse_help_tag(std::string_view text, RequirementTag& requirement,
                    std::optional<std::string>& tag_default);

ArgSchema build_arg_schema(const cli::Arg& arg);
CommandSchema build_command_schema(const cli::Command& command, const std::string& parent_path);
Result<std::string> write_command_schema(const CommandSchema& schema);

Result<void> run_export_cli_schema();

}  // namespace velto
