// `velto sample-project`: a fixed inbound Python project, created and run at once.
#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

// The create arguments of the sample project.
CreateFlags sample_project_flags();
Result<void> run_sample_project();

}  // namespace velto
