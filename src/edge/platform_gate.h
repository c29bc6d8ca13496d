#pragma once

#include "core/result.h"

namespace velto {

// The on-device runtime exists for macOS on Apple silicon and Linux on x86-64 and AArch64.
Result<void> ensure_edge_platform();

}  // namespace velto
