// Files and folders: owner-only modes, atomic replacement, well-known folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto::platform {

// The system's description of errno (strerror), with " (os error N)".
std::string os_error_text(int err);

// Writes `data` to a temporary file in the destination's folder (mode `mode` from the moment
// it exists), fsyncs it, then renames it over `dest`. A failure leaves `dest` untouched and no
// temporary file behind. The error is the system's description.
Result<void> write_file_atomic(const std::filesystem::path& dest, std::string_view data,
                               unsigned mode = 0644);
// Moves a finished temporary file into place (rename, same file system).
Result<void> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);
// A fresh, exclusive temporary path next to `dest` ("<name>.tmp-XXXXXX"); the file is created
// empty with `mode`.
Result<std::filesystem::path> create_temp_beside(const std::filesystem::path& dest, unsigned mode);

// Reads a whole file. The error is the system's description.
Result<std::string> read_file(const std::filesystem::path& path);

// Creates the folder and its parents; `mode` applies to folders created here. A name that is
// taken by anything but a folder (a file, a dangling link) fails. Give it a path from
// resolve_for_creation: with a ".." after a missing folder it would create that folder first.
Result<void> create_dirs(const std::filesystem::path& dir, unsigned mode = 0755);
// The folder that creating `path` really makes: the longest existing prefix resolved by the
// system (links followed, ".." taken physically), the missing rest normalised by name, so
// "missing/.." is the current folder and nothing named "missing" is needed.
Result<std::filesystem::path> resolve_for_creation(const std::filesystem::path& path);
Result<void> set_mode(const std::filesystem::path& path, unsigned mode);

// $HOME (or the password database); nullopt when unknown.
std::optional<std::filesystem::path> home_dir();
// $XDG_CONFIG_HOME when absolute, else ~/.config; nullopt when neither is known.
std::optional<std::filesystem::path> user_config_base();
std::filesystem::path temp_dir();
// The running executable (/proc/self/exe).
Result<std::filesystem::path> current_exe_path();

}  // namespace velto::platform
