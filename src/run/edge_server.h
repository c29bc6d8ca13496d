// The on-device road of `velto run --edge`: the local server beside the agent.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto {

// Everything `velto run --edge` does after the argument record is read.
Result<void> run_agent_on_device(const std::optional<std::string>& target,
                                 const std::vector<std::string>& args);

}  // namespace velto
