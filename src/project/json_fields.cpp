/*
 * Reads one JSON value as text or as an unsigned 32-bit integer, reporting a wrong kind of value
 * apart from an integer out of range.
 */
#include "project/json_fields.h"

#include <limits>

namespace velto {
using nlohmann::json;

Result<std::string> read_json_text(const json& v) {
    if (!v.is_string()) return invalid_type_error(v, "a string");
    return v.get<std::string>();
}

Result<std::uint32_t> read_json_u32(const json& v) {
    constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
    // A signed integer is checked for both ends; for example -1 and 4294967296 are integers that
    // do not fit, while 3.5 or "7" is not an integer at all.
    bool fits = v.is_number_unsigned() ? v.get<std::uint64_t>() <= kMax
                : v.is_number_integer()
                    ? v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= kMax
                    : false;
    if (fits) return static_cast<std::uint32_t>(v.get<std::uint64_t>());
    // An integer out of range gives "invalid value", any other kind of value "invalid type".
    if (v.is_number_integer())
        return error("invalid value: " + describe_json_value(v) + ", expected u32");
    return invalid_type_error(v, "u32");
}

}  // namespace velto
