// The uv Python tool: found on PATH, else the cached copy, else downloaded and verified.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace velto {

// "uv" when it can be started from PATH, else the cached copy's full path.
Result<std::string> ensure_uv();
// `uv sync` in the project folder, output captured.
Result<void> run_uv_sync(const std::filesystem::path& project_dir);
// uv with the given arguments, terminal inherited.
Result<void> run_uv(const std::vector<std::string>& args);

}  // namespace velto
