// The campaign step of an outbound project: the wizard and the campaign it creates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

struct ProjectConfig;

// Asks for (or takes from the flags) every campaign setting, creates the campaign on the
// platform and returns its code. May set the record's phone number (the first origin number).
Result<std::string> configure_campaign(const std::string& project_name, const CreateFlags& flags,
                                       ProjectConfig& record, bool interactive);

// The campaign with default settings; returns its code.
Result<std::string> create_default_campaign(const std::string& project_name,
                                            const CreateFlags& flags, ProjectConfig& record);

// A count answer: a whole number from 1 to 4294967295, an optional leading "+".
std::optional<std::uint32_t> parse_positive_count(std::string_view text);
// The option when not 0; else the fallback without a terminal; else asked (again after a
// refused answer) with the fallback as default.
Result<std::uint32_t> prompt_positive_count(const Showable& question, std::uint32_t option,
                                            std::uint32_t fallback, bool interactive);
Result<std::uint32_t> prompt_max_attempts(std::uint32_t option, bool interactive);
Result<std::uint32_t> prompt_retry_delay(std::uint32_t option, bool interactive);
Result<std::string> prompt_start_date(const std::optional<std::string>& option, bool interactive,
                                      const std::string& today);

}  // namespace velto
