/*
 * Reads and writes weekly calling windows. Each window is read from a JSON array item, either
 * [day, start, end] or an object with day, start and end. The day is a lower-case weekday name
 * looked up in kVariants, whose order matches the Weekday enum. Writing turns windows back into
 * objects with start_time and end_time keys. An interactive answer is split into a window at its
 * first dash.
 */
#include "campaigns/calling_windows.h"

#include "api/api.h"
#include "core/json_reader.h"

namespace velto {
namespace {

using nlohmann::json;

// These tables are indexed by the Weekday value, so their order must follow the enum and
// kWeekdays.
constexpr std::array<std::string_view, 7> kVariants = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
constexpr std::array<std::string_view, 7> kLabels = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                     "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 3> kFields = {"day", "start", "end"};

Result<CallingWindow> read_window(const JsonRecord& record) {
    const json& v = record.value();
    if (v.is_array()) {
        // For example, ["monday", "09:00"] has length 2 and is refused before any element is read.
        if (v.size() != 3) {
            return error("invalid length {}, expected {} with 3 elements", v.size(),
                         calling_window_expecting);
        }
        VELTO_TRY_ASSIGN(day, read_weekday(v[0]));
        VELTO_TRY_ASSIGN(start, read_json_text(v[1]));
        VELTO_TRY_ASSIGN(end, read_json_text(v[2]));
        return CallingWindow{day, std::move(start), std::move(end)};
    }
    if (!v.is_object()) return invalid_type_error(v, calling_window_expecting);
    // Repeated keys are checked before missing ones, so an object with two day keys reports the
    // duplicate even if end is also absent.
    for (std::string_view field : kFields) {
        if (record.repeats(field)) {
            return error("duplicate field `{}`", field);
        }
    }
    for (std::string_view field : kFields) {
        if (!v.contains(field)) return missing_field_error(field);
    }
    VELTO_TRY_ASSIGN(day, read_weekday(v.at("day")));
    VELTO_TRY_ASSIGN(start, read_json_text(v.at("start")));
    VELTO_TRY_ASSIGN(end, read_json_text(v.at("end")));
    return CallingWindow{day, std::move(start), std::move(end)};
}

}  // namespace

std::string_view weekday_variant(Weekday day) {
    return kVariants[static_cast<std::size_t>(day)];
}
std::string_view weekday_label(Weekday day) {
    return kLabels[static_cast<std::size_t>(day)];
}

Result<Weekday> read_weekday(const json& value) {
    VELTO_TRY_ASSIGN(index, read_unit_variant(value, kVariants));
    // The variant reader returns a position in kVariants, which maps directly to the same position
    // in kWeekdays.
    return kWeekdays[index];
}

Result<std::vector<CallingWindow>> read_calling_windows(std::string_view text) {
    VELTO_TRY_ASSIGN(doc, parse_json_document(text));
    if (!doc.value.is_array()) return invalid_type_error(doc.value, "a sequence");
    return read_record_list(JsonRecord(doc), read_window);
}

nlohmann::ordered_json write_calling_windows(const std::vector<CallingWindow>& windows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const CallingWindow& w : windows) {
        nlohmann::ordered_json item;
        item["day"] = weekday_variant(w.day);
        // The written keys are start_time and end_time, not the start and end keys that are read.
        item["start_time"] = w.start;
        item["end_time"] = w.end;
        out.push_back(std::move(item));
    }
    return out;
}

std::optional<CallingWindow> parse_window_answer(Weekday day, std::string_view answer) {
    answer = trim_unicode_whitespace(answer);
    // Only the first dash splits the answer: " 09:00 - 17:00 " gives start "09:00" and end
    // "17:00". Any later dash stays in the end half.
    auto dash = answer.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return CallingWindow{day, std::string(trim_unicode_whitespace(answer.substr(0, dash))),
                         std::string(trim_unicode_whitespace(answer.substr(dash + 1)))};
}

}  // namespace velto
