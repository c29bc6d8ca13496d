// The starter files of new projects, built into the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "project/languages.h"

namespace velto {

// "pyproject.toml" (Python) or "package.json" (TypeScript).
std::string render_manifest(ProjectLanguage language, std::string_view project_name);
// "README.md" of a standard project; the direction text is "inbound" or "outbound".
Result<std::string> render_readme(std::string_view project_name, std::string_view direction,
                                  std::string_view entry_file);
// "main.py" / "main.ts" of an inbound agent, listening on the number when there is one.
std::string render_inbound_agent(ProjectLanguage language,
                                 const std::optional<std::string>& phone_number);
// "main.py" / "main.ts" of an outbound agent attached to the campaign.
std::string render_outbound_agent(ProjectLanguage language, std::string_view campaign_code);

// The three files of an on-device project.
std::string edge_agent_text();
std::string render_edge_manifest(std::string_view project_name);
std::string render_edge_readme(std::string_view project_name);

// A double-quoted string literal holding `value` exactly, valid in Python and in TypeScript:
// quotes, backslashes and control characters are escaped, so no value can end the literal.
std::string source_string_literal(std::string_view value);

}  // namespace velto
