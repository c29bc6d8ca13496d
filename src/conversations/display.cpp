// How the fields of a conversation are shown.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "conversations/conversations.h"
#include "core/graphemes.h"
#include "ui/style.h"

namespace velto {
namespace {

using nlohmann::json;

// Pads to at least two digits: 5 gives "05" and 62 stays "62".
std::string two_digits(std::int64_t n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
    return buf;
}

}  // namespace

std::string short_timestamp(std::string_view ts) {
    auto t = ts.find('T');
    // A value without 'T' comes back unchanged.
    if (t == std::string_view::npos) return std::string(ts);
    std::string_view date = ts.substr(0, t), time = ts.substr(t + 1);
    // Keeps hours and minutes, but cuts only when byte 5 starts a character, so no UTF-8 sequence
    // is split. "14:23:45Z" becomes "14:23". Otherwise the whole time part is kept.
    if (time.size() > 5 && (static_cast<unsigned char>(time[5]) & 0xC0) != 0x80) {
        time = time.substr(0, 5);
    }
    return std::string(date) + " " + std::string(time);
}

std::string format_duration(const json* duration_sec) {
    static const std::string kDash = "\u2014";
    if (duration_sec == nullptr || !duration_sec->is_number()) return kDash;
    double d = duration_sec->get<double>();
    // The negated test also sends NaN to the dash.
    if (!(d >= 0)) return kDash;
    // Truncate toward zero; values beyond the range saturate.
    double t = std::trunc(d);
    // 9.2233720368547758e18 is 2^63, which no int64 holds, so larger values clamp. Example: 3725.9
    // truncates to 3725, which gives "62:05".
    std::int64_t secs = t >= 9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::max()
                                                   : static_cast<std::int64_t>(t);
    return std::to_string(secs / 60) + ":" + two_digits(secs % 60);
}

std::string format_offset(const json* offset_ms) {
    std::int64_t ms = 0;
    if (offset_ms != nullptr) {
        // Only integers count. Floats, unsigned values above the int64 maximum and a missing
        // member all give 0, which shows as "0:00". Example: 125500 gives "2:05".
        if (offset_ms->is_number_integer() && !offset_ms->is_number_unsigned()) {
            ms = offset_ms->get<std::int64_t>();
        } else if (offset_ms->is_number_unsigned() &&
                   offset_ms->get<std::uint64_t>() <=
                       static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            ms = static_cast<std::int64_t>(offset_ms->get<std::uint64_t>());
        }
    }
    return std::to_string(ms / 60000) + ":" + two_digits((ms / 1000) % 60);
}

Shown format_speaker(std::string_view speaker) {
    std::string padded(speaker);
    // Pads by display columns, not bytes, so "AI" gets four spaces. A speaker six columns or wider
    // is left as it is.
    for (std::size_t n = display_width(one_line(speaker).str()); n < 6; ++n)
        padded.push_back(' ');
    if (speaker == "AGENT") return style::cyan(padded);
    if (speaker == "HUMAN") return style::yellow(padded);
    return one_line(padded);
}

}  // namespace velto
