#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_update(const UpdateFlags& /*flags*/);

}  // namespace velto
