#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_agent(const std::optional<std::string>& /*target*/, bool /*edge*/, const std::vector<std::string>& /*args*/);

}  // namespace velto
