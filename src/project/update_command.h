#pragma once

#include <filesystem>
#include <string>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

// `velto update`: edits the name, base image and tier of a project folder's project file.
Result<void> run_update(const UpdateFlags& flags);

// The place named in the creation question: "your home directory", "the root directory",
// the current directory "name", or the "name" directory.
Shown update_location_phrase(const std::filesystem::path& dir);
// "velto-lite (1 CPU, 1Gi) — Development / testing".
Shown tier_choice_label(Tier t);

}  // namespace velto
