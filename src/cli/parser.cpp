// The argument parser: one pass over the arguments, one command level at a time.
#include "cli/parser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf8.h"

namespace velto {
namespace cli {
namespace {

// True for "-5" or "-12x", false for "-", "-x" or "-.5": only a dash followed by a digit counts.
bool looks_like_negative_number(std::string_view s) {
    return s.size() >= 2 && s[0] == '-' && s[1] >= '0' && s[1] <= '9';
}

// Levenshtein distance kept in one row: row[j] holds the distance from the first i characters of a
// to the first j of b, and diag keeps the previous row's value at j-1; "cat" and "cut" give 1.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// The closest candidate that is near enough to be a likely typo, if any.
std::optional<std::string> closest(std::string_view typed, const std::vector<std::string>& names) {
    // A name is accepted when its distance is within a third of its length, at least 1, or when
    // typed is a strict prefix of it with at least 3 characters, whose distance is then capped at
    // that limit. For "deploy" the limit is 2, so "deplyo" at distance 2 passes; "camp" against
    // "campaigns" has distance 5 but counts as 3. On a tie the earlier name stays, since only a
    // smaller distance replaces it.
    std::optional<std::string> best;
    std::size_t best_distance = std::numeric_limits<std::size_t>::max();
    for (const auto& name : names) {
        std::size_t d = edit_distance(typed, name);
        std::size_t limit = std::max<std::size_t>(1, name.size() / 3);
        bool prefix = typed.size() >= 3 && name.size() > typed.size() &&
                      name.compare(0, typed.size(), typed) == 0;
        if (d > limit && !prefix) continue;
        if (prefix) d = std::min(d, limit);
        if (d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    return best;
}

// Argument errors exit with status 2 and not to standard output.
ParserExit fail(Shown text) {
    return ParserExit{2, std::move(text), false};
}

// The help, made of the command tree's own texts, keeps its lines and indents as it is.
ParserExit help_text_exit(int status, const std::string& help, bool to_stdout) {
    return ParserExit{status, multi_line(help), to_stdout};
}

// One command level being parsed.
struct Level {
    const Command& command;
    std::string path;
    Matches matches{};
    std::size_t next_positional = 0;
    std::vector<std::string_view> given{};  // ids in the order of their first use

    // The arguments quoted in `message` and `tips` went in as values.
    ParserExit error(const Shown& message, const std::vector<Shown>& tips = {},
                     bool with_usage = true) const {
        // The usage is this level's, with its path, so an error deep in a subcommand shows that
        // subcommand's usage.
        std::string usage = usage_line(command, path);
        return fail(render_error(message, tips, with_usage ? &usage : nullptr));
    }
};

ParserExit invalid_utf8(const Level& level) {
    return level.error(shown("invalid UTF-8 was detected in one or more arguments"));
}

std::vector<std::string> possible_names(const Arg& arg) {
    std::vector<std::string> names;
    for (const auto& v : arg.choices()) {
        if (!v.hidden) names.push_back(v.name);
    }
    return names;
}

std::string quoted_list(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

// Reads one value by the argument's type; nothing on success, the exit on refusal.
std::optional<ParserExit> read_value(const Level& level, const Arg& arg, const std::string& raw,
                                     Value& out) {
    // Path values skip the UTF-8 check, so a path that is not valid UTF-8 is kept as its raw
    // bytes; every other kind refuses it.
    if (arg.kind != ValueKind::Path && !is_valid_utf8(raw)) {
        return invalid_utf8(level);
    }
    // Value errors leave out the usage line.
    auto invalid = [&](const ErrorMessage& reason) {
        return level.error(shown("invalid value '{}' for '{}': {}", raw, arg_display(arg), reason),
                           {}, false);
    };
    switch (arg.kind) {
        case ValueKind::None:
        case ValueKind::Text:
        case ValueKind::Path:
            out = raw;
            return std::nullopt;
        case ValueKind::U32:
        case ValueKind::U64:
        case ValueKind::PositiveU32: {
            // Bounds: PositiveU32 is 1 to 4294967295, U32 is 0 to 4294967295, U64 is 0 to 2^64-1;
            // "0" for a positive count is refused.
            std::uint64_t lo = arg.kind == ValueKind::PositiveU32 ? 1 : 0;
            std::uint64_t hi = arg.kind == ValueKind::U64
                                   ? std::numeric_limits<std::uint64_t>::max()
                                   : std::numeric_limits<std::uint32_t>::max();
            auto n = parse_bounded_unsigned(raw, lo, hi);
            if (!n) return invalid(n.error());
            out = *n;
            return std::nullopt;
        }
        case ValueKind::Timezone: {
            auto tz = parse_timezone(raw);
            if (!tz) return invalid(tz.error());
            out = static_cast<std::uint64_t>(tz->index);
            return std::nullopt;
        }
        case ValueKind::Choice: {
            // The whole choices list is searched and the match stores its index; the error lists
            // only the visible names, with a tip when one is close to the raw text.
            auto index = match_possible_value(arg.choices(), raw, arg.ignore_case);
            if (index) {
                out = static_cast<std::uint64_t>(*index);
                return std::nullopt;
            }
            auto names = possible_names(arg);
            std::vector<Shown> tips;
            if (auto near = closest(raw, names))
                tips.push_back(shown("a similar value exists: '{}'", *near));
            return level.error(shown("invalid value '{}' for '{}'\n  [possible values: {}]", raw,
                                     arg_display(arg), quoted_list(names)),
                               tips, false);
        }
    }
    // Reached only for a kind the switch does not name, which leaves out untouched.
    return std::nullopt;
}

// The argument after an option is its value unless it is another option.
bool can_be_value(const std::string& next) {
    // "", "-" and "-3" are values; "-v" and "--name" are not, so an option followed by another
    // option reports a missing value.
    return next.empty() || next[0] != '-' || next == "-" || looks_like_negative_number(next);
}

ParserExit missing_value(const Level& level, const Arg& arg) {
    Shown message = shown("a value is required for '{}' but none was supplied", arg_display(arg));
    auto names = possible_names(arg);
    if (!names.empty()) message += shown("\n  [possible values: {}]", quoted_list(names));
    return level.error(message, {}, false);
}

// The repeat check comes before reading, so a second use of a non-Append argument fails even with
// a bad value; a value that fails to read records nothing, and only the first use of an id joins
// given.
std::optional<ParserExit> store(Level& level, const Arg& arg, const std::string& raw) {
    auto it = level.matches.args.find(arg.id);
    if (it != level.matches.args.end() && arg.action != ArgAction::Append) {
        return level.error(
            shown("the argument '{}' cannot be used multiple times", arg_display(arg)));
    }
    Value value;
    if (auto exit = read_value(level, arg, raw, value)) return exit;
    if (it == level.matches.args.end()) {
        it = level.matches.args.emplace(std::string(arg.id), ArgMatch{}).first;
        level.given.push_back(arg.id);
    }
    it->second.values.push_back(std::move(value));
    return std::nullopt;
}

// A flag is an id with an empty ArgMatch; Matches::flag only asks whether the id is present.
std::optional<ParserExit> store_flag(Level& level, const Arg& arg) {
    if (level.matches.contains(arg.id)) {
        return level.error(
            shown("the argument '{}' cannot be used multiple times", arg_display(arg)));
    }
    level.matches.args.emplace(std::string(arg.id), ArgMatch{});
    level.given.push_back(arg.id);
    return std::nullopt;
}

ParserExit help_exit(const Level& level, bool long_form) {
    return help_text_exit(0, render_help(level.command, level.path, long_form), true);
}

ParserExit version_exit(const Level& level) {
    // Printed to standard output with status 0; a command with no version prints an empty line.
    return ParserExit{0, shown("{}\n", level.command.version.value_or("")), true};
}

bool has_positionals(const Command& command) {
    return std::any_of(command.args.begin(), command.args.end(),
                       [](const Arg& a) { return a.is_positional(); });
}

ParserExit unknown_argument(const Level& level, const std::string& typed,
                            std::string_view long_name) {
    std::vector<Shown> tips;
    // Name tips only for long names: the visible long names plus "help", which read_long handles
    // without a declared argument.
    if (!long_name.empty()) {
        std::vector<std::string> names;
        for (const auto& arg : level.command.args) {
            if (!arg.hidden && !arg.long_name.empty()) names.push_back(arg.long_name.str());
        }
        names.push_back("help");
        if (auto near = closest(long_name, names)) {
            tips.push_back(shown("a similar argument exists: '--{}'", *near));
        }
    }
    // Without a near name, a command that takes positionals suggests passing the text after "--".
    if (tips.empty() && has_positionals(level.command)) {
        tips.push_back(shown("to pass '{}' as a value, use '-- {}'", typed, typed));
    }
    return level.error(shown("unexpected argument '{}' found", typed), tips);
}

const Arg* find_long(const Command& command, std::string_view name) {
    for (const auto& arg : command.args) {
        // Arguments with no long name are skipped, so an empty name never matches one.
        if (!arg.long_name.empty() && arg.long_name == name) return &arg;
    }
    return nullptr;
}

const Arg* find_short(const Command& command, char c) {
    // Compares the short name and each visible short alias; the first argument in declaration
    // order wins.
    for (const auto& arg : command.args) {
        if (arg.short_name == c) return &arg;
        for (char alias : arg.visible_short_aliases) {
            if (alias == c) return &arg;
        }
    }
    return nullptr;
}

// Where a plain value goes: after "--" a trailing list takes everything; otherwise the
// positionals fill in declaration order.
const Arg* next_positional(Level& level, bool after_dashes) {
    // A last positional takes every word after "--" without moving the counter, so it collects
    // them all; without one, such words fall back to the ordinary positionals. Each ordinary
    // positional receives one word here, since the counter moves past it once it is returned.
    if (after_dashes) {
        for (const auto& arg : level.command.args) {
            if (arg.is_positional() && arg.last) return &arg;
        }
    }
    std::size_t seen = 0;
    for (const auto& arg : level.command.args) {
        if (!arg.is_positional() || arg.last) continue;
        if (seen++ == level.next_positional) {
            ++level.next_positional;
            return &arg;
        }
    }
    return nullptr;
}

// Candidates for the similar-subcommand tip: visible names and visible aliases, plus "help", which
// is handled apart from the tree.
std::vector<std::string> subcommand_names(const Command& command) {
    std::vector<std::string> names;
    for (const auto& sub : command.subcommands) {
        if (sub.hidden) continue;
        names.emplace_back(sub.name);
        for (const auto& a : sub.aliases) {
            if (a.visible) names.emplace_back(a.name);
        }
    }
    names.push_back("help");
    return names;
}

ParserExit unknown_subcommand(const Level& level, const std::string& name) {
    std::vector<Shown> tips;
    if (auto near = closest(name, subcommand_names(level.command))) {
        tips.push_back(shown("a similar subcommand exists: '{}'", *near));
    }
    return level.error(shown("unrecognized subcommand '{}'", name), tips);
}

// `help [COMMAND]...`: the long help of the command the names lead to.
ParserExit help_subcommand(const Level& level, const std::vector<std::string>& args,
                           std::size_t pos) {
    // Walks the names after "help" from this level down: "help deploy up" ends with the long help
    // of "<root> deploy up"; a help flag, or a nested help where subcommands exist, shows the help
    // of help itself, and a name that is not found errors at the level reached so far.
    const Command* command = &level.command;
    std::string path = level.path;
    for (; pos < args.size(); ++pos) {
        bool help_flag = args[pos] == "-h" || args[pos] == "--help";
        if (help_flag || (args[pos] == "help" && !command->subcommands.empty())) {
            Command help = help_subcommand_tree();
            return help_text_exit(0, render_help(help, path + " help", true), true);
        }
        const Command* sub =
            is_valid_utf8(args[pos]) ? command->find_subcommand(args[pos]) : nullptr;
        if (!sub) {
            Level at{*command, path};
            // The UTF-8 check is repeated here only to choose between the two errors.
            if (!is_valid_utf8(args[pos])) {
                return invalid_utf8(at);
            }
            return unknown_subcommand(at, args[pos]);
        }
        command = sub;
        path += " " + std::string(sub->name);
    }
    return help_text_exit(0, render_help(*command, path, true), true);
}

std::optional<ParserExit> check_level(const Level& level) {
    // Conflicts: the argument given first is named first.
    for (std::size_t i = 0; i < level.given.size(); ++i) {
        std::string_view id = level.given[i];
        const Arg* arg = level.command.find_arg(id);
        for (std::size_t j = i + 1; j < level.given.size(); ++j) {
            std::string_view other_id = level.given[j];
            const Arg* other = level.command.find_arg(other_id);
            // A clash counts in either direction, so declaring the conflict on one of the two
            // arguments is enough.
            bool clash =
                std::count(arg->conflicts_with.begin(), arg->conflicts_with.end(), other_id) ||
                std::count(other->conflicts_with.begin(), other->conflicts_with.end(), id);
            if (clash) {
                return level.error(shown("the argument '{}' cannot be used with '{}'",
                                         arg_display(*arg), arg_display(*other)));
            }
        }
    }
    // Every missing required argument is listed, not just the first; defaults are applied after
    // this check, so a default never satisfies a required argument.
    std::vector<std::string> missing;
    for (const auto& arg : level.command.args) {
        if (arg.required && !level.matches.contains(arg.id)) missing.push_back(arg_display(arg));
    }
    if (!missing.empty()) {
        Shown message = missing.size() == 1
                            ? shown("the following required argument was not provided:")
                            : shown("the following required arguments were not provided:");
        for (const auto& m : missing)
            message += shown("\n  {}", m);
        return level.error(message);
    }
    return std::nullopt;
}

void apply_defaults(Level& level) {
    for (const auto& arg : level.command.args) {
        // Only arguments that have a default and were not given; the inserted entry makes
        // contains() true for them afterwards.
        if (arg.default_value.empty() || level.matches.contains(arg.id)) continue;
        ArgMatch m;
        Value v;
        // A tree default always reads.
        if (!read_value(level, arg, std::string(arg.default_value), v)) {
            m.values.push_back(std::move(v));
        }
        // Even if reading the default failed, the id is inserted with no values, so text() and
        // number() return nothing for it.
        level.matches.args.emplace(std::string(arg.id), std::move(m));
    }
}

// Where the parse stands in the arguments.
struct Cursor {
    const std::vector<std::string>& args;
    std::size_t pos = 0;
    // Once set by "--", every later word at this level is read as a positional.
    bool after_dashes = false;

    bool more() const { return pos < args.size(); }
};

using LevelEnd = std::variant<Matches, ParserExit>;

// Declared ahead because enter_subcommand calls back into it for the next level.
LevelEnd parse_level(const Command& command, std::string path, const std::vector<std::string>& args,
                     std::size_t pos);

ParserExit unexpected_value(const Level& level, std::string_view value,
                            std::string_view shown_name) {
    return level.error(
        shown("unexpected value '{}' for '{}' found; no more were expected", value, shown_name));
}

// The value of an option: the text after it in the same argument, else the next argument.
std::optional<ParserExit> take_value(Level& level, Cursor& at, const Arg& arg,
                                     std::optional<std::string_view> attached) {
    std::string value;
    // An attached value wins even when empty, so "--name=" stores an empty text; otherwise the
    // next word is taken only if it can be a value, as "-5" can.
    if (attached) {
        value = *attached;
    } else if (at.more() && can_be_value(at.args[at.pos])) {
        value = at.args[at.pos++];
    } else {
        return missing_value(level, arg);
    }
    return store(level, arg, value);
}

// A flag takes no value; the version flag ends the parse.
std::optional<ParserExit> take_flag(Level& level, const Arg& arg) {
    // The version flag exits at once, before any later argument or the required checks are looked
    // at.
    if (arg.action == ArgAction::Version) return version_exit(level);
    return store_flag(level, arg);
}

// `--name`, `--name=value` or `--name value`.
std::optional<ParserExit> read_long(Level& level, Cursor& at, const std::string& token) {
    std::string_view body = std::string_view(token).substr(2);
    auto eq = body.find('=');
    // Splits at the first '=': "--a=b=c" names a with the value "b=c".
    std::string_view name = body.substr(0, eq);
    std::optional<std::string_view> attached;
    if (eq != std::string_view::npos) attached = body.substr(eq + 1);
    if (!is_valid_utf8(name)) return invalid_utf8(level);
    const Arg* arg = find_long(level.command, name);
    // --help is built in only while no argument declares that long name; it gives the long layout.
    if (!arg && name == "help") {
        if (attached) return unexpected_value(level, *attached, "--help");
        return help_exit(level, true);
    }
    if (!arg) {
        return unknown_argument(level, name.empty() ? token : "--" + std::string(name), name);
    }
    // The token is consumed before take_value so the next word is the one it may take.
    ++at.pos;
    if (arg->takes_value()) return take_value(level, at, *arg, attached);
    if (attached) return unexpected_value(level, *attached, arg_display(*arg));
    return take_flag(level, *arg);
}

// The whole character at byte `i` of a short cluster, which may take several bytes.
ParserExit unknown_short(const Level& level, const std::string& token, std::size_t i) {
    // Takes the whole UTF-8 character so the error quotes it intact rather than a broken byte.
    Utf8Char c = utf8_char_at(token, i);
    if (!c.valid) return invalid_utf8(level);
    return unknown_argument(level, "-" + token.substr(i, c.length), {});
}

// `-abc`: flags one after another; an option takes the rest of the cluster, or the next
// argument, as its value.
std::optional<ParserExit> read_short_cluster(Level& level, Cursor& at, const std::string& token) {
    // In "-vn5" v is a flag and n takes "5"; "-n=5" also gives "5". A value-taking option ends the
    // cluster. h is built in only when no argument claims it, and gives the short layout.
    ++at.pos;
    for (std::size_t i = 1; i < token.size(); ++i) {
        const Arg* arg = find_short(level.command, token[i]);
        if (!arg && token[i] == 'h') return help_exit(level, false);
        if (!arg) return unknown_short(level, token, i);
        std::string_view rest = std::string_view(token).substr(i + 1);
        bool equals = !rest.empty() && rest.front() == '=';
        if (arg->takes_value()) {
            std::optional<std::string_view> attached;
            if (!rest.empty()) attached = equals ? rest.substr(1) : rest;
            return take_value(level, at, *arg, attached);
        }
        // "=" after a flag is refused, but other characters after it are read as further flags.
        if (arg->action != ArgAction::Version && equals) {
            return unexpected_value(level, rest.substr(1), arg_display(*arg));
        }
        if (auto exit = take_flag(level, *arg)) return exit;
    }
    return std::nullopt;
}

// A word names a subcommand: this level ends and the subcommand's level reads the rest.
LevelEnd enter_subcommand(Level& level, const Cursor& at, const std::string& word) {
    // The parent level is checked and given its defaults before descending, and it never resumes:
    // everything after the subcommand's name belongs to the subcommand, whose matches become this
    // level's subcommand entry.
    if (!is_valid_utf8(word)) return invalid_utf8(level);
    if (word == "help") return help_subcommand(level, at.args, at.pos + 1);
    const Command* sub = level.command.find_subcommand(word);
    if (!sub) return unknown_subcommand(level, word);
    if (auto exit = check_level(level)) return *exit;
    apply_defaults(level);
    auto parsed = parse_level(*sub, level.path + " " + std::string(sub->name), at.args, at.pos + 1);
    if (auto* exit = std::get_if<ParserExit>(&parsed)) return *exit;
    level.matches.subcommand_name = sub->name;
    level.matches.subcommand = std::make_unique<Matches>(std::move(std::get<Matches>(parsed)));
    return std::move(level.matches);
}

// A word that is a positional's value.
std::optional<ParserExit> read_positional(Level& level, Cursor& at, const std::string& word) {
    const Arg* arg = next_positional(level, at.after_dashes);
    // A word with no positional left to take it is refused, with no tips.
    if (!arg) {
        if (!is_valid_utf8(word)) return invalid_utf8(level);
        return level.error(shown("unexpected argument '{}' found", word));
    }
    ++at.pos;
    return store(level, *arg, word);
}

// A dash word is a short cluster, unless it is a negative number meant for a positional.
bool is_short_cluster(const Command& command, const std::string& token) {
    if (token.size() < 2 || token[0] != '-') return false;
    // "-5" is kept out of cluster reading only when the command has positionals and no short
    // option named '5'; it then goes on as a plain word.
    return !(looks_like_negative_number(token) && has_positionals(command) &&
             !find_short(command, token[1]));
}

LevelEnd finish_level(Level& level) {
    // Required and conflicting arguments are reported before a missing subcommand; a missing
    // required subcommand prints the short help, not to standard output, with status 2.
    if (auto exit = check_level(level)) return *exit;
    if (level.command.subcommand_required) {
        return help_text_exit(2, render_help(level.command, level.path, false), false);
    }
    apply_defaults(level);
    return std::move(level.matches);
}

LevelEnd parse_level(const Command& command, std::string path, const std::vector<std::string>& args,
                     std::size_t pos) {
    Level level{command, std::move(path)};
    Cursor at{args, pos};
    while (at.more()) {
        const std::string& token = args[at.pos];
        std::optional<ParserExit> exit;
        // After "--" every token is a positional, as is a word where no subcommand can start.
        if (at.after_dashes) {  // NOLINT(bugprone-branch-clone)
            exit = read_positional(level, at, token);
        } else if (token == "--") {
            at.after_dashes = true;
            ++at.pos;
        } else if (token.size() > 2 && token.compare(0, 2, "--") == 0) {
            exit = read_long(level, at, token);
        } else if (is_short_cluster(command, token)) {
            exit = read_short_cluster(level, at, token);
        } else if (!command.subcommands.empty()) {
            // At a level with subcommands, any plain word is taken as a subcommand name and never
            // as a positional.
            return enter_subcommand(level, at, token);
        } else {
            exit = read_positional(level, at, token);
        }
        // Any exit from a step ends the whole parse at once.
        if (exit) return std::move(*exit);
    }
    return finish_level(level);
}

}  // namespace

std::variant<Matches, ParserExit> parse_matches(const Command& root,
                                                const std::vector<std::string>& args) {
    // Starts at index 1, skipping the program name in args[0]; the root's name begins every path
    // in usage and help.
    return parse_level(root, std::string(root.name), args, 1);
}

}  // namespace cli

std::variant<Cli, ParserExit> parse_command_line(const std::vector<std::string>& args) {
    cli::Command root = cli::build_cli();
    // The tree built here is what parsing reads; commands_from_matches builds its own copy for the
    // conversion.
    auto parsed = cli::parse_matches(root, args);
    if (auto* exit = std::get_if<ParserExit>(&parsed)) return std::move(*exit);
    auto cli = cli::commands_from_matches(std::get<cli::Matches>(parsed));
    if (!cli) {
        // The tree and the records disagree; shown like any other argument error.
        std::string usage = cli::usage_line(root, std::string(root.name));
        // Status 2 with the root usage, whatever level the mismatch was in.
        return ParserExit{2, cli::render_error(cli.error().shown(), {}, &usage), false};
    }
    return std::move(*cli);
}

}  // namespace velto
