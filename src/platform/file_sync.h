// Writing a file whose contents must be on disk before it is renamed into place.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace velto::platform {

// Flushes a written file to disk, so a rename after it never leaves a short file behind.
Result<void> sync_file(const std::filesystem::path& path);

}  // namespace velto::platform
