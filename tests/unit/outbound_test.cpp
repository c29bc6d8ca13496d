/*
 * Checks the outbound-campaign helpers by feeding literal inputs and comparing exact values or
 * exact error texts. The helpers read calling windows from JSON in object or three-element array
 * form, split a typed start-end answer, serialize settings into a request body with a fixed key
 * order, and turn instants and system zone names into dates and zone indexes. A change in message
 * wording or key order shows up here first.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "campaigns/calling_windows.h"
#include "create/outbound/campaign_request.h"

namespace velto {
namespace {

TEST(CallingWindows, ReadsBothForms) {
    // Object keys may come in any order. Extra keys are ignored even when repeated. `day` may be a
    // one-key map whose key names the weekday. Whitespace around the array is accepted.
    auto got = read_calling_windows(
        " [{\"day\":\"monday\",\"start\":\"09:00\",\"end\":\"17:00\",\"note\":\"x\",\"note\":1},"
        "  [\"sunday\", \"9\", \"5\"], "
        "{\"end\":\"b\",\"day\":{\"friday\":null},\"start\":\"a\"}]\n");
    ASSERT_TRUE(got.ok()) << got.error_text();
    std::vector<CallingWindow> want = {{Weekday::Monday, "09:00", "17:00"},
                                       {Weekday::Sunday, "9", "5"},
                                       {Weekday::Friday, "a", "b"}};
    EXPECT_EQ(*got, want);
    auto empty = read_calling_windows("[]");
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

TEST(CallingWindows, ReaderErrors) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Each case is reported by its first fault. The fourth case shows that an error in the second
    // window is still found. Weekday names are matched case-sensitively against the lower-case
    // list.
    const Case cases[] = {
        {R"([{"day":"monday","start":"09:00"}])", "missing field `end`"},
        {R"([{"start":"1","end":"2"}])", "missing field `day`"},
        {R"([{"day":"monday","day":"tuesday","start":"1","end":"2"}])", "duplicate field `day`"},
        {R"([{"day":"monday","start":"1","end":"2"},{"day":"monday","start":"1","start":"3","end":"2"}])",
         "duplicate field `start`"},
        {R"([{"day":"Monday","start":"1","end":"2"}])",
         "unknown variant `Monday`, expected one of `monday`, `tuesday`, `wednesday`, `thursday`, "
         "`friday`, `saturday`, `sunday`"},
        {R"([{"day":"monday","start":9,"end":"2"}])",
         "invalid type: integer `9`, expected a string"},
        {R"({"day":"monday","start":"1","end":"2"})", "invalid type: map, expected a sequence"},
        {R"(["monday"])", "invalid type: string \"monday\", expected struct CallingWindow"},
        {R"([["monday","1"]])", "invalid length 2, expected struct CallingWindow with 3 elements"},
    };
    for (const auto& c : cases) {
        auto got = read_calling_windows(c.text);
        ASSERT_FALSE(got.ok()) << c.text;
        EXPECT_EQ(got.error_text(), c.want) << c.text;
    }
    // Nothing but blanks may follow the array; the parser's own message is passed on.
    for (const char* bad : {"[] x", "[{", "not json", ""}) {
        auto got = read_calling_windows(bad);
        ASSERT_FALSE(got.ok()) << bad;
        // `rfind(..., 0) == 0` is a prefix test, so only the start of the parser's message is
        // fixed.
        EXPECT_EQ(got.error_text().rfind("parse error", 0), 0u) << got.error_text();
    }
    // A repeated key inside a nested value is not a repeated field of the window.
    EXPECT_TRUE(
        read_calling_windows(R"([{"day":"monday","start":"1","end":"2","x":{"day":1,"day":2}}])")
            .ok());
}

TEST(CallingWindows, Answers) {
    struct Case {
        const char* answer;
        std::optional<std::pair<std::string, std::string>> want;
    };
    // Only the first hyphen splits the answer, so `8-12-x` keeps `12-x` as the end. Each side is
    // trimmed, including the multibyte blanks of the fourth case. Text without a hyphen gives no
    // window.
    const Case cases[] = {
        {"09:00-17:00", std::pair<std::string, std::string>{"09:00", "17:00"}},
        {" 9 - 5 ", std::pair<std::string, std::string>{"9", "5"}},
        {"8-12-x", std::pair<std::string, std::string>{"8", "12-x"}},
        {"\xC2\xA0"
         "7-8\xE3\x80\x80",
         std::pair<std::string, std::string>{"7", "8"}},
        {"09:00 17:00", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_window_answer(Weekday::Tuesday, c.answer);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.answer;
        if (!got) continue;
        EXPECT_EQ(got->day, Weekday::Tuesday);
        EXPECT_EQ(got->start, c.want->first) << c.answer;
        EXPECT_EQ(got->end, c.want->second) << c.answer;
    }
}

TEST(CampaignRequest, BodyKeysInOrder) {
    CampaignSettings s;
    s.name = "my \"agent\"";
    s.origin_phone_numbers = {"+15550001111", "+15550002222"};
    s.start_date = "2026-06-01";
    s.calling_windows = {{Weekday::Wednesday, "09:00", "12:00"},
                         {Weekday::Monday, "13:00", "20:00"}};
    s.max_concurrency = 4;
    s.max_attempts = 2;
    s.retry_delay_s = 600;
    s.timezone = Timezone{13};
    // Keys follow a fixed order, not the order the fields were set: `max_attempts` and
    // `retry_delay_s` come before `max_concurrency`. Windows keep their given order, and the
    // embedded quote is escaped.
    EXPECT_EQ(
        campaign_request_body(s),
        R"({"name":"my \"agent\"","origin_phone_numbers":["+15550001111","+15550002222"],)"
        R"("start_date":"2026-06-01","calling_windows":[)"
        R"({"day":"wednesday","start_time":"09:00","end_time":"12:00"},)"
        R"({"day":"monday","start_time":"13:00","end_time":"20:00"}],)"
        R"("max_attempts":2,"retry_delay_s":600,"max_concurrency":4,"timezone":"Europe/Paris"})");
    // The unset description was left out above, but an empty one is written after `timezone`. The
    // body therefore tells unset apart from empty.
    s.description = "";
    EXPECT_NE(campaign_request_body(s).find(R"(,"timezone":"Europe/Paris","description":""})"),
              std::string::npos);
}

TEST(Timezones, DatesAndSystemZone) {
    using namespace std::chrono;
    // 2026-03-01 02:30 UTC is still February 28 in Los Angeles and already March 1 in Tokyo.
    auto t = sys_days{year{2026} / March / 1} + hours{2} + minutes{30};
    EXPECT_EQ(date_in_zone("America/Los_Angeles", t), "2026-02-28");
    EXPECT_EQ(date_in_zone("Asia/Tokyo", t), "2026-03-01");
    // An unknown zone name falls back to UTC instead of failing.
    EXPECT_EQ(date_in_zone("No/Such_Zone", t), "2026-03-01");  // UTC
    // One second before midnight UTC still belongs to the previous day, which pins the day
    // boundary.
    EXPECT_EQ(date_in_zone("UTC", sys_days{year{2026} / March / 1} - seconds{1}), "2026-02-28");

    EXPECT_EQ(timezone_from_system_name(std::string("Asia/Kolkata")).index, 27u);
    for (const auto& other :
         {std::optional<std::string>("UTC"), std::optional<std::string>("Etc/UTC"),
          std::optional<std::string>("Africa/Cairo"), std::optional<std::string>("EST5EDT"),
          std::optional<std::string>()}) {
        // Both UTC spellings, zones outside the table, `EST5EDT` and no name at all map to index
        // 0.
        EXPECT_EQ(timezone_from_system_name(other).index, 0u) << other.value_or("(none)");
    }
}

}  // namespace
}  // namespace velto
