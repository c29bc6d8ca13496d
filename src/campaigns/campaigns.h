#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_campaigns(const CampaignsCommand& /*command*/);

}  // namespace velto
