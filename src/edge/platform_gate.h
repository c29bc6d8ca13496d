#pragma once

#include <string_view>

#include "core/result.h"

namespace velto {

// The on-device runtime exists for macOS on Apple silicon and Linux on x86-64 and AArch64.
bool edge_platform_supported(std::string_view os, std::string_view arch);
Result<void> ensure_edge_platform();

}  // namespace velto
