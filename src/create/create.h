// `velto create`: a new project folder with its starter files, project file and dependencies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/commands.h"
#include "core/result.h"

namespace velto {

Result<void> run_create(const CreateFlags& flags);

// Addresses `create` reaches outside the platform API.
struct CreateSettings {
    std::string docs_origin;  // the documentation site, without a trailing "/"
};
CreateSettings default_create_settings();
Result<void> run_create_with(const CreateFlags& flags, const CreateSettings& settings);

// True when no outbound option and no --phone was given (the numeric ones count from 1).
bool create_flags_empty(const CreateFlags& flags);
// The active organisation may place outbound calls. Any failure is false.
bool is_outbound_enabled();
Result<void> ensure_outbound_access(bool interactive);

// npm can be started and answers --version.
bool tool_available();
Result<void> run_npm_install(const std::filesystem::path& folder);

// "~/" at the start becomes the home folder.
std::string expand_home(const std::string& text, const std::optional<std::filesystem::path>& home);
// The last named component ("." and ".." name none).
std::optional<std::string> last_path_component(std::string_view path);
// The project path as the summary shows it: relative to `cwd` when inside it.
std::string shown_project_path(const std::string& path_text,
                               const std::optional<std::filesystem::path>& cwd);
// The shown path as typed in the suggested commands: "./" in front, quoted for a POSIX shell.
std::string run_project_path(const std::string& shown);

// The documentation file of a standard project: the body is written whatever the status.
void download_starter_docs(const std::filesystem::path& folder, const std::string& url);
// The documentation file of an on-device project: an error status is a failure.
void download_edge_docs(const std::filesystem::path& folder, const std::string& url);

}  // namespace velto
