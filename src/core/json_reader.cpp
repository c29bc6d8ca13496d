#include "core/json_reader.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "core/utf8.h"

namespace velto {
using nlohmann::json;

namespace {

// The text of a number held as text (is_number_text).
std::string_view written_number(const json& v) {
    const auto& bytes = v.get_binary();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string describe_json_value(const json& v) {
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
            // A whole token of an answer would make an error line of any length.
            return "string " + std::string(quoted_excerpt(
                                   v.dump(-1, ' ', false, json::error_handler_t::replace)));
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            // A number held as its text is named as the parser would have read it.
            if (is_number_text(v)) {
                auto number = parse_json_text(written_number(v));
                if (number && number->is_number()) return describe_json_value(*number);
            }
            return "value";
        default:
            return "value";
    }
}

namespace {

// What the parser does not check itself, found in one pass: whether any point of the text lies
// more than `limit` arrays or objects deep, and where the first NUL byte outside a string is.
// Brackets inside strings do not count; text that is not JSON may be judged either way, since
// the parser then refuses it anyway.
struct JsonPrescan {
    bool too_deep = false;
    std::optional<std::size_t> nul;
};

JsonPrescan prescan_json(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return {.too_deep = true, .nul = std::nullopt};
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == '\0') {
            return {.too_deep = false, .nul = i};
        }
    }
    return {};
}

}  // namespace

std::string json_error_text(const std::exception& e) {
    std::string what = e.what();
    if (!what.empty() && what[0] == '[') {
        if (auto end = what.find("] "); end != std::string::npos) what.erase(0, end + 2);
    }
    // The parser quotes the whole token it last read ("number overflow parsing '999…'"), which
    // in an answer may be megabytes long.
    const auto first = what.find('\'');
    const auto last = what.rfind('\'');
    if (first != std::string::npos && last > first) {
        const std::size_t length = last - first - 1;
        what.replace(first + 1, length,
                     quoted_excerpt(std::string_view(what).substr(first + 1, length)));
    }
    return what;
}

namespace {

// Refuses what the parser would read wrongly: nesting past kMaxJsonDepth, and a NUL byte
// outside a string, which the parser takes for the end of the text (a value followed by a NUL
// and anything at all would read as that value). The NUL's place is counted as the parser
// counts its own (lines from 1, bytes in the line from 1).
Result<void> check_json_text(std::string_view text) {
    const JsonPrescan prescan = prescan_json(text, kMaxJsonDepth);
    if (prescan.too_deep) {
        return error("nesting deeper than {} levels", kMaxJsonDepth);
    }
    if (prescan.nul) {
        const std::size_t at = *prescan.nul;
        const std::size_t line_start = text.rfind('\n', at) + 1;  // 0 when there is none
        const auto line =
            std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n') + 1;
        return error("parse error at line {}, column {}: unexpected NUL byte outside a string",
                     line, at - line_start + 1);
    }
    return success();
}

}  // namespace

Result<json> parse_json_text(std::string_view text, const json::parser_callback_t& watch) {
    VELTO_TRY(check_json_text(text));
    try {
        return json::parse(text.begin(), text.end(), watch);
    } catch (const json::exception& e) {
        return error("{}", json_error_text(e));
    }
}

namespace {

json number_text(std::string_view written) {
    return json::binary(json::binary_t::container_type(written.begin(), written.end()),
                        kNumberText);
}

// Builds the value from the parser's events as its own builder does (a repeated key keeps the
// last value), with each number held as its text.
// NOLINTNEXTLINE(bugprone-exception-escape): json() cannot throw; the check sees a dead branch
class NumberTextBuilder {
  public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null() { return put(json(nullptr)); }
    bool boolean(bool value) { return put(json(value)); }
    // The parser hands a number written with a minus to number_integer and any other integer
    // to number_unsigned, so a zero here was written "-0". Otherwise an integer that fits has
    // the one way of being written; every other number comes with its text.
    bool number_integer(number_integer_t value) {
        return put(number_text(value == 0 ? "-0" : std::to_string(value)));
    }
    bool number_unsigned(number_unsigned_t value) {
        return put(number_text(std::to_string(value)));
    }
    bool number_float(number_float_t /*value*/, const string_t& written) {
        return put(number_text(written));
    }
    bool string(string_t& value) { return put(json(std::move(value))); }
    bool binary(binary_t& value) { return put(json::binary(std::move(value))); }
    bool start_object(std::size_t /*size*/) { return open(json::object()); }
    bool key(string_t& key) {
        member_ = &(*open_.back())[key];
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t /*size*/) { return open(json::array()); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                     const json::exception& e) {
        error_ = json_error_text(e);
        return false;
    }

    Result<json> take() {
        if (error_) return error("{}", *error_);
        return std::move(root_);
    }

