/*
 * Sends the campaign-creation request and returns the campaign code found in the response.
 */
#include "api/api.h"
#include "core/json_reader.h"
#include "create/outbound/campaign_request.h"

namespace velto {

Result<std::string> create_campaign(const CampaignSettings& settings) {
    // Checked before the API context is built, so no request is sent without a number.
    if (settings.origin_phone_numbers.empty()) {
        return error(
            "at least one origin phone number is required to create a campaign; pass "
            "--origin-number (an E.164 number, `any`, or `buy`)");
    }
    nlohmann::json answer;
    {
        VELTO_TRY_ASSIGN(ctx, build_api_context());
        HttpRequest req = build_post_request(ctx, "/v2/campaigns");
        set_json_body(req, campaign_request_body(settings));
        VELTO_TRY_ASSIGN(body, send_request(req));
        answer = std::move(body);
    }
    // The code is taken from the response's campaign_code member; a response without it is an
    // error.
    if (auto code = text_member(answer, "campaign_code")) return *code;
    return error("create_campaign response missing campaign_code");
}

}  // namespace velto
