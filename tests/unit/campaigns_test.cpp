/*
 * Tests the campaign helpers. An update body holds only the members that were set, in a fixed
 * order. A JSON status count falls back to zero for anything but a non-negative integer. The count
 * parser accepts only strict positive 32-bit decimals. Prompts return given values or defaults
 * when the second argument is false.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "campaigns/campaigns.h"
#include "create/outbound/outbound.h"

namespace velto {
namespace {

// The expected keys run from enabled to description, the reverse of the order they are assigned
// below, so the serializer sets the order, not the caller. An empty update gives "{}".
TEST(CampaignUpdate, OnlySetMembersInOrder) {
    EXPECT_EQ(campaign_update_body(CampaignUpdate{}), "{}");
    CampaignUpdate pause;
    pause.enabled = false;
    EXPECT_EQ(campaign_update_body(pause), R"({"enabled":false})");

    CampaignUpdate all;
    all.description = "d";
    all.calling_windows = std::vector<CallingWindow>{{Weekday::Saturday, "1", "2"}};
    all.end_date = "2026-02-01";
    all.start_date = "2026-01-01";
    all.origin_phone_numbers = std::vector<std::string>{"+1"};
    all.timezone = Timezone{31};
    all.max_concurrency = 5;
    all.retry_delay_s = 60;
    all.max_attempts = 2;
    all.enabled = true;
    EXPECT_EQ(campaign_update_body(all),
              R"({"enabled":true,"max_attempts":2,"retry_delay_s":60,"max_concurrency":5,)"
              R"("timezone":"Pacific/Auckland","origin_phone_numbers":["+1"],)"
              R"("start_date":"2026-01-01","end_date":"2026-02-01",)"
              R"("calling_windows":[{"day":"saturday","start_time":"1","end_time":"2"}],)"
              R"("description":"d"})");
}

// Negative, fractional, quoted and null values all count as zero, and the largest uint64 value
// passes through unchanged.
TEST(CampaignStatus, Counts) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"3", 3},
        {"0", 0},
        {"-2", 0},
        {"1.5", 0},
        {"\"4\"", 0},
        {"null", 0},
        {"18446744073709551615", 18446744073709551615ull},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(status_count(nlohmann::json::parse(text)), want) << text;
    }
}

// A leading "+" and leading zeros are accepted. Zero, anything above 4294967295, whitespace on
// either side, a lone or doubled sign, and trailing letters give no value.
TEST(CampaignWizard, PositiveCounts) {
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"1", 1u},  {"+3", 3u},  {"007", 7u}, {"4294967295", 4294967295u},
        {"0", {}},  {"+0", {}},  {"-1", {}},  {"4294967296", {}},
        {"", {}},   {"+", {}},   {" 2", {}},  {"2 ", {}},
        {"2x", {}}, {"++2", {}},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_positive_count(text), want) << text;
}

// A zero count is filled with 1 attempt or 3600 seconds, and a missing start date takes the third
// argument. A value already given is returned as is, even with true.
TEST(CampaignWizard, CountsWithoutATerminal) {
    EXPECT_EQ(*prompt_max_attempts(0, false), 1u);
    EXPECT_EQ(*prompt_max_attempts(4, false), 4u);
    EXPECT_EQ(*prompt_retry_delay(0, false), 3600u);
    EXPECT_EQ(*prompt_retry_delay(9, true), 9u);  // a given value is never asked for
    EXPECT_EQ(*prompt_start_date(std::nullopt, false, "2026-01-02"), "2026-01-02");
    EXPECT_EQ(*prompt_start_date(std::string("soon"), true, "2026-01-02"), "soon");
}

}  // namespace
}  // namespace velto
