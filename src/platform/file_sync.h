// Writing a file whose contents must be on disk before it is renamed into place.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace velto::platform {

// Truncates an existing file, writes `data` whole and fsyncs it. The error is the system's
// description.
Result<void> write_existing_file_synced(const std::filesystem::path& path, std::string_view data);
// Flushes a written file to disk, so a rename after it never leaves a short file behind.
Result<void> sync_file(const std::filesystem::path& path);
// The permission bits (07777) of a file, links followed.
Result<unsigned> file_mode(const std::filesystem::path& path);

}  // namespace velto::platform
