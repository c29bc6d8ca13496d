// The request that creates a campaign on the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "campaigns/calling_windows.h"
#include "cli/values.h"
#include "core/result.h"

namespace velto {

struct CampaignSettings {
    std::string name;
    std::vector<std::string> origin_phone_numbers;
    std::string start_date;
    std::vector<CallingWindow> calling_windows;
    std::optional<std::string> description;
    std::uint32_t max_concurrency = 1;
    std::uint32_t max_attempts = 1;
    std::uint32_t retry_delay_s = 3600;
    Timezone timezone;
};

// The body of POST /v2/campaigns, written compactly with its keys in their fixed order.
std::string campaign_request_body(const CampaignSettings& settings);

// Creates the campaign and returns its code.
Result<std::string> create_campaign(const CampaignSettings& settings);

// Today's date ("YYYY-MM-DD") in the zone; a zone the time-zone database lacks counts as UTC.
std::string today_in_timezone(Timezone tz);
std::string date_in_zone(std::string_view zone_name, std::chrono::system_clock::time_point now);

// The machine's zone when it is one of the table's, else the first entry.
Timezone system_timezone();
Timezone timezone_from_system_name(const std::optional<std::string>& name);

}  // namespace velto
