#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_edge_install(const Install& /*args*/);

}  // namespace velto
