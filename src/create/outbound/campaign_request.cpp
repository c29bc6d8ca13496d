/*
 * Builds the JSON body of the campaign-creation request and works out dates and the default zone
 * for the wizard. campaign_request_body writes the settings in a fixed key order. date_in_zone
 * turns an instant into a local date through platform::date_in_named_zone and falls back to the
 * UTC date. system_timezone maps the machine's zone name to a table entry.
 */
#include "create/outbound/campaign_request.h"

#include <ctime>

#include <date/date.h>

#include "platform/timezone.h"

namespace velto {

std::string campaign_request_body(const CampaignSettings& settings) {
    nlohmann::ordered_json body;
    body["name"] = settings.name;
    body["origin_phone_numbers"] = settings.origin_phone_numbers;
    body["start_date"] = settings.start_date;
    body["calling_windows"] = write_calling_windows(settings.calling_windows);
    body["max_attempts"] = settings.max_attempts;
    body["retry_delay_s"] = settings.retry_delay_s;
    body["max_concurrency"] = settings.max_concurrency;
    body["timezone"] = timezone_name(settings.timezone);
    // The description key is written only when a description is present.
    if (settings.description) body["description"] = *settings.description;
    // Invalid UTF-8 in user-typed text is replaced rather than making dump throw.
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string date_in_zone(std::string_view zone_name, std::chrono::system_clock::time_point now) {
    // Truncated to whole seconds so the count fits a time_t.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now);
    if (auto local = platform::date_in_named_zone(
            zone_name, static_cast<std::time_t>(seconds.time_since_epoch().count()))) {
        const date::year_month_day ymd{date::year{local->year}, date::month{local->month},
                                       date::day{local->day}};
        return date::format("%Y-%m-%d", date::sys_days(ymd));
    }
    // The zone lookup gave nothing, so the UTC calendar date of the instant is used.
    return date::format("%Y-%m-%d", date::floor<date::days>(seconds));
}

// The wizard asks for this on the main thread between prompts, with no spinner or other thread
// running: date_in_named_zone sets $TZ for its call.
std::string today_in_timezone(Timezone tz) {
    return date_in_zone(timezone_name(tz), std::chrono::system_clock::now());
}

// A missing or unrecognised name gives Timezone{0}, the table's first entry.
Timezone timezone_from_system_name(const std::optional<std::string>& name) {
    if (name) {
        if (auto tz = parse_timezone(*name)) return *tz;
    }
    return Timezone{0};
}

Timezone system_timezone() {
    return timezone_from_system_name(platform::system_zone_name());
}

}  // namespace velto
