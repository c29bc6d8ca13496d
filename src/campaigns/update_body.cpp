/*
 * Serialises a campaign change into JSON and reads contact counts leniently. Members are written
 * in a fixed insertion order and only when set, with zero counts treated as unset.
 */
#include "campaigns/campaigns.h"

namespace velto {

std::string campaign_update_body(const CampaignUpdate& u) {
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (u.enabled) body["enabled"] = *u.enabled;
    // Zero means unset, so a change can never send 0 for these three numbers.
    if (u.max_attempts) body["max_attempts"] = u.max_attempts;
    if (u.retry_delay_s) body["retry_delay_s"] = u.retry_delay_s;
    if (u.max_concurrency) body["max_concurrency"] = u.max_concurrency;
    if (u.timezone) body["timezone"] = timezone_name(*u.timezone);
    if (u.origin_phone_numbers) body["origin_phone_numbers"] = *u.origin_phone_numbers;
    if (u.start_date) body["start_date"] = *u.start_date;
    if (u.end_date) body["end_date"] = *u.end_date;
    if (u.calling_windows) body["calling_windows"] = write_calling_windows(*u.calling_windows);
    if (u.description) body["description"] = *u.description;
    // The dump is compact, and invalid UTF-8 in any text is replaced instead of throwing.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::uint64_t status_count(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    // A negative count, a fraction or a non-number all give 0; for example, both -3 and 2.5 read
    // as 0.
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return 0;
}

}  // namespace velto
