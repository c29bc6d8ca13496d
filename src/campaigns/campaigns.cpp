#include "campaigns/campaigns.h"

#include <cstdio>
#include <variant>

#include "api/api.h"
#include "campaigns/add_contacts.h"
#include "core/json_reader.h"
#include "core/utf8.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

using nlohmann::json;

// The campaign's name from its details, the code when it has none.
Result<std::string> campaign_name(const std::string& code) {
    VELTO_TRY_ASSIGN(details, get_campaign(code));
    return shown_text_or(details, "name", code);
}

Result<void> run_list() {
    json answer;
    {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        VELTO_TRY_ASSIGN(body, send_request(build_get_request(ctx, "/v2/campaigns")));
        answer = std::move(body);
    }
    if (!answer.is_array() || answer.empty()) {
        print_out(style::dim("No campaigns found") + "\n");
        return success();
    }
    Table table;
    table.header = TableRow{{"NAME", CellStyle::DarkGrey},
                            {"STATUS", CellStyle::DarkGrey},
                            {"CAMPAIGN-CODE", CellStyle::DarkGrey}};
    for (const json& c : answer) {
        bool active = bool_member(c, "enabled").value_or(false);
        table.rows.push_back({
            {shown_text_or(c, "name", "?")},
            active ? TableCell{"active", CellStyle::BoldGreen}
                   : TableCell{"paused", CellStyle::BoldYellow},
            {shown_text_or(c, "campaign_code", "-"), CellStyle::DarkGrey},
        });
    }
    std::fflush(stdout);
    print_table(table);
    return success();
}

Result<void> run_show(const Show& args) {
    json status;
    {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        VELTO_TRY_ASSIGN(
            body, send_request(build_get_request(ctx, campaign_path(args.code) + "/status")));
        status = std::move(body);
    }
    print_out(style::bold(shown_text_or(status, "campaign", "?")) + "\n");
    const json* counts = json_member(status, "status_counts");
    if (counts == nullptr || !counts->is_object()) return error("Unexpected response from server");
    if (counts->empty()) {
        print_out("  No contacts yet.\n");
        return success();
    }
    // The reader's objects keep their keys in byte order.
    for (auto it = counts->begin(); it != counts->end(); ++it) {
        std::string name = terminal_safe(it.key());
        std::size_t columns = display_width(name);
        if (columns < 20) name.append(20 - columns, ' ');
        print_out("  " + name + " " + std::to_string(status_count(it.value())) + "\n");
    }
    return success();
}

Result<void> run_pause_or_resume(const std::string& code, bool yes, bool enable) {
    VELTO_TRY_ASSIGN(name, campaign_name(code));
    if (!yes) {
        std::fflush(stdout);
        VELTO_TRY_ASSIGN(
            go, confirm((enable ? "Resume campaign '" : "Pause campaign '") + name + "'?", false));
        if (!go) {
            print_out("Cancelled. Campaign '" + name + "' was not " +
                      (enable ? "resumed" : "paused") + ".\n");
            return success();
        }
    }
    CampaignUpdate update;
    update.enabled = enable;
    VELTO_TRY_ASSIGN(answer, update_campaign(code, update));
    auto enabled = bool_member(answer, "enabled");
    if (!enabled) return error("Missing 'enabled' field in response");
    std::string word = *enabled ? "active" : "paused";
    print_out("  " + name + " is now " + (enable ? style::green(word) : style::yellow(word)) +
              "\n");
    return success();
}

Result<void> run_delete(const Delete& args) {
    if (!is_interactive(false)) {
        return error("`velto campaigns delete` permanently deletes campaign '" + args.code +
                     "' and cannot be undone, so it has no non-interactive mode. Run it from a "
                     "terminal.");
    }
    VELTO_TRY_ASSIGN(name, campaign_name(args.code));
    std::fflush(stdout);
    VELTO_TRY_ASSIGN(go, confirm("Delete campaign '" + name + "'?", false));
    if (!go) {
        print_out("Cancelled. Campaign '" + name + "' was not deleted.\n");
        return success();
    }
    VELTO_TRY(delete_campaign(args.code));
    print_out("  " + style::green("Deleted") + " " + name + "\n");
    return success();
}

}  // namespace

std::string campaign_path(std::string_view code) {
    return "/v2/campaigns/" + path_segment(code);
}

Result<json> get_campaign(const std::string& code) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    return send_request(build_get_request(ctx, campaign_path(code)));
}

Result<json> update_campaign(const std::string& code, const CampaignUpdate& update) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    HttpRequest req = build_patch_request(ctx, campaign_path(code));
    set_json_body(req, campaign_update_body(update));
    return send_request(req);
}

Result<json> delete_campaign(const std::string& code) {
    VELTO_TRY_ASSIGN(ctx, build_api_context());
    return send_request(build_delete_request(ctx, campaign_path(code)));
}

Result<void> run_campaigns(const CampaignsCommand& command) {
    return std::visit(
        [](const auto& args) -> Result<void> {
            using T = std::decay_t<decltype(args)>;
            // An empty code would address the campaign collection itself.
            if constexpr (requires { args.code; }) {
                if (args.code.empty()) return error("campaign code must not be empty");
            }
            if constexpr (std::is_same_v<T, CampaignsList>) return run_list();
            if constexpr (std::is_same_v<T, Show>) return run_show(args);
            if constexpr (std::is_same_v<T, Pause>)
                return run_pause_or_resume(args.code, args.yes, false);
            if constexpr (std::is_same_v<T, Resume>)
                return run_pause_or_resume(args.code, args.yes, true);
            if constexpr (std::is_same_v<T, Delete>) return run_delete(args);
            if constexpr (std::is_same_v<T, AddContacts>) return run_campaigns_add_contacts(args);
        },
        command);
}

}  // namespace velto