  private:
    json* place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& parent = *open_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool put(json&& value) {
        place(std::move(value));
        return true;
    }
    bool open(json&& value) {
        open_.push_back(place(std::move(value)));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json root_;
    std::vector<json*> open_;  // the arrays and objects not yet closed, innermost last
    json* member_ = nullptr;   // the place of the object member whose key came last
    std::optional<std::string> error_;
};

}  // namespace

Result<json> parse_json_keeping_numbers(std::string_view text) {
    VELTO_TRY(check_json_text(text));
    NumberTextBuilder builder;
    json::sax_parse(text.begin(), text.end(), &builder);
    return builder.take();
}

bool is_number_text(const json& v) {
    return v.is_binary() && v.get_binary().has_subtype() && v.get_binary().subtype() == kNumberText;
}

namespace {

void append_dumped(std::string& out, const json& v) {
    out += v.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

void append_json(std::string& out, const json& v) {
    if (v.is_object()) {
        out.push_back('{');
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it != v.begin()) out.push_back(',');
            append_dumped(out, json(it.key()));
            out.push_back(':');
            append_json(out, it.value());
        }
        out.push_back('}');
    } else if (v.is_array()) {
        out.push_back('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out.push_back(',');
            append_json(out, v[i]);
        }
        out.push_back(']');
    } else if (is_number_text(v)) {
        out += written_number(v);
    } else {
        append_dumped(out, v);
    }
}

namespace {

// One JSON pointer token: "~" and "/" escaped as ~0 and ~1.
std::string pointer_token(std::string_view key) {
    std::string out;
    out.reserve(key.size());
    for (char c : key) {
        if (c == '~') {
            out += "~0";
        } else if (c == '/') {
            out += "~1";
        } else {
            out += c;
        }
    }
    return out;
}

// Follows the parser's events and notes, object by object, the keys met again.
class RepeatWatch {
  public:
    explicit RepeatWatch(JsonDocument& doc) : doc_(doc) {}

    bool operator()(int /*depth*/, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start:
            case json::parse_event_t::array_start:
                open_.push_back(
                    {event == json::parse_event_t::object_start, child_pointer(), {}, {}, 0});
                break;
            case json::parse_event_t::key:
                if (!open_.empty() && parsed.is_string()) note_key(parsed.get<std::string>());
                break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!open_.empty()) open_.pop_back();
                value_done();
                break;
            case json::parse_event_t::value:
                value_done();
                break;
        }
        return true;
    }

  private:
    struct Open {
        bool object = false;
        std::string pointer;
        std::set<std::string> keys;  // met so far (objects)
        std::string key;             // the member being read (objects)
        std::size_t index = 0;       // the element being read (arrays)
    };

    // The pointer of the value that starts now.
    std::string child_pointer() const {
        if (open_.empty()) return {};
        const Open& parent = open_.back();
        return parent.pointer + "/" +
               (parent.object ? pointer_token(parent.key) : std::to_string(parent.index));
    }

    void note_key(std::string key) {
        Open& object = open_.back();
        if (!object.keys.insert(key).second) {
            // The new value replaces the old one, and with it what the old one repeated.
            const std::string dropped = object.pointer + "/" + pointer_token(key);
            auto& repeated = doc_.repeated_keys;
            repeated.erase(dropped);
            const std::string inside = dropped + "/";
            auto it = repeated.lower_bound(inside);
            while (it != repeated.end() && it->first.starts_with(inside))
                it = repeated.erase(it);
            auto& keys = repeated[object.pointer];
            if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
        }
        object.key = std::move(key);
    }

    void value_done() {
        if (!open_.empty() && !open_.back().object) ++open_.back().index;
    }

    JsonDocument& doc_;
    std::vector<Open> open_;
};

}  // namespace

Result<JsonDocument> parse_json_document(std::string_view text) {
    JsonDocument doc;
    RepeatWatch watch(doc);
    VELTO_TRY_ASSIGN(value, parse_json_text(text, std::ref(watch)));
    doc.value = std::move(value);
    return doc;
}

ErrorMessage invalid_type_error(const json& v, std::string_view expected) {
    return type_error(v, expected, {});
}

ErrorMessage missing_field_error(std::string_view key) {
    return error("missing field `{}`", key);
}

ErrorMessage type_error(const json& v, std::string_view expected, const TypeWording& wording) {
    if (!wording.field.empty()) {
        return error("invalid type for `{}`: expected {}", wording.field, expected);
    }
    return error("invalid type: {}, expected {}", wording.describe(v), expected);
}

Result<std::string> read_json_text(const json& v, const TypeWording& wording) {
    if (!v.is_string()) return type_error(v, "a string", wording);
    return v.get<std::string>();
}

