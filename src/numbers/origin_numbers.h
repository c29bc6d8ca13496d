// The phone choices of `create`: the inbound agent's number and an outbound campaign's
// origin numbers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto {

struct ProjectConfig;

// May set the record's phone number: from --phone, or chosen from a list when interactive.
Result<void> prompt_agent_phone(ProjectConfig& record, const std::optional<std::string>& phone,
                                bool interactive);
// Each --origin-number value through resolve_phone_value, in order; the first error stops.
Result<std::vector<std::string>> resolve_origin_numbers(const std::vector<std::string>& values,
                                                        bool interactive);
// The interactive choice of origin numbers (owned ones, or a new one bought); may be empty.
Result<std::vector<std::string>> select_origin_numbers();

}  // namespace velto
