/*
 * Reads the user's organisations from GET /v1/orgs into OrgInfo records and shows them in one of
 * two ways. `org list` prints them with the active one starred; `org use` offers them as a menu
 * and saves the choice as org_id in the CLI config. The active organisation is whichever org_id
 * the config holds.
 */
#include "org/org.h"

#include "api/api.h"
#include "config/config.h"
#include "core/json_reader.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {

// Missing members become empty text or false, so one incomplete element does not fail the whole
// list.
OrgInfo org_from_json(const nlohmann::json& element) {
    OrgInfo org;
    org.org_id = text_member(element, "org_id").value_or("");
    org.org_name = text_member(element, "org_name").value_or("");
    org.role = text_member(element, "role").value_or("");
    org.outbound_enabled = bool_member(element, "outbound_enabled").value_or(false);
    return org;
}

Result<std::vector<OrgInfo>> fetch_orgs() {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    VELTO_TRY_ASSIGN(answer, send_request(build_get_request(ctx, "/v1/orgs")));
    if (!answer.is_array()) return error("Unexpected response from server");
    std::vector<OrgInfo> orgs;
    for (const auto& element : answer)
        orgs.push_back(org_from_json(element));
    return orgs;
}

// A failed fetch and an unknown id both give nothing.
std::optional<std::string> find_org(std::string_view org_id) {
    auto orgs = fetch_orgs();
    if (!orgs) return std::nullopt;
    for (const auto& org : *orgs) {
        if (org.org_id == org_id) return org.org_name;
    }
    return std::nullopt;
}

std::vector<OrgChoice> org_select_labels(const std::vector<OrgInfo>& orgs,
                                         const std::optional<std::string>& active_id) {
    std::vector<OrgChoice> out;
    for (std::size_t i = 0; i < orgs.size(); ++i) {
        Shown label = shown("{}  ({})", orgs[i].org_name, orgs[i].role);
        if (active_id && orgs[i].org_id == *active_id)
            label += shown(" {}", style::green("[current]"));
        // The index keeps each label's position in orgs, so a choice maps back to its record.
        out.push_back(OrgChoice{std::move(label), i});
    }
    return out;
}

Shown org_list_text(const std::vector<OrgInfo>& orgs, const std::optional<std::string>& active_id) {
    if (orgs.empty()) return shown("No organizations found.\n");
    Shown out;
    for (const auto& org : orgs) {
        // Only an exact id match with the config's org_id is marked.
        bool active = active_id && org.org_id == *active_id;
        out += shown("{} {}  {}  {}\n", active ? style::green("*") : shown(" "),
                     style::bold(org.org_name), style::dim(org.org_id),
                     style::dim(shown("({})", org.role)));
    }
    return out;
}

Result<void> run_org_list() {
    VELTO_TRY_ASSIGN(config, load_cli_config());
    VELTO_TRY_ASSIGN(orgs, fetch_orgs());
    print_out(org_list_text(orgs, config.org_id));
    return success();
}

Result<void> run_org_use(const Use& args) {
    VELTO_TRY_ASSIGN(orgs, fetch_orgs());
    if (orgs.empty()) return error("You don't belong to any organizations.");
    VELTO_TRY_ASSIGN(config, load_cli_config());
    std::size_t chosen = 0;
    // An id given on the command line must belong to the fetched list; an unknown id is never
    // written.
    if (args.org_id) {
        bool found = false;
        for (std::size_t i = 0; i < orgs.size() && !found; ++i) {
            if (orgs[i].org_id == *args.org_id) {
                chosen = i;
                found = true;
            }
        }
        if (!found) return error("You are not a member of org {}.", *args.org_id);
    } else {
        // The menu starts on the active organisation, or on the first one when none matches.
        std::size_t preselected = 0;
        for (std::size_t i = 0; i < orgs.size(); ++i) {
            if (config.org_id && orgs[i].org_id == *config.org_id) {
                preselected = i;
                break;
            }
        }
        VELTO_TRY_ASSIGN(number, select_org(org_select_labels(orgs, config.org_id), preselected));
        // Guards the index before it is used to read orgs.
        if (number >= orgs.size()) return error("Selection failed: no such organization");
        chosen = number;
    }
    // The config is read again just before saving, so only org_id changes from what is on disk at
    // that moment.
    VELTO_TRY_ASSIGN(fresh, load_cli_config());
    fresh.org_id = orgs[chosen].org_id;
    VELTO_TRY(save_cli_config(fresh));
    print_out("{} {}\n", style::green("Now using:"), style::bold(orgs[chosen].org_name));
    return success();
}

}  // namespace velto
