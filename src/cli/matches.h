// What one parse found, keyed by argument id, before it becomes the command records.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velto::cli {

// Texts and paths keep their text; numbers and the index of an enum value keep the number.
using Value = std::variant<std::string, std::uint64_t>;

struct ArgMatch {
    std::vector<Value> values;

    // The first value when it is of that kind, else null.
    const std::string* first_text() const;
    const std::uint64_t* first_number() const;
    // Every text value, in the order given.
    std::vector<std::string> texts() const;
};

struct Matches {
    std::map<std::string, ArgMatch, std::less<>> args;
    std::string subcommand_name;  // the canonical name; empty when none was given
    std::unique_ptr<Matches> subcommand;

    bool contains(std::string_view id) const { return args.find(id) != args.end(); }
    bool flag(std::string_view id) const { return contains(id); }
    std::optional<std::string> text(std::string_view id) const;
    std::optional<std::uint64_t> number(std::string_view id) const;
    std::vector<std::string> texts(std::string_view id) const;
};

}  // namespace velto::cli
