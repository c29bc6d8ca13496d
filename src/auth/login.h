#pragma once

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_login(bool /*no_launch_browser*/);

}  // namespace velto

namespace velto {

// The line printed after a successful `velto login`.
void print_login_hint();

}  // namespace velto
