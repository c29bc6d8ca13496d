#pragma once

#include <string>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_say(const SayFlags& /*flags*/);

// The JSON body of the speech request, keys in their fixed order.
std::string say_request_body(const SayFlags& flags);

}  // namespace velto
