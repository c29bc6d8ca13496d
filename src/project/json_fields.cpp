#include "project/json_fields.h"

#include <limits>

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
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

ErrorMessage invalid_type_error(const json& v, std::string_view expected) {
    return error("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}

Result<std::string> read_json_text(const json& v) {
    if (!v.is_string()) return invalid_type_error(v, "a string");
    return v.get<std::string>();
}

Result<std::uint32_t> read_json_u32(const json& v) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= kMax
                : v.is_number_integer()
                    ? v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax
                    : false;
    if (fits) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    if (v.is_number_integer())
        return error("invalid value: " + describe_json_value(v) + ", expected u32");
    return invalid_type_error(v, "u32");
}

}  // namespace velto
