#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_export_cli_schema();

}  // namespace velto
