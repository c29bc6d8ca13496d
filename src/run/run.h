// `velto run`: the project's agent as a child process on this machine.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "core/result.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "project/languages.h"

namespace velto {

Result<void> run_agent(const std::optional<std::string>& target, bool edge,
                       const std::vector<std::string>& args);

// Starts the agent in `folder`: node with tsx for TypeScript, uv for Python. Standard input and
// output are inherited; standard error too unless `capture_stderr` asks for a pipe. With
// `signals`, a Ctrl-C or termination that came while uv was looked for (or fetched) ends the
// run with "Cancelled" before the agent starts.
Result<platform::Child> spawn_agent(ProjectLanguage language, const std::filesystem::path& folder,
                                    const std::vector<std::string>& extra_args,
                                    const std::vector<std::pair<std::string, std::string>>& env,
                                    bool capture_stderr, platform::ChildSignals* signals = nullptr);

// "run failed (exit code: N)" / "run failed (signal: N)".
ErrorMessage run_failed_error(const platform::ExitStatus& status);
// "Cancelled".
ErrorMessage cancelled_error();

// Whether a Python file under `folder` (outside hidden folders, node_modules, __pycache__ and
// venv) mentions on_wakeword.
bool project_uses_wakeword(const std::filesystem::path& folder);
// Python package names compared the PEP 503 way: runs of "-", "_", "." become "-", lower case.
std::string normalize_package_name(std::string_view name);
// The requirement that adds the wakeword extra to the SDK dependency of a pyproject.toml text;
// nothing when the extra is already there.
std::optional<std::string> wakeword_requirement(const std::vector<std::string>& dependencies);
// Makes sure pyproject.toml depends on the SDK with its wakeword extra (`uv add`).
Result<void> ensure_wakeword_extra(const std::filesystem::path& folder);

}  // namespace velto
