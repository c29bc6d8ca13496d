// How JSON text is read, and how the readers name a value they did not expect, with the error
// texts they share ("invalid type: string \"x\", expected a boolean").
#pragma once

#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto {

// Deeper nesting is refused: copying, printing or walking a parsed value recurses once per
// level, and a hostile file or answer would otherwise exhaust the stack.
inline constexpr int kMaxJsonDepth = 128;

// The one JSON parser of untrusted text: refuses nesting beyond kMaxJsonDepth before any value
// is built ("nesting deeper than 128 levels"), else the parser's own message without its
// "[json.exception...]" tag. `watch`, when given, sees every parse event (nlohmann's parser
// callback; returning false drops that value).
Result<nlohmann::json> parse_json_text(std::string_view text,
                                       const nlohmann::json::parser_callback_t& watch = nullptr);

// The parser keeps the last of two equal keys silently; readers that refuse repeats pass
// `watch_duplicate_keys(state)` as the watch and then look at `state.first`.
struct DuplicateKeys {
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> first;  // the first key met twice in one object
};
nlohmann::json::parser_callback_t watch_duplicate_keys(DuplicateKeys& state);

// An exception's message without nlohmann's "[json.exception...] " tag.
std::string json_error_text(const std::exception& e);

// null, boolean `true`, integer `3`, floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& v);
ErrorMessage invalid_type_error(const nlohmann::json& v, std::string_view expected);

}  // namespace velto
