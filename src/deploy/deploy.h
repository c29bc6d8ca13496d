// The deploy command: deploy up and the management subcommands.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "core/result.h"
#include "project/project_config.h"

namespace velto {

Result<void> run_deploy(const DeployCommand& command);

Result<void> deploy_up(const Up& args);
// Compares the project's organisation with the active one; may store it in the project
// file, or switch the active one after asking.
Result<void> check_project_org(const std::filesystem::path& dir, ProjectConfig& cfg);

struct DeployTarget {
    std::string project_id;
    std::optional<ProjectConfig> config;  // set when the target was a project folder
};
// A project id ("kx-..."), else a folder with a project file that has a project_id.
Result<DeployTarget> resolve_deploy_target(const std::optional<std::string>& target);

Result<void> list_deployments();

}  // namespace velto
