// Generated help, usage lines and the layout of argument errors.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "cli/parser.h"
#include "core/graphemes.h"

namespace velto::cli {
namespace {

// Shared by the help row of the commands list and the about text of the help subcommand, so the
// two stay the same.
const char* const kHelpCommandAbout = "Print this message or the help of the given subcommand(s)";
const char* const kIndent = "          ";  // help under its argument in the long layout

bool visible(const Arg& arg) {
    return !arg.hidden;
}

// A visible argument with the possible values its help lists, read once per help text.
struct ShownArg {
    const Arg& arg;
    std::vector<PossibleValue> values;  // the visible ones
    bool value_help = false;            // some value has help of its own
};

// Hidden arguments are dropped, then hidden possible values; value_help is judged on the visible
// values only, so help on a hidden value never switches on the long listing.
std::vector<ShownArg> shown_args(const Command& command) {
    std::vector<ShownArg> out;
    for (const auto& arg : command.args) {
        if (!visible(arg)) continue;
        std::vector<PossibleValue> values = arg.choices();
        std::erase_if(values, [](const PossibleValue& v) { return v.hidden; });
        bool value_help = std::any_of(values.begin(), values.end(),
                                      [](const PossibleValue& v) { return v.help.has_value(); });
        out.push_back({arg, std::move(values), value_help});
    }
    return out;
}

// Whether `--help` shows more than `-h`.
bool has_long_help(const Command& command, const std::vector<ShownArg>& args) {
    // A long about alone is enough; otherwise some visible argument needs long help of its own or
    // a visible value with help.
    if (command.long_about) return true;
    return std::any_of(args.begin(), args.end(), [](const ShownArg& shown) {
        return shown.arg.long_help || shown.value_help;
    });
}

std::string join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

std::string value_token(const Arg& arg) {
    return "<" + arg.shown_value_name() + ">";
}

// The left column of an argument's help line.
std::string arg_spec(const Arg& arg) {
    // Positionals show as <NAME> when required and [NAME] otherwise, with ... for appended ones;
    // options show "-n, --name", or the long name padded by four spaces so it lines up with the
    // long names of options that have a short one.
    if (arg.is_positional()) {
        std::string name = arg.shown_value_name();
        std::string spec = arg.required ? "<" + name + ">" : "[" + name + "]";
        if (arg.action == ArgAction::Append) spec += "...";
        return spec;
    }
    std::string spec;
    if (arg.short_name) {
        spec = std::string("-") + arg.short_name;
        if (!arg.long_name.empty()) spec += ", --" + arg.long_name.str();
    } else {
        spec = "    --" + arg.long_name.str();
    }
    if (arg.takes_value()) spec += " " + value_token(arg);
    return spec;
}

// The bracketed notes after an argument's help: default, possible values, aliases.
std::vector<std::string> spec_notes(const ShownArg& shown, bool long_form) {
    const Arg& arg = shown.arg;
    std::vector<std::string> notes;
    // A default is noted only for arguments that take a value, so a default on a flag never shows.
    if (arg.takes_value() && !arg.default_value.empty()) {
        notes.push_back("[default: " + std::string(arg.default_value) + "]");
    }
    // In the long layout with value help the names are left out here, since arg_entry lists every
    // value with its help instead.
    if (!shown.values.empty() && !(long_form && shown.value_help)) {
        std::vector<std::string> names;
        names.reserve(shown.values.size());
        for (const auto& v : shown.values)
            names.push_back(v.name);
        notes.push_back("[possible values: " + join(names, ", ") + "]");
    }
    if (!arg.visible_short_aliases.empty()) {
        std::vector<std::string> names;
        for (char c : arg.visible_short_aliases)
            names.push_back(std::string("-") + c);
        notes.push_back("[aliases: " + join(names, ", ") + "]");
    }
    return notes;
}

// spec is the left column; short_text is the help with its notes on one line, for the short
// layout.
struct Entry {
    std::string spec;
    std::vector<std::string> help_lines;  // long layout: every line; short layout: one
    std::string short_text;
};

// Always returns at least one line: "a\nb" gives {"a", "b"}, "a\n" gives {"a", ""} and an empty
// text gives {""}.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (true) {
        auto nl = text.find('\n', start);
        lines.push_back(
            text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return lines;
}

Entry arg_entry(const ShownArg& shown, bool long_form) {
    const Arg& arg = shown.arg;
    Entry e;
    e.spec = arg_spec(arg);
    auto notes = spec_notes(shown, long_form);
    std::string short_text(arg.help);
    // The space goes in only when there is help text before the notes.
    if (!notes.empty()) short_text += (short_text.empty() ? "" : " ") + join(notes, " ");
    e.short_text = short_text;
    if (long_form) {
        // Long help wins over help; a blank line separates the help, the notes and the list of
        // possible values, each only when something comes before it.
        std::string help(arg.long_help.value_or(arg.help));
        if (!help.empty()) e.help_lines = split_lines(help);
        if (!notes.empty()) {
            if (!e.help_lines.empty()) e.help_lines.push_back("");
            e.help_lines.push_back(join(notes, " "));
        }
        if (shown.value_help) {
            if (!e.help_lines.empty()) e.help_lines.push_back("");
            e.help_lines.push_back("Possible values:");
            for (const auto& v : shown.values) {
                e.help_lines.push_back("- " + v.name + (v.help ? ": " + *v.help : ""));
            }
        }
    }
    return e;
}

// With no long help the flag just prints help; otherwise it points to the other form, --help
// naming -h for the summary and -h naming --help for more.
Entry help_flag_entry(bool differs, bool long_form) {
    Entry e;
    e.spec = "-h, --help";
    if (!differs) {
        e.short_text = "Print help";
    } else {
        e.short_text = long_form ? "Print help (see a summary with '-h')"
                                 : "Print help (see more with '--help')";
    }
    e.help_lines = {e.short_text};
    return e;
}

struct Section {
    std::string heading;
    std::vector<Entry> entries;
};

std::string render_sections(const std::vector<Section>& sections, bool long_form) {
    // The column width spans every entry of every section, so short-layout help texts line up
    // across Arguments, Options and custom headings.
    std::size_t width = 0;
    for (const auto& s : sections) {
        for (const auto& e : s.entries)
            width = std::max(width, display_width(e.spec));
    }
    std::vector<std::string> blocks;
    for (const auto& s : sections) {
        if (s.entries.empty()) continue;
        std::string block = s.heading + ":";
        for (std::size_t i = 0; i < s.entries.size(); ++i) {
            const auto& e = s.entries[i];
            if (long_form) {
                if (i) block += "\n";
                block += "\n  " + e.spec;
                for (const auto& line : e.help_lines) {
                    block += "\n";
                    // Empty help lines stay empty rather than carrying the indent.
                    if (!line.empty()) block += kIndent + line;
                }
            } else {
                block += "\n  " + e.spec;
                if (!e.short_text.empty()) {
                    // Pads to two spaces past the widest spec: with a widest spec of 12 columns
                    // and this one of 5, the text starts after 9 spaces.
                    block += std::string(width - display_width(e.spec) + 2, ' ') + e.short_text;
                }
            }
        }
        blocks.push_back(block);
    }
    return join(blocks, "\n\n");
}

// Hidden subcommands are skipped, visible aliases join the about text, and a help row is always
// added last, so the list is never empty and its width includes "help".
std::string commands_section(const Command& command) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const auto& sub : command.subcommands) {
        if (sub.hidden) continue;
        std::string text(sub.about.value_or(""));
        std::vector<std::string> aliases;
        for (const auto& a : sub.aliases) {
            if (a.visible) aliases.emplace_back(a.name);
        }
        if (!aliases.empty()) {
            text +=
                (text.empty() ? "" : " ") + std::string("[aliases: ") + join(aliases, ", ") + "]";
        }
        rows.emplace_back(std::string(sub.name), text);
    }
    rows.emplace_back("help", kHelpCommandAbout);
    std::size_t width = 0;
    for (const auto& r : rows)
        width = std::max(width, display_width(r.first));
    std::string block = "Commands:";
    for (const auto& [name, text] : rows) {
        block += "\n  " + name;
        if (!text.empty()) block += std::string(width - display_width(name) + 2, ' ') + text;
    }
    return block;
}

}  // namespace

