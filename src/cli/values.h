// The closed value sets of the command line and the names that show them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto {

enum class CallDirection { Inbound, Outbound };
enum class Tier { VeltoLite, VeltoCore, VeltoMax };
enum class Voice { Mirel, Davo, Kelu, Wenna };
enum class SamplingRate { Hz8000, Hz16000 };

// An index into the built-in table of IANA zone names.
struct Timezone {
    std::size_t index = 0;
    friend bool operator==(Timezone, Timezone) = default;
};

inline constexpr std::size_t kTimezoneCount = 32;
extern const std::array<std::string_view, kTimezoneCount> kTimezoneNames;

std::string_view call_direction_name(CallDirection d);
std::string_view tier_name(Tier t);
std::string_view tier_cpu(Tier t);
std::string_view tier_memory(Tier t);
std::string_view tier_description(Tier t);
std::string tier_help(Tier t);  // "{cpu} CPU, {memory} — {description}"
constexpr std::string_view voice_name(Voice v) {
    switch (v) {
        case Voice::Mirel:
            return "mirel";
        case Voice::Davo:
            return "davo";
        case Voice::Kelu:
            return "kelu";
        case Voice::Wenna:
            return "wenna";
    }
    return "mirel";
}
constexpr std::string_view sampling_rate_name(SamplingRate r) {
    return r == SamplingRate::Hz8000 ? "8000" : "16000";
}
unsigned sampling_rate_hz(SamplingRate r);

std::string_view timezone_name(Timezone tz);
// Exact lookup: no case folding, no trimming. Error: "Unknown Timezone: {}".
Result<Timezone> parse_timezone(std::string_view text);

inline std::string fmt_tier(Tier t) {
    return std::string(tier_name(t));
}

// One value that an option accepts, as the argument parser lists and matches it.
struct PossibleValue {
    std::string name;
    std::vector<std::string> aliases;  // accepted, never listed
    std::optional<std::string> help;
    bool hidden = false;
};

PossibleValue call_direction_possible_value(CallDirection d);
PossibleValue tier_possible_value(Tier t);
PossibleValue voice_possible_value(Voice v);
PossibleValue sampling_rate_possible_value(SamplingRate r);

// The possible values of each enum, in variant order.
std::vector<PossibleValue> call_direction_possible_values();
std::vector<PossibleValue> tier_possible_values();
std::vector<PossibleValue> voice_possible_values();
std::vector<PossibleValue> sampling_rate_possible_values();

// The index of the first value whose name or alias equals `text` (ASCII case ignored when
// asked), or nothing.
std::optional<std::size_t> match_possible_value(const std::vector<PossibleValue>& values,
                                                std::string_view text, bool ignore_case);

std::optional<CallDirection> parse_call_direction(std::string_view text, bool ignore_case);
std::optional<Tier> parse_tier(std::string_view text);
std::optional<Voice> parse_voice(std::string_view text);
std::optional<SamplingRate> parse_sampling_rate(std::string_view text);

// The parser defaults of `say --voice` and `say --sampling-rate`.
constexpr std::string_view default_voice() {
    return voice_name(Voice::Mirel);
}
constexpr std::string_view default_sampling_rate() {
    return sampling_rate_name(SamplingRate::Hz16000);
}

// Strict decimal reading of an unsigned number within [lo, hi]: an optional leading "+",
// digits only (no blanks, no "-"). The error is the reason shown after the value.
Result<std::uint64_t> parse_bounded_unsigned(std::string_view text, std::uint64_t lo,
                                             std::uint64_t hi);
inline std::string fmt_timezone(Timezone tz) {
    return std::string(timezone_name(tz));
}

}  // namespace velto
