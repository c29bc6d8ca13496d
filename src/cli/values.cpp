#include "cli/values.h"

namespace velto {

const std::array<std::string_view, kTimezoneCount> kTimezoneNames = {
    "America/Los_Angeles", "America/Denver",      "America/Chicago",   "America/New_York",
    "America/Phoenix",     "America/Anchorage",   "Pacific/Honolulu",  "America/Puerto_Rico",
    "America/Toronto",     "America/Vancouver",   "America/Mexico_City", "America/Sao_Paulo",
    "Europe/London",       "Europe/Paris",        "Europe/Berlin",     "Europe/Madrid",
    "Europe/Rome",         "Europe/Amsterdam",    "Europe/Moscow",     "Asia/Istanbul",
    "Asia/Dubai",          "Asia/Tokyo",          "Asia/Shanghai",     "Asia/Hong_Kong",
    "Asia/Seoul",          "Asia/Singapore",      "Asia/Manila",       "Asia/Kolkata",
    "Australia/Sydney",    "Australia/Melbourne", "Australia/Perth",   "Pacific/Auckland",
};

std::string_view call_direction_name(CallDirection d) {
    return d == CallDirection::Inbound ? "inbound" : "outbound";
}

std::string_view tier_name(Tier t) {
    switch (t) {
        case Tier::VeltoLite: return "velto-lite";
        case Tier::VeltoCore: return "velto-core";
        case Tier::VeltoMax: return "velto-max";
    }
    return "velto-lite";
}

std::string_view tier_cpu(Tier t) {
    switch (t) {
        case Tier::VeltoLite: return "1";
        case Tier::VeltoCore: return "2";
        case Tier::VeltoMax: return "4";
    }
    return "1";
}

std::string_view tier_memory(Tier t) {
    switch (t) {
        case Tier::VeltoLite: return "1Gi";
        case Tier::VeltoCore: return "2Gi";
        case Tier::VeltoMax: return "4Gi";
    }
    return "1Gi";
}

std::string_view tier_description(Tier t) {
    switch (t) {
        case Tier::VeltoLite: return "Development / testing";
        case Tier::VeltoCore: return "Standard production";
        case Tier::VeltoMax: return "High-performance workloads";
    }
    return "";
}

std::string tier_help(Tier t) {
    return std::string(tier_cpu(t)) + " CPU, " + std::string(tier_memory(t)) + " \u2014 " +
           std::string(tier_description(t));
}

std::string_view voice_name(Voice v) {
    switch (v) {
        case Voice::Mirel: return "mirel";
        case Voice::Davo: return "davo";
        case Voice::Kelu: return "kelu";
        case Voice::Wenna: return "wenna";
    }
    return "mirel";
}

std::string_view sampling_rate_name(SamplingRate r) {
    return r == SamplingRate::Hz8000 ? "8000" : "16000";
}

unsigned sampling_rate_hz(SamplingRate r) { return r == SamplingRate::Hz8000 ? 8000 : 16000; }

std::string_view timezone_name(Timezone tz) { return kTimezoneNames.at(tz.index); }

Result<Timezone> parse_timezone(std::string_view text) {
    for (std::size_t i = 0; i < kTimezoneNames.size(); ++i) {
        if (kTimezoneNames[i] == text) return Timezone{i};
    }
    return error("Unknown Timezone: " + std::string(text));
}

}  // namespace velto
