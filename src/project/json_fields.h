// Reading single values of the project file and of the deployment service's answers, with the
// error texts both readers share ("invalid type: string \"x\", expected a boolean").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_values.h"
#include "core/result.h"

namespace velto {

Result<std::string> read_json_text(const nlohmann::json& v);
// An integer from 0 to 4294967295.
Result<std::uint32_t> read_json_u32(const nlohmann::json& v);

}  // namespace velto
