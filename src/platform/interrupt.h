// Ctrl-C noticed as a flag instead of ending the program.
#pragma once

#include "core/result.h"

namespace velto::platform {

// Replaces the SIGINT action with one that only records the signal, and clears the record.
// The error is the system's description.
Result<void> install_interrupt_flag();
// Whether SIGINT arrived since install_interrupt_flag.
bool interrupt_received();

}  // namespace velto::platform
