// The command tree as data: parsing, help, argument errors and the schema export all read it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/values.h"

namespace velto::cli {

enum class ArgAction {
    Set,      // stores one value
    Append,   // every occurrence adds its value(s)
    SetTrue,  // a flag
    Version,  // prints the version line and ends the parse
};

enum class ValueKind { None, Text, Path, U32, U64, PositiveU32, Choice, Timezone };

struct Arg {
    std::string id;
    char short_name = 0;    // 0: none
    std::string long_name;  // empty: none
    std::vector<char> visible_short_aliases;
    std::string value_name;  // empty: the id in upper case
    ArgAction action = ArgAction::SetTrue;
    ValueKind kind = ValueKind::None;
    std::vector<PossibleValue> possible_values;  // for ValueKind::Choice
    bool ignore_case = false;
    std::vector<std::string> default_values;
    std::string help;
    std::optional<std::string> long_help;
    std::optional<std::string> heading;
    bool required = false;
    bool hidden = false;
    bool last = false;  // takes the values after a bare "--"
    std::vector<std::string> conflicts_with;

    bool is_positional() const { return short_name == 0 && long_name.empty(); }
    bool takes_value() const { return action == ArgAction::Set || action == ArgAction::Append; }
    std::string shown_value_name() const;

    Arg& short_(char c) { return short_name = c, *this; }
    Arg& long_(std::string name) { return long_name = std::move(name), *this; }
    Arg& value_name_(std::string name) { return value_name = std::move(name), *this; }
    Arg& default_value(std::string v) { return default_values = {std::move(v)}, *this; }
    Arg& heading_(std::string h) { return heading = std::move(h), *this; }
    Arg& required_() { return required = true, *this; }
    Arg& hidden_() { return hidden = true, *this; }
    Arg& choices(std::vector<PossibleValue> values) {
        kind = ValueKind::Choice;
        possible_values = std::move(values);
        return *this;
    }
    Arg& ignore_case_() { return ignore_case = true, *this; }
    Arg& conflicts(std::vector<std::string> ids) { return conflicts_with = std::move(ids), *this; }
};

// A flag `--id` (underscores become dashes).
Arg flag(std::string id, std::string help);
// An option `--id VALUE`.
Arg option(std::string id, ValueKind kind, std::string help);
// A positional filled in declaration order.
Arg positional(std::string id, ValueKind kind, std::string help);

struct Alias {
    std::string name;
    bool visible = true;
};

struct Command {
    std::string name;
    std::optional<std::string> about;
    std::optional<std::string> long_about;
    std::vector<Alias> aliases;
    std::vector<Arg> args;
    std::vector<Command> subcommands;
    // Every record forms an argument group of its arguments, several of which may be given
    // together; the group adds no rule of its own.
    std::string group;
    bool hidden = false;
    bool subcommand_required = false;
    std::optional<std::string> version;  // the root's version line text

    const Command* find_subcommand(std::string_view name) const;
    const Arg* find_arg(std::string_view id) const;
};

// The whole command tree, built afresh on each call.
Command build_cli();

}  // namespace velto::cli
