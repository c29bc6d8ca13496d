#include "contacts/json_values.h"

#include <cstdint>

namespace velto {
namespace {

using nlohmann::json;

std::string expected_names(std::span<const std::string_view> names) {
    auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + quoted(names[i]);
    return out;
}

}  // namespace

std::string describe_json(const json& v) {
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

Result<std::size_t> read_unit_variant(const json& value, std::span<const std::string_view> names) {
    auto by_name = [&](const std::string& name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (name == names[i]) return i;
        }
        return error("unknown variant `" + name + "`, expected " + expected_names(names));
    };
    if (value.is_string()) return by_name(value.get<std::string>());
    if (value.is_object()) {
        if (value.size() != 1) {
            return error("invalid length " + std::to_string(value.size()) +
                         ", expected a map with exactly one key");
        }
        auto it = value.begin();
        VELTO_TRY_ASSIGN(index, by_name(it.key()));
        if (!it.value().is_null()) {
            return error("invalid type: " + describe_json(it.value()) + ", expected unit variant");
        }
        return index;
    }
    return error("invalid type: " + describe_json(value) + ", expected string or map");
}

}  // namespace velto
