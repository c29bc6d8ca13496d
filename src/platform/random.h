// Random bytes from the kernel's generator (getrandom), for names and identifiers.
#pragma once

#include <cstddef>

#include "core/result.h"

namespace velto::platform {

// Fills `len` bytes. Error: the system's description.
Result<void> fill_random(unsigned char* buf, std::size_t len);

}  // namespace velto::platform
