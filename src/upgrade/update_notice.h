#pragma once

namespace velto {

// The start-up check for a newer release. Silent on every failure; never changes the exit status.
void run_update_check();

}  // namespace velto
