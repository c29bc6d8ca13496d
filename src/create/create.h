#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_create(const CreateFlags& /*flags*/);

}  // namespace velto
