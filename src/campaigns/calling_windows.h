// Weekly calling windows of a campaign: read from the --calling-windows option or from answers,
// written towards the platform.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace velto {

enum class Weekday { Monday, Tuesday, Wednesday, Thursday, Friday, Saturday, Sunday };
inline constexpr std::array<Weekday, 7> kWeekdays = {
    Weekday::Monday, Weekday::Tuesday,  Weekday::Wednesday, Weekday::Thursday,
    Weekday::Friday, Weekday::Saturday, Weekday::Sunday};

struct CallingWindow {
    Weekday day = Weekday::Monday;
    std::string start;
    std::string end;
    friend bool operator==(const CallingWindow&, const CallingWindow&) = default;
};

std::string_view weekday_variant(Weekday day);  // "monday"
std::string_view weekday_label(Weekday day);    // "Monday"

// The JSON reader of a weekday: its lower-case name, or a one-key object {"monday": null}.
// Error: the reader's message ("unknown variant ...").
Result<Weekday> read_weekday(const nlohmann::json& value);
// The reader's description of a window.
inline constexpr std::string_view calling_window_expecting = "struct CallingWindow";

// One JSON array of windows, each {"day", "start", "end"} (other keys ignored) or
// [day, start, end]. Error: the reader's message.
Result<std::vector<CallingWindow>> read_calling_windows(std::string_view text);

// [{"day":..,"start_time":..,"end_time":..}, ...] in list order.
nlohmann::ordered_json write_calling_windows(const std::vector<CallingWindow>& windows);

// An interactive answer "START-END": split at the first "-", both halves trimmed. nullopt when
// it has no "-".
std::optional<CallingWindow> parse_window_answer(Weekday day, std::string_view answer);

}  // namespace velto
