#pragma once

#include "core/result.h"

namespace velto {

// The on-device runtime exists for macOS on Apple silicon and Linux on x86-64 and AArch64.
Result<void> ensure_edge_platform();

// The build's operating-system and processor names as the platform spells them
// ("linux"/"macos"/"windows", "x86_64"/"aarch64").
const char* build_os_name();
const char* build_arch_name();

}  // namespace velto
