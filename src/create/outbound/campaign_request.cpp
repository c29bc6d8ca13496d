#include "create/outbound/campaign_request.h"

#include <exception>

#include <date/tz.h>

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
    if (settings.description) body["description"] = *settings.description;
    return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string date_in_zone(std::string_view zone_name, std::chrono::system_clock::time_point now) {
    const date::time_zone* zone = nullptr;
    try {
        zone = date::locate_zone(zone_name);
    } catch (const std::exception&) {
        zone = nullptr;
    }
    auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(now);
    date::local_days day;
    if (zone != nullptr) {
        day = date::floor<date::days>(zone->to_local(seconds));
    } else {
        day = date::local_days(date::floor<date::days>(seconds).time_since_epoch());
    }
    return date::format("%Y-%m-%d", day);
}

std::string today_in_timezone(Timezone tz) {
    return date_in_zone(timezone_name(tz), std::chrono::system_clock::now());
}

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
