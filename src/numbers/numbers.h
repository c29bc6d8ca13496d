#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_numbers_list();
Result<void> run_numbers_buy(const Buy& /*args*/);

}  // namespace velto
