// The closed value sets of the command line and the names that show them.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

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
std::string_view voice_name(Voice v);
std::string_view sampling_rate_name(SamplingRate r);
unsigned sampling_rate_hz(SamplingRate r);

std::string_view timezone_name(Timezone tz);
// Exact lookup: no case folding, no trimming. Error: "Unknown Timezone: {}".
Result<Timezone> parse_timezone(std::string_view text);

inline std::string fmt_tier(Tier t) { return std::string(tier_name(t)); }
inline std::string fmt_timezone(Timezone tz) { return std::string(timezone_name(tz)); }

}  // namespace velto
