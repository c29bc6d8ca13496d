/*
 * Tests the command line's value parsers: bounded unsigned numbers, the named choices for call
 * direction, tier, voice and sampling rate, their lists of possible values, time zone names and
 * tier help texts. Each test calls a parser directly and compares either the value or the exact
 * error text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/values.h"

namespace velto {
namespace {

// Largest 32-bit and 64-bit unsigned values, used as the upper bound hi.
constexpr std::uint64_t kU32 = 4294967295u;
constexpr std::uint64_t kU64 = 18446744073709551615ull;

TEST(NumberValues, ReadStrictly) {
    struct Case {
        std::string text;
        std::uint64_t lo, hi;
        std::optional<std::uint64_t> value;
        std::string reason;
    };
    // A single leading + is allowed, as are leading zeros, and both bounds are inclusive. Any
    // other character, such as a space, an exponent, a hex prefix or an underscore, is an invalid
    // digit. A negative number reports out of range except "-0", which reports an invalid digit,
    // and a number too large even for 64 bits reports out of range rather than an overflow.
    const std::vector<Case> cases = {
        {"0", 0, kU32, 0, ""},
        {"4294967295", 0, kU32, kU32, ""},
        {"+3", 1, kU32, 3, ""},
        {"007", 0, kU32, 7, ""},
        {"18446744073709551615", 0, kU64, kU64, ""},
        {"4294967296", 0, kU32, std::nullopt, "4294967296 is not in 0..=4294967295"},
        {"0", 1, kU32, std::nullopt, "0 is not in 1..=4294967295"},
        {"+0", 1, kU32, std::nullopt, "+0 is not in 1..=4294967295"},
        {"-1", 0, kU32, std::nullopt, "-1 is not in 0..=4294967295"},
        {"-0", 0, kU32, std::nullopt, "invalid digit found in string"},
        {"18446744073709551616", 0, kU64, std::nullopt,
         "18446744073709551616 is not in 0..=18446744073709551615"},
        {"99999999999999999999999", 0, kU32, std::nullopt,
         "99999999999999999999999 is not in 0..=4294967295"},
        {"", 0, kU32, std::nullopt, "cannot parse integer from empty string"},
        {"+", 0, kU32, std::nullopt, "invalid digit found in string"},
        {"++1", 0, kU32, std::nullopt, "invalid digit found in string"},
        {" 5", 0, kU32, std::nullopt, "invalid digit found in string"},
        {"5 ", 0, kU32, std::nullopt, "invalid digit found in string"},
        {"1e3", 0, kU32, std::nullopt, "invalid digit found in string"},
        {"0x10", 0, kU32, std::nullopt, "invalid digit found in string"},
        {"1_000", 0, kU32, std::nullopt, "invalid digit found in string"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        // The range error quotes the input as given, so "+0" stays "+0" in the message.
        auto r = parse_bounded_unsigned(tc.text, tc.lo, tc.hi);
        if (tc.value) {
            ASSERT_TRUE(r.ok()) << r.error_text();
            EXPECT_EQ(*r, *tc.value);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error_text(), tc.reason);
        }
    }
}

TEST(EnumValues, NamesAliasesAndCase) {
    // The second argument turns on case-insensitive matching for call direction. Aliases such as
    // "in" are accepted but prefixes such as "inb" are not, and tier and voice match case exactly.
    EXPECT_EQ(parse_call_direction("in", false), CallDirection::Inbound);
    EXPECT_EQ(parse_call_direction("outbound", false), CallDirection::Outbound);
    EXPECT_EQ(parse_call_direction("IN", true), CallDirection::Inbound);
    EXPECT_EQ(parse_call_direction("Outbound", true), CallDirection::Outbound);
    EXPECT_FALSE(parse_call_direction("IN", false));
    EXPECT_FALSE(parse_call_direction("inb", true));
    EXPECT_EQ(parse_tier("velto-core"), Tier::VeltoCore);
    EXPECT_FALSE(parse_tier("VELTO-CORE"));
    EXPECT_EQ(parse_voice("davo"), Voice::Davo);
    EXPECT_FALSE(parse_voice("Davo"));
    EXPECT_EQ(parse_sampling_rate("8000"), SamplingRate::Hz8000);
    // A sampling rate must match its text exactly, with no unit suffix, leading zero or trailing
    // space.
    for (const char* bad : {"16k", "44100", "08000", "16000 "}) {
        EXPECT_FALSE(parse_sampling_rate(bad)) << bad;
    }
    // The defaults are compared as texts, the same texts the possible values list.
    EXPECT_EQ(default_voice(), "mirel");
    EXPECT_EQ(default_sampling_rate(), "16000");
}

TEST(EnumValues, PossibleValuesInVariantOrder) {
    // Reduces a list to its names so the order of the entries is compared, not just their set.
    auto names = [](const std::vector<PossibleValue>& values) {
        std::vector<std::string> out;
        out.reserve(values.size());
        for (const auto& v : values)
            out.push_back(v.name);
        return out;
    };
    EXPECT_EQ(names(call_direction_possible_values()),
              (std::vector<std::string>{"inbound", "outbound"}));
    // The outbound entry lists exactly one alias, "out".
    EXPECT_EQ(call_direction_possible_values()[1].aliases, std::vector<std::string>{"out"});
    EXPECT_EQ(names(tier_possible_values()),
              (std::vector<std::string>{"velto-lite", "velto-core", "velto-max"}));
    EXPECT_EQ(tier_possible_values()[1].help, "2 CPU, 2Gi \u2014 Standard production");
    EXPECT_EQ(names(voice_possible_values()),
              (std::vector<std::string>{"mirel", "davo", "kelu", "wenna"}));
    EXPECT_EQ(names(sampling_rate_possible_values()), (std::vector<std::string>{"8000", "16000"}));
    // No entry of any of the four lists may be hidden.
    for (const auto& values : {call_direction_possible_values(), tier_possible_values(),
                               voice_possible_values(), sampling_rate_possible_values()}) {
        for (const auto& v : values)
            EXPECT_FALSE(v.hidden) << v.name;
    }
}

TEST(Timezone, ExactNamesOnly) {
    // timezone_name gives back exactly the name that was parsed.
    for (const char* good : {"Europe/Paris", "Asia/Kolkata"}) {
        auto tz = parse_timezone(good);
        ASSERT_TRUE(tz.ok()) << good;
        EXPECT_EQ(timezone_name(*tz), good);
    }
    // Wrong case, surrounding spaces and "UTC" are all refused, and the error appends the input
    // unchanged to "Unknown Timezone: ".
    for (const char* bad : {"europe/paris", "UTC", " Europe/Paris", "Europe/Paris "}) {
        auto r = parse_timezone(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error_text(), std::string("Unknown Timezone: ") + bad);
    }
}

TEST(Tier, HelpText) {
    EXPECT_EQ(tier_help(Tier::VeltoLite), "1 CPU, 1Gi \u2014 Development / testing");
    EXPECT_EQ(tier_help(Tier::VeltoMax), "4 CPU, 4Gi \u2014 High-performance workloads");
}

}  // namespace
}  // namespace velto
