// The uv Python tool: found on PATH, else the cached copy, else downloaded and verified.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto {

enum class ArchiveFormat { TarGz, Zip };

// One pinned uv release: where its archive lies, its SHA-256 digest (64 lowercase hex digits),
// how it is packed and the name of the program inside it (also the cached copy's name).
struct UvRelease {
    std::string archive_url;
    std::string sha256;
    ArchiveFormat format = ArchiveFormat::TarGz;
    std::string program_name;
};

// The release this build pins (build settings).
UvRelease pinned_uv_release();

// "uv" when it can be started from PATH, else the cached copy's full path (downloaded first
// when nothing is there).
Result<std::string> ensure_uv();
Result<std::string> ensure_uv_from(const UvRelease& release);

// Fetches the archive, checks its digest before anything is written, and installs the program
// at `dest` through a temporary file, so that a partial copy is never left under that name.
Result<std::filesystem::path> download_uv(const std::filesystem::path& dest,
                                          const UvRelease& release);
// The bytes of the first archive entry whose name ends in the program name.
Result<std::string> extract_uv_program(std::string_view archive, const UvRelease& release);

// `uv sync` in the project folder, output captured.
Result<void> run_uv_sync(const std::filesystem::path& project_dir);
// uv with the given arguments, terminal inherited.
Result<void> run_uv(const std::vector<std::string>& args);

}  // namespace velto
