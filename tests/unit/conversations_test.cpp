/*
 * Tests for the text helpers that format conversation data. format_duration turns seconds into
 * minutes:seconds, short_timestamp shortens ISO-like stamps, format_offset turns milliseconds into
 * minutes:seconds, and format_speaker pads speaker labels. Each helper is checked against a table
 * of inputs and expected strings.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "conversations/conversations.h"

namespace velto {
namespace {

using nlohmann::json;

TEST(Conversations, Durations) {
    const std::string dash = "\u2014";
    struct Case {
        const char* json_text;  // nullptr: missing
        std::string want;
    };
    // Fractions are dropped, so 59.9 gives 0:59. Minutes do not roll into hours: 3725 gives 62:05.
    // Negatives, strings, null and a missing value all give the dash. Huge values are capped at
    // the int64 maximum: 153722867280912930 × 60 + 7 = 9223372036854775807.
    const Case cases[] = {
        {"0", "0:00"},
        {"59.9", "0:59"},
        {"61", "1:01"},
        {"3725", "62:05"},
        {"-1", dash},
        {"-0.5", dash},
        {"\"61\"", dash},
        {"null", dash},
        {nullptr, dash},
        {"1e300", "153722867280912930:07"},
        {"18446744073709551615", "153722867280912930:07"},
    };
    for (const auto& c : cases) {
        json v = c.json_text ? json::parse(c.json_text) : json();
        EXPECT_EQ(format_duration(c.json_text ? &v : nullptr), c.want)
            << (c.json_text ? c.json_text : "missing");
    }
}

TEST(Conversations, Timestamps) {
    // The T becomes a space. After that, only the first five bytes of the time are kept, and only
    // when that cut ends on a character boundary. "12345é" is cut to 12345, but "1234éx" would
    // split é at byte five, so it is kept whole.
    const std::pair<std::string, std::string> cases[] = {
        {"2026-06-01T14:23:45Z", "2026-06-01 14:23"},
        {"2026-06-01", "2026-06-01"},
        {"2026-06-01T14:2", "2026-06-01 14:2"},
        {"2026-06-01T14:23", "2026-06-01 14:23"},
        {"dT1234\xC3\xA9x", "d 1234\xC3\xA9x"},  // the sixth byte is inside a character
        {"dT12345\xC3\xA9", "d 12345"},
        {"T", " "},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(short_timestamp(in), want) << in;
}

TEST(Conversations, OffsetsAndSpeakers) {
    // Integer milliseconds: 61500 gives 1:01. Non-integer, string and above-int64 inputs give
    // 0:00. Division truncates toward zero on each part, so -65000 gives -1:-5.
    const std::pair<const char*, const char*> offsets[] = {
        {"61500", "1:01"},   {"3600000", "60:00"}, {"1500.5", "0:00"},
        {"-65000", "-1:-5"}, {"\"9\"", "0:00"},    {"9223372036854775808", "0:00"},
        {"999", "0:00"},
    };
    for (const auto& [in, want] : offsets) {
        json v = json::parse(in);
        EXPECT_EQ(format_offset(&v), want) << in;
    }
    EXPECT_EQ(format_offset(nullptr), "0:00");
    // Labels are padded to six display columns: AGENT gets one space, and é gets five. AGENT and
    // HUMAN are also wrapped in terminal escapes. A label already wider than six, such as AGENT_2,
    // comes back as is.
    EXPECT_EQ(format_speaker("AGENT"), "\x1b[36mAGENT \x1b[39m");
    EXPECT_EQ(format_speaker("HUMAN"), "\x1b[33mHUMAN \x1b[39m");
    EXPECT_EQ(format_speaker("AGENT_2"), "AGENT_2");
    EXPECT_EQ(format_speaker("\xC3\xA9"), "\xC3\xA9     ");
    // Filled by display columns: wide characters take two, a combining mark none.
    EXPECT_EQ(format_speaker("\u65e5\u672c"), "\u65e5\u672c  ");
    EXPECT_EQ(format_speaker("e\u0301"), "e\u0301     ");
}

}  // namespace
}  // namespace velto
