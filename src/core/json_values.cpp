/*
 * Parses untrusted JSON text and words the errors the readers share. parse_json_text first scans
 * the raw text with nests_deeper_than, so overly deep input is refused before nlohmann builds any
 * value; parser exceptions become error texts through json_error_text. watch_duplicate_keys gives
 * a parser callback that fills a caller's DuplicateKeys during that same parse.
 * describe_json_value and invalid_type_error name an unexpected value in messages.
 */
#include "core/json_values.h"

#include <cstdint>
#include <string>

#include "core/utf8.h"

namespace velto {
using nlohmann::json;

std::string describe_json_value(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            // dump prints the float in the parser's shortest round-trip form, e.g. `1.5`.
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // Compact dump with ensure_ascii off quotes the string and keeps non-ASCII; invalid
            // UTF-8 becomes U+FFFD instead of throwing.
            return "string " +
                   terminal_safe(v.dump(-1, ' ', false, json::error_handler_t::replace));
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

namespace {

// Whether any point of the text lies more than `limit` arrays or objects deep. Brackets inside
// strings do not count; text that is not JSON may be judged either way, since the parser then
// refuses it anyway.
bool nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skipping the escaped character keeps \" from ending the string.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // With limit 128, the 129th unclosed bracket returns true.
            if (++depth > limit) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::string json_error_text(const std::exception& e) {
    std::string what = e.what();
    // Cuts "[json.exception.parse_error.101] " so only the message remains; other texts pass
    // unchanged.
    if (!what.empty() && what[0] == '[') {
        if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    return what;
}

Result<json> parse_json_text(std::string_view text, const json::parser_callback_t& watch) {
    if (nests_deeper_than(text, kMaxJsonDepth)) {
        return error("nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
    }
    try {
        return json::parse(text.begin(), text.end(), watch);
    } catch (const json::exception& e) {
        return error(json_error_text(e));
    }
}

json::parser_callback_t watch_duplicate_keys(DuplicateKeys& state) {
    // The lambda holds `state` by reference, so it must outlive the parse; returning true keeps
    // every value.
    return [&state](int /*depth*/, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::object_start) {
            state.open_objects.emplace_back();
        } else if (event == json::parse_event_t::object_end) {
            if (!state.open_objects.empty()) state.open_objects.pop_back();
        } else if (event == json::parse_event_t::key && !state.open_objects.empty()) {
            const auto& key = parsed.get_ref<const std::string&>();
            // Each object has its own key set, so equal keys in sibling objects do not count; only
            // the first repeat is kept.
            if (!state.open_objects.back().insert(key).second && !state.first) state.first = key;
        }
        return true;
    };
}

ErrorMessage invalid_type_error(const json& v, std::string_view expected) {
    return error("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}

}  // namespace velto
