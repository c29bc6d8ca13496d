// The command tree as data: parsing, help, argument errors and the schema export all read it.
// Every argument names the record member it fills, and every command the record it makes, so
// the conversion of a parse into records is generic and the compiler checks each binding.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cli/matches.h"
#include "cli/values.h"
#include "core/result.h"

namespace velto::cli {

enum class ArgAction {
    Set,      // stores one value
    Append,   // every occurrence adds its value(s)
    SetTrue,  // a flag
    Version,  // prints the version line and ends the parse
};

enum class ValueKind { None, Text, Path, U32, U64, PositiveU32, Choice, Timezone };

// A short text kept inside its owner, so names derived from literals (`no_prompt` ->
// `no-prompt`, joined help texts) can be built while the tree is compiled.
template <std::size_t N>
struct FixedText {
    char data[N] = {};
    std::size_t size = 0;

    constexpr FixedText() = default;
    constexpr FixedText(std::initializer_list<std::string_view> parts) {
        for (std::string_view part : parts) {
            for (char c : part)
                push(c);
        }
    }
    constexpr void push(char c) {
        if (size == N) throw std::length_error("FixedText is too short");
        data[size++] = c;
    }
    constexpr std::string_view view() const { return {data, size}; }
    constexpr operator std::string_view() const { return view(); }
    constexpr bool empty() const { return size == 0; }
    std::string str() const { return std::string(view()); }
    friend constexpr bool operator==(const FixedText& a, std::string_view b) {
        return a.view() == b;
    }
};

using LongName = FixedText<24>;

// Stores an argument's match into its member of the record at `record`; false when the member
// needs a value and the parse has none.
using Binder = bool (*)(void* record, const ArgMatch* match);
// The values a choice accepts, made when asked for.
using Choices = std::vector<PossibleValue> (*)();

struct Arg {
    std::string_view id;
    char short_name = 0;  // 0: none
    LongName long_name;   // empty: none
    std::string_view visible_short_aliases;
    std::string_view value_name;  // empty: the id in upper case
    ArgAction action = ArgAction::SetTrue;
    ValueKind kind = ValueKind::None;
    Choices possible_values = nullptr;  // for ValueKind::Choice
    bool ignore_case = false;
    std::string_view default_value;  // empty: none
    std::string_view help;
    std::optional<std::string_view> long_help;
    std::optional<std::string_view> heading;
    bool required = false;
    bool hidden = false;
    bool last = false;  // takes the values after a bare "--"
    std::span<const std::string_view> conflicts_with;
    Binder bind = nullptr;  // none: the value is not kept

    constexpr bool is_positional() const { return short_name == 0 && long_name.empty(); }
    constexpr bool takes_value() const {
        return action == ArgAction::Set || action == ArgAction::Append;
    }
    std::string shown_value_name() const;
    std::vector<PossibleValue> choices() const {
        return possible_values ? possible_values() : std::vector<PossibleValue>{};
    }

    constexpr Arg& short_(char c) { return short_name = c, *this; }
    constexpr Arg& long_(std::string_view name) { return long_name = {name}, *this; }
    constexpr Arg& value_name_(std::string_view name) { return value_name = name, *this; }
    constexpr Arg& default_value_(std::string_view v) { return default_value = v, *this; }
    constexpr Arg& heading_(std::string_view h) { return heading = h, *this; }
    constexpr Arg& required_() { return required = true, *this; }
    constexpr Arg& hidden_() { return hidden = true, *this; }
    constexpr Arg& append_() { return action = ArgAction::Append, *this; }
    constexpr Arg& last_() { return last = true, *this; }
    constexpr Arg& choices_(Choices values) {
        kind = ValueKind::Choice;
        possible_values = values;
        return *this;
    }
    constexpr Arg& ignore_case_() { return ignore_case = true, *this; }
    constexpr Arg& conflicts(std::span<const std::string_view> ids) {
        return conflicts_with = ids, *this;
    }
};

namespace detail {

constexpr LongName dashed(std::string_view id) {
    LongName name;
    for (char c : id)
        name.push(c == '_' ? '-' : c);
    return name;
}

}  // namespace detail

// A flag `--id` (underscores become dashes).
constexpr Arg flag(std::string_view id, std::string_view help) {
    Arg a;
    a.id = id;
    a.long_name = detail::dashed(id);
    a.action = ArgAction::SetTrue;
    a.help = help;
    return a;
}

// An option `--id VALUE`.
constexpr Arg option(std::string_view id, ValueKind kind, std::string_view help) {
    Arg a = flag(id, help);
    a.action = ArgAction::Set;
    a.kind = kind;
    return a;
}

// A positional filled in declaration order.
constexpr Arg positional(std::string_view id, ValueKind kind, std::string_view help) {
    Arg a;
    a.id = id;
    a.action = ArgAction::Set;
    a.kind = kind;
    a.help = help;
    return a;
}

struct Alias {
    std::string_view name;
    bool visible = true;
};

struct Command;
// Makes the command's record from its matches and puts it into the parent's record.
using Placer = Result<void> (*)(const Command& command, const Matches& matches, void* parent);

struct Command {
    std::string_view name;
    std::optional<std::string_view> about;
    std::optional<std::string_view> long_about;
    std::span<const Alias> aliases;
    std::span<const Arg> args;
    std::span<const Command> subcommands;
    Placer place = nullptr;
    // The record this command makes and the one it is put into, to refuse a tree whose
    // subcommand belongs to another parent.
    const void* record_type = nullptr;
    const void* parent_type = nullptr;
    bool hidden = false;
    bool subcommand_required = false;
    std::optional<std::string_view> version;  // the root's version line text

    constexpr Command& long_about_(std::string_view text) { return long_about = text, *this; }
    constexpr Command& aliases_(std::span<const Alias> names) { return aliases = names, *this; }
    constexpr Command& hidden_() { return hidden = true, *this; }
    constexpr Command& subcommands_(std::span<const Command> subs, bool required = true) {
        subcommands = subs;
        subcommand_required = required;
        return *this;
    }

    const Command* find_subcommand(std::string_view name) const;
    const Arg* find_arg(std::string_view id) const;
};

// Fills the record at `record` from the matches of `command` and of the subcommand they chose.
// The error is an argument error: a missing required value or subcommand, an unknown name.
Result<void> fill_record(const Command& command, const Matches& matches, void* record);

// The whole command tree: constant data, cheap to copy.
Command build_cli();

}  // namespace velto::cli
