/*
 * Reads a JSON value as one of a fixed list of unit variant names and returns the name's position
 * in that list. The value may be a bare string or a map with one key whose value is null. The
 * error messages name the accepted choices through expected_names.
 */
#include "contacts/json_values.h"

#include <cstdint>

namespace velto {
namespace {

using nlohmann::json;

// Example: one name gives "`sms`", two give "`a` or `b`", three give "one of `a`, `b`, `c`".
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

Result<std::size_t> read_unit_variant(const json& value, std::span<const std::string_view> names) {
    auto by_name = [&](const std::string& name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (name == names[i]) return i;
        }
        return error("unknown variant `" + name + "`, expected " + expected_names(names));
    };
    if (value.is_string()) return by_name(value.get<std::string>());
    if (value.is_object()) {
        // Maps such as {} or {"sms":null,"x":null} fail on their size before any name is looked
        // up.
        if (value.size() != 1) {
            return error("invalid length " + std::to_string(value.size()) +
                         ", expected a map with exactly one key");
        }
        auto it = value.begin();
        VELTO_TRY_ASSIGN(index, by_name(it.key()));
        // The key is matched first, so {"email": 1} reports the unknown variant rather than the
        // bad value.
        if (!it.value().is_null()) {
            return error("invalid type: " + describe_json_value(it.value()) +
                         ", expected unit variant");
        }
        return index;
    }
    return error("invalid type: " + describe_json_value(value) + ", expected string or map");
}

}  // namespace velto
