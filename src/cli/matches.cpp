#include "cli/matches.h"

namespace velto::cli {

std::optional<std::string> Matches::text(std::string_view id) const {
    auto it = args.find(id);
    if (it == args.end() || it->second.values.empty()) return std::nullopt;
    if (const auto* s = std::get_if<std::string>(&it->second.values.front())) return *s;
    return std::nullopt;
}

std::optional<std::uint64_t> Matches::number(std::string_view id) const {
    auto it = args.find(id);
    if (it == args.end() || it->second.values.empty()) return std::nullopt;
    if (const auto* n = std::get_if<std::uint64_t>(&it->second.values.front())) return *n;
    return std::nullopt;
}

std::vector<std::string> Matches::texts(std::string_view id) const {
    std::vector<std::string> out;
    auto it = args.find(id);
    if (it == args.end()) return out;
    for (const auto& v : it->second.values) {
        if (const auto* s = std::get_if<std::string>(&v)) out.push_back(*s);
    }
    return out;
}

}  // namespace velto::cli
