/*
 * Reads typed values out of a parse result. ArgMatch gives its first value only when the variant
 * holds the kind asked for, and texts skips number values. Matches looks an argument id up in its
 * map and defers to those, giving nullopt or an empty list when the id is absent or the value is
 * of the other kind.
 */
#include "cli/matches.h"

namespace velto::cli {

const std::string* ArgMatch::first_text() const {
    return values.empty() ? nullptr : std::get_if<std::string>(&values.front());
}

const std::uint64_t* ArgMatch::first_number() const {
    return values.empty() ? nullptr : std::get_if<std::uint64_t>(&values.front());
}

std::vector<std::string> ArgMatch::texts() const {
    std::vector<std::string> out;
    for (const auto& v : values) {
        if (const auto* s = std::get_if<std::string>(&v)) out.push_back(*s);
    }
    return out;
}

std::optional<std::string> Matches::text(std::string_view id) const {
    auto it = args.find(id);
    if (it == args.end()) return std::nullopt;
    if (const auto* s = it->second.first_text()) return *s;
    return std::nullopt;
}

std::optional<std::uint64_t> Matches::number(std::string_view id) const {
    auto it = args.find(id);
    if (it == args.end()) return std::nullopt;
    if (const auto* n = it->second.first_number()) return *n;
    return std::nullopt;
}

std::vector<std::string> Matches::texts(std::string_view id) const {
    auto it = args.find(id);
    return it == args.end() ? std::vector<std::string>{} : it->second.texts();
}

}  // namespace velto::cli
