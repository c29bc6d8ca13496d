// Managing the organisation's outbound campaigns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "campaigns/calling_windows.h"
#include "cli/commands.h"
#include "cli/values.h"
#include "core/result.h"

namespace velto {

// The body of a campaign change; only the members that are set are written, in this order.
struct CampaignUpdate {
    std::optional<bool> enabled;
    std::uint32_t max_attempts = 0;  // 0: not set
    std::uint32_t retry_delay_s = 0;
    std::uint32_t max_concurrency = 0;
    std::optional<Timezone> timezone;
    std::optional<std::vector<std::string>> origin_phone_numbers;
    std::optional<std::string> start_date;
    std::optional<std::string> end_date;
    std::optional<std::vector<CallingWindow>> calling_windows;
    std::optional<std::string> description;
};
std::string campaign_update_body(const CampaignUpdate& update);

// "/v2/campaigns/{code}".
std::string campaign_path(std::string_view code);

Result<nlohmann::json> get_campaign(const std::string& code);
Result<nlohmann::json> update_campaign(const std::string& code, const CampaignUpdate& update);
Result<nlohmann::json> delete_campaign(const std::string& code);

Result<void> run_campaigns(const CampaignsCommand& command);

// Contact status counts: a count that is not a non-negative integer reads as 0.
std::uint64_t status_count(const nlohmann::json& value);

}  // namespace velto
