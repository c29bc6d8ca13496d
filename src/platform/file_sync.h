// Writing a file whose contents must be on disk before it is renamed into place.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace velto::platform {

// Flushes a written file to disk, so a rename after it never leaves a short file behind.
Result<void> sync_file(const std::filesystem::path& path);

// Asks the system to start writing the file's changed pages to disk, without waiting: a large
// file written this way as it grows leaves its final fsync little to wait for. Only a hint; a
// failure shows in that fsync.
void start_writeback(int fd);

}  // namespace velto::platform