// Builds the help command's own description, one appended positional of subcommand names, for
// rendering its help text.
Command help_subcommand_tree() {
    static constexpr Arg kNames[] = {
        positional("command", ValueKind::Text, "Print help for the subcommand(s)").append_()};
    Command help;
    help.name = "help";
    help.about = kHelpCommandAbout;
    help.args = kNames;
    return help;
}

// The name used in error messages: unlike arg_spec, a positional marked last shows in angle
// brackets even when optional, and an option shows one name, the long one when it has one, as in
// "--name <V>" or "-n".
std::string arg_display(const Arg& arg) {
    if (arg.is_positional()) {
        std::string name = arg.shown_value_name();
        std::string spec = arg.required || arg.last ? "<" + name + ">" : "[" + name + "]";
        if (arg.action == ArgAction::Append) spec += "...";
        return spec;
    }
    std::string name =
        arg.long_name.empty() ? std::string("-") + arg.short_name : "--" + arg.long_name.str();
    if (arg.takes_value()) name += " " + value_token(arg);
    return name;
}

std::string usage_line(const Command& command, const std::string& path) {
    std::vector<std::string> parts = {path};
    bool options = false;
    for (const auto& arg : command.args) {
        // Only visible named options count; the built-in help flag is not among the arguments, so
        // a command with none shows no [OPTIONS].
        if (visible(arg) && !arg.is_positional()) options = true;
    }
    if (options) parts.push_back("[OPTIONS]");
    for (const auto& arg : command.args) {
        if (!visible(arg) || !arg.is_positional()) continue;
        // A trailing list reads as "[-- <NAME>...]", bracketed unless required.
        if (arg.last) {
            std::string inner = "-- <" + arg.shown_value_name() + ">...";
            parts.push_back(arg.required ? inner : "[" + inner + "]");
        } else {
            parts.push_back(arg_spec(arg));
        }
    }
    if (!command.subcommands.empty()) {
        parts.push_back(command.subcommand_required ? "<COMMAND>" : "[COMMAND]");
    }
    return join(parts, " ");
}

