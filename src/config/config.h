// The per-user configuration folder and the stored session, config.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/result.h"

namespace velto {

struct CliConfig {
    std::optional<std::string> access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::string> base_url;
    std::optional<std::string> org_id;
    std::optional<std::int64_t> expires_at;
    std::optional<std::int64_t> refresh_expires_at;
};

// $XDG_CONFIG_HOME/velto, else ~/.config/velto; created (0700) on every call.
Result<std::filesystem::path> config_dir();
Result<std::filesystem::path> config_file_path();

// Never fails on a bad file (reads as empty); fails only when config_dir fails.
Result<CliConfig> load_cli_config();
// Owner-only file, replaced atomically. "Failed to write {}: {}".
Result<void> save_cli_config(const CliConfig& config);

// The written form, byte for byte; and the read rules (anything invalid -> nullopt).
std::string serialize_cli_config(const CliConfig& config);
std::optional<CliConfig> parse_cli_config(std::string_view text);

// base_url (trailing slashes removed) or the built-in default origin.
Result<std::string> api_base_url();

}  // namespace velto
