/*
 * Gives each closed value set of the command line its display names, its list of PossibleValues
 * for the parser, and a parse back from text; it also holds the timezone table and a strict
 * bounded integer reader. Each enum has a constant array of its variants in declaration order.
 * all_values turns that array into PossibleValues in the same order, so the index that
 * match_possible_value returns can be used directly on the array to recover the variant. A
 * Timezone is an index into kTimezoneNames and is looked up by exact text.
 */
#include "cli/values.h"

#include <limits>

namespace velto {

// The position of a name here is its Timezone index, so reordering entries changes which name each
// index maps to.
const std::array<std::string_view, kTimezoneCount> kTimezoneNames = {
    "America/Los_Angeles", "America/Denver",      "America/Chicago",     "America/New_York",
    "America/Phoenix",     "America/Anchorage",   "Pacific/Honolulu",    "America/Puerto_Rico",
    "America/Toronto",     "America/Vancouver",   "America/Mexico_City", "America/Sao_Paulo",
    "Europe/London",       "Europe/Paris",        "Europe/Berlin",       "Europe/Madrid",
    "Europe/Rome",         "Europe/Amsterdam",    "Europe/Moscow",       "Asia/Istanbul",
    "Asia/Dubai",          "Asia/Tokyo",          "Asia/Shanghai",       "Asia/Hong_Kong",
    "Asia/Seoul",          "Asia/Singapore",      "Asia/Manila",         "Asia/Kolkata",
    "Australia/Sydney",    "Australia/Melbourne", "Australia/Perth",     "Pacific/Auckland",
};

std::string_view call_direction_name(CallDirection d) {
    return d == CallDirection::Inbound ? "inbound" : "outbound";
}

std::string_view tier_name(Tier t) {
    switch (t) {
        case Tier::VeltoLite:
            return "velto-lite";
        case Tier::VeltoCore:
            return "velto-core";
        case Tier::VeltoMax:
            return "velto-max";
    }
    // Reached only for a value outside the three named tiers. tier_cpu and tier_memory fall back
    // to the lite tier's values in the same way.
    return "velto-lite";
}

std::string_view tier_cpu(Tier t) {
    switch (t) {
        case Tier::VeltoLite:
            return "1";
        case Tier::VeltoCore:
            return "2";
        case Tier::VeltoMax:
            return "4";
    }
    return "1";
}

std::string_view tier_memory(Tier t) {
    switch (t) {
        case Tier::VeltoLite:
            return "1Gi";
        case Tier::VeltoCore:
            return "2Gi";
        case Tier::VeltoMax:
            return "4Gi";
    }
    return "1Gi";
}

std::string_view tier_description(Tier t) {
    switch (t) {
        case Tier::VeltoLite:
            return "Development / testing";
        case Tier::VeltoCore:
            return "Standard production";
        case Tier::VeltoMax:
            return "High-performance workloads";
    }
    return "";
}

std::string tier_help(Tier t) {
    // Example: VeltoCore gives "2 CPU, 2Gi — Standard production"; the escape is an em dash.
    return std::string(tier_cpu(t)) + " CPU, " + std::string(tier_memory(t)) + " \u2014 " +
           std::string(tier_description(t));
}

unsigned sampling_rate_hz(SamplingRate r) {
    return r == SamplingRate::Hz8000 ? 8000 : 16000;
}

std::string_view timezone_name(Timezone tz) {
    // at() throws std::out_of_range for an index of kTimezoneCount or more instead of reading past
    // the table.
    return kTimezoneNames.at(tz.index);
}

Result<Timezone> parse_timezone(std::string_view text) {
    // The scan is linear and case-sensitive, and the first equal name gives its index, so
    // "europe/london" is refused.
    for (std::size_t i = 0; i < kTimezoneNames.size(); ++i) {
        if (kTimezoneNames[i] == text) return Timezone{i};
    }
    return error("Unknown Timezone: {}", text);
}

namespace {

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Sizes are compared first, so the loop never runs past either text. Only A to Z are folded; every
// other byte must match exactly.
bool same_text(std::string_view a, std::string_view b, bool ignore_case) {
    if (a.size() != b.size()) return false;
    if (!ignore_case) return a == b;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

template <class E, std::size_t N, class F>
std::vector<PossibleValue> all_values(const E (&variants)[N], F one) {
    std::vector<PossibleValue> out;
    out.reserve(N);
    for (E v : variants)
        out.push_back(one(v));
    return out;
}

constexpr CallDirection kDirections[] = {CallDirection::Inbound, CallDirection::Outbound};
constexpr Tier kTiers[] = {Tier::VeltoLite, Tier::VeltoCore, Tier::VeltoMax};
constexpr Voice kVoices[] = {Voice::Mirel, Voice::Davo, Voice::Kelu, Voice::Wenna};
constexpr SamplingRate kRates[] = {SamplingRate::Hz8000, SamplingRate::Hz16000};

}  // namespace

PossibleValue call_direction_possible_value(CallDirection d) {
    // "in" and "out" are aliases: parse_call_direction accepts them, but they are not listed.
    return {std::string(call_direction_name(d)),
            {d == CallDirection::Inbound ? "in" : "out"},
            std::nullopt};
}

PossibleValue tier_possible_value(Tier t) {
    return {std::string(tier_name(t)), {}, tier_help(t)};
}

PossibleValue voice_possible_value(Voice v) {
    return {std::string(voice_name(v)), {}, std::nullopt};
}

PossibleValue sampling_rate_possible_value(SamplingRate r) {
    return {std::string(sampling_rate_name(r)), {}, std::nullopt};
}

std::vector<PossibleValue> call_direction_possible_values() {
    return all_values(kDirections, call_direction_possible_value);
}
std::vector<PossibleValue> tier_possible_values() {
    return all_values(kTiers, tier_possible_value);
}
std::vector<PossibleValue> voice_possible_values() {
    return all_values(kVoices, voice_possible_value);
}
std::vector<PossibleValue> sampling_rate_possible_values() {
    return all_values(kRates, sampling_rate_possible_value);
}

std::optional<std::size_t> match_possible_value(const std::vector<PossibleValue>& values,
                                                std::string_view text, bool ignore_case) {
    // Values are tried in order, and within one value its name before its aliases, so the first
    // value that matches either way wins.
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (same_text(values[i].name, text, ignore_case)) return i;
        for (const auto& alias : values[i].aliases) {
            if (same_text(alias, text, ignore_case)) return i;
        }
    }
    return std::nullopt;
}

std::optional<CallDirection> parse_call_direction(std::string_view text, bool ignore_case) {
    auto i = match_possible_value(call_direction_possible_values(), text, ignore_case);
    if (!i) return std::nullopt;
    // The index is valid in kDirections because call_direction_possible_values builds its list
    // from that array in the same order; the same holds for the three parsers below.
    return kDirections[*i];
}

std::optional<Tier> parse_tier(std::string_view text) {
    // Tier, voice and rate names are matched case-sensitively; only the direction parser lets the
    // caller fold case.
    auto i = match_possible_value(tier_possible_values(), text, false);
    if (!i) return std::nullopt;
    return kTiers[*i];
}

std::optional<Voice> parse_voice(std::string_view text) {
    auto i = match_possible_value(voice_possible_values(), text, false);
    if (!i) return std::nullopt;
    return kVoices[*i];
}

std::optional<SamplingRate> parse_sampling_rate(std::string_view text) {
    auto i = match_possible_value(sampling_rate_possible_values(), text, false);
    if (!i) return std::nullopt;
    return kRates[*i];
}

Result<std::uint64_t> parse_bounded_unsigned(std::string_view text, std::uint64_t lo,
                                             std::uint64_t hi) {
    if (text.empty()) return error("cannot parse integer from empty string");
    std::string_view digits = text;
    bool negative = false;
    // The sign is taken off. A "-" is remembered so that a nonzero negative number is reported as
    // out of range rather than as a bad digit.
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    // A lone "+" or "-" has no digits left.
    if (digits.empty()) return error("invalid digit found in string");
    bool overflow = false;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (char c : digits) {
        if (c < '0' || c > '9') return error("invalid digit found in string");
        auto d = static_cast<std::uint64_t>(c - '0');
        // Once the next step would pass the 64-bit maximum, the value stops growing but the scan
        // goes on, so a later non-digit still reports a bad digit. Example: 18446744073709551616
        // sets overflow on its last digit, while 18446744073709551615 does not.
        if (value > (kMax - d) / 10) overflow = true;
        if (!overflow) value = value * 10 + d;
    }
    bool zero = !overflow && value == 0;
    // An overflow or a nonzero negative is a range error. With lo 0 and hi 10, both "-5" and
    // "99999999999999999999" give "... is not in 0..=10".
    if (overflow || (negative && !zero) || value < lo || value > hi) {
        return error("{} is not in {}..={}", text, lo, hi);
    }
    // Only a negative zero such as "-0" with lo of zero gets here, and it is refused as a bad
    // digit.
    if (negative) return error("invalid digit found in string");
    return value;
}

}  // namespace velto
