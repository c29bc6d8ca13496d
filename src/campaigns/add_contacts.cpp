// The upload of a contacts file to a campaign: consent, one request, the rejection report.
#include "campaigns/add_contacts.h"

#include <cstdio>
#include <limits>

#include "api/api.h"
#include "campaigns/campaigns.h"
#include "constants/constants.h"
#include "core/json_reader.h"
#include "core/utf8.h"
#include "prompt/prompt.h"
#include "ui/output.h"
#include "ui/style.h"

namespace velto {
namespace {

using nlohmann::json;

// At most this many rejected entries are printed, and the rest are summed up in one line.
constexpr std::size_t kRejectedShown = 10;

}  // namespace

// Posts the body to the campaign's contacts endpoint, with terms acceptance and the duplicate
// setting as query parameters. It then sorts the answer into a created count, a 400 rejection
// list, or an error.
Result<UploadOutcome> upload_contacts(const std::string& code, std::string body,
                                      bool allow_duplicates) {
    HttpResponse resp;
    std::string request_url;
    {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        HttpRequest req = build_post_request(ctx, campaign_path(code) + "/contacts");
        req.query.emplace_back("accepted_terms_of_service", "true");
        req.query.emplace_back("allow_duplicates", allow_duplicates ? "true" : "false");
        set_json_body(req, std::move(body));
        // The address is kept so that error messages can name it when the response carries none.
        request_url = url_with_query(req);
        // The service has taken the upload once its answer's head came in.
        VELTO_TRY_ASSIGN(answer, exchange_request(req));
        resp = std::move(answer);
    }
    if (resp.url.empty()) resp.url = request_url;
    if (resp.status == 401) {
        return error("Unauthorized. Run {} to re-authenticate.", fmt_login_command());
    }
    const std::string text = utf8_lossy(resp.body);
    auto status_error = [&] {
        return error("{} from {}: {}", status_with_reason(resp.status), resp.url, multi_line(text));
    };
    // A body that is not JSON is reported with its status, even on a 2xx answer.
    auto parsed = parse_json_text(text);
    if (!parsed) return status_error();
    const json& answer = *parsed;
    if (resp.status < 200 || resp.status > 299) {
        const json* entries = json_member(answer, "rejected_entries");
        // Only a 400 carrying an array of rejected_entries becomes a rejection outcome. Any other
        // failure status is an error that shows the body text.
        if (resp.status == 400 && entries && entries->is_array()) {
            return UploadOutcome{UploadRejected{rejected_entry_rows(*entries)}};
        }
        return status_error();
    }
    // A missing created count, or one above the 32-bit range, is shown as 0 rather than failing an
    // upload the service has already taken.
    std::uint32_t created = 0;
    auto count = count_member(answer, "created");
    if (count && *count <= std::numeric_limits<std::uint32_t>::max())
        created = static_cast<std::uint32_t>(*count);
    return UploadOutcome{UploadCreated{created}};
}

Result<void> run_campaigns_add_contacts(const AddContacts& args) {
    VELTO_TRY_ASSIGN(contacts, read_contacts_file(args.file));
    if (contacts.count == 0) return error("No contacts found in {}", args.file);
    print_out("  Parsed {} contact(s) from {}\n", contacts.count, args.file);

    // Without --accept-tos the terms must be agreed to at a prompt, which needs an interactive
    // session. Declining returns success with nothing sent.
    if (!args.accept_tos) {
        if (!is_interactive(false)) {
            return error("--accept-tos is required in non-interactive mode (see {})", terms_url());
        }
        print_out("  By uploading these contacts you agree to the Terms of Service ({}).\n",
                  style::underline_blue(terms_url()));
        // Flushed so that the terms line is written before the prompt.
        std::fflush(stdout);
        VELTO_TRY_ASSIGN(proceed, confirm("Proceed?", false));
        if (!proceed) {
            print_out("Cancelled. No contacts were uploaded.\n");
            return success();
        }
    }

    VELTO_TRY_ASSIGN(outcome, upload_contacts(args.code, finish_upload_body(std::move(contacts)),
                                              args.allow_duplicates));
    if (auto* created = std::get_if<UploadCreated>(&outcome)) {
        print_out("  {} {} contact(s)\n", style::green("Uploaded"), created->created);
        return success();
    }
    // The outcome is not UploadCreated here, so it must be UploadRejected.
    const auto& rejected = std::get<UploadRejected>(outcome).entries;
    print_out("  {} \u2014 {} invalid contact(s), nothing was uploaded:\n",
              style::red("Upload rejected"), rejected.size());
    for (std::size_t i = 0; i < rejected.size() && i < kRejectedShown; ++i) {
        print_out("    {} \u2014 {}\n", rejected[i].phone, style::dim(rejected[i].reason));
    }
    if (rejected.size() > kRejectedShown) {
        print_out("    ... and {} more\n", rejected.size() - kRejectedShown);
    }
    // Even after the list is printed, the rejection still ends as an error, so the command fails.
    return upload_rejected_error(rejected.size());
}

}  // namespace velto