std::string render_help(const Command& command, const std::string& path, bool long_form) {
    std::vector<ShownArg> args = shown_args(command);
    bool differs = has_long_help(command, args);
    // Asking for --help where nothing extra exists renders the short layout, so both forms then
    // print the same text.
    if (!differs) long_form = false;
    std::vector<std::string> blocks;
    std::optional<std::string_view> about =
        long_form && command.long_about ? command.long_about : command.about;
    if (about && !about->empty()) blocks.emplace_back(*about);
    blocks.push_back("Usage: " + usage_line(command, path));
    if (!command.subcommands.empty()) blocks.push_back(commands_section(command));

    // Arguments and Options stay at indices 0 and 1; custom headings are appended after them in
    // the order their first argument appears.
    std::vector<Section> sections = {{"Arguments", {}}, {"Options", {}}};
    for (const auto& shown : args) {
        const Arg& arg = shown.arg;
        Entry e = arg_entry(shown, long_form);
        if (arg.heading) {
            auto it = std::find_if(sections.begin(), sections.end(),
                                   [&](const Section& s) { return s.heading == *arg.heading; });
            if (it == sections.end()) {
                sections.push_back({std::string(*arg.heading), {}});
                it = sections.end() - 1;
            }
            it->entries.push_back(std::move(e));
        } else {
            sections[arg.is_positional() ? 0 : 1].entries.push_back(std::move(e));
        }
    }
    // The help flag always closes the Options section, so that section is never empty and prints
    // even for commands without options.
    sections[1].entries.push_back(help_flag_entry(differs, long_form));
    blocks.push_back(render_sections(sections, long_form));
    return join(blocks, "\n\n") + "\n";
}

Shown render_error(const Shown& message, const std::vector<Shown>& tips, const std::string* usage) {
    // Layout: the error line, then a blank line and one indented tip per tip, then the usage when
    // given, then the closing hint.
    Shown out = shown("error: {}\n", message);
    if (!tips.empty()) {
        out += shown("\n");
        for (const auto& tip : tips)
            out += shown("  tip: {}\n", tip);
    }
    if (usage) out += shown("\nUsage: {}\n", *usage);
    out += shown("\nFor more information, try '--help'.\n");
    return out;
}

}  // namespace velto::cli
