// How the JSON readers of contacts files and calling windows name values and read the
// name-only enumerations (outreach modalities, weekdays).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json_values.h"
#include "core/result.h"

namespace velto {

// A name-only enumeration read from JSON: the name as a text, or an object whose one key is
// the name and whose value is null. Returns the name's index in `names`; the error is the
// reader's message ("unknown variant `x`, expected `sms`", ...).
Result<std::size_t> read_unit_variant(const nlohmann::json& value,
                                      std::span<const std::string_view> names);

}  // namespace velto
