/*
 * Carries out the campaigns subcommands. run_campaigns dispatches on the command variant, first
 * refusing an empty code for any record that has one, then takes the list, status, pause or
 * resume, delete, or contact-upload path. Each path builds an API context, sends its requests and
 * prints the result. Confirmations are asked before a change is sent, and pause, resume and delete
 * first fetch the campaign to show its name.
 */
#include "campaigns/campaigns.h"

#include <cstdio>
#include <variant>

#include "api/api.h"
#include "campaigns/add_contacts.h"
#include "core/json_reader.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

using nlohmann::json;

// The campaign's name from its details, the code when it has none.
Result<std::string> campaign_name(const std::string& code) {
    VELTO_TRY_ASSIGN(details, get_campaign(code));
    // The details are fetched only for the name, so a failed lookup stops the command before any
    // prompt or change.
    return text_member(details, "name").value_or(code);
}

Result<void> run_list() {
    json answer;
    {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        VELTO_TRY_ASSIGN(body, send_request(build_get_request(ctx, "/v2/campaigns")));
        answer = std::move(body);
    }
    // An answer that is not an array is treated the same as an empty list.
    if (!answer.is_array() || answer.empty()) {
        print_out("{}\n", style::dim("No campaigns found"));
        return success();
    }
    Table table;
    table.header = TableRow{{shown("NAME"), CellStyle::DarkGrey},
                            {shown("STATUS"), CellStyle::DarkGrey},
                            {shown("CAMPAIGN-CODE"), CellStyle::DarkGrey}};
    for (const json& c : answer) {
        // A campaign without a boolean enabled field is shown as paused.
        bool active = bool_member(c, "enabled").value_or(false);
        table.rows.push_back({
            {one_line(text_member(c, "name").value_or("?"))},
            active ? TableCell{shown("active"), CellStyle::BoldGreen}
                   : TableCell{shown("paused"), CellStyle::BoldYellow},
            {one_line(text_member(c, "campaign_code").value_or("-")), CellStyle::DarkGrey},
        });
    }
    // Flushes earlier output so that it comes before the table's output.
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
    print_out("{}\n", style::bold(text_member(status, "campaign").value_or("?")));
    const json* counts = json_member(status, "status_counts");
    // A missing campaign name falls back to "?", but a missing or non-object status_counts is an
    // error.
    if (counts == nullptr || !counts->is_object()) return error("Unexpected response from server");
    if (counts->empty()) {
        print_out("  No contacts yet.\n");
        return success();
    }
    // The reader's objects keep their keys in byte order.
    for (auto it = counts->begin(); it != counts->end(); ++it) {
        Shown name = one_line(it.key());
        // Names are padded to 20 display columns so that the counts line up. A 7-column name gets
        // 13 spaces, and a name of 20 or more columns gets none.
        std::size_t columns = display_width(name.str());
        if (columns < 20) name += spaces(20 - columns);
        print_out("  {} {}\n", name, status_count(it.value()));
    }
    return success();
}

Result<void> run_pause_or_resume(const std::string& code, bool yes, bool enable) {
    VELTO_TRY_ASSIGN(name, campaign_name(code));
    if (!yes) {
        std::fflush(stdout);
        VELTO_TRY_ASSIGN(go, confirm(enable ? shown("Resume campaign '{}'?", name)
                                            : shown("Pause campaign '{}'?", name),
                                     false));
        if (!go) {
            print_out("Cancelled. Campaign '{}' was not {}.\n", name,
                      (enable ? "resumed" : "paused"));
            return success();
        }
    }
    CampaignUpdate update;
    update.enabled = enable;
    VELTO_TRY_ASSIGN(answer, update_campaign(code, update));
    // The printed state comes from the server's answer, not from the requested value.
    auto enabled = bool_member(answer, "enabled");
    if (!enabled) return error("Missing 'enabled' field in response");
    std::string word = *enabled ? "active" : "paused";
    // The word follows the answer while the colour follows the request, so a mismatch shows as,
    // say, a green "paused".
    print_out("  {} is now {}\n", name, (enable ? style::green(word) : style::yellow(word)));
    return success();
}

Result<void> run_delete(const Delete& args) {
    // Delete always needs an interactive confirmation, and no flag skips it.
    if (!is_interactive(false)) {
        return error(
            "`velto campaigns delete` permanently deletes campaign '{}' and cannot be undone, so "
            "it has no non-interactive mode. Run it from a terminal.",
            args.code);
    }
    VELTO_TRY_ASSIGN(name, campaign_name(args.code));
    std::fflush(stdout);
    VELTO_TRY_ASSIGN(go, confirm(shown("Delete campaign '{}'?", name), false));
    if (!go) {
        print_out("Cancelled. Campaign '{}' was not deleted.\n", name);
        return success();
    }
    // The delete answer is discarded, and only a failure is reported.
    VELTO_TRY(delete_campaign(args.code));
    print_out("  {} {}\n", style::green("Deleted"), name);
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
            // Each branch is a discarded if constexpr, so only the call matching the record type
            // is compiled into each instantiation.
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
