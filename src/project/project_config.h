// The project file: velto.toml at the top of a project folder (and the older .velto JSON,
// still read), project ids, project names and the project folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/values.h"
#include "core/result.h"

namespace velto {

inline constexpr const char* kProjectFileName = "velto.toml";
inline constexpr const char* kLegacyProjectFileName = ".velto";

// Field order is the key order of a written file.
struct ProjectConfig {
    std::optional<std::string> project_id;
    std::optional<std::string> org_id;
    std::optional<std::string> name;
    std::optional<CallDirection> call_direction;
    std::optional<std::string> base_image;
    std::optional<std::string> phone_number;
    std::optional<Tier> tier;
    std::optional<std::uint32_t> replicas;
    std::vector<std::string> command;
    std::vector<std::string> args;
    // A file without the key reads false; new_project_config() sets it.
    bool enable_healthcheck = false;

    friend bool operator==(const ProjectConfig&, const ProjectConfig&) = default;
};

// Every optional field unset, empty lists, enable_healthcheck true.
ProjectConfig new_project_config();

// A file of the project as text: "Failed to read {path}: {why}" when it cannot be read or is
// not UTF-8.
Result<std::string> read_project_text(const std::filesystem::path& path);
// velto.toml, else .velto, else "No velto.toml config found in {dir}".
Result<ProjectConfig> load_project_config(const std::filesystem::path& dir);
// Writes velto.toml (replaced atomically), then removes an old .velto.
Result<void> save_project_config(const std::filesystem::path& dir, const ProjectConfig& config);
// Whether the folder holds velto.toml or .velto.
bool has_project_file(const std::filesystem::path& dir);

// The record readers and the writer on texts; errors are the reader's own text (the loader
// wraps them in "Invalid {}: {}").
Result<ProjectConfig> parse_project_toml(std::string_view text);
Result<ProjectConfig> parse_project_json(std::string_view text);
Result<std::string> serialize_project_config(const ProjectConfig& config);

// "." without a path; the path unchanged when it names a folder (links followed).
Result<std::filesystem::path> resolve_project_dir(const std::optional<std::string>& path);

Result<std::string> normalize_project_name(std::string_view text);

// A valid id is returned exactly as received, "kx-" prefix or not.
Result<std::string> parse_project_id(std::string_view text);
// "kx-" and a random version-4 UUID, hyphenated lower case.
std::string new_project_id();

// Reads `tier` the way the project file does: the first tier name the text begins with.
std::optional<Tier> tier_from_prefix(std::string_view text);

}  // namespace velto
