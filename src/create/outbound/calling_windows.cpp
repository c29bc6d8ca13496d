/*
 * Parses calling windows from JSON text into CallingWindow values, writes them back as JSON for a
 * request body, and turns a typed "start-end" answer into a window. read_calling_windows parses
 * the text once, with a callback that records repeated day, start and end keys for each top-level
 * element. It then hands each element to read_window, which accepts a three-element array or an
 * object and reads the fields through read_weekday and read_text. Every type error names the JSON
 * it found through describe_json.
 */
#include "create/outbound/calling_windows.h"

#include <map>
#include <set>

namespace velto {
namespace {

using nlohmann::json;

// kVariants and kLabels are indexed by static_cast<size_t>(day), and read_weekday maps
// kVariants[i] back to kWeekdays[i], so both tables must list the days in the Weekday enum's
// order.
constexpr std::array<std::string_view, 7> kVariants = {
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
constexpr std::array<std::string_view, 7> kLabels = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                     "Friday", "Saturday", "Sunday"};
// Object fields are checked for repeats and then for presence in this order, so a repeated field
// is reported before a missing one.
constexpr std::array<std::string_view, 3> kFields = {"day", "start", "end"};

// Drops the library's leading bracketed tag and the space after it from what(). Text that does not
// start with '[' or has no "] " is returned whole.
std::string json_reader_message(const json::exception& e) {
    std::string_view text = e.what();
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string_view::npos) text.remove_prefix(close + 2);
    }
    return std::string(text);
}

// Names a value's JSON type and shows scalar values. For example, 5 gives "integer `5`" and "x"
// gives "string \"x\"". Arrays and objects are named without their contents.
std::string describe_json(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case json::value_t::number_unsigned:
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            // The replace handler substitutes invalid UTF-8 instead of throwing, so an error
            // message can always be built.
            return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// Only a JSON string is accepted; a number such as 900 is refused, not converted.
Result<std::string> read_text(const json& v) {
    if (!v.is_string()) return error("invalid type: " + describe_json(v) + ", expected a string");
    return v.get<std::string>();
}

std::string_view trim_space(std::string_view s) {
    // ASCII blanks and the common Unicode ones (no-break space, ideographic space and the
    // U+2000 block), as the prompt's own trimming removes them.
    auto space_at_front = [](std::string_view t) -> std::size_t {
        if (t.empty()) return 0;
        unsigned char c = static_cast<unsigned char>(t[0]);
        if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
        if (t.substr(0, 2) == "\xC2\xA0" || t.substr(0, 2) == "\xC2\x85") return 2;
        if (t.size() >= 3 && c == 0xE2 && static_cast<unsigned char>(t[1]) == 0x80 &&
            (static_cast<unsigned char>(t[2]) <= 0x8A || t[2] == '\xA8' || t[2] == '\xA9' ||
             t[2] == '\xAF'))
            return 3;
        if (t.substr(0, 3) == "\xE3\x80\x80" || t.substr(0, 3) == "\xE2\x81\x9F" ||
            t.substr(0, 3) == "\xE1\x9A\x80")
            return 3;
        return 0;
    };
    // Leading blanks are removed one whole character at a time; n is that character's byte length.
    while (std::size_t n = space_at_front(s))
        s.remove_prefix(n);
    // At the end, the start of the last UTF-8 character is found by stepping back over
    // continuation bytes (10xxxxxx). That character is dropped only if it is entirely one blank,
    // so "09:00 " loses its final byte and "09:00" is kept as is.
    while (!s.empty()) {
        std::size_t begin = s.size() - 1;
        while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80)
            --begin;
        std::string_view last = s.substr(begin);
        if (space_at_front(last) != last.size()) break;
        s.remove_suffix(last.size());
    }
    return s;
}

// The duplicates set applies only to the object form. Keys other than day, start and end are
// ignored there.
Result<CallingWindow> read_window(const json& v, const std::set<std::string>& duplicates) {
    CallingWindow w;
    if (v.is_array()) {
        // For example, ["monday","09:00"] gives "invalid length 2".
        if (v.size() != 3) {
            return error("invalid length " + std::to_string(v.size()) + ", expected " +
                         std::string(calling_window_expecting) + " with 3 elements");
        }
        VELTO_TRY_ASSIGN(day, read_weekday(v[0]));
        VELTO_TRY_ASSIGN(start, read_text(v[1]));
        VELTO_TRY_ASSIGN(end, read_text(v[2]));
        return CallingWindow{day, std::move(start), std::move(end)};
    }
    if (!v.is_object()) {
        return error("invalid type: " + describe_json(v) + ", expected " +
                     std::string(calling_window_expecting));
    }
    // This check must use the keys noted while parsing, because the parsed object keeps only the
    // last value of a repeated key.
    for (std::string_view field : kFields) {
        if (duplicates.count(std::string(field))) {
            return error("duplicate field `" + std::string(field) + "`");
        }
    }
    for (std::string_view field : kFields) {
        if (!v.contains(field)) return error("missing field `" + std::string(field) + "`");
    }
    VELTO_TRY_ASSIGN(day, read_weekday(v.at("day")));
    VELTO_TRY_ASSIGN(start, read_text(v.at("start")));
    VELTO_TRY_ASSIGN(end, read_text(v.at("end")));
    return CallingWindow{day, std::move(start), std::move(end)};
}

}  // namespace

