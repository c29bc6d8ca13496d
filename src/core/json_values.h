// How JSON readers name a value they did not expect, with the error texts they share
// ("invalid type: string \"x\", expected a boolean").
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto {

// null, boolean `true`, integer `3`, floating point `1.5`, string "x", sequence, map.
std::string describe_json_value(const nlohmann::json& v);
ErrorMessage invalid_type_error(const nlohmann::json& v, std::string_view expected);

}  // namespace velto
