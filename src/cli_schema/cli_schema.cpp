/*
 * Turns the command tree into one JSON description for tools. build_command_schema walks the tree
 * from the root, skips hidden commands, aliases and arguments, and turns each remaining argument
 * into an ArgSchema through build_arg_schema. That step removes a bracketed tag from the start or
 * end of the help text and reads it with parse_help_tag. Such a tag can supply a default or a
 * requirement the tree itself does not declare. command_json and arg_json then map the schema to
 * ordered JSON, and run_export_cli_schema prints it.
 */
#include "cli_schema/cli_schema.h"

#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "core/text.h"
#include "ui/output.h"

namespace velto {
namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string_view trim(std::string_view s) {
    return trim_end(trim_start(s));
}

// Only `text` is folded, so `word` must already be lower case. `text` may be longer; callers check
// lengths themselves.
bool iequals_prefix(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// Text, Choice, Timezone and None all read as "string".
const char* type_word(cli::ValueKind kind) {
    switch (kind) {
        case cli::ValueKind::U32:
        case cli::ValueKind::U64:
        case cli::ValueKind::PositiveU32:
            return "integer";
        case cli::ValueKind::Path:
            return "path";
        default:
            return "string";
    }
}

// ordered_json keeps keys in the order they are set here. Optional fields are left out when
// absent, while kind, repeatable, required and help are always written.
nlohmann::ordered_json arg_json(const ArgSchema& a) {
    nlohmann::ordered_json j;
    j["name"] = a.name;
    if (a.short_name) j["short"] = *a.short_name;
    if (a.long_name) j["long"] = *a.long_name;
    j["kind"] = a.kind;
    j["repeatable"] = a.repeatable;
    if (a.value) j["value"] = *a.value;
    if (!a.choices.empty()) {
        auto choices = nlohmann::ordered_json::array();
        for (const auto& c : a.choices) {
            nlohmann::ordered_json cj;
            cj["name"] = c.name;
            if (c.help) cj["help"] = *c.help;
            choices.push_back(std::move(cj));
        }
        j["choices"] = std::move(choices);
    }
    j["required"] = a.required;
    if (a.default_value) j["default"] = *a.default_value;
    if (a.heading) j["heading"] = *a.heading;
    j["help"] = a.help;
    return j;
}

nlohmann::ordered_json command_json(const CommandSchema& c) {
    nlohmann::ordered_json j;
    j["path"] = c.path;
    // "about" is always present, as null when the command has none; the keys below are omitted
    // when empty.
    j["about"] = c.about ? nlohmann::ordered_json(*c.about) : nlohmann::ordered_json(nullptr);
    if (c.long_about) j["long_about"] = *c.long_about;
    if (!c.aliases.empty()) j["aliases"] = c.aliases;
    if (!c.args.empty()) {
        auto args = nlohmann::ordered_json::array();
        for (const auto& a : c.args)
            args.push_back(arg_json(a));
        j["args"] = std::move(args);
    }
    if (!c.subcommands.empty()) {
        auto subs = nlohmann::ordered_json::array();
        for (const auto& s : c.subcommands)
            subs.push_back(command_json(s));
        j["subcommands"] = std::move(subs);
    }
    return j;
}

}  // namespace

bool parse_help_tag(std::string_view text, RequirementTag& requirement,
                    std::optional<std::string>& tag_default) {
    std::string_view t = trim(text);
    // The length check makes "required" and "optional" whole-word tags, matched in any case:
    // "[Required]" counts, "[required field]" does not.
    if (t.size() == 8 && iequals_prefix(t, "required")) {
        requirement = RequirementTag::Required;
        return true;
    }
    if (t.size() == 8 && iequals_prefix(t, "optional")) {
        requirement = RequirementTag::Optional;
        return true;
    }
    // Example: "Default:  8080 " gives the default "8080", and "default:" alone gives an empty
    // default.
    if (t.size() >= 8 && iequals_prefix(t, "default:")) {
        tag_default = std::string(trim(t.substr(8)));
        return true;
    }
    return false;
}

ArgSchema build_arg_schema(const cli::Arg& arg) {
    ArgSchema out;
    std::string full(arg.long_help.value_or(arg.help));
    std::string_view help = trim(full);
    RequirementTag requirement = RequirementTag::None;
    std::optional<std::string> tag_default;

    // At most one tag is taken from each end. Example: "[required] Org to use [default: main]"
    // marks a requirement, gives the default "main" and leaves "Org to use". A bracket group that
    // is not a tag stays in the text.
    if (!help.empty() && help.front() == '[') {
        auto close = help.find(']');
        if (close != std::string_view::npos &&
            parse_help_tag(help.substr(1, close - 1), requirement, tag_default)) {
            help = trim_start(help.substr(close + 1));
        }
    }
    if (!help.empty() && help.back() == ']') {
        // rfind finds the last '[', so the inner text is everything between it and the final ']'.
        auto open = help.rfind('[', help.size() - 1);
        if (open != std::string_view::npos &&
            parse_help_tag(help.substr(open + 1, help.size() - open - 2), requirement,
                           tag_default)) {
            help = trim_end(help.substr(0, open));
        }
    }

    // The display name prefers the long form, then the short one, and uses the bare id for a
    // positional.
    if (!arg.long_name.empty()) {
        out.name = "--" + arg.long_name.str();
    } else if (arg.short_name) {
        out.name = std::string("-") + arg.short_name;
    } else {
        out.name = std::string(arg.id);
    }
    if (arg.short_name) out.short_name = std::string(1, arg.short_name);
    if (!arg.long_name.empty()) out.long_name = arg.long_name.str();

    if (!arg.is_positional()) {
        out.kind = arg.takes_value() ? "option" : "flag";
    } else {
        out.kind = arg.last ? "passthrough" : "positional";
    }
    out.repeatable = arg.action == cli::ArgAction::Append;

    // Choices, value names and defaults are written only for arguments that take a value, so a tag
    // default on a flag is dropped.
    if (arg.takes_value()) {
        for (const auto& v : arg.choices()) {
            if (!v.hidden) out.choices.push_back({v.name, v.help});
        }
        // A value word is given only when no choices are listed, so an argument whose choices are
        // all hidden falls back to one.
        if (out.choices.empty()) {
            // A value name that only restates the id tells nothing beyond the type.
            if (arg.value_name.empty() || arg.value_name == ascii_upper(arg.id)) {
                out.value = type_word(arg.kind);
            } else {
                out.value = std::string(arg.value_name);
            }
        }
        // A default declared on the argument wins over one found in its help tag.
        if (!arg.default_value.empty()) {
            out.default_value = std::string(arg.default_value);
        } else if (tag_default) {
            out.default_value = tag_default;
        }
    }

    // An argument marked required only by its help tag is exported as "non_interactive"; an
    // "optional" tag reads the same as no tag.
    if (arg.required) {
        out.required = "yes";
    } else if (requirement == RequirementTag::Required) {
        out.required = "non_interactive";
    } else {
        out.required = "no";
    }
    if (arg.heading) out.heading = std::string(*arg.heading);
    out.help = std::string(help);
    return out;
}

CommandSchema build_command_schema(const cli::Command& command, const std::string& parent_path) {
    CommandSchema out;
    std::string name(command.name);
    // The root is given an empty parent path, so each path is the root's name followed by the
    // subcommand names, separated by single spaces.
    out.path = parent_path.empty() ? name : parent_path + " " + name;
    if (command.about) out.about = std::string(trim(*command.about));
    if (command.long_about) {
        std::string long_about(trim(*command.long_about));
        // long_about is dropped when, after trimming, it repeats about.
        if (!out.about || *out.about != long_about) out.long_about = std::move(long_about);
    }
    for (const auto& alias : command.aliases) {
        if (alias.visible) out.aliases.emplace_back(alias.name);
    }
    for (const auto& arg : command.args) {
        if (!arg.hidden) out.args.push_back(build_arg_schema(arg));
    }
    for (const auto& sub : command.subcommands) {
        // A hidden subcommand takes its whole subtree out of the schema.
        if (!sub.hidden) out.subcommands.push_back(build_command_schema(sub, out.path));
    }
    return out;
}

Result<std::string> write_command_schema(const CommandSchema& schema) {
    try {
        // dump throws nlohmann::json::type_error on a string that is not valid UTF-8; the
        // library's message becomes the error.
        return command_json(schema).dump(2);
    } catch (const std::exception& e) {
        return error("{}", e.what());
    }
}

Result<void> run_export_cli_schema() {
    VELTO_TRY_ASSIGN(text, write_command_schema(build_command_schema(cli::build_cli(), "")));
    text += "\n";
    // The program's own command tree as JSON for tools: written as it is, byte for byte.
    print_out(pass_through(text));
    // The stream's own error mark is the only trace of a write that failed inside print_out.
    if (std::ferror(stdout)) {
        return error("failed writing to standard output");
    }
    return success();
}

}  // namespace velto
