// What one parse found, keyed by argument id, before it becomes the command records.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace velto::cli {

// Texts and paths keep their text; numbers and the index of an enum value keep the number.
using Value = std::variant<std::string, std::uint64_t>;

enum class ValueSource { Default, CommandLine };

struct ArgMatch {
    std::vector<Value> values;
    ValueSource source = ValueSource::CommandLine;
};

struct Matches {
    std::map<std::string, ArgMatch> args;
    std::string subcommand_name;  // the canonical name; empty when none was given
    std::unique_ptr<Matches> subcommand;

    bool contains(const std::string& id) const { return args.count(id) != 0; }
    bool flag(const std::string& id) const { return contains(id); }
    std::optional<std::string> text(const std::string& id) const;
    std::optional<std::uint64_t> number(const std::string& id) const;
    std::vector<std::string> texts(const std::string& id) const;
};

}  // namespace velto::cli
