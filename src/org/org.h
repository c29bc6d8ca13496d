#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/result.h"
#include "prompt/prompt.h"

namespace velto {

Result<void> run_org_list();
Result<void> run_org_use(const Use& /*args*/);

// One organisation of the user, in the order of the API's answer.
struct OrgInfo {
    std::string org_id;
    std::string org_name;
    std::string role;
    bool outbound_enabled = false;
};

// GET /v1/orgs through a fresh API session. "Unexpected response from server" for a
// non-array answer.
Result<std::vector<OrgInfo>> fetch_orgs();
// The organisation's name, or nothing (also when the list cannot be fetched).
std::optional<std::string> find_org(std::string_view org_id);
// One element of the answer; anything missing or of another type takes its default.
OrgInfo org_from_json(const nlohmann::json& element);
// Labels for select_org; the active one is marked "[current]".
std::vector<OrgChoice> org_select_labels(const std::vector<OrgInfo>& orgs,
                                         const std::optional<std::string>& active_id);
// The lines of `org list`, each with its line end.
Shown org_list_text(const std::vector<OrgInfo>& orgs, const std::optional<std::string>& active_id);

}  // namespace velto