Result<bool> read_json_bool(const json& v, const TypeWording& wording) {
    if (!v.is_boolean()) return type_error(v, "a boolean", wording);
    return v.get<bool>();
}

namespace {

// An integer from `low` (at most 0) to `high`; `name` is the type the errors expect ("u32").
Result<std::int64_t> read_integer(const json& v, std::int64_t low, std::int64_t high,
                                  std::string_view name, const TypeWording& wording) {
    if (!v.is_number_integer()) return type_error(v, name, wording);
    bool fits = v.is_number_unsigned()
                    ? v.get<std::uint64_t>() <= static_cast<std::uint64_t>(high)
                    : v.get<std::int64_t>() >= low && v.get<std::int64_t>() <= high;
    if (!fits) {
        return error("invalid value: {}, expected {}", wording.describe(v), name);
    }
    return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>())
                                  : v.get<std::int64_t>();
}

}  // namespace

Result<std::uint32_t> read_json_u32(const json& v, const TypeWording& wording) {
    VELTO_TRY_ASSIGN(n,
                     read_integer(v, 0, std::numeric_limits<std::uint32_t>::max(), "u32", wording));
    return static_cast<std::uint32_t>(n);
}

Result<std::int64_t> read_json_i64(const json& v, const TypeWording& wording) {
    return read_integer(v, std::numeric_limits<std::int64_t>::min(),
                        std::numeric_limits<std::int64_t>::max(), "i64", wording);
}

Result<std::vector<std::string>> read_json_texts(const json& v, const TypeWording& wording) {
    return read_json_list(
        v, [&](const json& item) { return read_json_text(item, wording); }, wording);
}

Result<void> require_json_struct(const json& v, std::string_view record) {
    if (!v.is_object()) return invalid_type_error(v, "struct " + std::string(record));
    return success();
}

namespace {

std::string expected_names(std::span<const std::string_view> names) {
    auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
    if (names.size() == 1) return quoted(names[0]);
    if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
    std::string out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
        out += (i ? ", " : "") + quoted(names[i]);
    return out;
}

}  // namespace

Result<std::size_t> read_unit_variant(const json& value, std::span<const std::string_view> names) {
    auto by_name = [&](const std::string& name) -> Result<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (name == names[i]) return i;
        }
        return error("unknown variant `{}`, expected {}", name, expected_names(names));
    };
    if (value.is_string()) return by_name(value.get<std::string>());
    if (value.is_object()) {
        if (value.size() != 1) {
            return error("invalid length {}, expected a map with exactly one key", value.size());
        }
        auto it = value.begin();
        VELTO_TRY_ASSIGN(index, by_name(it.key()));
        if (!it.value().is_null()) return invalid_type_error(it.value(), "unit variant");
        return index;
    }
    return invalid_type_error(value, "string or map");
}

JsonRecord JsonRecord::member(const std::string& key) const {
    return {value_->at(key), repeated_, pointer_ + "/" + pointer_token(key)};
}

JsonRecord JsonRecord::element(std::size_t index) const {
    return {value_->at(index), repeated_, pointer_ + "/" + std::to_string(index)};
}

bool JsonRecord::repeats(std::string_view key) const {
    if (!repeated_) return false;
    auto it = repeated_->find(pointer_);
    return it != repeated_->end() &&
           std::find(it->second.begin(), it->second.end(), key) != it->second.end();
}

Result<std::optional<JsonRecord>> find_json_field(const JsonRecord& record,
                                                  const JsonField& field) {
    const json& v = record.value();
    if (v.is_object()) {
        if (record.repeats(field.key)) return error("duplicate field `{}`", field.key);
        if (!v.contains(field.key)) return std::optional<JsonRecord>{};
        return std::optional<JsonRecord>(record.member(std::string(field.key)));
    }
    if (field.form == RecordForm::Object) return std::optional<JsonRecord>{};
    if (v.is_array()) {
        if (field.position >= v.size()) return std::optional<JsonRecord>{};
        return std::optional<JsonRecord>(record.element(field.position));
    }
    return error("invalid type: expected a map");
}

TypeWording field_wording(const JsonField& field) {
    if (field.form == RecordForm::ObjectOrArray) return TypeWording{field.key};
    return {};
}

const json* json_member(const json& record, std::string_view key) {
    if (!record.is_object()) return nullptr;
    auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const json& record, std::string_view key) {
    const json* v = json_member(record, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

std::optional<bool> bool_member(const json& record, std::string_view key) {
    const json* v = json_member(record, key);
    if (v && v->is_boolean()) return v->get<bool>();
    return std::nullopt;
}

std::optional<std::uint64_t> count_member(const json& record, std::string_view key) {
    const json* v = json_member(record, key);
    if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
    if (v && v->is_number_integer() && v->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(v->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace velto
