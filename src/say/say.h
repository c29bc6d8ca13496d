#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_say(const SayFlags& /*flags*/);

}  // namespace velto
