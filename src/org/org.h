#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_org_list();
Result<void> run_org_use(const Use& /*args*/);

}  // namespace velto
