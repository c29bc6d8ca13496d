// The project's .env file: name and value pairs for the deployed agent.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/result.h"

namespace velto {

// Lines of NAME=value; blank lines and lines starting with # are skipped; an optional
// "export " prefix; values bare (trimmed, a " #" starts a comment), in single quotes (taken
// literally) or in double quotes (\n, \t, \r, \", \\ and \$ escapes; may span lines).
// A later line replaces an earlier one with the same name. Errors name the line number only,
// never its content, since the file holds secrets.
Result<std::map<std::string, std::string>> parse_env_text(std::string_view text);

// "Failed to read .env: {}" / "Failed to parse .env: {}".
Result<std::map<std::string, std::string>> read_env_file(const std::filesystem::path& path);

// The variables of the project folder's ".env": none when nothing has that name or when it is
// a folder (a virtual environment often is). Anything else is read with read_env_file, so a
// FIFO, a socket, a dangling link or a link loop fails (looked at, never opened) rather than
// deploying the agent without its settings.
Result<std::map<std::string, std::string>> read_project_env(const std::filesystem::path& dir);

}  // namespace velto