std::string_view weekday_variant(Weekday day) {
    return kVariants[static_cast<std::size_t>(day)];
}
std::string_view weekday_label(Weekday day) {
    return kLabels[static_cast<std::size_t>(day)];
}

// Accepts "monday" or {"monday": null}. The match is case-sensitive, so "Monday" is refused with a
// list of the valid names.
Result<Weekday> read_weekday(const json& value) {
    auto by_name = [](const std::string& name) -> Result<Weekday> {
        for (std::size_t i = 0; i < kVariants.size(); ++i) {
            if (name == kVariants[i]) return kWeekdays[i];
        }
        std::string expected;
        for (std::size_t i = 0; i < kVariants.size(); ++i) {
            // Builds "`monday`, `tuesday`, ..." for the error message.
            expected += (i ? ", `" : "`") + std::string(kVariants[i]) + "`";
        }
        return error("unknown variant `" + name + "`, expected one of " + expected);
    };
    if (value.is_string()) return by_name(value.get<std::string>());
    if (value.is_object()) {
        if (value.size() != 1) {
            return error("invalid length " + std::to_string(value.size()) +
                         ", expected a map with exactly one key");
        }
        auto it = value.begin();
        VELTO_TRY_ASSIGN(day, by_name(it.key()));
        if (!it.value().is_null()) {
            return error("invalid type: " + describe_json(it.value()) + ", expected unit variant");
        }
        return day;
    }
    return error("invalid type: " + describe_json(value) + ", expected string or map");
}

Result<std::vector<CallingWindow>> read_calling_windows(std::string_view text) {
    // The parsed value keeps only the last of repeated keys, so repeats of the three fields are
    // noted while parsing, per element of the top-level array.
    std::map<std::size_t, std::set<std::string>> duplicates;
    std::size_t element = 0;
    bool root_is_array = false;
    std::set<std::string> seen;
    // Depth 0 is the root, 1 a top-level element, and 2 a key inside an element object. Nothing is
    // recorded unless the root is an array, and seen restarts at each element object.
    auto note = [&](int depth, json::parse_event_t event, json& parsed) {
        if (depth == 0 && event == json::parse_event_t::array_start) root_is_array = true;
        if (!root_is_array) return true;
        if (depth == 1 && event == json::parse_event_t::object_start) seen.clear();
        if (depth == 2 && event == json::parse_event_t::key && parsed.is_string()) {
            const auto& key = parsed.get_ref<const std::string&>();
            if (key == "day" || key == "start" || key == "end") {
                if (!seen.insert(key).second) duplicates[element].insert(key);
            }
        }
        // Closing a depth-1 object or array, or reading a depth-1 scalar, ends one top-level
        // element. element therefore equals the index i used in the loop below.
        if (depth == 1 &&
            (event == json::parse_event_t::object_end || event == json::parse_event_t::array_end ||
             event == json::parse_event_t::value)) {
            ++element;
        }
        return true;
    };
    json value;
    try {
        // The callback always returns true, so nothing is discarded. Syntax errors throw and are
        // reported without the library's tag.
        value = json::parse(text, note);
    } catch (const json::exception& e) {
        return error(json_reader_message(e));
    }
    if (!value.is_array()) {
        return error("invalid type: " + describe_json(value) + ", expected a sequence");
    }
    std::vector<CallingWindow> windows;
    windows.reserve(value.size());
    // A shared empty set for elements with no repeated keys.
    static const std::set<std::string> kNone;
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto dup = duplicates.find(i);
        // The first bad element ends the read with its error.
        VELTO_TRY_ASSIGN(w, read_window(value[i], dup == duplicates.end() ? kNone : dup->second));
        windows.push_back(std::move(w));
    }
    return windows;
}

// Written keys are start_time and end_time, unlike the start and end that read_window reads.
nlohmann::ordered_json write_calling_windows(const std::vector<CallingWindow>& windows) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const CallingWindow& w : windows) {
        nlohmann::ordered_json item;
        item["day"] = weekday_variant(w.day);
        item["start_time"] = w.start;
        item["end_time"] = w.end;
        out.push_back(std::move(item));
    }
    return out;
}

// Splits at the first '-' and trims both sides: "  09:00 - 17:00 " gives "09:00" and "17:00". The
// times are not checked, so "-" gives two empty strings; text without a dash gives nullopt.
std::optional<CallingWindow> parse_window_answer(Weekday day, std::string_view answer) {
    answer = trim_space(answer);
    auto dash = answer.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return CallingWindow{day, std::string(trim_space(answer.substr(0, dash))),
                         std::string(trim_space(answer.substr(dash + 1)))};
}

}  // namespace velto
